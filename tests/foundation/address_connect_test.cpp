// A host name may stand for several addresses ("localhost" is ::1 and 127.0.0.1 on a stock
// machine) while the peer listens on one: the connect goes through them in the resolver's
// order, within the one bound, and says each one's failure when none takes it.
#include "foundation/address_connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/host_lookup.h"
#include "net_test_util.h"

namespace halvarn {
namespace {

sockaddr_storage At(const char* host, int port) {
    sockaddr_storage address{};
    if (std::string(host).find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host, &v6->sin6_addr);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &v4->sin_addr);
    }
    return address;
}

// The address the socket is connected to.
std::string PeerOf(const CWizSyncSocket& socket) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(socket.GetHandle(), reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "none";
    return AddressText(peer);
}

TEST(AddressConnect, TriesEachAddressInOrderWithinTheBound) {
    const int listening = test::FreeLoopbackPort(SOCK_STREAM);
    const int listener = test::SmallBufferListener(listening, 4);
    ASSERT_GE(listener, 0);
    const int refused = test::FreeLoopbackPort(SOCK_STREAM);
    test::UnansweredPort unanswered;
    ASSERT_TRUE(unanswered.ok());
    using Clock = std::chrono::steady_clock;

    // Nothing listens at ::1 (or the machine has no IPv6): the IPv4 address behind it takes it.
    {
        CWizSyncSocket socket;
        std::string why;
        EXPECT_TRUE(ConnectToAddresses(&socket, {At("::1", listening), At("127.0.0.1", listening)}, 0, 2000, {}, &why))
            << why;
        EXPECT_EQ(PeerOf(socket), "127.0.0.1");
    }
    // An address that never answers holds up the next one only for its share of the bound.
    {
        CWizSyncSocket socket;
        std::string why;
        const auto start = Clock::now();
        EXPECT_TRUE(ConnectToAddresses(&socket, {At("127.0.0.1", unanswered.port()), At("127.0.0.1", listening)}, 0,
                                       2000, {}, &why))
            << why;
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1900));
        EXPECT_EQ(PeerOf(socket), "127.0.0.1");
    }
    // None takes it: the line names each with its failure; one address says only its failure.
    {
        CWizSyncSocket socket;
        std::string why;
        EXPECT_FALSE(ConnectToAddresses(&socket, {At("127.0.0.2", refused), At("127.0.0.1", unanswered.port())}, 0,
                                        1000, {}, &why));
        EXPECT_EQ(why, "none of its 2 addresses took the connection (127.0.0.2: Connection refused, "
                       "127.0.0.1: no connection within 1 s)");
        EXPECT_FALSE(socket.IsOpen());
        EXPECT_FALSE(ConnectToAddresses(&socket, {At("127.0.0.1", refused)}, 0, 1000, {}, &why));
        EXPECT_EQ(why, "Connection refused");
    }
    // A stop ends the connect without trying the addresses left.
    {
        CWizSyncSocket socket;
        std::string why;
        const auto start = Clock::now();
        const auto stopped = [&] { return Clock::now() - start > std::chrono::milliseconds(200); };
        EXPECT_FALSE(ConnectToAddresses(&socket, {At("127.0.0.1", unanswered.port()), At("127.0.0.1", listening)}, 0,
                                        10000, stopped, &why));
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
        EXPECT_FALSE(socket.IsOpen());
    }
    close(listener);
}

