// The bounded stop of an ingester when its page goes: layer by layer, each layer first works
// off the jobs already handed to it; a layer that does not stop in time is logged and the
// ingester is deleted on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/ingester_state.h"
#include "pipeline/dvb_ingester.h"
#include "layers/layer_test_support.h"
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

}  // namespace
}  // namespace halvarn
