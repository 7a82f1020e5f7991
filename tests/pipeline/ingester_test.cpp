// The ingester over real layers on their threads: the order of starting and stopping, the
// failure paths, the DVB and CCSDS variants, settings in the registry and left-over files.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "pipeline/ccsds_ingester.h"
#include "pipeline/dvb_ingester.h"
#include "pipeline/ingest_control.h"
#include "pipeline/ingester_settings.h"
#include "layers/layer_test_support.h"
#include "support/daily_log.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::FakeClock;
using test::RecordingLogger;
using test::TestLayer;
using test::UtcMs;
using namespace std::chrono_literals;

// A test layer that can also be asked to start ingesting, which is how a second Start of a running
// ingester becomes visible to a test. The counter is atomic because layers run on threads of their
// own.
class DataLinkLayer : public TestLayer, public CIngestControl {
public:
    DataLinkLayer() : TestLayer("Reception", "RECP", 100) {}
    bool RequestStartIngest() override {
        ++ingestRequests;
        return true;
    }
    // Active from the first request on; nothing sets the count back, so a stop does not change the
    // answer.
    bool IsIngestActive() override { return ingestRequests > 0; }
    std::atomic<int> ingestRequests{0};
};

// The layers of a CCSDS ingester, created as a per-mission ingester does.
class TestIngester : public CCCSDSIngester {
public:
    // With `recordLines` false the ingester keeps its own file logger and `log` stays null, so
    // such a test must read the log file instead.
    explicit TestIngester(const std::string& folder, bool recordLines = true) : CCCSDSIngester(folder) {
        m_strName = "Test LRIT";
        if (recordLines) {
            auto logger = std::make_unique<RecordingLogger>();
            // The raw pointer is taken before the move, which leaves `logger` empty. The ingester
            // owns the recorder from then on, and `log` is usable only as long as the ingester
            // keeps it.
            log = logger.get();
            SetLogger(std::move(logger));
        }
        // Each layer is stored twice: in the base class member that the ingester works with, and
        // in a typed member that gives the tests access to the hooks of TestLayer. The tests do
        // not delete the layers.
        m_pPresentationLayer = presentation = new TestLayer("Output", "OUTP");
        m_pSessionLayer = session = new TestLayer("Session", "SESS");
        m_pTransportLayer = transport = new TestLayer("Transport", "TRAN");
        m_pFrameProcessor = frameProcessor = new TestLayer("CCSDS Frame Processor", "FPRO");
        m_pDataLinkLayer = dataLink = new DataLinkLayer;
    }
    RecordingLogger* log = nullptr;
    TestLayer* presentation = nullptr;
    TestLayer* session = nullptr;
    TestLayer* transport = nullptr;
    TestLayer* frameProcessor = nullptr;
    DataLinkLayer* dataLink = nullptr;
};

// Keeps the lines with a "+++" or "---" mark in their logged order, so that whole sequences can be
// compared while other messages from the workers do not disturb the result.
std::vector<std::string> LifecycleLines(const RecordingLogger& log) {
    std::vector<std::string> out;
    for (const auto& l : log.Lines())
        if (l.find("+++") != std::string::npos || l.find("---") != std::string::npos) out.push_back(l);
    return out;
}

