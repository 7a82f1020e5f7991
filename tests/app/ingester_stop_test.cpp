// The bounded stop of an ingester when its page goes: layer by layer, each layer first works
// off the jobs already handed to it; a layer that holds the stop up beyond a second is named
// with what it is doing; one that does not stop in time is logged and the ingester is deleted
// on a thread of its own. An idle EUMETCast MTG FCI ingester stops and saves its unchanged
// settings at once, writing nothing to the store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "pipeline/dvb_ingester.h"
#include "layers/layer_test_support.h"
#include "support/ingester_runs.h"
#include "support/store_commits.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::CountJob;
using test::RecordingLogger;
using test::TestLayer;

class TwoLayerIngester : public CDVBIngester {
public:
    explicit TwoLayerIngester(const std::string& folder) : CDVBIngester(folder) {
        m_strName = "Test";
        auto logger = std::make_unique<RecordingLogger>();
        log = logger.get();
        SetLogger(std::move(logger));
        m_pSessionLayer = session = new TestLayer("Session", "SESS", 20, false);
        m_pTransportLayer = transport = new TestLayer("Transport", "TRAN", 20, false);
    }
    RecordingLogger* log;
    TestLayer* session;
    TestLayer* transport;
};

bool Logged(const RecordingLogger& log, const std::string& text) {
    for (const std::string& line : log.Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(IngesterStopThreads, WorksOffTheQueuesThenLogsALayerThatDoesNotStop) {
    test::TempDir dir;
    {
        TwoLayerIngester ingester(dir.path().string());
        ingester.session->hold = [](CountJob&) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
        ASSERT_TRUE(ingester.Start(true, true, false));
        for (int i = 0; i < 5; ++i) {
            CLayerJob* job = new CountJob(i);
            ASSERT_TRUE(ingester.session->EnqueueJob(job));
        }
        EXPECT_TRUE(StopIngesterBounded(ingester, 10000, false));
        EXPECT_EQ(ingester.session->processed.load(), 5u) << "the queue is worked off before the stop";
        EXPECT_TRUE(ingester.AreAllLayersStopped());
        EXPECT_FALSE(Logged(*ingester.log, "Stopping: waiting")) << "a quick stop says nothing of waiting";
    }

    // A layer that holds the stop up beyond a second is named once, with what it is doing.
    {
        TwoLayerIngester slow(dir.path().string());
        slow.session->hold = [](CountJob&) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
        ASSERT_TRUE(slow.Start(true, true, false));
        CLayerJob* job = new CountJob(1);
        ASSERT_TRUE(slow.session->EnqueueJob(job));
        while (slow.session->GetQueueLength() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(StopIngesterBounded(slow, 30000, false));
        size_t waits = 0;
        for (const std::string& line : slow.log->Lines())
            waits += line.find("Stopping: waiting for the session layer to end") != std::string::npos;
        EXPECT_EQ(waits, 1u) << testing::PrintToString(slow.log->Lines());
        EXPECT_FALSE(Logged(*slow.log, "Stopping: waiting for the transport layer"));
    }

    // A session layer stuck in a job: the stop gives up after its time and says which layer.
    auto stuck = std::make_unique<TwoLayerIngester>(dir.path().string());
    std::atomic<bool> release{false};
    stuck->session->hold = [&](CountJob&) {
        for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    ASSERT_TRUE(stuck->Start(true, true, false));
    CLayerJob* job = new CountJob(1);
    ASSERT_TRUE(stuck->session->EnqueueJob(job));
    while (stuck->session->GetQueueLength() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(StopIngesterBounded(*stuck, 300, false));
    EXPECT_TRUE(Logged(*stuck->log, "!!! The session layer did not stop within 0.3 seconds"));
    EXPECT_FALSE(Logged(*stuck->log, "!!! The transport layer"));
    // Deleted on its own thread once the layer lets go.
    ReleaseIngester(std::move(stuck));
    release = true;
    EXPECT_TRUE(WaitForReleasedIngesters(10000));
}

// The EUMETCast MTG FCI ingester as a first start sets it up (its outputs draw overlays, each
// list a key per overlay), started idle: the stop and the save of its unchanged settings as
// its page closes take well under the 12 seconds they once did (every value was flushed to
// disk again, the overlay lists deleted and rewritten), and write nothing to the store.
TEST(IngesterStop, AnIdleFCIIngesterStopsAndSavesAtOnce) {
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester = CreateIngester(18, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    ASSERT_EQ(ingester->GetName(), "EUMETCast MTG FCI");
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    ASSERT_TRUE(SetUpNewIngester(*ingester, 18, false, nullptr));
    ASSERT_TRUE(ingester->SaveSettings(RegCurrentUser(), kRegistryRoot));
    auto owned = std::make_unique<RecordingLogger>();
    RecordingLogger* log = owned.get();
    ingester->SetLogger(std::move(owned));
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(test::WaitFor([&] { return ingester->AreAllLayersRunning(); }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // settled into its idle wait

    test::StoreCommits commits;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000, false));
    EXPECT_TRUE(ingester->SaveSettings(RegCurrentUser(), kRegistryRoot));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 6.0);
    EXPECT_FALSE(commits.Since()) << "unchanged settings are written again";
    EXPECT_FALSE(Logged(*log, "Stopping: waiting")) << testing::PrintToString(log->Lines());
}

}  // namespace
}  // namespace halvarn
