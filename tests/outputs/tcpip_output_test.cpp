// The TCP/IP output against socat peers on loopback, in both roles: the data fields arrive
// unchanged and unframed, a lost peer is replaced by a new connection, and every wait of the
// job's sender (for a client, for a connect, for a peer that stops reading) ends within its
// bound, with its reason and one alarm, while producing never waits.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net_test_util.h"
#include "outputs/tcpip_output.h"
#include "layers/layer_test_support.h"
#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "presentation/presentation_layer.h"
#include "support/descriptor_shortage.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::FakeFile;
using test::RecordingLogger;
using test::SmallBufferListener;

constexpr int64_t kBase = 1700000000;
constexpr int32_t kText = 2;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 engine(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(engine());
    return bytes;
}

// Waits (bounded) until the file holds size bytes.
bool WaitForSize(const fs::path& path, size_t size, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::exists(path, ec) && fs::file_size(path, ec) >= size) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

template <typename Predicate>
bool WaitUntil(Predicate done, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class TcpIpOutput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
        RegisterTCPIPOutputs();
        layer.SetLogger(&logger);
        settings.enabled = true;
        fs::create_directories(received);
        output = static_cast<CTCPIPOutput*>(outputs.GetOrAddType(kText)->GetOrCreateOutput(5200, &layer));
        output->SetTimeouts(3000, 3000, 1000);
        job = static_cast<CTCPIPOutputJob*>(settings.GetOrAddType(kText, "")->GetOrAddOutput(5200)->AddJob(nullptr));
        job->service = "MSG4";
        job->subType = "Full disk";
        job->products = {{0, "VIS006"}};
    }
    void Receive(int64_t time, int32_t segment, int32_t count, const std::string& bytes) {
        const fs::path path = received / ("r" + std::to_string(time) + "_" + std::to_string(segment));
        std::ofstream(path, std::ios::binary) << bytes;
        tree.AddFile(new FakeFile({.path = path.string(), .time = kBase + time, .segment = segment, .first = 1,
                                   .last = count, .count = count, .type = kText}));
    }
    bool Produce(int64_t time) {
        return outputs.Produce(&tree, "MSG4", kText, "Full disk", CTimeEx(kBase + time), &settings, false, true,
                               false, false);
    }
    // A socat that listens on port and appends what it receives to file (forking, so the
    // probe that waits for it to listen does not use it up).
    std::unique_ptr<ChildProcess> Listener(int port, const fs::path& file) {
        auto peer = std::make_unique<ChildProcess>("exec socat -u TCP-LISTEN:" + std::to_string(port) +
                                                   ",bind=127.0.0.1,reuseaddr,fork OPEN:'" + file.string() + "',creat,append");
        EXPECT_TRUE(test::WaitForTcpListener(port, 15000));
        return peer;
    }
    // A socat that connects to port (retrying until it listens) and keeps what it receives.
    std::unique_ptr<ChildProcess> Client(int port, const fs::path& file) {
        return std::make_unique<ChildProcess>("exec socat -u TCP:127.0.0.1:" + std::to_string(port) +
                                              ",retry=600,interval=0.05 OPEN:'" + file.string() + "',creat,trunc");
    }
    size_t Count(const std::string& prefix) const { return logger.LinesOf(prefix).size(); }
    size_t OutputAlarms() const {
        size_t n = 0;
        for (const std::string& alarm : logger.Alarms())
            if (alarm.find("Failed to produce") == std::string::npos) ++n;
        return n;
    }

    test::TempDir dir;
    fs::path received = dir / "received";
    RecordingLogger logger;
    CPresentationLayer layer;
    CAvailableData tree{"Test", true};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
    CTCPIPOutput* output = nullptr;
    CTCPIPOutputJob* job = nullptr;
};

