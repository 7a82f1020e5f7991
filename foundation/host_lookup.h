#pragma once
// A host name looked up within a bounded time: the name server may not answer for many
// seconds, and the layer that opens a device or sends a mail must still serve a stop promptly.
// The lookup runs on a thread of its own; when the time is up or the caller gives up, the
// caller goes on with an error and the late answer is dropped (CHostLookup keeps one that
// found the host for its next call).
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvarn {

// The blocking lookup to run (getaddrinfo; a test gives a slow one).
using HostLookupFn = int (*)(const char* host, const char* service, const addrinfo* hints, addrinfo** result);

// The IPv4 address of host (a name or a dotted address) with port, within timeoutMs. False
// with *error set ("Host not found: ...", "Host name lookup took longer than N s: <host>" or
// "Host name lookup given up: <host>") otherwise. cancel, when set, is asked every tenth of a
// second while the name server is awaited; true gives up at once.
bool LookupHostBounded(const std::string& host, int port, int timeoutMs, sockaddr_in* address, std::string* error,
                       HostLookupFn lookup = ::getaddrinfo, const std::function<bool()>& cancel = {});

// The lookups of one caller that looks the same host up again and again (a sender that
// reconnects): at most one is under way for a host. A lookup given up by its bound or its
// caller is not left behind for a new one; the next call for that host waits for it again
// while it is still under way. Once it has finished, the addresses it found serve the next
// call; a failure is of its time (a name server that was out then may answer now), and the
// next call asks afresh.
class CHostLookup {
public:
    // family: AF_INET, or AF_UNSPEC for IPv4 and IPv6 addresses and names alike.
    explicit CHostLookup(int family = AF_UNSPEC) : family_(family) {}

    // Every address of host with port, in the resolver's order (a name may have an IPv6 and an
    // IPv4 one, and a peer may listen on only one), within timeoutMs (0: ResolverLookupMs, read
    // for a name, never for an address), as LookupHostBounded says.
    bool Lookup(const std::string& host, int port, int timeoutMs, std::vector<sockaddr_storage>* addresses,
                std::string* error, HostLookupFn lookup = ::getaddrinfo, const std::function<bool()>& cancel = {});

    // Lookup threads of the process still waiting for their name server.
    static int Running();

    struct Pending;

private:
    int family_;
    std::shared_ptr<Pending> pending_;
};

// The bound of a lookup by the system's resolver: the time its configuration takes to ask each
// of its name servers in turn (its timeout each, 5 s on a stock resolver) and a second for the
// last one's answer, so that a first name server that does not answer costs no lookup; at least
// 5 s, at most 30 s.
int ResolverLookupMs();

// "5 s", "0.3 s": a bound in milliseconds as the lines of a connection say it.
std::string SecondsText(int ms);

// The size of the socket address for its family.
socklen_t AddressSize(const sockaddr_storage& address);
// "127.0.0.1", "::1": the address without its port.
std::string AddressText(const sockaddr_storage& address);

}  // namespace halvarn
