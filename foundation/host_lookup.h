#pragma once
// A host name looked up within a bounded time: the name server may not answer for many
// seconds, and the layer that opens a device or sends a mail must still serve a stop promptly.
// The lookup runs on a thread of its own; when the time is up or the caller gives up, the
// caller goes on with an error and the late answer is dropped.
#include <netdb.h>
#include <netinet/in.h>

#include <functional>
#include <string>

namespace halvarn {

// The blocking lookup to run (getaddrinfo; a test gives a slow one).
using HostLookupFn = int (*)(const char* host, const char* service, const addrinfo* hints, addrinfo** result);

// The IPv4 address of host (a name or a dotted address) with port, within timeoutMs. False
// with *error set ("Host not found: ...", "Host name lookup took longer than N ms: <host>" or
// "Host name lookup given up: <host>") otherwise. cancel, when set, is asked every tenth of a
// second while the name server is awaited; true gives up at once.
bool LookupHostBounded(const std::string& host, int port, int timeoutMs, sockaddr_in* address, std::string* error,
                       HostLookupFn lookup = ::getaddrinfo, const std::function<bool()>& cancel = {});

}  // namespace halvarn
