#pragma once
// A host name looked up within a bounded time: the name server may not answer for many
// seconds, and the layer that opens a device must still serve a stop promptly. The lookup
// runs on a thread of its own; when the time is up the caller goes on with an error and the
// late answer is dropped.
#include <netdb.h>
#include <netinet/in.h>

#include <string>

namespace halvarn {

// The blocking lookup to run (getaddrinfo; a test gives a slow one).
using HostLookupFn = int (*)(const char* host, const char* service, const addrinfo* hints, addrinfo** result);

// The IPv4 address of host (a name or a dotted address) with port, within timeoutMs. False
// with *error set ("Host not found: ..." or "Host name lookup took longer than N ms") otherwise.
bool LookupHostBounded(const std::string& host, int port, int timeoutMs, sockaddr_in* address, std::string* error,
                       HostLookupFn lookup = ::getaddrinfo);

}  // namespace halvarn
