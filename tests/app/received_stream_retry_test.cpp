// The GOES LRIT ingester as the program runs it, its data source a TCP/IP peer on loopback that
// is not up when ingest starts: the failure is told once, the ingester connects on its own once
// the peer listens and files what it sends, and does so again after the peer went and came back.
// Peers that answer and hang up without a frame are called once an attempt, and their outage is
// told once, with its reason in words.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "forge/stream_forge.h"
#include "forge/xrit_files.h"
#include "layers/layer_test_support.h"
#include "net_test_util.h"
#include "pipeline/data_source_retry.h"
#include "pipeline/ingester.h"
#include "support/ingester_runs.h"
#include "support/loopback_sender.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Text files with NOAA headers, one per APID.
std::vector<uint8_t> Stream(std::initializer_list<uint16_t> apids, int seed) {
    std::vector<forge::Input> inputs;
    uint16_t counter = 0;
    for (uint16_t apid : apids) {
        ++counter;
        inputs.push_back(forge::GOESFile(0, apid, counter, "bulletin" + std::to_string(apid) + ".txt", 2, 3000,
                                         seed + counter));
    }
    forge::ForgeConfig config;
    config.leadingFillFrames = 4;
    return forge::Forge(config, inputs).Serialise();
}

// The reception layer's failure lines about its data source, and its alarms about it.
std::vector<std::string> SourceFailures(const test::RecordingLogger& logger) {
    std::vector<std::string> out;
    for (const auto& line : logger.Lines())
        if (line.find("!!! ") != std::string::npos && line.find("data source") != std::string::npos) out.push_back(line);
    return out;
}

size_t SourceAlarms(const test::RecordingLogger& logger) {
    size_t n = 0;
    for (const auto& alarm : logger.Alarms()) n += alarm.find("data source") != std::string::npos;
    return n;
}

size_t LinesWith(const test::RecordingLogger& logger, const std::string& part) {
    size_t n = 0;
    for (const auto& line : logger.Lines()) n += line.find(part) != std::string::npos;
    return n;
}

size_t AlarmsWith(const test::RecordingLogger& logger, const std::string& part) {
    size_t n = 0;
    for (const auto& alarm : logger.Alarms()) n += alarm.find(part) != std::string::npos;
    return n;
}

// The GOES LRIT ingester, its lines recorded in *logger, reading the stream of a peer on the
// loopback port.
void SetUpLoopbackIngester(const std::filesystem::path& tmp, int port, std::unique_ptr<CIngester>* ingester,
                           test::RecordingLogger** logger) {
    *ingester = CreateIngester(5, tmp.string());
    ASSERT_TRUE(*ingester);
    (*ingester)->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    SetUpNewIngester(**ingester, 5, false, nullptr);
    auto owned = std::make_unique<test::RecordingLogger>();
    *logger = owned.get();
    (*ingester)->SetLogger(std::move(owned));
    ASSERT_NO_FATAL_FAILURE(test::UseLoopbackPeer(**ingester, port));
}

// The interval between attempts, shortened for one test.
class ShortRetry {
public:
    explicit ShortRetry(int64_t ms) { CDataSourceRetry::SetIntervalMs(ms); }
    ~ShortRetry() { CDataSourceRetry::SetIntervalMs(0); }
};

TEST(ReceivedStreamIngesterThreads, PeerNotUpAtStartIsConnectedWhenItComesAndAgainAfterItWent) {
    RegisterProgramClasses();
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* recorded = nullptr;
    ASSERT_NO_FATAL_FAILURE(SetUpLoopbackIngester(dir / "tmp", port, &ingester, &recorded));
    test::RecordingLogger& logger = *recorded;
    ASSERT_TRUE(ingester->Start(true, false, false));

    // Nobody listens: one line and one alarm, and the chain keeps running.
    ASSERT_TRUE(test::WaitFor([&] { return !SourceFailures(logger).empty(); }, 10));
    const auto first = SourceFailures(logger);
    EXPECT_NE(first[0].find("Could not open data source \"TCP/IP stream\" - Connection refused (tried again every 10 s)"),
              std::string::npos)
        << first[0];
    EXPECT_EQ(SourceAlarms(logger), 1u);
    // The alarm says why, and that ingest goes on trying.
    EXPECT_EQ(AlarmsWith(logger, "The data source could not be opened: Connection refused. It is tried again every 10 s."),
              1u)
        << ::testing::PrintToString(logger.Alarms());
    EXPECT_FALSE(ingester->AreAllLayersStopped());
    // The reception status keeps saying why, and that it is tried again.
    std::string status;
    EXPECT_TRUE(test::WaitFor([&] {
        ingester->GetDataLinkLayer()->GetStatusText(&status);
        return status == "Could not open data source - Connection refused (tried again every 10 s)";
    }, 5)) << status;

    // The peer comes up: within the interval (and a generous margin) its files are filed.
    const int interval = int(CDataSourceRetry::kIntervalSeconds);
    {
        test::LoopbackSender peer(Stream({100, 101, 300}, 1), port);
        ASSERT_EQ(peer.Port(), port);
        EXPECT_TRUE(test::WaitFor([&] { return test::FilesHandedOn(*ingester) == 3; }, interval + 30))
            << test::FilesHandedOn(*ingester);
        EXPECT_TRUE(peer.AllSent());
        EXPECT_EQ(LinesWith(logger, "RECP: Data source back after "), 1u);
        // The attempt's lines come in order, before what its data brings.
        std::vector<std::string> reception = logger.LinesOf("RECP: ");
        const auto at = [&](const std::string& start) {
            return std::find_if(reception.begin(), reception.end(),
                                [&](const std::string& line) { return line.rfind(start, 0) == 0; }) -
                   reception.begin();
        };
        EXPECT_LT(at("RECP: Opened data source"), at("RECP: Data source back after "));
        EXPECT_LT(at("RECP: Data source back after "), at("RECP: Frame synchronised"))
            << ::testing::PrintToString(reception);
        EXPECT_EQ(SourceFailures(logger).size(), 1u) << ::testing::PrintToString(SourceFailures(logger));
        EXPECT_EQ(SourceAlarms(logger), 1u);
        // A new user's stream has no receiver chosen: the connected source opens none and
        // raises nothing about one.
        EXPECT_EQ(AlarmsWith(logger, "receiver"), 0u) << ::testing::PrintToString(logger.Alarms());
        EXPECT_EQ(LinesWith(logger, "receiver"), 0u) << ::testing::PrintToString(logger.Lines());
    }

    // The peer went: a new outage, told once; then it comes back with more.
    ASSERT_TRUE(test::WaitFor([&] { return SourceAlarms(logger) == 2; }, 10));
    EXPECT_FALSE(ingester->AreAllLayersStopped());
    test::LoopbackSender peer(Stream({200, 201}, 2), port);
    ASSERT_EQ(peer.Port(), port);
    EXPECT_TRUE(test::WaitFor([&] { return test::FilesHandedOn(*ingester) == 5; }, interval + 30))
        << test::FilesHandedOn(*ingester);
    EXPECT_EQ(LinesWith(logger, "RECP: Data source back after "), 2u);
    EXPECT_EQ(SourceAlarms(logger), 2u);
    EXPECT_LE(SourceFailures(logger).size(), 3u) << ::testing::PrintToString(SourceFailures(logger));
    for (const auto& line : SourceFailures(logger)) EXPECT_EQ(line.find("Unknown error"), std::string::npos) << line;
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
}

