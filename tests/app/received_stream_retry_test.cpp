// The GOES LRIT ingester as the program runs it, its data source a TCP/IP peer on loopback that
// is not up when ingest starts: the failure is told once, the ingester connects on its own once
// the peer listens and files what it sends, and does so again after the peer went and came back.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/socket.h>

#include <chrono>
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

TEST(ReceivedStreamIngesterThreads, PeerNotUpAtStartIsConnectedWhenItComesAndAgainAfterItWent) {
    RegisterProgramClasses();
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester = CreateIngester(5, (dir / "tmp").string());  // GOES LRIT
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    SetUpNewIngester(*ingester, 5, false, nullptr);
    auto owned = std::make_unique<test::RecordingLogger>();
    test::RecordingLogger& logger = *owned;
    ingester->SetLogger(std::move(owned));
    ASSERT_NO_FATAL_FAILURE(test::UseLoopbackPeer(*ingester, port));
    ASSERT_TRUE(ingester->Start(true, false, false));

    // Nobody listens: one line and one alarm, and the chain keeps running.
    ASSERT_TRUE(test::WaitFor([&] { return !SourceFailures(logger).empty(); }, 10));
    const auto first = SourceFailures(logger);
    EXPECT_NE(first[0].find("Could not open data source \"TCP/IP stream\""), std::string::npos) << first[0];
    EXPECT_NE(first[0].find("(tried again every 10 s)"), std::string::npos) << first[0];
    EXPECT_EQ(SourceAlarms(logger), 1u);
    EXPECT_FALSE(ingester->AreAllLayersStopped());
    // The reception status keeps saying why, and that it is tried again.
    std::string status;
    EXPECT_TRUE(test::WaitFor([&] {
        ingester->GetDataLinkLayer()->GetStatusText(&status);
        return status.rfind("Could not open data source - ", 0) == 0 &&
               status.find("(tried again every 10 s)") != std::string::npos;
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
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
}

}  // namespace
}  // namespace halvarn