// A peer program that restarts refuses connects for a while: the connect asks again, spaced,
// until it listens, within the bound; a peer that stays away is said refused once the bound is
// up; a stop ends the waits between the tries at once.
TEST(AddressConnect, ARefusingPeerIsAskedAgainWithinTheBound) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    using Clock = std::chrono::steady_clock;
    {
        int listener = -1;
        std::thread restart([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            listener = test::SmallBufferListener(port, 4);
        });
        CWizSyncSocket socket;
        std::string why;
        const bool connected = ConnectToAddresses(&socket, {At("::1", port), At("127.0.0.1", port)}, 0, 30000, {}, &why);
        restart.join();
        EXPECT_TRUE(connected) << why;
        EXPECT_EQ(PeerOf(socket), "127.0.0.1");
        if (listener >= 0) close(listener);
    }
    {
        CWizSyncSocket socket;
        std::string why;
        EXPECT_FALSE(ConnectToAddresses(&socket, {At("127.0.0.1", port)}, 0, 1000, {}, &why));
        EXPECT_EQ(why, "Connection refused");
        EXPECT_FALSE(socket.IsOpen());
    }
    {
        CWizSyncSocket socket;
        std::string why;
        const auto start = Clock::now();
        const auto stopped = [&] { return Clock::now() - start > std::chrono::milliseconds(200); };
        EXPECT_FALSE(ConnectToAddresses(&socket, {At("127.0.0.1", port)}, 0, 30000, stopped, &why));
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(10000));
        EXPECT_FALSE(socket.IsOpen());
    }
}

// While a peer keeps refusing, the tries come ever further apart, each connect afresh; between
// the tries the caller's wait runs, and a wake ends it at once without the connect asking
// whether to end in between. An address that stopped answering after refusing says the
// connect's bound, not what was left of it at the last try.
TEST(AddressConnect, TriesAgainEverLessOftenWaitingAsTheCallerWaits) {
    using Clock = std::chrono::steady_clock;
    const int refused = test::FreeLoopbackPort(SOCK_STREAM);
    {
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(wake, 0);
        std::atomic<bool> stop{false};
        int asked = 0;
        std::vector<Clock::duration> waits;
        Clock::time_point start;
        const auto cancel = [&] { return ++asked, stop.load(); };
        const auto wait = [&](int ms) {
            waits.push_back(Clock::now() - start);
            pollfd ready{wake, POLLIN, 0};
            if (poll(&ready, 1, ms) > 0) {
                eventfd_t value;
                eventfd_read(wake, &value);
            }
        };
        CWizSyncSocket socket;
        std::string why;
        // Two connects of one outage ask alike: at 0, 0.25, 0.75, 1.75 and 2.75 s (the bound
        // less a first wait), the stop asked about a few times a try, never on a clock of its own.
        for (int connect = 0; connect < 2; ++connect) {
            SCOPED_TRACE(connect);
            waits.clear();
            asked = 0;
            start = Clock::now();
            EXPECT_FALSE(ConnectToAddresses(&socket, {At("127.0.0.1", refused)}, 0, 3000, cancel, &why, wait));
            EXPECT_EQ(why, "Connection refused");
            ASSERT_EQ(waits.size(), 4u);
            EXPECT_LT(waits[0], std::chrono::milliseconds(200));
            EXPECT_GE(waits[1], std::chrono::milliseconds(240));
            EXPECT_LT(waits[1], std::chrono::milliseconds(600));
            EXPECT_LE(asked, 6 * 5);
        }
        // A wake with the stop ends a wait at once.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            stop = true;
            eventfd_write(wake, 1);
        });
        start = Clock::now();
        EXPECT_FALSE(ConnectToAddresses(&socket, {At("127.0.0.1", refused)}, 0, 60000, cancel, &why, wait));
        stopper.join();
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200));
        close(wake);
    }
    {
        // 127.0.0.2 refuses throughout; 127.0.0.1 refuses, then stops answering before the last try.
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        std::unique_ptr<test::UnansweredPort> unanswered;
        std::thread away([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            unanswered = std::make_unique<test::UnansweredPort>(port);
        });
        CWizSyncSocket socket;
        std::string why;
        EXPECT_FALSE(ConnectToAddresses(&socket, {At("127.0.0.2", refused), At("127.0.0.1", port)}, 0, 2000, {}, &why));
        away.join();
        ASSERT_TRUE(unanswered && unanswered->ok());
        EXPECT_EQ(why, "none of its 2 addresses took the connection (127.0.0.2: Connection refused, "
                       "127.0.0.1: no connection within 2 s)");
    }
}

}  // namespace
}  // namespace halvarn
