// The network ingest devices against socat on the loopback interface: a known 50 MB stream
// arrives byte for byte, block by block; losses raise the overflow flag; and no call waits
// long, whatever the peer does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/ingest_device.h"
#include "pipeline/tcp_stream_device.h"
#include "stream_peer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::ChildProcess;
using test::SteadyMsNow;

constexpr size_t kStreamSize = 50u * 1024 * 1024;
constexpr uint32_t kBlockSize = 18362;  // the GOES LRIT link's block
constexpr uint32_t kBlockCount = 15;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What a reader saw, and how many blocks were at most half a block.
struct Received : test::Received {
    size_t smallBlocks = 0;
};

// Reads until the whole stream is in, the device fails or the time is up; no block is larger
// than the device's unit. progress, when given, follows the bytes read so far (a paced sender
// watches it).
Received ReadStream(CIngestDevice& d, const std::vector<uint8_t>& expected, int timeoutMs,
                    std::atomic<size_t>* progress = nullptr) {
    Received r;
    static_cast<test::Received&>(r) = test::ReadStream(d, expected, timeoutMs, [&](uint32_t length, size_t total) {
        EXPECT_LE(length, kBlockSize * kBlockCount);
        if (length <= kBlockSize / 2) ++r.smallBlocks;
        if (progress) progress->store(total);
    });
    return r;
}

std::unique_ptr<CIngestDevice> MakeDevice(const CIngestDeviceSettings& s) {
    std::unique_ptr<CIngestDevice> d(CreateIngestDevice(s.GetType(), &s));
    return d;
}

class IngestDeviceNet : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    }
    test::TempDir dir_{"net"};
};

TEST_F(IngestDeviceNet, TcpClientReceivesSocatStreamByteForByte) {
    const auto stream = test::KnownStream(kStreamSize, 11);
    const std::string file = (dir_ / "stream.bin").string();
    test::WriteFile(file, stream);
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    ChildProcess socat("exec socat -u -b 65536 FILE:" + file + " TCP-LISTEN:" + std::to_string(port) +
                       ",reuseaddr,bind=127.0.0.1");

    CTCPIPIngestDeviceSettings s;
    s.m_strTCPIPHost = "127.0.0.1";
    s.m_nTCPIPPort = port;
    auto d = MakeDevice(s);
    bool open = false;
    for (int i = 0; i < 200 && !(open = d->Open()); ++i) Pause(25);
    ASSERT_TRUE(open) << d->GetErrorText();
    ASSERT_TRUE(d->CreateBuffers(kBlockSize, kBlockCount));
    ASSERT_TRUE(d->StartTransfer());

    const Received r = ReadStream(*d, stream, 120000);
    EXPECT_EQ(r.bytes, stream.size());
    EXPECT_EQ(r.mismatchAt, SIZE_MAX);
    EXPECT_FALSE(r.overflow);
    // Blocks are more than half a block each; only the tail after the peer finished is smaller.
    EXPECT_LE(r.smallBlocks, 1u);
    EXPECT_GE(r.blocks, stream.size() / (kBlockSize * kBlockCount));

    // The peer has gone: the read tries one reconnect, fails and says why.
    socat.Wait(5000);
    uint8_t* data;
    uint32_t length;
    bool overflow;
    bool failed = false;
    for (int i = 0; i < 20 && !failed; ++i) failed = !d->Read(&data, &length, &overflow);
    EXPECT_TRUE(failed);
    EXPECT_NE(d->GetErrorText(), "");
    EXPECT_TRUE(d->Close());
    EXPECT_FALSE(d->IsOpen());
}

TEST_F(IngestDeviceNet, TcpServerReceivesSocatStreamAndTakesTheNextClient) {
    const auto stream = test::KnownStream(kStreamSize, 12);
    const std::string file = (dir_ / "stream.bin").string();
    test::WriteFile(file, stream);
    const int port = test::FreeLoopbackPort(SOCK_STREAM);

    CTCPIPIngestDeviceSettings s;
    s.m_bTCPIPServer = true;
    s.m_nTCPIPPort = port;
    auto d = MakeDevice(s);
    ASSERT_TRUE(d->Open()) << d->GetErrorText();
    ASSERT_TRUE(d->CreateBuffers(kBlockSize, kBlockCount));
    ASSERT_TRUE(d->StartTransfer());
    // No client yet: nothing, at once.
    uint8_t* data;
    uint32_t length = 1;
    bool overflow;
    ASSERT_TRUE(d->Read(&data, &length, &overflow));
    EXPECT_EQ(length, 0u);

    {
        ChildProcess socat("exec socat -u -b 65536 FILE:" + file + " TCP:127.0.0.1:" + std::to_string(port));
        const Received r = ReadStream(*d, stream, 120000);
        EXPECT_EQ(r.bytes, stream.size());
        EXPECT_EQ(r.mismatchAt, SIZE_MAX);
        EXPECT_FALSE(r.overflow);
        EXPECT_FALSE(r.failed);
        EXPECT_LE(r.smallBlocks, 1u);
        socat.Wait(5000);
    }
    // The first client has gone: the server goes back to waiting and serves the next one.
    const auto second = test::KnownStream(100000, 13);
    test::WriteFile(file, second);
    ChildProcess socat("exec socat -u FILE:" + file + " TCP:127.0.0.1:" + std::to_string(port));
    const Received r = ReadStream(*d, second, 30000);
    EXPECT_EQ(r.bytes, second.size());
    EXPECT_EQ(r.mismatchAt, SIZE_MAX);
    EXPECT_FALSE(r.failed);
}

// A peer that connects and says nothing must not lock the sender out: once another client
// waits, the silent one is dropped (and logged with its address) and the sender is served.
TEST_F(IngestDeviceNet, TcpServerDropsASilentClientForTheNextOne) {
    const auto stream = test::KnownStream(200000, 14);
    const std::string file = (dir_ / "stream.bin").string();
    test::WriteFile(file, stream);
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    CTCPIPIngestDeviceSettings s;
    s.m_bTCPIPServer = true;
    s.m_nTCPIPPort = port;
    auto d = MakeDevice(s);
    static_cast<CTCPIPIngestDevice&>(*d).SetClientSilenceMs(300);
    ASSERT_TRUE(d->Open()) << d->GetErrorText();
    ASSERT_TRUE(d->CreateBuffers(kBlockSize, kBlockCount));
    ASSERT_TRUE(d->StartTransfer());

    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockaddr_in own{};
    socklen_t size = sizeof own;
    getsockname(silent, reinterpret_cast<sockaddr*>(&own), &size);
    const std::string silentPeer = "127.0.0.1:" + std::to_string(ntohs(own.sin_port));

    std::vector<std::string> notices;
    uint8_t* data;
    uint32_t length = 0;
    bool overflow;
    for (int i = 0; i < 100 && !static_cast<CTCPIPIngestDevice&>(*d).HasClient(); ++i) {
        ASSERT_TRUE(d->Read(&data, &length, &overflow));
        if (auto n = d->TakeNotice(); !n.empty()) notices.push_back(n);
    }
    ASSERT_EQ(notices, std::vector<std::string>{"Accepted TCP/IP client " + silentPeer});

    ChildProcess socat("exec socat -u FILE:" + file + " TCP:127.0.0.1:" + std::to_string(port));
    size_t received = 0;
    std::vector<uint8_t> got;
    const int64_t end = SteadyMsNow() + 20000;
    while (got.size() < stream.size() && SteadyMsNow() < end) {
        ASSERT_TRUE(d->Read(&data, &length, &overflow)) << d->GetErrorText();
        if (auto n = d->TakeNotice(); !n.empty()) notices.push_back(n);
        got.insert(got.end(), data, data + length);
        received += length;
        if (length == 0) Pause(1);
    }
    EXPECT_TRUE(got == stream) << received << " bytes";
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[1], "!!! Dropped TCP/IP client " + silentPeer + ": nothing received for 0.3 s while another client waits");
    EXPECT_EQ(notices[2].rfind("Accepted TCP/IP client 127.0.0.1:", 0), 0u) << notices[2];
    close(silent);
}

struct UdpCase {
    const char* name;
    bool multicast;
    const char* destination;
};

void PrintTo(const UdpCase& c, std::ostream* os) { *os << c.name; }

class IngestDeviceUdp : public IngestDeviceNet, public ::testing::WithParamInterface<UdpCase> {};

TEST_P(IngestDeviceUdp, ReceivesPacedStreamByteForByte) {
    const UdpCase& c = GetParam();
    const auto stream = test::KnownStream(kStreamSize, 21);
    const int port = test::FreeLoopbackPort(SOCK_DGRAM);

    CUDPIPIngestDeviceSettings s;
    s.m_bUDPIPAnyInterface = false;
    s.m_strUDPIPInterface = "127.0.0.1";
    s.m_bUDPIPMulticast = c.multicast;
    if (c.multicast) s.m_strUDPIPMulticastGroup = c.destination;
    s.m_nUDPIPPort = port;
    auto d = MakeDevice(s);
    ASSERT_TRUE(d->Open()) << d->GetErrorText();
    ASSERT_TRUE(d->CreateBuffers(kBlockSize, kBlockCount));
    ASSERT_TRUE(d->StartTransfer());

    // Datagrams of 8 KB, never more than 96 KB ahead of what the reader has taken. UDP has no
    // flow control, so a sender that runs ahead overruns the socket buffer whenever the reader
    // is starved of CPU (a loaded 2-core machine, a sanitizer build), and the test would
    // measure the machine, not the device.
    const int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(out, 0);
    if (c.multicast) {
        in_addr loopback{};
        inet_pton(AF_INET, "127.0.0.1", &loopback);
        const unsigned char ttl = 0, loop = 1;
        setsockopt(out, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
        setsockopt(out, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        setsockopt(out, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, c.destination, &to.sin_addr);
    std::atomic<size_t> taken{0};
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        constexpr size_t kDatagram = 8192, kAhead = 96 * 1024;
        for (size_t sent = 0; sent < stream.size() && !stop;) {
            if (sent > taken.load() + kAhead) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const size_t n = std::min(kDatagram, stream.size() - sent);
            if (sendto(out, stream.data() + sent, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(n))
                sent += n;
        }
    });
    const Received r = ReadStream(*d, stream, 120000, &taken);
    stop = true;
    sender.join();
    close(out);
    EXPECT_EQ(r.bytes, stream.size());
    EXPECT_EQ(r.mismatchAt, SIZE_MAX);
    EXPECT_FALSE(r.overflow);
    EXPECT_FALSE(r.failed);
    EXPECT_LE(r.smallBlocks, 1u);
    EXPECT_TRUE(d->Close());
}

INSTANTIATE_TEST_SUITE_P(Loopback, IngestDeviceUdp,
                         ::testing::Values(UdpCase{"Unicast", false, "127.0.0.1"},
                                           UdpCase{"Multicast", true, "239.255.77.7"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IngestDeviceNet, UdpReaderThatFallsBehindSeesTheOverflow) {
    const int port = test::FreeLoopbackPort(SOCK_DGRAM);
    CUDPIPIngestDeviceSettings s;
    s.m_nUDPIPPort = port;
    s.m_bUDPIPAnyInterface = false;
    s.m_strUDPIPInterface = "127.0.0.1";
    auto d = MakeDevice(s);
    ASSERT_TRUE(d->Open()) << d->GetErrorText();
    // A small buffer, so the system's queue is small too.
    ASSERT_TRUE(d->CreateBuffers(1000, 4));

    // 100 bytes waiting, block 1000: nothing handed over yet.
    ASSERT_EQ(test::RunCommand("head -c 100 /dev/zero | socat -u STDIN UDP-SENDTO:127.0.0.1:" + std::to_string(port)), 0);
    Pause(20);
    uint8_t* data;
    uint32_t length = 1;
    bool overflow = true;
    ASSERT_TRUE(d->Read(&data, &length, &overflow));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(overflow);
    // ... until it has waited long enough.
    Pause(int(CIPIngestDevice::kTailWaitMs) + 50);
    ASSERT_TRUE(d->Read(&data, &length, &overflow));
    EXPECT_EQ(length, 100u);
    EXPECT_FALSE(overflow);

    // The reader sleeps while 400 datagrams arrive: most are dropped, and the next block says so.
    ASSERT_EQ(test::RunCommand("head -c 400000 /dev/zero | socat -u -b 1000 STDIN UDP-SENDTO:127.0.0.1:" +
                               std::to_string(port)),
              0);
    bool sawOverflow = false;
    size_t total = 0;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(d->Read(&data, &length, &overflow));
        sawOverflow |= overflow;
        total += length;
        if (length == 0) Pause(5);
    }
    EXPECT_TRUE(sawOverflow);
    EXPECT_LT(total, 400000u);
    EXPECT_GT(total, 0u);
}

// Each call on the device returns within a second whatever the peer does.
void ExpectQuick(const char* what, int64_t startMs) {
    EXPECT_LT(SteadyMsNow() - startMs, 1000) << what;
}

TEST_F(IngestDeviceNet, NoCallWaitsLongWhateverThePeerDoes) {
    uint8_t* data;
    uint32_t length;
    bool overflow;
    // A silent peer, then one that freezes (half-open), then one that has gone.
    {
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        ChildProcess socat("exec socat TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,bind=127.0.0.1 SYSTEM:'sleep 60'");
        CTCPIPIngestDeviceSettings s;
        s.m_strTCPIPHost = "127.0.0.1";
        s.m_nTCPIPPort = port;
        auto d = MakeDevice(s);
        bool open = false;
        for (int i = 0; i < 200 && !(open = d->Open()); ++i) Pause(25);
        ASSERT_TRUE(open);
        ASSERT_TRUE(d->CreateBuffers(kBlockSize, kBlockCount));
        for (int i = 0; i < 5; ++i) {
            const int64_t t = SteadyMsNow();
            EXPECT_TRUE(d->Read(&data, &length, &overflow));
            EXPECT_EQ(length, 0u);
            ExpectQuick("read from a silent peer", t);
        }
        socat.Signal(SIGSTOP);
        int64_t t = SteadyMsNow();
        EXPECT_TRUE(d->Read(&data, &length, &overflow));
        ExpectQuick("read from a frozen peer", t);
        t = SteadyMsNow();
        EXPECT_TRUE(d->Close());
        ExpectQuick("close with a frozen peer", t);
        socat.Signal(SIGKILL);
        socat.Wait(5000);
        // Gone: the reconnect is refused at once.
        EXPECT_FALSE(d->Open());  // refused: the peer has gone
        t = SteadyMsNow();
        EXPECT_FALSE(d->Read(&data, &length, &overflow));
        ExpectQuick("read after the peer has gone", t);
    }
    // A peer that never answers the connect: a listener whose queue is full.
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 0), 0);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        std::vector<int> fillers;
        for (int i = 0; i < 4; ++i) {
            const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(f);
        }
        Pause(50);
        CTCPIPIngestDeviceSettings s;
        s.m_strTCPIPHost = "127.0.0.1";
        s.m_nTCPIPPort = ntohs(a.sin_port);
        auto d = MakeDevice(s);
        const int64_t t = SteadyMsNow();
        d->Open();
        ExpectQuick("connect to a peer that never answers", t);
        for (int f : fillers) close(f);
        close(listener);
    }
    // A server that no client connects to.
    {
        CTCPIPIngestDeviceSettings s;
        s.m_bTCPIPServer = true;
        s.m_nTCPIPPort = test::FreeLoopbackPort(SOCK_STREAM);
        auto d = MakeDevice(s);
        ASSERT_TRUE(d->Open());
        ASSERT_TRUE(d->CreateBuffers(kBlockSize, kBlockCount));
        int64_t t = SteadyMsNow();
        EXPECT_TRUE(d->Read(&data, &length, &overflow));
        EXPECT_EQ(length, 0u);
        ExpectQuick("read of a server without a client", t);
        t = SteadyMsNow();
        EXPECT_TRUE(d->Close());
        ExpectQuick("close of a listening server", t);
    }
}

}  // namespace
}  // namespace halvarn