TEST_F(TcpIpOutput, AClientSendsEachSegmentAsOneUnframedWriteAndReconnectsToANewPeer) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    const fs::path got = dir / "got.bin";
    auto peer = Listener(port, got);
    job->host = "127.0.0.1";
    job->port = port;

    // Three segments, the second large enough to need many sends.
    const std::string parts[] = {RandomBytes(1000, 1), RandomBytes(3 << 20, 2), RandomBytes(77, 3)};
    Receive(100, 3, 3, parts[2]);
    Receive(100, 1, 3, parts[0]);
    Receive(100, 2, 3, parts[1]);
    ASSERT_TRUE(Produce(100));
    const std::string expected = parts[0] + parts[1] + parts[2];
    ASSERT_TRUE(WaitForSize(got, expected.size()));
    EXPECT_EQ(Read(got), expected);
    // Said once, for the whole product, naming the job and the host.
    const std::vector<std::string> sent = logger.LinesOf("OUTP: TCP/IP output: Sent ");
    ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(logger.Lines());
    EXPECT_EQ(sent[0].rfind("OUTP: TCP/IP output: Sent 3146805 bytes of \"MSG4: Full disk: VIS006\" (Full disk set of ", 0), 0u)
        << sent[0];
    EXPECT_TRUE(sent[0].ends_with(") to host \"127.0.0.1\" port " + std::to_string(port))) << sent[0];
    EXPECT_EQ(Count("OUTP: TCP/IP output: Opened connection to port"), 1u);

    // The peer goes away and another takes its port: the write fails, the output reconnects
    // once and the whole product reaches the new peer.
    peer->Stop();
    const fs::path got2 = dir / "got2.bin";
    auto peer2 = Listener(port, got2);
    Receive(200, 1, 1, "second product");
    ASSERT_TRUE(Produce(200));
    ASSERT_TRUE(WaitForSize(got2, 14));
    EXPECT_EQ(Read(got2), "second product");
    EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Failed to send data to host \"127.0.0.1\" port " + std::to_string(port) +
                    " - reconnecting and retrying"),
              1u);
    EXPECT_EQ(Count("OUTP: TCP/IP output: Opened connection to port"), 2u);

    // A changed port reopens the connection before the next product.
    const int port3 = test::FreeLoopbackPort(SOCK_STREAM);
    const fs::path got3 = dir / "got3.bin";
    auto peer3 = Listener(port3, got3);
    job->port = port3;
    Receive(300, 1, 1, "third");
    ASSERT_TRUE(Produce(300));
    ASSERT_TRUE(WaitForSize(got3, 5));
    EXPECT_EQ(Read(got3), "third");
    // Closed once for the reconnection and once for the new port.
    EXPECT_EQ(Count("OUTP: TCP/IP output: Closed connection to port " + std::to_string(port) + " on \"127.0.0.1\""), 2u);
    EXPECT_TRUE(logger.Alarms().empty());

    // A deleted job closes its connection.
    settings.FindType(kText)->FindOutput(5200)->DeleteAllJobs();
    Receive(400, 1, 1, "x");
    Produce(400);
    EXPECT_EQ(Count("OUTP: TCP/IP output: Closed connection to port " + std::to_string(port3)), 1u);
}

TEST_F(TcpIpOutput, AServerSendsToItsClientAndAfterALostClientToTheNextOne) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    job->server = true;
    job->port = port;
    const fs::path got = dir / "got.bin";
    auto client = Client(port, got);
    const std::string data = RandomBytes(100000, 4);
    Receive(100, 1, 1, data);
    ASSERT_TRUE(Produce(100));
    ASSERT_TRUE(WaitForSize(got, data.size()));
    EXPECT_EQ(Read(got), data);
    EXPECT_EQ(Count("OUTP: TCP/IP output: Listening on port " + std::to_string(port)), 1u);
    EXPECT_EQ(Count("OUTP: TCP/IP output: Accepted connection on port"), 1u);

    // The client leaves and a new one connects: the product goes to the new client, whole.
    client->Stop();
    const fs::path got2 = dir / "got2.bin";
    auto client2 = Client(port, got2);
    Receive(200, 1, 1, "to the next client");
    ASSERT_TRUE(Produce(200));
    ASSERT_TRUE(WaitForSize(got2, 18));
    EXPECT_EQ(Read(got2), "to the next client");
    EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Failed to send data to client on port " + std::to_string(port) +
                    " - reconnecting and retrying"),
              1u);
    EXPECT_EQ(Count("OUTP: TCP/IP output: Accepted connection on port"), 2u);
    EXPECT_EQ(Count("OUTP: TCP/IP output: Listening on port"), 1u);  // it never stopped listening
    EXPECT_TRUE(logger.Alarms().empty());
}

