#pragma once
// Connecting to a host by the addresses its name lookup gave: a name may stand for an IPv6 and
// an IPv4 address ("localhost" is ::1 and 127.0.0.1), and the peer may listen on only one.
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/socket.h"

namespace halvarn {

// Connects socket to the first of addresses, in their order, that takes the connection, all
// within timeoutMs: each address not yet tried gets an equal share of the time left, so one
// that refuses at once leaves its time to the next, and one that never answers holds up the
// others only for its share. While an address refused (a peer restarting), the addresses are
// tried again, a quarter of a second apart, until the bound is up. cancel ends it as
// CWizSyncSocket::ConnectTo says, and the wait between tries at once. False when none took it,
// the socket closed, its last error the last address's, and *why saying the last try's failure
// (with one address), or each address with its failure in the last try.
bool ConnectToAddresses(CWizSyncSocket* socket, const std::vector<sockaddr_storage>& addresses, int sendTimeout,
                        int timeoutMs, const std::function<bool()>& cancel, std::string* why);

}  // namespace halvarn