// Peers that take the connection and hang up before any frame: one that drops it at once, one
// that sends bytes that make no frame. Each connection is one attempt, at the retry's pace;
// the outage is one line and one alarm that say why, the babble one line more, and neither is
// taken for the source's return. A receiver kind without a class is told once, not at every
// attempt; no receiver chosen (a stream needs none) is not told at all.
TEST(ReceivedStreamIngesterThreads, PeersThatHangUpWithoutAFrameAreCalledOnceAnAttempt) {
    RegisterProgramClasses();
    const ShortRetry retry(3000);
    struct Case {
        const char* what;
        size_t bytes;
        int receiverKind;
    };
    for (const Case& c : {Case{"drops each connection", 0, 99}, Case{"sends bytes that make no frame", 200, -1}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> babble(c.bytes);
        for (size_t i = 0; i < babble.size(); ++i) babble[i] = uint8_t(i * 37 + 11);
        test::LoopbackHangUp peer(babble);
        ASSERT_GT(peer.Port(), 0);
        test::TempDir dir;
        std::unique_ptr<CIngester> ingester;
        test::RecordingLogger* recorded = nullptr;
        ASSERT_NO_FATAL_FAILURE(SetUpLoopbackIngester(dir / "tmp", peer.Port(), &ingester, &recorded));
        test::RecordingLogger& logger = *recorded;
        {
            std::unique_ptr<CLayerSettings> record = ingester->GetDataLinkLayer()->NewSettings();
            auto* settings = dynamic_cast<CDataLinkLayerSettings*>(record.get());
            ASSERT_TRUE(settings && ingester->GetDataLinkLayerSettings(settings, false, nullptr));
            settings->m_nReceiverKind = c.receiverKind;
            settings->m_pReceiverSettings.reset();
            ASSERT_TRUE(ingester->SetDataLinkLayerSettings(settings));
        }
        ASSERT_TRUE(ingester->Start(true, false, false));

        // The first connection's end is told, and the peer is not called again at once.
        ASSERT_TRUE(test::WaitFor([&] { return !SourceFailures(logger).empty(); }, 20))
            << peer.Connections() << " connections, no failure told";
        EXPECT_EQ(peer.Connections(), 1);
        const std::string why = "Could not read from data source - Connection closed by the peer (tried again every 3 s)";
        std::string status;
        EXPECT_TRUE(test::WaitFor([&] {
            ingester->GetDataLinkLayer()->GetStatusText(&status);
            return status == why;
        }, 5)) << status;

        // Two more attempts, each one connection: the outage is still the one told.
        ASSERT_TRUE(test::WaitFor([&] { return peer.Connections() >= 3; }, 60)) << peer.Connections();
        EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
        const auto failures = SourceFailures(logger);
        ASSERT_EQ(failures.size(), c.bytes ? 2u : 1u) << ::testing::PrintToString(failures);
        EXPECT_EQ(failures[0], "RECP: !!! " + why);
        EXPECT_EQ(SourceAlarms(logger), 1u) << ::testing::PrintToString(logger.Alarms());
        EXPECT_EQ(AlarmsWith(logger, "Data could not be read from the data source: Connection closed by the peer. It is "
                                     "tried again every 3 s."),
                  1u)
            << ::testing::PrintToString(logger.Alarms());
        EXPECT_EQ(LinesWith(logger, "RECP: Data source back"), 0u);
        EXPECT_EQ(LinesWith(logger, "RECP: !!! The data source sent 200 bytes but no frame before it failed"),
                  c.bytes ? 1u : 0u);
        EXPECT_EQ(AlarmsWith(logger, "selected receiver type is unsupported"), c.receiverKind == -1 ? 0u : 1u)
            << ::testing::PrintToString(logger.Alarms());
        EXPECT_EQ(LinesWith(logger, "type code 99 unsupported"), c.receiverKind == -1 ? 0u : 1u);
    }
}

}  // namespace
}  // namespace halvarn