// Reads from handle until it has size bytes or the peer closes or 20 s pass.
std::string ReadUpTo(int handle, size_t size) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[65536];
    while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{handle, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        const ssize_t n = recv(handle, buffer, std::min(sizeof buffer, size - got.size()), 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// A connected socket to 127.0.0.1:port, retried until something listens there (bounded); -1 when none.
int ConnectTo(int port) {
    for (int attempt = 0; attempt < 400; ++attempt) {
        const int handle = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(handle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return handle;
        close(handle);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// The peer goes away after the first segment of a product: the new peer, after the one
// reconnection, gets the whole product from its first byte, not only the rest.
TEST_F(TcpIpOutput, AfterAReconnectionTheNewPeerGetsTheWholeProduct) {
    // The second segment is larger than any send buffer, so the first peer leaves within it.
    const std::string parts[] = {RandomBytes(1000, 6), RandomBytes(12 << 20, 7), RandomBytes(77, 8)};
    const std::string whole = parts[0] + parts[1] + parts[2];
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server ? "server" : "client");
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        settings.FindType(kText)->FindOutput(5200)->DeleteAllJobs();
        job = static_cast<CTCPIPOutputJob*>(settings.FindType(kText)->FindOutput(5200)->AddJob(nullptr));
        job->service = "MSG4";
        job->subType = "Full disk";
        job->products = {{0, "VIS006"}};
        job->server = server;
        job->host = server ? "" : "127.0.0.1";
        job->port = port;
        const int listener = server ? -1 : SmallBufferListener(port, 4);
        ASSERT_TRUE(server || listener >= 0);
        // The peers, one after the other: the first reads the first segment and leaves.
        auto peers = std::async(std::launch::async, [&] {
            const auto next = [&] {
                if (server) return ConnectTo(port);
                pollfd ready{listener, POLLIN, 0};
                return poll(&ready, 1, 20000) > 0 ? accept(listener, nullptr, nullptr) : -1;
            };
            const int first = next();
            const std::string firstGot = ReadUpTo(first, parts[0].size());
            close(first);
            const int second = next();
            std::string secondGot = ReadUpTo(second, whole.size());
            close(second);
            return std::make_pair(firstGot, secondGot);
        });
        const int64_t time = server ? 200 : 100;
        Receive(time, 1, 3, parts[0]);
        Receive(time, 2, 3, parts[1]);
        Receive(time, 3, 3, parts[2]);
        logger.Clear();
        EXPECT_TRUE(Produce(time));
        const auto [firstGot, secondGot] = peers.get();
        EXPECT_EQ(firstGot, parts[0]);
        EXPECT_EQ(secondGot.size(), whole.size());
        EXPECT_TRUE(secondGot == whole);
        EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Failed to send data to "), 1u);  // the reconnecting line
        EXPECT_TRUE(logger.Alarms().empty());
        if (listener >= 0) close(listener);
    }
}

TEST_F(TcpIpOutput, EveryWaitEndsWithinItsBoundWithOneAlarm) {
    struct Case {
        const char* what;
        std::function<void(CTCPIPOutputJob&, int port)> configure;
        const char* alarm;   // the alarm's start; its reason follows
        std::string failed;  // the product's failure line, reason included
        std::string line = {};  // the opening's failure line, where the case has one
    };
    // A listener that takes connections into its backlog and never reads from them.
    const int deafPort = test::FreeLoopbackPort(SOCK_STREAM);
    const int deaf = SmallBufferListener(deafPort, 16);
    ASSERT_GE(deaf, 0);
    // A port whose SYNs go unanswered.
    test::UnansweredPort unanswered;
    ASSERT_TRUE(unanswered.ok());
    const int fullPort = unanswered.port();

    const Case cases[] = {
        {"no client connects", [](CTCPIPOutputJob& j, int port) { j.server = true, j.port = port; },
         "Data could not be sent to the client. No client connected on port * within 0.3 s.",
         "!!! Failed to send data to client on port * - no client connected on port * within 0.3 s; "},
        {"the peer stops reading", [&](CTCPIPOutputJob& j, int) { j.host = "127.0.0.1", j.port = deafPort; },
         "Data could not be sent to the host. The host took nothing for 0.3 s.",
         "!!! Failed to send data to host \"127.0.0.1\" port * - the host took nothing for 0.3 s; "},
        {"nothing listens on the port", [](CTCPIPOutputJob& j, int port) { j.host = "127.0.0.1", j.port = port; },
         "Could not open connection to host. Port * on \"127.0.0.1\": Connection refused.",
         "!!! Failed to send data to host \"127.0.0.1\" port * - Connection refused; ",
         "!!! Could not open connection to port * on \"127.0.0.1\" for \"MSG4: Full disk: VIS006\" - Connection refused"},
        {"nothing answers the connect", [&](CTCPIPOutputJob& j, int) { j.host = "127.0.0.1", j.port = fullPort; },
         "Could not open connection to host. Port * on \"127.0.0.1\": No connection within 1 s.",
         "!!! Failed to send data to host \"127.0.0.1\" port * - no connection within 1 s; ",
         "!!! Could not open connection to port * on \"127.0.0.1\" for \"MSG4: Full disk: VIS006\" - no connection within 1 s"},
        {"another listens on the port", [&](CTCPIPOutputJob& j, int) { j.server = true, j.port = deafPort; },
         "Could not listen on port *. Address already in use.", "!!! Failed to send data to client on port * - Address already in use; ",
         "!!! Could not listen on port * for \"MSG4: Full disk: VIS006\" - Address already in use"},
    };
    output->SetTimeouts(300, 1000, 300);
    int64_t time = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.FindType(kText)->FindOutput(5200)->DeleteAllJobs();
        job = static_cast<CTCPIPOutputJob*>(settings.FindType(kText)->FindOutput(5200)->AddJob(nullptr));
        job->service = "MSG4";
        job->subType = "Full disk";
        job->products = {{0, "VIS006"}};
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        c.configure(*job, port);
        const auto withPort = [&](std::string text) {
            for (size_t at = text.find('*'); at != std::string::npos; at = text.find('*'))
                text.replace(at, 1, std::to_string(int(job->port)));
            return "OUTP: TCP/IP output: " + text;
        };
        logger.Clear();
        // Twice: the second failure is logged but raises no second alarm, of any text.
        for (int round = 0; round < 2; ++round) {
            time += 100;
            Receive(time, 1, 1, RandomBytes(16 << 20, 5));
            EXPECT_TRUE(Produce(time));  // kept for the job's sender
        }
        ASSERT_TRUE(WaitUntil([&] { return Count(withPort(c.failed)) == 2; }))
            << ::testing::PrintToString(logger.Lines());
        ASSERT_EQ(logger.Alarms().size(), 1u) << ::testing::PrintToString(logger.Alarms());
        EXPECT_NE(logger.Alarms()[0].find(withPort(c.alarm).substr(6)), std::string::npos) << logger.Alarms()[0];
        // Each attempt's line says why, in words.
        if (!c.line.empty()) {
            EXPECT_EQ(Count(withPort(c.line)), 2u) << ::testing::PrintToString(logger.Lines());
        }
    }
    close(deaf);
}

// A host that keeps reading, a little at a time, never stalls a write: the product's whole
// time ends it, with its reason and one alarm.
TEST_F(TcpIpOutput, APeerReadingSlowlyFailsTheProductAtItsWholeTime) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    const int listener = SmallBufferListener(port, 4);
    ASSERT_GE(listener, 0);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        const int peer = accept(listener, nullptr, nullptr);
        char buffer[1024];
        while (peer >= 0 && !done && recv(peer, buffer, sizeof buffer, 0) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (peer >= 0) close(peer);
    });
    job->host = "127.0.0.1";
    job->port = port;
    output->SetTimeouts(300, 3000, 5000);
    output->SetProductTime(1000);
    Receive(100, 1, 1, RandomBytes(16 << 20, 9));
    EXPECT_TRUE(Produce(100));
    EXPECT_TRUE(WaitUntil([&] { return Count("OUTP: TCP/IP output: !!! Failed to send data to host ") > 0; }));
    done = true;
    shutdown(listener, SHUT_RDWR);
    close(listener);
    outputs.DestroyAllJobStates();  // closes our end, so the reader sees it
    reader.join();
    EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Failed to send data to host \"127.0.0.1\" port " + std::to_string(port) +
                    " - the host did not take the product within 1 s; \"MSG4: Full disk: VIS006\" (Full disk set of "),
              1u)
        << ::testing::PrintToString(logger.Lines());
    EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Failed to send data to host \"127.0.0.1\" port " + std::to_string(port) +
                    " - reconnecting"),
              0u);
    EXPECT_EQ(logger.Alarms().size(), 1u);
}

