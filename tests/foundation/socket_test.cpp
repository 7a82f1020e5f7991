/*
 * Checks CWizSyncSocket on the loopback interface, with socat processes as peers for echo, early
 * close and datagrams, and a silent listener for the timeout. Data is read in two ways: one Read
 * for the full count on connected clients, and DrainAvailable, which polls and takes only what is
 * waiting, on accepted and datagram sockets. Payloads come from a seeded generator, so every run
 * sends the same bytes.
 */
#include "foundation/socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net_test_util.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::ChildProcess;
using test::FreeLoopbackPort;

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// A timeout and a poll error both give false. A peer's close counts as readable, which is how
// DrainAvailable gets to see it.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, timeoutMs) > 0;
}

// Reads from a non-blocking socket the way the ingest devices do: ask what is waiting, then
// read exactly that much.
std::string DrainAvailable(CWizSyncSocket& sock, size_t want, int timeoutMs) {
    std::string got;
    std::vector<char> buf(1 << 16);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        // The deadline is looked at only between polls, so a short wait here keeps the overrun to
        // about 200 ms.
        if (!WaitReadable(sock.GetHandle(), 200)) continue;
        int avail = sock.GetBytesAvailable();
        if (avail <= 0) break;  // 0 with a readable socket: the peer closed
        // Asking for no more than avail keeps Read from waiting for further data, and the
        // 65536-byte cap keeps it inside buf. A larger backlog is taken over several turns.
        int n = std::min<int>(avail, static_cast<int>(buf.size()));
        if (sock.Read(buf.data(), n) != n) break;
        got.append(buf.data(), n);
    }
    return got;
}

TEST(WizSyncSocket, ErrorTextsAndClosedStates) {
    EXPECT_EQ(CWizSyncSocket::GetErrorText(10054), "Connection reset by host");
    EXPECT_EQ(CWizSyncSocket::GetErrorText(10060), "Connection dropped due to timeout");
    // Numbers outside the table read as the system's words for their error; numbers that stand
    // for no error keep the number.
    const struct {
        // On Linux ECONNREFUSED is 111, so the row with 10000 + ECONNREFUSED asks for 10111. A
        // refusal is already numbered 10061, so 10111 must read as unknown.
        int number;
        const char* text;
    } others[] = {
        {10061, "Connection refused"},
        {CWizSyncSocket::MapErrno(ENOENT), "No such file or directory"},
        {CWizSyncSocket::MapErrno(EHOSTUNREACH), "No route to host"},
        {10000 + ECONNREFUSED, "Unknown error 10111"},  // that error has a number of its own
        {12, "Unknown error 12"},
        {20000, "Unknown error 20000"},
    };
    for (const auto& o : others) EXPECT_EQ(CWizSyncSocket::GetErrorText(o.number), o.text) << o.number;
    EXPECT_EQ(CWizSyncSocket::MapErrno(ECONNRESET), 10054);
    EXPECT_EQ(CWizSyncSocket::MapErrno(ETIMEDOUT), 10060);

    CWizSyncSocket sock;
    // Closing succeeds on a socket that was never opened, and again when repeated.
    EXPECT_TRUE(sock.Close());
    EXPECT_TRUE(sock.Close());
    char c;
    EXPECT_EQ(sock.Read(&c, 1), -1);
    EXPECT_EQ(CWizSyncSocket::GetLastError(), 10038);

    EXPECT_FALSE(sock.Create(0, 1, CWizSyncSocket::kStream, "not.an.address"));
    EXPECT_FALSE(sock.IsOpen());
    // The address is valid here but the group is not, and a failed Create must still leave the
    // socket closed with type 0.
    EXPECT_FALSE(sock.Create(0, 0, CWizSyncSocket::kDatagram, "127.0.0.1", "group"));
    EXPECT_FALSE(sock.IsOpen());
    EXPECT_EQ(sock.GetType(), 0);
}

// socat echoes every connection (fork), so the readiness probe does not use it up.
std::string EchoServerCommand(int port) {
    return "exec socat -b 65536 TCP-LISTEN:" + std::to_string(port) +
           ",bind=127.0.0.1,reuseaddr,fork SYSTEM:cat";
}