// Starting goes from the end of the chain to its head, so the layer that another one passes its
// work to is already up. The other three operations go the opposite way, except that the frame
// processor comes before the data link in both directions.
TEST(IngesterThreads, StartsTopDownAndStopsPausesResumesBottomUp) {
    test::TempDir dir;
    TestIngester ingester(dir.path().string());
    ASSERT_TRUE(ingester.Start(true, true, false));
    EXPECT_TRUE(ingester.AreAllLayersRunning());
    EXPECT_EQ(ingester.log->GetName(), "Test LRIT");
    // Each layer is chained to the one above it; the frame processor sits beside the data link.
    EXPECT_EQ(ingester.dataLink->GetNextLayer(), ingester.frameProcessor);
    EXPECT_EQ(ingester.frameProcessor->GetNextLayer(), ingester.transport);
    EXPECT_EQ(ingester.transport->GetNextLayer(), ingester.session);
    EXPECT_EQ(ingester.session->GetNextLayer(), ingester.presentation);
    EXPECT_EQ(ingester.presentation->GetNextLayer(), nullptr);

    ASSERT_TRUE(ingester.Pause(true, false));
    EXPECT_TRUE(ingester.AreAllLayersPaused());
    ASSERT_TRUE(ingester.Resume(true, false));
    EXPECT_TRUE(ingester.AreAllLayersRunning());
    ASSERT_TRUE(ingester.Stop(true, false));
    EXPECT_TRUE(ingester.AreAllLayersStopped());

    // The recorder puts "Test LRIT| " before the ingester's own lines, while a layer's line starts
    // with its four-letter prefix. For a stop the ingester announces "Stopping" once, and each
    // layer then reports "Stopped".
    const std::vector<std::string> expected = {
        "Test LRIT| +++ Starting +++",
        "OUTP: +++ Starting +++", "SESS: +++ Starting +++", "TRAN: +++ Starting +++",
        "FPRO: +++ Starting +++", "RECP: +++ Starting +++",
        "Test LRIT| --- Pausing ---",
        "FPRO: --- Pausing ---", "RECP: --- Pausing ---", "TRAN: --- Pausing ---",
        "SESS: --- Pausing ---", "OUTP: --- Pausing ---",
        "Test LRIT| +++ Resuming +++",
        "FPRO: +++ Resuming +++", "RECP: +++ Resuming +++", "TRAN: +++ Resuming +++",
        "SESS: +++ Resuming +++", "OUTP: +++ Resuming +++",
        "Test LRIT| --- Stopping ---",
        "FPRO: --- Stopped ---", "RECP: --- Stopped ---", "TRAN: --- Stopped ---",
        "SESS: --- Stopped ---", "OUTP: --- Stopped ---",
    };
    EXPECT_EQ(LifecycleLines(*ingester.log), expected);
}

// The ingester's own logger: one file named after the ingester, dated lines, each layer's
// lines behind its prefix.
TEST(IngesterThreads, WritesItsLifecycleToItsOwnLogFile) {
    test::TempDir dir;
    TestIngester ingester(dir.path().string(), false);
    // A CLogger serves here as a carrier for settings: it is filled from the ingester, changed,
    // and handed back. It is not the logger that writes the lines.
    CLogger settings;
    ASSERT_TRUE(ingester.GetLoggerSettings(&settings));
    bool on = true;
    CDatedArchive archive;
    // The archive settings are read first so that only the path and the switch change and the
    // other values go back as they were.
    ASSERT_TRUE(settings.GetSettings(nullptr, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr));
    archive.path = (dir.path() / "logs").string();
    archive.enabled = true;
    ASSERT_TRUE(settings.SetSettings(&on, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr));
    ASSERT_TRUE(ingester.SetLoggerSettings(settings));
    // A second, fresh carrier is read back, so `enabled` can only have come from the ingester and
    // not from the object that was just edited.
    CLogger copy;
    ASSERT_TRUE(ingester.GetLoggerSettings(&copy));
    bool enabled = false;
    ASSERT_TRUE(copy.GetSettings(&enabled, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(ingester.GetLoggerSettings(nullptr));
    ASSERT_TRUE(ingester.GetLogger() != nullptr);
    EXPECT_EQ(ingester.GetLogger()->GetName(), "Test LRIT");

    ASSERT_TRUE(ingester.Start(true, true, false));
    ASSERT_TRUE(ingester.Stop(true, false));
    // Read only after Stop has returned, because the layers' "Stopped" lines are part of the
    // expected text.
    std::istringstream in(test::ReadDailyLog(dir.path() / "logs" / "Test LRIT.log"));  // at any hour
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The time stamp takes 20 characters: 10 for the date, a space, 8 for the time and another
        // space. A shorter line would break the index and the substr below, so the test ends here
        // instead.
        ASSERT_GT(line.size(), 20u);
        EXPECT_EQ(line[4], '-');  // "%Y-%m-%d %H:%M:%S " in front
        lines.push_back(line.substr(20));
    }
    // The same filter as LifecycleLines, applied to the text behind the time stamp. The single
    // hyphens of a date would not match "---" in any case.
    std::erase_if(lines, [](const std::string& l) {
        return l.find("---") == std::string::npos && l.find("+++") == std::string::npos;
    });
    // The order is that of the recorded run, but the ingester's own lines carry no name here: the
    // file is named after it.
    const std::vector<std::string> expected = {
        "+++ Starting +++",       "OUTP: +++ Starting +++", "SESS: +++ Starting +++", "TRAN: +++ Starting +++",
        "FPRO: +++ Starting +++", "RECP: +++ Starting +++", "--- Stopping ---",       "FPRO: --- Stopped ---",
        "RECP: --- Stopped ---",  "TRAN: --- Stopped ---",  "SESS: --- Stopped ---",  "OUTP: --- Stopped ---",
    };
    EXPECT_EQ(lines, expected);
}

TEST(IngesterThreads, RepeatedRequestsLogNothing) {
    test::TempDir dir;
    TestIngester ingester(dir.path().string());
    // A stop with nothing to stop counts as success, so callers need not ask for the state first.
    ASSERT_TRUE(ingester.Stop(true, false));  // stopped: nothing to do
    EXPECT_TRUE(ingester.log->Lines().empty());

    ASSERT_TRUE(ingester.Start(true, true, false));
    ingester.log->Clear();
    // Running: no lines, only a request to start ingesting.
    ASSERT_TRUE(ingester.Start(true, true, false));
    EXPECT_TRUE(LifecycleLines(*ingester.log).empty());
    // The count is exactly 1, so the first Start made no request of its own and only the repeated
    // one did.
    EXPECT_EQ(ingester.dataLink->ingestRequests.load(), 1);
    ASSERT_TRUE(ingester.StartIngest(true, false));

    // Only some layers paused: resume does nothing.
    ASSERT_TRUE(ingester.PauseSessionLayer(true, false));
    // Cleared after the pause, whose own lines would otherwise be taken for output of Resume.
    ingester.log->Clear();
    ASSERT_TRUE(ingester.Resume(true, false));
    EXPECT_TRUE(ingester.log->Lines().empty());
    EXPECT_TRUE(ingester.IsSessionLayerPaused());
    // A layer paused by itself has to be resumed by itself, since the common Resume passed it
    // over.
    ASSERT_TRUE(ingester.ResumeSessionLayer(true, false));
    // A single layer restarts with its chain.
    ASSERT_TRUE(ingester.RestartTransportLayer(true, false));
    // The restart must link the transport layer to the session layer again; without the link it
    // would run but have nowhere to pass its results.
    EXPECT_EQ(ingester.transport->GetNextLayer(), ingester.session);
    EXPECT_TRUE(ingester.AreAllLayersRunning());
}

TEST(IngesterThreads, AFailedStartStopsTheLayersStartedBefore) {
    test::TempDir dir;
    TestIngester ingester(dir.path().string());
    // Transport is third in the starting order, so output and session are already up when the
    // start fails, while the frame processor and the data link have not had their turn.
    ingester.transport->DropWorkingSettings();  // cannot be started
    EXPECT_FALSE(ingester.Start(true, true, false));
    EXPECT_TRUE(ingester.AreAllLayersStopped());
    // The clean-up covers only the two layers that were started, in the usual stopping order:
    // session, then output. The layers below have no lines at all, and neither does transport.
    const std::vector<std::string> expected = {
        "Test LRIT| +++ Starting +++", "OUTP: +++ Starting +++", "SESS: +++ Starting +++",
        "Test LRIT| --- Stopping ---", "SESS: --- Stopped ---",  "OUTP: --- Stopped ---",
    };
    EXPECT_EQ(LifecycleLines(*ingester.log), expected);
}

// On a loaded machine a layer's worker may get going only after the stop that follows its
// start. Until that worker has come and gone the ingester is not stopped: a start made
// meanwhile would find the layer still starting and start nothing. Once it reads as stopped,
// the next start runs every layer again.
test::Gate* g_sessionGate = nullptr;

// Holds the worker thread at the gate before the standard worker runs, which keeps the layer in
// its starting state. SetWorker takes a plain function, so the gate is reached through the global
// pointer.
uint32_t LateWorker(CLayer* layer) {
    g_sessionGate->Wait();
    return CLayer::StandardWorker(layer);
}

TEST(IngesterThreads, AStopBeforeAWorkerGetsGoingEndsOnlyWithThatWorker) {
    test::TempDir dir;
    TestIngester ingester(dir.path().string());
    test::Gate gate;
    // Set before the start, since the worker reads the pointer as soon as its thread runs.
    g_sessionGate = &gate;
    ingester.session->SetWorker(&LateWorker);
    // The second argument is false so that the call does not wait for the workers. The session
    // worker cannot get going until the gate opens further down, on this same thread.
    ASSERT_TRUE(ingester.Start(true, false, false));
    // The session layer is left out of the condition, as it cannot be running yet.
    ASSERT_TRUE(test::Eventually([&] {
        return ingester.IsDataLinkLayerRunning() && ingester.IsTransportLayerRunning() &&
               ingester.IsPresentationLayerRunning();
    }, 10s));
    // This stop does not wait either: it would be waiting for a worker that is still held at the
    // gate.
    ASSERT_TRUE(ingester.Stop(false, false));
    ASSERT_TRUE(test::Eventually([&] {
        return ingester.frameProcessor->IsStopped() && ingester.transport->IsStopped() &&
               ingester.presentation->IsStopped();
    }, 10s));
    // The session layer still reads as starting although the stop has been requested, and that
    // alone keeps AreAllLayersStopped false.
    EXPECT_TRUE(ingester.IsAnyLayerStarting());
    EXPECT_FALSE(ingester.AreAllLayersStopped()) << "the session layer's worker is still to come";

    // The held worker now enters the standard worker, meets the stop requested earlier and ends,
    // which is what completes the stop.
    gate.Open();
    ASSERT_TRUE(test::Eventually([&] { return ingester.AreAllLayersStopped(); }, 10s));
    EXPECT_FALSE(ingester.IsAnyLayerStarting());
    // LateWorker is still installed and the gate is not opened a second time, so this start relies
    // on an opened gate staying open.
    ASSERT_TRUE(ingester.Start(true, false, false));
    EXPECT_TRUE(test::Eventually([&] { return ingester.AreAllLayersRunning(); }, 10s));
    ASSERT_TRUE(ingester.Stop(true, false));
    // Cleared only after the waiting Stop has ended the workers: the gate is a local variable and
    // is gone when the test returns.
    g_sessionGate = nullptr;
}

// The data link member stays unset in this variant, and the common operations must cope with that:
// three layers are enough to count as all running or all stopped.
TEST(IngesterThreads, DvbIngesterWithoutDataLinkLayer) {
    test::TempDir dir;
    class Dvb : public CDVBIngester {
    public:
        explicit Dvb(const std::string& folder) : CDVBIngester(folder) {
            m_strName = "EUMETCast";
            m_pPresentationLayer = new TestLayer("Output", "OUTP");
            m_pSessionLayer = new TestLayer("Session", "SESS");
            m_pTransportLayer = new TestLayer("Transport", "TRAN");
        }
    } ingester(dir.path().string());
    EXPECT_TRUE(ingester.AreAllLayersStopped());
    EXPECT_FALSE(ingester.AreAllLayersRunning());
    ASSERT_TRUE(ingester.Start(true, true, false));
    EXPECT_TRUE(ingester.AreAllLayersRunning());
    // Without a data link there is no layer that could take the request, so the answer is false
    // even though the ingester is running.
    EXPECT_FALSE(ingester.StartIngest(false, false));  // nothing to ask
    std::string text;
    // A missing layer still has a status text, so the call succeeds; only a null target makes it
    // fail.
    ASSERT_TRUE(ingester.GetDataLinkLayerStatusText(&text));
    EXPECT_EQ(text, "Not running");
    EXPECT_FALSE(ingester.GetDataLinkLayerStatusText(nullptr));

    CPellmoreSettings settings;
    // Read first, so that the one changed switch goes back together with the ingester's current
    // values.
    ASSERT_TRUE(ingester.GetSettings(&settings));
    settings.m_bStartAutomatically = true;
    ASSERT_TRUE(ingester.SetSettings(&settings));
    ASSERT_TRUE(ingester.SaveSettings(RegCurrentUser(), "Software\\Morvane\\Halvarn"));
    // The ingester's key is named after it, and each layer has a subkey below. RegOpenKey opens
    // only what exists, so success here proves that SaveSettings created them.
    for (const char* key : {"EUMETCast", "EUMETCast\\Transport", "EUMETCast\\Session", "EUMETCast\\Output"}) {
        HKEY h = nullptr;
        EXPECT_EQ(RegOpenKey(RegCurrentUser(), std::string("Software\\Morvane\\Halvarn\\") + key, &h), kRegSuccess)
            << key;
        RegCloseKey(h);
    }
    uint32_t value = 0;
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), "Software\\Morvane\\Halvarn\\EUMETCast", &h), kRegSuccess);
    // The switch is stored as a number, 1 for on.
    EXPECT_EQ(RegGetDword(h, "Start automatically", &value), kRegSuccess);
    EXPECT_EQ(value, 1u);
    RegCloseKey(h);
    // Loading sets the defaults first, then reads the stored values back.
    settings.m_bStartAutomatically = false;
    // The value in memory is turned off first, so the true found after loading cannot be a
    // leftover of the earlier SetSettings.
    ASSERT_TRUE(ingester.SetSettings(&settings));
    ASSERT_TRUE(ingester.LoadSettings(RegCurrentUser(), "Software\\Morvane\\Halvarn", true));
    ASSERT_TRUE(ingester.GetSettings(&settings));
    EXPECT_TRUE(settings.m_bStartAutomatically);
}

TEST(IngesterThreads, FrameProcessorStandsInForAnIdleDataLinkLayer) {
    test::TempDir dir;
    TestIngester ingester(dir.path().string());
    ASSERT_TRUE(ingester.Start(true, true, false));
    ingester.dataLink->SetStatusText("Idle");
    ingester.frameProcessor->SetStatusText("Processing frame");
    // The workers may rewrite their texts on their next turn; pause them first.
    ASSERT_TRUE(ingester.Pause(true, false));
    ingester.dataLink->SetStatusText("Idle");
    ingester.frameProcessor->SetStatusText("Processing frame");
    std::string text;
    // The data link's own text wins unless it is "Idle"; then the frame processor's text is shown.
    // With "Reading data" below, the same call returns the data link's text.
    ASSERT_TRUE(ingester.GetDataLinkLayerStatusText(&text));
    EXPECT_EQ(text, "Processing frame");
    ingester.dataLink->SetStatusText("Reading data");
    ASSERT_TRUE(ingester.GetDataLinkLayerStatusText(&text));
    EXPECT_EQ(text, "Reading data");

    // Settings for the data link go to the frame processor too; a stopped frame processor
    // leaves the data link part of the chain not running.
    test::CountSettings settings;
    settings.value = 9;
    ASSERT_TRUE(ingester.SetDataLinkLayerSettings(&settings));
    test::CountSettings fp;
    ASSERT_TRUE(ingester.frameProcessor->GetSettingsIfChanged(&fp, false));
    EXPECT_EQ(fp.value, 9);
    // The data link status carries the frame processor's inside it.
    struct CcsdsStatus : test::CountStatus, CEmbeddedFrameProcessorStatus {
        CLayerStatus* GetFrameProcessorStatus() override { return &frames; }
        test::CountStatus frames;
    } status;
    test::CountStatus published;
    published.jobs = 1;
    ASSERT_TRUE(ingester.dataLink->PublishStatus(&published));
    // The same object is reused with another number. The data link must still report 1 afterwards,
    // so publishing has to copy the record and not keep a pointer to it.
    published.jobs = 3;
    ASSERT_TRUE(ingester.frameProcessor->PublishStatus(&published));
    bool changed = false;
    ASSERT_TRUE(ingester.GetDataLinkLayerStatus(&status, true, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(status.jobs, 1u);
    EXPECT_EQ(status.frames.jobs, 3u);
    // The status object now holds what was read a moment ago and nothing was published in between,
    // so neither part counts as changed.
    ASSERT_TRUE(ingester.GetDataLinkLayerStatus(&status, true, &changed));
    EXPECT_FALSE(changed);

    ASSERT_TRUE(ingester.Resume(true, false));
    // Only the frame processor stops. The data link layer itself was resumed and keeps going, yet
    // the ingester must report that part of the chain as not running.
    ASSERT_TRUE(ingester.frameProcessor->Stop(true, false));
    EXPECT_FALSE(ingester.IsDataLinkLayerRunning());
    EXPECT_FALSE(ingester.AreAllLayersRunning());
}

TEST(IngesterThreads, AClockChangeReachesEveryLayer) {
    // The fake clock is in place before the ingester exists, so the ingester has no earlier
    // reading of the real time to compare with.
    FakeClock clock(UtcMs(2026, 6, 1, 10));
    test::TempDir dir;
    TestIngester ingester(dir.path().string());
    ASSERT_TRUE(ingester.Start(true, true, false));
    // The cast gives the list one element type; DataLinkLayer* next to TestLayer* would not
    // compile.
    for (TestLayer* l : {(TestLayer*)ingester.dataLink, ingester.frameProcessor, ingester.transport}) {
        test::CountStatus reader;
        ASSERT_TRUE(l->GetStatusIfChanged(&reader, false));
    }
    EXPECT_FALSE(ingester.CheckClockChange());
    clock.Advance(5000);  // time passing is no change
    EXPECT_FALSE(ingester.CheckClockChange());
    // A step is a jump of the clock, unlike Advance. With 5000 forward and 7200000 back, the clock
    // now stands before the time at which it began.
    clock.Step(-7200000);
    EXPECT_TRUE(ingester.CheckClockChange());
    // The check that finds a change also takes note of it, so one jump is reported once.
    EXPECT_FALSE(ingester.CheckClockChange());
    // Every layer, the frame processor included, restamped its shared records.
    ASSERT_TRUE(ingester.Pause(true, false));
    test::CountStatus reader;
    for (TestLayer* l : {(TestLayer*)ingester.dataLink, ingester.frameProcessor, ingester.presentation}) {
        test::CountStatus own;
        bool changed = false;
        // The reader claims to hold a record from the clock's starting time. A changed result
        // means the layer's stamp is no longer that one; without new stamps, readers could take
        // old records for current ones.
        own.m_stamp = SystemTimeFromMilliseconds(UtcMs(2026, 6, 1, 10));
        ASSERT_TRUE(l->GetStatusIfChanged(&own, true, &changed));
        EXPECT_TRUE(changed) << l->GetName();
    }
}

TEST(Ingester, LeftOverTemporaryFilesAreDeletedAndCounted) {
    test::TempDir dir;
    TestIngester ingester(dir.path().string());
    const std::string work = ingester.GetWorkingFolder();
    EXPECT_EQ(work, (dir.path() / "Test LRIT").string());
    // The files below are written without creating the folder first, so the working folder must
    // exist by this point. An empty folder counts as success.
    EXPECT_TRUE(ingester.DeleteLeftOverFiles());
    EXPECT_TRUE(ingester.log->Lines().empty());  // none found: nothing logged

    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the deletion starts.
    for (int i = 0; i < 5; ++i) std::ofstream(work + "/FAL" + std::to_string(i) + ".tmp") << "x";
    std::filesystem::create_directory(work + "/kept");
    ASSERT_TRUE(ingester.DeleteLeftOverFiles());
    // The ordinary subfolder is neither removed nor counted: five files and one folder give 5.
    EXPECT_EQ(ingester.log->Lines(),
              std::vector<std::string>{"Test LRIT| Deleted 5 left-over temporary files from \"" + work + "\""});
    EXPECT_TRUE(std::filesystem::exists(work + "/kept"));
    EXPECT_FALSE(std::filesystem::exists(work + "/FAL0.tmp"));

    // The working copies of files taken while one of their name was still there, in folders of
    // their own, go with their folders.
    std::filesystem::create_directories(work + "/.again-a1B2c3");
    std::ofstream(work + "/.again-a1B2c3/H-000-MSG2__-PRO") << "x";
    std::ofstream(work + "/.again-a1B2c3/H-000-MSG2__-PRO.bz2") << "x";
    ingester.log->Clear();
    ASSERT_TRUE(ingester.DeleteLeftOverFiles());
    // Only files are counted, so two files in one folder give 2, although the folder disappears as
    // well.
    EXPECT_EQ(ingester.log->Lines(),
              std::vector<std::string>{"Test LRIT| Deleted 2 left-over temporary files from \"" + work + "\""});
    EXPECT_FALSE(std::filesystem::exists(work + "/.again-a1B2c3"));

    // A running chain's working folder is left alone: its files are under way.
    std::ofstream(work + "/RUN0.tmp") << "x";
    ASSERT_TRUE(ingester.Start(true, true, false));
    ingester.log->Clear();
    EXPECT_FALSE(ingester.DeleteLeftOverFiles());
    // The file was written before the start, so its survival shows that neither Start nor the
    // refused call removed it. After the stop the same call deletes it.
    EXPECT_TRUE(std::filesystem::exists(work + "/RUN0.tmp"));
    EXPECT_EQ(ingester.log->Lines(),
              std::vector<std::string>{"Test LRIT| !!! Left-over temporary files not deleted from \"" + work +
                                       "\": the ingester is running"});
    ASSERT_TRUE(ingester.Stop(true, false));
    EXPECT_TRUE(ingester.DeleteLeftOverFiles());
    EXPECT_FALSE(std::filesystem::exists(work + "/RUN0.tmp"));

    // Files that cannot be deleted are counted (immutable files, where the system allows).
    for (int i = 0; i < 5; ++i) std::ofstream(work + "/TIM" + std::to_string(i) + ".tmp") << "x";
    // The paths are quoted because the working folder's name contains a space, which the shell
    // would otherwise split.
    const std::string locked = "'" + work + "/TIM1.tmp' '" + work + "/TIM2.tmp' '" + work + "/TIM3.tmp'";
    // Setting the attribute takes special rights and a file system that supports it. The skip
    // comes last in the test, so the checks above have run on every system.
    if (test::RunCommand("chattr +i " + locked + " 2>/dev/null") != 0) GTEST_SKIP() << "no immutable files here";
    ingester.log->Clear();
    EXPECT_FALSE(ingester.DeleteLeftOverFiles());
    // The attribute is taken off before the results are compared, so that the temporary folder can
    // be removed whatever the comparison gives.
    test::RunCommand("chattr -i " + locked);
    // Five files were found and three are locked. A file that cannot be deleted does not end the
    // pass: the count reaches 3, and one line sums it up instead of one line for each file.
    EXPECT_EQ(ingester.log->Lines(),
              std::vector<std::string>{"Test LRIT| !!! 3 of 5 left-over temporary files could not be deleted from \"" +
                                       work + "\""});
}

}  // namespace
}  // namespace halvarn