// Products wait for a peer that reads nothing up to the bound in memory: past it a product is
// not kept and its production fails, saying how many wait; the outage still alarms once.
TEST_F(TcpIpOutput, APeerThatReadsNothingHoldsOnlyAsManyProductsAsTheBound) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    const int deaf = SmallBufferListener(port, 16);
    ASSERT_GE(deaf, 0);
    job->host = "127.0.0.1";
    job->port = port;
    output->SetTimeouts(3000, 3000, 600000);
    output->SetQueueLimit(20 << 20);
    for (int64_t time = 100; time <= 300; time += 100) {
        Receive(time, 1, 1, RandomBytes(16 << 20, 11));
        EXPECT_EQ(Produce(time), time == 100);
    }
    EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Failed to produce \"MSG4: Full disk: VIS006\": 1 product (16.0 MB) "
                    "still wait for the host, as many as are kept for it"),
              2u)
        << ::testing::PrintToString(logger.Lines());
    EXPECT_EQ(logger.Alarms().size(), 1u) << ::testing::PrintToString(logger.Alarms());
    close(deaf);
}

// Products a stop kept for a job that is deleted before the next start are dropped with their
// line and the Critical alarm that a close's drop raises; until then they count as waiting.
TEST_F(TcpIpOutput, ProductsAStopKeptThatTheJobsEndDropsAreAlarmed) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    const int deaf = SmallBufferListener(port, 4);
    ASSERT_GE(deaf, 0);
    job->host = "127.0.0.1";
    job->port = port;
    output->SetTimeouts(3000, 3000, 600000);
    const size_t before = CTCPIPOutput::ProductsWaiting();
    Receive(100, 1, 1, RandomBytes(4 << 20, 12));
    ASSERT_TRUE(Produce(100));
    ASSERT_TRUE(WaitUntil([&] { return Count("OUTP: TCP/IP output: Opened connection") > 0; }));
    outputs.DestroyAllJobStates();  // as a stop does
    EXPECT_EQ(Count("OUTP: TCP/IP output: 1 product not sent to the host, which has not taken it"), 1u)
        << ::testing::PrintToString(logger.Lines());
    EXPECT_EQ(CTCPIPOutput::ProductsWaiting(), before + 1);
    EXPECT_TRUE(logger.Alarms().empty());
    CDataOutputSettings* kind = settings.FindType(kText)->FindOutput(5200);
    kind->DeleteAllJobs();
    output->Idle(kind);
    EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Dropped 1 product kept for the next start: the job was deleted"), 1u)
        << ::testing::PrintToString(logger.Lines());
    ASSERT_EQ(logger.Alarms().size(), 1u);
    EXPECT_NE(logger.Alarms()[0].find("|2|Output: TCP/IP output: 1 product kept for the next start dropped: the job "
                                      "was deleted."),
              std::string::npos)
        << logger.Alarms()[0];
    EXPECT_EQ(CTCPIPOutput::ProductsWaiting(), before);
    close(deaf);
}