TEST(WizSyncSocket, ClientMovesTenMegabytesBothWays) {
    ASSERT_TRUE(test::HaveProgram("socat"));
    int port = FreeLoopbackPort(SOCK_STREAM);
    ChildProcess echo(EchoServerCommand(port));
    ASSERT_TRUE(test::WaitForTcpListener(port, 5000));

    CWizSyncSocket sock;
    ASSERT_TRUE(sock.Connect("127.0.0.1", port, 20000, 20000, 2000));
    EXPECT_EQ(sock.GetType(), CWizSyncSocket::kStream);
    const std::string data = RandomBytes(10 << 20, 1);
    // Writing needs its own thread: 10 MB is more than the buffers on the way normally hold, so
    // with nobody reading the echo, both directions would stall.
    std::thread writer([&] {
        EXPECT_EQ(sock.Write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
        // Ends the input of cat while leaving our receiving side open. Without it the echo would
        // not finish, and the last Read would wait instead of returning 0.
        shutdown(sock.GetHandle(), SHUT_WR);
    });
    std::string back(data.size(), '\0');
    // A single call has to gather the whole 10 MB, however many pieces it arrives in.
    int n = sock.Read(back.data(), static_cast<int>(back.size()));
    writer.join();
    EXPECT_EQ(n, static_cast<int>(data.size()));
    EXPECT_TRUE(back == data);
    char extra;
    EXPECT_EQ(sock.Read(&extra, 1), 0);  // the echo ends after our half-close
}

TEST(WizSyncSocket, ServerMovesTenMegabytesBothWays) {
    int port = FreeLoopbackPort(SOCK_STREAM);
    CWizSyncSocket listener;
    ASSERT_TRUE(listener.Create(port, 1, CWizSyncSocket::kStream, "127.0.0.1"));
    EXPECT_EQ(listener.Accept(), CWizSyncSocket::kInvalid);  // nobody waiting: at once
    EXPECT_EQ(CWizSyncSocket::GetLastError(), 10035);

    ChildProcess peer("exec socat -b 65536 TCP:127.0.0.1:" + std::to_string(port) + " SYSTEM:cat");
    int handle = CWizSyncSocket::kInvalid;
    // 500 polls of 10 ms give socat about five seconds to start and connect.
    for (int i = 0; i < 500 && handle == CWizSyncSocket::kInvalid; ++i) {
        if (!WaitReadable(listener.GetHandle(), 10)) continue;
        handle = listener.Accept();
    }
    ASSERT_NE(handle, CWizSyncSocket::kInvalid);
    CWizSyncSocket conn;
    conn.Attach(handle, CWizSyncSocket::kStream);

    const std::string data = RandomBytes(10 << 20, 2);
    // No half-close is needed here, since DrainAvailable stops once it has data.size() bytes.
    std::thread writer([&] {
        EXPECT_EQ(conn.Write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    });
    std::string back = DrainAvailable(conn, data.size(), 60000);
    writer.join();
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
}

TEST(WizSyncSocket, ReadReturnsZeroWhenPeerClosesHalfWay) {
    int port = FreeLoopbackPort(SOCK_STREAM);
    // Without fork socat serves one connection and exits, so a readiness probe would use it up.
    // The loop below retries the real Connect instead, for at least five seconds in all.
    ChildProcess server("exec socat TCP-LISTEN:" + std::to_string(port) +
                        ",bind=127.0.0.1,reuseaddr SYSTEM:'printf 0123456789'");
    CWizSyncSocket sock;
    bool connected = false;
    for (int i = 0; i < 250 && !connected; ++i) {
        connected = sock.Connect("127.0.0.1", port, 5000, 5000, 1000);
        if (!connected) {
            sock.Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(connected);
    char buf[100];
    // 100 bytes are asked for and 10 arrive before the close. The result is 0, not 10: the bytes
    // are in buf, but the return value doesn't tell how many.
    EXPECT_EQ(sock.Read(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
}

TEST(WizSyncSocket, ReceiveTimeoutOfASilentPeer) {
    int port = FreeLoopbackPort(SOCK_STREAM);
    CWizSyncSocket listener;
    ASSERT_TRUE(listener.Create(port, 1, CWizSyncSocket::kStream, "127.0.0.1"));
    CWizSyncSocket sock;
    // The kernel completes the connection from the listen backlog, so this succeeds although
    // Accept is never called, and no data ever follows.
    ASSERT_TRUE(sock.Connect("localhost", port, 300, 300, 1000));
    auto start = std::chrono::steady_clock::now();
    char c;
    EXPECT_EQ(sock.Read(&c, 1), -1);
    EXPECT_EQ(CWizSyncSocket::GetLastError(), 10060);
    // Far above the 300 ms timeout, so a slow machine passes but a Read that hangs doesn't.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// An empty group means plain unicast to 127.0.0.1.
struct DatagramCase {
    const char* name;
    const char* group;
    std::string socatTarget;  // after the host and port
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const DatagramCase& c, std::ostream* os) { *os << c.name; }

class WizSyncSocketDatagram : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(WizSyncSocketDatagram, ReceivesEveryDatagramFromSocat) {
    const DatagramCase& c = GetParam();
    int port = FreeLoopbackPort(SOCK_DGRAM);
    CWizSyncSocket sock;
    // The socket must be bound before socat sends, because datagrams to an unbound port are lost.
    ASSERT_TRUE(sock.Create(port, 0, CWizSyncSocket::kDatagram, "127.0.0.1", c.group));
    // Nothing is read until socat has exited, so all 40000 bytes have to fit in the receive
    // buffer; datagrams that don't fit are dropped.
    sock.SetOption(SOL_SOCKET, SO_RCVBUF, 1 << 20);

    test::TempDir dir;
    const std::string data = RandomBytes(40 * 1000, 3);
    std::ofstream(dir / "data", std::ios::binary) << data;
    std::string dest = *c.group ? c.group : "127.0.0.1";
    // With -b 1000 the 40000-byte file goes out as 40 datagrams of 1000 bytes.
    int rc = test::RunCommand("socat -u -b 1000 OPEN:" + (dir / "data").string() + " UDP-SENDTO:" +
                              dest + ":" + std::to_string(port) + c.socatTarget);
    ASSERT_EQ(rc, 0);

    std::string got = DrainAvailable(sock, data.size(), 5000);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

// The lambda makes each case's name the suffix of its test name, so names must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Loopback, WizSyncSocketDatagram,
    ::testing::Values(DatagramCase{"Unicast", "", ""},
                      // ttl 0 and the loopback interface keep the group on this host
                      DatagramCase{"Multicast", "239.255.77.1",
                                   ",ip-multicast-if=127.0.0.1,ip-multicast-ttl=0,ip-multicast-loop=1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvarn
