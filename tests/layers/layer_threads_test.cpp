// Layers on their worker threads: a chain that passes jobs in order, and the lifecycle
// requested from another thread. These suites also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "layers/layer_test_support.h"
#include "layers/message_pump.h"

namespace halvarn {
namespace {

using test::CountJob;
using test::Eventually;
using test::Gate;
using test::RecordingLogger;
using test::TestLayer;
using namespace std::chrono_literals;

std::vector<std::string> WithoutHousekeeping(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& l) { return l.find("housekeeping") != std::string::npos; });
    return lines;
}

TEST(LayerChainThreads, ThreeLayersPassJobsInOrderAndStartTopDownStopBottomUp) {
    RecordingLogger logger;
    TestLayer top("Top", "TOP"), middle("Middle", "MID"), bottom("Bottom", "BOT");
    for (TestLayer* l : {&top, &middle, &bottom}) l->SetLogger(&logger);

    ASSERT_TRUE(top.Start(true, nullptr, true, false));
    ASSERT_TRUE(middle.Start(true, &top, true, false));
    ASSERT_TRUE(bottom.Start(true, &middle, true, false));
    EXPECT_TRUE(top.IsRunning() && middle.IsRunning() && bottom.IsRunning());

    constexpr uint64_t kJobs = 100000;
    std::thread producer([&] {
        for (uint64_t n = 0; n < kJobs; ++n) {
            CountJob* job = new CountJob(n);
            if (!bottom.EnqueueJob(job)) {
                delete job;
                ADD_FAILURE() << "job " << n << " refused";
                return;
            }
        }
    });
    producer.join();
    ASSERT_TRUE(Eventually([&] { return top.processed.load(std::memory_order_acquire) == kJobs; }, 120s));

    ASSERT_TRUE(bottom.Stop(true, false));
    ASSERT_TRUE(middle.Stop(true, false));
    ASSERT_TRUE(top.Stop(true, false));
    for (TestLayer* l : {&bottom, &middle, &top}) {
        ASSERT_EQ(l->received.size(), kJobs) << l->GetName();
        for (uint64_t n = 0; n < kJobs; ++n) ASSERT_EQ(l->received[n], n) << l->GetName();
        std::string text;
        ASSERT_TRUE(l->GetStatusText(&text));
        EXPECT_EQ(text, "Not running");
    }

    // A worker writes "Started" after its state changed, so only its place after the layer's
    // own start line is fixed.
    std::vector<std::string> lines = WithoutHousekeeping(logger.Lines());
    for (const char* prefix : {"TOP", "MID", "BOT"}) {
        const std::string starting = std::string(prefix) + ": +++ Starting +++";
        const std::string started = std::string(prefix) + ": Started";
        const auto a = std::find(lines.begin(), lines.end(), starting);
        const auto b = std::find(lines.begin(), lines.end(), started);
        ASSERT_TRUE(a != lines.end() && b != lines.end()) << prefix;
        EXPECT_LT(a, b) << prefix;
    }
    std::erase_if(lines, [](const std::string& l) { return l.ends_with(": Started"); });
    const std::vector<std::string> expected = {
        "TOP: +++ Starting +++", "MID: +++ Starting +++", "BOT: +++ Starting +++",
        "BOT: Stopping",         "BOT: --- Stopped ---",  "MID: Stopping",
        "MID: --- Stopped ---",  "TOP: Stopping",         "TOP: --- Stopped ---",
    };
    EXPECT_EQ(lines, expected);
}

// ---- Lifecycle requested from another thread ---------------------------------------------

enum class From { Stopped, Running, Paused };
enum class Op { Pause, Resume, Stop, Restart };
enum class Is { Stopped, Running, Paused };

struct LifecycleCase {
    const char* name;
    From from;
    Op op;
    bool result;
    Is after;
    std::vector<std::string> lines;  // of the request and the worker's answer
};

void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }

class LayerStateThreads : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(LayerStateThreads, FollowsTheStateTable) {
    const LifecycleCase& c = GetParam();
    RecordingLogger logger;
    TestLayer layer("Layer", "LAY");
    layer.SetLogger(&logger);
    // The worker writes its lines after it changed the state: wait for them before clearing.
    auto logged = [&](const std::string& line) {
        return Eventually([&] { return !logger.LinesOf(line).empty(); }, 5s);
    };
    if (c.from != From::Stopped) {
        ASSERT_TRUE(layer.Start(true, nullptr, true, false));
        ASSERT_TRUE(logged("LAY: Started"));
    }
    if (c.from == From::Paused) {
        ASSERT_TRUE(layer.Pause(true, false));
        ASSERT_TRUE(logged("LAY: Paused"));
        std::string text;
        layer.GetStatusText(&text);
        EXPECT_EQ(text, "Paused");
    }
    logger.Clear();

    bool result = !c.result;
    std::thread controller([&] {
        switch (c.op) {
            case Op::Pause: result = layer.Pause(true, false); break;
            case Op::Resume: result = layer.Resume(true, false); break;
            case Op::Stop: result = layer.Stop(true, false); break;
            case Op::Restart: result = layer.Restart(true, false); break;
        }
    });
    controller.join();

    EXPECT_EQ(result, c.result);
    // The worker writes its own line ("Started", "Resumed") after it changed the state.
    ASSERT_TRUE(Eventually([&] { return WithoutHousekeeping(logger.Lines()).size() >= c.lines.size(); }, 5s));
    EXPECT_EQ(WithoutHousekeeping(logger.Lines()), c.lines);
    switch (c.after) {
        case Is::Stopped:
            EXPECT_TRUE(layer.IsStopped());
            EXPECT_FALSE(layer.IsRunning());
            break;
        case Is::Running:
            EXPECT_TRUE(layer.IsRunning());
            EXPECT_FALSE(layer.IsPaused());
            break;
        case Is::Paused:
            EXPECT_TRUE(layer.IsRunning());
            EXPECT_TRUE(layer.IsPaused());
            EXPECT_FALSE(layer.IsPausing());
            break;
    }
    // Whatever the state, the layer still takes and processes work or can be started.
    if (c.after == Is::Paused) {
        ASSERT_TRUE(layer.Resume(true, false));
    }
    if (c.after == Is::Stopped) {
        ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    }
    CountJob* job = new CountJob(7);
    ASSERT_TRUE(layer.EnqueueJob(job));
    EXPECT_EQ(job, nullptr);
    EXPECT_TRUE(Eventually([&] { return layer.processed.load() == 1; }, 5s));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LayerStateThreads,
    ::testing::Values(
        LifecycleCase{"StoppedPause", From::Stopped, Op::Pause, false, Is::Stopped, {}},
        LifecycleCase{"StoppedResume", From::Stopped, Op::Resume, false, Is::Stopped, {}},
        LifecycleCase{"StoppedStop", From::Stopped, Op::Stop, true, Is::Stopped, {}},
        LifecycleCase{"StoppedRestart", From::Stopped, Op::Restart, true, Is::Running,
                      {"LAY: +++ Starting +++", "LAY: Started"}},
        LifecycleCase{"RunningPause", From::Running, Op::Pause, true, Is::Paused, {"LAY: --- Pausing ---", "LAY: Paused"}},
        LifecycleCase{"RunningResume", From::Running, Op::Resume, true, Is::Running, {}},
        LifecycleCase{"RunningStop", From::Running, Op::Stop, true, Is::Stopped, {"LAY: Stopping", "LAY: --- Stopped ---"}},
        LifecycleCase{"RunningRestart", From::Running, Op::Restart, true, Is::Running,
                      {"LAY: Stopping", "LAY: --- Stopped ---", "LAY: +++ Starting +++", "LAY: Started"}},
        LifecycleCase{"PausedPause", From::Paused, Op::Pause, true, Is::Paused, {"LAY: --- Pausing ---"}},
        LifecycleCase{"PausedResume", From::Paused, Op::Resume, true, Is::Running, {"LAY: +++ Resuming +++", "LAY: Resumed"}},
        LifecycleCase{"PausedStop", From::Paused, Op::Stop, true, Is::Stopped,
                      {"LAY: Stopping", "LAY: +++ Resuming +++", "LAY: Resumed", "LAY: --- Stopped ---"}},
        LifecycleCase{"PausedRestart", From::Paused, Op::Restart, true, Is::Running,
                      {"LAY: Stopping", "LAY: +++ Resuming +++", "LAY: Resumed", "LAY: --- Stopped ---",
                       "LAY: +++ Starting +++", "LAY: Started"}}),
    [](const ::testing::TestParamInfo<LifecycleCase>& info) { return std::string(info.param.name); });

// A worker busy in one turn shows the intermediate states.
TEST(LayerIntermediateThreads, PausingAndStoppingWhileAJobRuns) {
    RecordingLogger logger;
    TestLayer layer("Layer", "LAY");
    layer.SetLogger(&logger);
    Gate entered, release;
    layer.hold = [&](CountJob&) {
        entered.Open();
        release.Wait();
    };
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    CountJob* job = new CountJob(1);
    ASSERT_TRUE(layer.EnqueueJob(job));
    entered.Wait();

    ASSERT_TRUE(layer.Pause(false, false));
    EXPECT_TRUE(layer.IsPausing());
    EXPECT_FALSE(layer.IsPaused());
    ASSERT_TRUE(layer.Stop(false, false));
    EXPECT_TRUE(layer.IsStopping());
    EXPECT_FALSE(layer.IsPauseRequested());
    logger.Clear();
    // Refused while stopping: true without wait, false with wait, and nothing logged.
    EXPECT_TRUE(layer.Pause(false, false));
    EXPECT_FALSE(layer.Pause(true, false));
    EXPECT_TRUE(logger.Lines().empty());

    release.Open();
    ASSERT_TRUE(layer.Stop(true, false));
    EXPECT_TRUE(layer.IsStopped());
    EXPECT_FALSE(layer.IsStarting());
    // The second stop logs "Stopping" again unless the worker has already gone.
    const auto lines = logger.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "LAY: --- Stopped ---");
    EXPECT_TRUE(logger.LinesOf("LAY: --- Pausing").empty());
}

// A pause that waits for the paused state ends when the worker ends instead.
TEST(LayerIntermediateThreads, WaitingPauseEndsWhenTheWorkerEnds) {
    TestLayer layer("Layer", "LAY");
    Gate entered, release;
    layer.hold = [&](CountJob& job) {
        entered.Open();
        release.Wait();
        if (job.m_bEndOfData) layer.Stop(false, false);  // as a layer does at the end of data
    };
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    CountJob* job = new CountJob(1);
    job->m_bEndOfData = true;
    ASSERT_TRUE(layer.EnqueueJob(job));
    entered.Wait();

    auto pause = std::async(std::launch::async, [&] { return layer.Pause(true, false); });
    ASSERT_TRUE(Eventually([&] { return layer.IsPausing(); }, 5s));
    release.Open();
    ASSERT_EQ(pause.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(pause.get());
    EXPECT_TRUE(Eventually([&] { return layer.IsStopped(); }, 5s));
    // The worker that ended on its own can be started again.
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    EXPECT_TRUE(layer.IsRunning());
}

std::atomic<int> g_pumped{0};
void CountPump() { ++g_pumped; }

// A waiting call on the window thread keeps its messages flowing through the installed pump.
TEST(LayerIntermediateThreads, WaitingCallsRunTheMessagePump) {
    TestLayer layer("Layer", "LAY");
    Gate entered;
    layer.hold = [&](CountJob&) {
        entered.Open();
        std::this_thread::sleep_for(300ms);  // a long job: the stop has to wait for it
    };
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    CountJob* job = new CountJob(1);
    ASSERT_TRUE(layer.EnqueueJob(job));
    entered.Wait();
    SetMessagePump(&CountPump);
    ASSERT_TRUE(layer.Stop(true, true));
    const int withPump = g_pumped.load();
    EXPECT_GE(withPump, 2);
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    job = new CountJob(2);
    ASSERT_TRUE(layer.EnqueueJob(job));
    ASSERT_TRUE(Eventually([&] { return layer.processed.load() == 2; }, 5s));
    ASSERT_TRUE(layer.Stop(true, false));  // no pump asked
    EXPECT_EQ(g_pumped.load(), withPump);
    SetMessagePump(nullptr);
}

TEST(LayerIntermediateThreads, FailedInitialiseStopsWithoutATurn) {
    RecordingLogger logger;
    TestLayer layer("Layer", "LAY");
    layer.SetLogger(&logger);
    layer.failInitialise = true;
    EXPECT_TRUE(layer.Start(true, nullptr, true, false));
    ASSERT_TRUE(Eventually([&] { return layer.IsStopped() && !layer.IsStarting(); }, 5s));
    ASSERT_TRUE(layer.Stop(true, false));
    EXPECT_EQ(layer.cleanUps.load(), 0);
    EXPECT_EQ(logger.Lines(), (std::vector<std::string>{"LAY: +++ Starting +++", "LAY: Started", "LAY: --- Stopped ---"}));
}

TEST(LayerIntermediateThreads, StartChecksItsPartsAndAnExistingWorker) {
    RecordingLogger logger;
    TestLayer incomplete("Layer", "LAY");
    incomplete.SetLogger(&logger);
    incomplete.DropWorkingSettings();
    EXPECT_FALSE(incomplete.Start(true, nullptr, true, false));
    EXPECT_TRUE(logger.Lines().empty());

    TestLayer layer("Layer", "LAY");
    layer.SetLogger(&logger);
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    // The worker logs "Started" on its own thread, possibly after Start has returned.
    ASSERT_TRUE(Eventually([&] {
        const auto lines = logger.Lines();
        return std::find(lines.begin(), lines.end(), "LAY: Started") != lines.end();
    }, 5s));
    logger.Clear();
    EXPECT_TRUE(layer.Start(false, nullptr, true, false));  // worker exists: nothing changes
    EXPECT_TRUE(layer.IsLive());
    EXPECT_TRUE(logger.Lines().empty());
}

// Jobs left in the queue when the worker stops are deleted with the queue.
TEST(LayerIntermediateThreads, QueuedJobsAreDiscardedOnStop) {
    static std::atomic<int> alive{0};
    struct TrackedJob : CountJob {
        TrackedJob() { ++alive; }
        ~TrackedJob() override { --alive; }
    };
    TestLayer layer("Layer", "LAY");
    Gate entered, release;
    layer.hold = [&](CountJob&) {
        entered.Open();
        release.Wait();
    };
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    for (int i = 0; i < 5; ++i) {
        CLayerJob* job = new TrackedJob;
        ASSERT_TRUE(layer.EnqueueJob(job));
    }
    entered.Wait();
    ASSERT_TRUE(layer.Stop(false, false));
    release.Open();
    ASSERT_TRUE(layer.Stop(true, false));
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(layer.processed.load(), 1u);
}

// A logger that takes its time over the lifecycle lines: a call that waits for a state must
// still find that state's line written when it returns.
class SlowLogger : public RecordingLogger {
public:
    bool Write(const std::string& logName, const std::string& text) override {
        if (text.ends_with("Started") || text.ends_with("Paused") || text.ends_with("Resumed"))
            std::this_thread::sleep_for(50ms);
        return RecordingLogger::Write(logName, text);
    }
};

TEST(LayerIntermediateThreads, WaitingCallsReturnAfterTheirLineIsLogged) {
    SlowLogger logger;
    TestLayer layer("Layer", "LAY");
    layer.SetLogger(&logger);
    const auto last = [&] {
        const auto lines = WithoutHousekeeping(logger.Lines());
        return lines.empty() ? std::string() : lines.back();
    };
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    EXPECT_EQ(last(), "LAY: Started");
    ASSERT_TRUE(layer.Pause(true, false));
    EXPECT_EQ(last(), "LAY: Paused");
    ASSERT_TRUE(layer.Resume(true, false));
    EXPECT_EQ(last(), "LAY: Resumed");
    ASSERT_TRUE(layer.Stop(true, false));
    EXPECT_EQ(last(), "LAY: --- Stopped ---");
}

// A layer kind that only jobs and timers wake, whose longest idle sleep is a minute: whatever
// wakes it within the tests' bounds woke it on purpose.
class SleepyLayer : public TestLayer {
public:
    SleepyLayer() : TestLayer("Sleepy", "SLPY", 50, false) {
        m_nLongestIdleSleepMs = 60000;
        SetPeriodicInterval(0);
    }
    void LoopTurn() override {
        turns.fetch_add(1);
        TestLayer::LoopTurn();
    }
    std::atomic<int> turns{0};
};

TEST(LayerIdleWakeUps, AnIdleLayerTurnsOnlyWhenAJobNewSettingsOrAResetWakeIt) {
    SleepyLayer layer;
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    ASSERT_TRUE(Eventually([&] { return layer.turns.load() >= 1; }));
    std::this_thread::sleep_for(200ms);
    const int settled = layer.turns.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(layer.turns.load(), settled) << "an idle layer turned with nothing to do";

    CLayerJob* job = new CountJob(1);
    ASSERT_TRUE(layer.EnqueueJob(job));
    EXPECT_TRUE(Eventually([&] { return layer.processed.load() == 1; }));

    int before = layer.turns.load();
    std::unique_ptr<CLayerSettings> settings = layer.NewSettings();
    ASSERT_TRUE(layer.GetSettingsIfChanged(settings.get(), false));
    ASSERT_TRUE(layer.ApplySettings(settings.get()));
    EXPECT_TRUE(Eventually([&] { return layer.turns.load() > before; })) << "new settings";

    before = layer.turns.load();
    ASSERT_TRUE(layer.RequestStatisticsReset());
    EXPECT_TRUE(Eventually([&] { return !layer.IsStatisticsResetRequested(); })) << "statistics reset";
    EXPECT_GT(layer.turns.load(), before);

    before = layer.turns.load();
    ASSERT_TRUE(layer.OnTimeChange());
    EXPECT_TRUE(Eventually([&] { return !layer.IsClockChanged(false); })) << "clock change";
    EXPECT_TRUE(layer.Stop(true, false));
}

// A layer waiting for room in the layers after it (as the transport layer waits with a
// backlog) is woken as soon as a job ahead ends, not at its next look.
TEST(LayerIdleWakeUps, ALayerWaitingForRoomAheadIsWokenWhenAJobThereEnds) {
    TestLayer ahead("Ahead", "AHD", 50, false);
    SleepyLayer waiter;
    ASSERT_TRUE(ahead.Start(true, nullptr, true, false));
    ASSERT_TRUE(waiter.Start(true, &ahead, true, false));
    ASSERT_TRUE(Eventually([&] { return waiter.turns.load() >= 1; }));
    std::this_thread::sleep_for(200ms);
    waiter.WatchRoomAhead();
    const int settled = waiter.turns.load();
    CLayerJob* job = new CountJob(1);
    ASSERT_TRUE(ahead.EnqueueJob(job));
    EXPECT_TRUE(Eventually([&] { return waiter.turns.load() > settled; })) << "not woken when the job ahead ended";
    EXPECT_TRUE(waiter.Stop(true, false));
    EXPECT_TRUE(ahead.Stop(true, false));
}

TEST(LayerIdleWakeUps, PeriodicTimersStillFireWhileIdle) {
    SleepyLayer layer;
    layer.SetPeriodicInterval(1);
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    EXPECT_TRUE(Eventually([&] { return layer.periodic.load() >= 2; }));
    EXPECT_TRUE(layer.Stop(true, false));
    // Woken for its timer, not every idle interval: a few turns per timer.
    EXPECT_LE(layer.turns.load(), 2 * layer.periodic.load() + 2);
}

}  // namespace
}  // namespace halvarn