// A logger that stops the thread that logs a line holding `hold` until let go (bounded): the
// sender stopped there while its peer acts unseen.
class HoldingLogger : public RecordingLogger {
public:
    explicit HoldingLogger(std::string hold) : hold_(std::move(hold)) {}
    bool Log(const std::string& text) override {
        if (text.find(hold_) != std::string::npos) {
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
        }
        return RecordingLogger::Log(text);
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::string hold_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
};

// The peer acknowledges a product whole and resets the connection inside the next, while the
// sender, held at the line of the one before, has not looked: the reset meets its next write.
// The product the peer held whole is sent once; only the one under way goes again.
TEST_F(TcpIpOutput, AProductThePeerHeldWholeIsSentOnceWhenAResetMeetsAWrite) {
    const std::string first = RandomBytes(50000, 21), second = RandomBytes(100000, 22), third = RandomBytes(16 << 20, 23);
    HoldingLogger holding("Sent 50000 bytes of ");
    layer.SetLogger(&holding);
    // However the test ends, the sender ends before the logger it may be held in.
    struct Ending {
        HoldingLogger& holding;
        CDataOutputArray& outputs;
        CPresentationLayer& layer;
        RecordingLogger& logger;
        ~Ending() {
            holding.Release();
            outputs.DestroyAllJobStates();
            layer.SetLogger(&logger);
        }
    } ending{holding, outputs, layer, logger};
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    const int listener = SmallBufferListener(port, 4);
    ASSERT_GE(listener, 0);
    job->host = "127.0.0.1";
    job->port = port;
    output->SetTimeouts(3000, 3000, 5000);
    Receive(100, 1, 1, first);
    Receive(200, 1, 1, second);
    Receive(300, 1, 1, third);
    std::atomic<bool> produced{false};
    auto peer = std::async(std::launch::async, [&] {
        const auto next = [&] {
            pollfd ready{listener, POLLIN, 0};
            return poll(&ready, 1, 20000) > 0 ? accept(listener, nullptr, nullptr) : -1;
        };
        std::string streams[2];
        const int one = next();
        if (one < 0 || !WaitUntil([&] { return produced.load(); })) return std::vector<std::string>{};
        // All three are kept for the sender: the first fills the small buffer and is acknowledged
        // whole once read.
        streams[0] = ReadUpTo(one, first.size());
        // The first is acknowledged whole; the sender stops at its line.
        if (holding.WaitHeld()) streams[0] += ReadUpTo(one, second.size() + 1000);
        const linger reset{1, 0};
        setsockopt(one, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(one);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reset reaches the sender
        holding.Release();
        const int two = next();
        if (two >= 0) {
            const auto ended = [&] { return streams[1].size() >= third.size() && streams[1].ends_with(third); };
            for (int round = 0; round < 100 && !ended(); ++round) streams[1] += ReadUpTo(two, third.size());
            close(two);
        }
        return std::vector<std::string>{streams[0], streams[1]};
    });
    ASSERT_TRUE(Produce(100));
    ASSERT_TRUE(Produce(200));
    ASSERT_TRUE(Produce(300));
    produced = true;
    const std::vector<std::string> streams = peer.get();
    holding.Release();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_TRUE(streams[0] == first + second + third.substr(0, 1000)) << streams[0].size();
    // The second reached the peer once: the new connection carries only the third.
    EXPECT_EQ(streams[1].size(), third.size());
    EXPECT_TRUE(streams[1] == third);
    EXPECT_TRUE(WaitUntil([&] { return holding.LinesOf("OUTP: TCP/IP output: Sent ").size() == 3; }))
        << ::testing::PrintToString(holding.Lines());
    EXPECT_EQ(holding.LinesOf("OUTP: TCP/IP output: Sent 100000 bytes of ").size(), 1u);
    EXPECT_EQ(holding.LinesOf("OUTP: TCP/IP output: !!! Failed to send data to host ").size(), 1u)  // the retry's
        << ::testing::PrintToString(holding.Lines());
    EXPECT_TRUE(holding.Alarms().empty());
    close(listener);
}

// The descriptor shortage: set by the lookup as it answers, so that the connect meets it.
std::atomic<bool> g_shortAtLookup{false};
int ShortageLookup(const char*, const char* service, const addrinfo* hints, addrinfo** result) {
    const int answer = ::getaddrinfo("127.0.0.1", service, hints, result);
    if (g_shortAtLookup.exchange(false)) {
        // Every descriptor number under the soft limit is taken.
        const int lowest = dup(0);
        close(lowest);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return answer;
}

// The station has no descriptor for the job's connection as a product goes: the product waits
// for the station, as other outputs' work does, with its line and one alarm, and reaches the
// peer whole, once, when the descriptors are back.
TEST_F(TcpIpOutput, AProductWaitsForTheStationsDescriptorsAndGoesOnceTheyAreBack) {
    if (test::kSanitizerNeedsDescriptors)
        GTEST_SKIP() << "the sanitizer's type checks need descriptors the shortage refuses";
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    const fs::path got = dir / "got.bin";
    auto peer = Listener(port, got);
    job->host = "shortage.example";
    job->port = port;
    output->SetHostLookup(ShortageLookup);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const std::string data = RandomBytes(100000, 24);
    Receive(100, 1, 1, data);
    g_shortAtLookup = true;
    ASSERT_TRUE(Produce(100));
    const std::string waiting = "OUTP: TCP/IP output: !!! No connection to host \"shortage.example\" port " +
                                std::to_string(port) + " for want of the station's descriptors (Too many open files): "
                                "1 product waits for them and goes once the station has them again";
    const bool said = WaitUntil([&] { return Count(waiting) == 1; }, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // more than a look of the wait
    setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(said) << ::testing::PrintToString(logger.Lines());
    EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Failed to send data to "), 0u) << ::testing::PrintToString(logger.Lines());
    ASSERT_TRUE(WaitForSize(got, data.size())) << ::testing::PrintToString(logger.Lines());
    EXPECT_TRUE(Read(got) == data);
    EXPECT_TRUE(WaitUntil([&] { return Count("OUTP: TCP/IP output: Sent 100000 bytes of ") == 1; }));
    EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Failed to send data to "), 0u) << ::testing::PrintToString(logger.Lines());
    EXPECT_EQ(Count(waiting), 1u);
    EXPECT_EQ(OutputAlarms(), 1u) << ::testing::PrintToString(logger.Alarms());
}

// A name server that never answers (until the test ends): each lookup asked of it counts.
std::atomic<int> g_lookupsAsked{0};
std::atomic<bool> g_nameServerAnswers{false};
int SilentLookup(const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
    ++g_lookupsAsked;
    while (!g_nameServerAnswers) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ::getaddrinfo("127.0.0.1", service, hints, result);
}

// Each product's connect meets the silent name server: each fails after the lookup's bound,
// said in seconds as the connect's own is, while the one lookup stays the job's only one.
TEST_F(TcpIpOutput, AJobWaitsForOneHostNameLookupAtATime) {
    g_lookupsAsked = 0;
    g_nameServerAnswers = false;
    job->host = "silent.example";
    job->port = 4000;
    output->SetTimeouts(3000, 300, 1000);
    output->SetLookupTime(300);
    output->SetHostLookup(SilentLookup);
    for (int64_t time = 100; time <= 500; time += 100) {
        Receive(time, 1, 1, "product");
        ASSERT_TRUE(Produce(time));
    }
    const std::string failed = "OUTP: TCP/IP output: !!! Failed to send data to host \"silent.example\" port 4000 - "
                               "Host name lookup took longer than 0.3 s: silent.example; ";
    EXPECT_TRUE(WaitUntil([&] { return Count(failed) == 5; })) << ::testing::PrintToString(logger.Lines());
    EXPECT_EQ(g_lookupsAsked, 1);
    g_nameServerAnswers = true;
    outputs.DestroyAllJobStates();
}

// A peer that stays away: each connect asks it again for its bound, and then the oldest
// product fails, with every one that would be older than its time by the end of the next
// connect. Each product fails with its own line and the outage alarms once, and the products
// do not each wait out a connect of their own behind the others.
TEST_F(TcpIpOutput, APeerThatStaysAwayLeavesNoBacklog) {
    constexpr size_t kProducts = 10;
    job->host = "127.0.0.1";
    job->port = test::FreeLoopbackPort(SOCK_STREAM);
    output->SetTimeouts(3000, 1000, 1000);
    output->SetProductTime(3000);
    for (int64_t time = 100; time <= 100 * static_cast<int64_t>(kProducts); time += 100) {
        Receive(time, 1, 1, "product");
        ASSERT_TRUE(Produce(time));
    }
    const std::string failed = "OUTP: TCP/IP output: !!! Failed to send data to host \"127.0.0.1\" port " +
                               std::to_string(int(job->port)) + " - Connection refused; ";
    EXPECT_TRUE(WaitUntil([&] { return Count(failed) == kProducts; }, 60000)) << ::testing::PrintToString(logger.Lines());
    EXPECT_LT(Count("OUTP: TCP/IP output: !!! Could not open connection to port "), kProducts / 2)
        << ::testing::PrintToString(logger.Lines());
    EXPECT_EQ(OutputAlarms(), 1u) << ::testing::PrintToString(logger.Alarms());
}

// An IPv6 address is a host like any other: the product reaches the peer listening at ::1.
TEST_F(TcpIpOutput, AClientSendsToAnIPv6Address) {
    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 4) != 0) {
        if (listener >= 0) close(listener);
        GTEST_SKIP() << "no IPv6 loopback";
    }
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    job->host = "::1";
    job->port = ntohs(address.sin6_port);
    const std::string data = RandomBytes(200000, 13);
    Receive(100, 1, 1, data);
    ASSERT_TRUE(Produce(100));
    pollfd ready{listener, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 20000), 1) << ::testing::PrintToString(logger.Lines());
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(ReadUpTo(peer, data.size()), data);
    EXPECT_TRUE(WaitUntil([&] { return Count("OUTP: TCP/IP output: Sent 200000 bytes of ") == 1; }))
        << ::testing::PrintToString(logger.Lines());
    EXPECT_EQ(Count("OUTP: TCP/IP output: Opened connection to port " + std::to_string(job->port) +
                    " on \"::1\" for \"MSG4: Full disk: VIS006\""),
              1u);
    EXPECT_TRUE(logger.Alarms().empty()) << ::testing::PrintToString(logger.Alarms());
    close(peer);
    close(listener);
}

TEST_F(TcpIpOutput, AJobWithoutPortOrHostNeverOpens) {
    const struct {
        bool server;
        const char* host;
        uint32_t port;
    } cases[] = {{true, "", 0}, {false, "127.0.0.1", 0}, {false, "", 4000}};
    int64_t time = 0;
    for (const auto& c : cases) {
        job->server = c.server;
        job->host = c.host;
        job->port = c.port;
        time += 100;
        Receive(time, 1, 1, "data");
        EXPECT_FALSE(Produce(time));
    }
    EXPECT_EQ(Count("OUTP: TCP/IP output: Listening"), 0u);
    EXPECT_EQ(Count("OUTP: TCP/IP output: Opened"), 0u);
    EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Could not"), 0u);
    EXPECT_EQ(job->GetDescription(), "Service: MSG4\r\nData type: Full disk\r\nProduct: VIS006\r\nRole: Client\r\nHost: \r\nPort: 4000");
}

// A presentation layer whose worker runs one task when told, as it runs its outputs.
class TaskLayer : public CPresentationLayer {
public:
    ~TaskLayer() override { StopWorker(); }
    void LoopTurn() override {
        if (go.exchange(false)) task();
        CPresentationLayer::LoopTurn();
    }
    std::function<void()> task;
    std::atomic<bool> go{false};
};

// Only the stop can end these waits in time: for a client to connect, and for a host that
// took the connection and never reads. The layer's own turn never waits for either, and once
// the stop is asked for nothing more goes out.
TEST_F(TcpIpOutput, StoppingTheLayerEndsTheWaitForAClientAndAWrite) {
    const int deafPort = test::FreeLoopbackPort(SOCK_STREAM);
    const int deaf = SmallBufferListener(deafPort, 4);
    ASSERT_GE(deaf, 0);
    // A port whose SYNs go unanswered.
    test::UnansweredPort unanswered;
    ASSERT_TRUE(unanswered.ok());
    const int fullPort = unanswered.port();
    const struct {
        bool server;
        int port;
        const char* waiting;  // null: the connect, which logs nothing while it waits
        const char* stopped;
    } cases[] = {
        {false, fullPort, nullptr,
         "OUTP: TCP/IP output: !!! Stopped sending to host \"127.0.0.1\" port * for the stop: \"MSG4: Full disk: VIS006\" (Full disk set of "},
        {true, test::FreeLoopbackPort(SOCK_STREAM), "OUTP: TCP/IP output: Waiting for a client",
         "OUTP: TCP/IP output: !!! Stopped waiting for a client"},
        {false, deafPort, "OUTP: TCP/IP output: Opened connection",
         "OUTP: TCP/IP output: !!! Stopped sending to host \"127.0.0.1\" port * for the stop: \"MSG4: Full disk: VIS006\" (Full disk set of "},
    };
    int64_t time = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopped);
        logger.Clear();
        TaskLayer worker;
        worker.SetLogger(&logger);
        CDataOutputArray& workerOutputs = worker.GetOutputs();
        auto* waiting = static_cast<CTCPIPOutput*>(workerOutputs.GetOrAddType(kText)->GetOrCreateOutput(5200, &worker));
        waiting->SetTimeouts(600000, 600000, 600000);
        waiting->SetProductTime(600000);
        job->server = c.server;
        job->host = "127.0.0.1";
        job->port = c.port;
        time += 100;
        // Two segments: the first fills every buffer, the second never goes.
        Receive(time, 1, 2, RandomBytes(16 << 20, 3));
        Receive(time, 2, 2, "after");
        std::atomic<int> produced{-1};
        worker.task = [&] {
            produced = workerOutputs.Produce(&tree, "MSG4", kText, "Full disk", CTimeEx(kBase + time), &settings,
                                             false, true, false, false);
        };
        ASSERT_TRUE(worker.Start(true, nullptr, true, false));
        worker.go = true;
        ASSERT_TRUE(WaitUntil([&] { return produced.load() == 1; }));
        if (c.waiting)
            ASSERT_TRUE(WaitUntil([&] { return Count(c.waiting) > 0; }));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto start = std::chrono::steady_clock::now();
        auto stopped = std::async(std::launch::async, [&] { return worker.Stop(true, false); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        std::string stoppedLine = c.stopped;
        if (const size_t at = stoppedLine.find('*'); at != std::string::npos)
            stoppedLine.replace(at, 1, std::to_string(c.port));
        EXPECT_EQ(Count(stoppedLine), 1u) << ::testing::PrintToString(logger.Lines());
        EXPECT_EQ(Count("OUTP: TCP/IP output: 1 product not sent to the "), 1u) << ::testing::PrintToString(logger.Lines());
        const size_t sent = Count("OUTP: TCP/IP output: Sent ");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(Count("OUTP: TCP/IP output: Sent "), sent);
        EXPECT_TRUE(logger.Alarms().empty()) << ::testing::PrintToString(logger.Alarms());
    }
    close(deaf);
}

// While a peer refuses, the connect waits between its asks (0.25, 0.75, 1.75, 3.75 and 4.75 s
// into it); a stop, or the job's end, that comes during such a wait ends the sender at once,
// not at the next ask.
TEST_F(TcpIpOutput, AStopOrTheJobsEndEndsTheWaitBetweenARefusingPeersAsksAtOnce) {
    const struct {
        const char* how;
        int intoConnectMs;
    } cases[] = {{"stop", 1200}, {"stop", 2600}, {"job's end", 2600}, {"job's end", 4300}};
    output->SetTimeouts(3000, 5000, 3000);
    int64_t time = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.intoConnectMs) + " ms into the connect");
        CDataOutputSettings* kind = settings.FindType(kText)->FindOutput(5200);
        kind->DeleteAllJobs();
        job = static_cast<CTCPIPOutputJob*>(kind->AddJob(nullptr));
        job->service = "MSG4";
        job->subType = "Full disk";
        job->products = {{0, "VIS006"}};
        job->host = "127.0.0.1";
        job->port = test::FreeLoopbackPort(SOCK_STREAM);  // nothing listens: refused at once
        logger.Clear();
        time += 100;
        Receive(time, 1, 1, "data");
        ASSERT_TRUE(Produce(time));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.intoConnectMs));
        const auto start = std::chrono::steady_clock::now();
        if (std::string(c.how) == "stop") {
            outputs.DestroyAllJobStates();  // as a stop does
        } else {
            kind->DeleteAllJobs();
            Produce(time);  // the layer's next turn ends the deleted job's state
        }
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("  %s %d ms into the connect: the sender ended in %.1f ms\n", c.how, c.intoConnectMs,
                    std::chrono::duration<double, std::milli>(took).count());
        EXPECT_LT(took, std::chrono::milliseconds(300));
        EXPECT_EQ(Count("OUTP: TCP/IP output: !!! Could not open connection"), 0u)
            << ::testing::PrintToString(logger.Lines());
        // What a stop kept goes to no later job.
        kind->DeleteAllJobs();
        output->Idle(kind);
    }
}

}  // namespace
}  // namespace halvarn
