#pragma once
// Connecting to a host by the addresses its name lookup gave: a name may stand for an IPv6 and
// an IPv4 address ("localhost" is ::1 and 127.0.0.1), and the peer may listen on only one.
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/socket.h"

namespace halvarn {

// How soon a connect asks again a peer that refused it (a program restarting); each wait after
// is twice the one before. Every connect starts afresh, so a peer back from a restart is found
// within about 2 s whenever it comes back.
constexpr int kRefusedFirstWaitMs = 250;

// Connects socket to the first of addresses, in their order, that takes the connection, all
// within timeoutMs: each address not yet tried gets an equal share of the time left, so one
// that refuses at once leaves its time to the next, and one that never answers holds up the
// others only for its share. While an address refused, the addresses are tried again,
// kRefusedFirstWaitMs later, then each time after twice as long, while the bound leaves a try
// kRefusedFirstWaitMs (0, 0.25, 0.75, 1.75, 3.75 and 4.75 s into a 5 s bound). cancel ends it as
// CWizSyncSocket::ConnectTo says; the wait between tries is wait's (at most the ms given, ended
// sooner by whoever sets cancel), else a sleep, and cancel is asked after it. False when none
// took it, the socket closed, its last error the last address's, and *why saying the last try's
// failure (with one address), or each address with its failure in the last try; a retried
// connect that got no answer says the whole bound.
bool ConnectToAddresses(CWizSyncSocket* socket, const std::vector<sockaddr_storage>& addresses, int sendTimeout,
                        int timeoutMs, const std::function<bool()>& cancel, std::string* why,
                        const std::function<void(int ms)>& wait = {});

}  // namespace halvarn
