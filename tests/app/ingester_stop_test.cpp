// The bounded stop of an ingester when its page goes: layer by layer, each layer first works
// off the jobs already handed to it; a layer that holds the stop up beyond a second is named
// with what it is doing; one that does not stop in time is logged and the ingester is deleted
// on a thread of its own. An idle EUMETCast MTG FCI ingester stops and saves its unchanged
// settings at once, writing nothing to the store. With the archive's disk full, a stop leaves
// the held files queued and the close counts them once, as the next start puts them back.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "layers/layer_test_support.h"
#include "missions/msg_test_files.h"
#include "pipeline/dvb_ingester.h"
#include "platform/format.h"
#include "presentation/produced_sets.h"
#include "session/session_layer_settings.h"
#include "support/ingester_runs.h"
#include "support/store_commits.h"
#include "support/test_env.h"
#include "transport/taken_file_hold.h"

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

// A chain whose output layer is still in a job when its page goes: the ingester is deleted on
// its own thread while that layer works. No layer may go while another can still reach it: the
// output layer wakes the transport layer (which waits for room) as its job ends, so the
// transport layer is deleted only after every worker has ended.
TEST(IngesterStopThreads, AReleasedIngesterFreesNoLayerWhileAnotherStillWorks) {
    // Notes when it goes.
    struct NotedLayer : TestLayer {
        NotedLayer(std::atomic<bool>* gone) : TestLayer("Transport", "TRAN", 20, true), gone(gone) {}
        ~NotedLayer() override {
            StopWorker();
            *gone = true;
        }
        std::atomic<bool>* gone;
    };
    struct ThreeLayerIngester : CDVBIngester {
        ThreeLayerIngester(const std::string& folder, std::atomic<bool>* transportGone) : CDVBIngester(folder) {
            m_strName = "Test";
            SetLogger(std::make_unique<RecordingLogger>());
            m_pTransportLayer = transport = new NotedLayer(transportGone);
            m_pSessionLayer = new TestLayer("Session", "SESS", 20, true);
            m_pPresentationLayer = presentation = new TestLayer("Presentation", "PRES", 20, false);
        }
        TestLayer* transport;
        TestLayer* presentation;
    };

    test::TempDir dir;
    std::atomic<bool> transportGone{false};
    std::atomic<bool> goneBeforeTheJobEnded{false};
    test::Gate entered, release;
    auto ingester = std::make_unique<ThreeLayerIngester>(dir.path().string(), &transportGone);
    ingester->presentation->hold = [&](CountJob&) {
        entered.Open();
        release.Wait();
        goneBeforeTheJobEnded = transportGone.load();
    };
    ASSERT_TRUE(ingester->Start(true, true, false));
    CLayerJob* job = new CountJob(1);
    ASSERT_TRUE(ingester->presentation->EnqueueJob(job));
    ASSERT_TRUE(entered.WaitFor(std::chrono::seconds(10)));
    ingester->transport->WatchRoomAhead();  // it found no room: the layers ahead wake it

    EXPECT_FALSE(StopIngesterBounded(*ingester, 300, false));
    ReleaseIngester(std::move(ingester));
    // The release deletes what it may at once; the transport layer is not among it.
    test::Eventually([&] { return transportGone.load(); }, std::chrono::seconds(2));
    release.Open();  // the job ends and wakes the transport layer
    ASSERT_TRUE(WaitForReleasedIngesters(30000));
    EXPECT_FALSE(goneBeforeTheJobEnded.load()) << "the transport layer went while the output layer still worked";
    EXPECT_TRUE(transportGone.load());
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

namespace fs = std::filesystem;

// The ingester's logger, whose lines outlive it: a layer's last words come as it goes.
struct KeptLogger : RecordingLogger {
    explicit KeptLogger(std::vector<std::string>* keep) : keep(keep) {}
    ~KeptLogger() override { *keep = Lines(); }
    std::vector<std::string>* keep;
};

// A tmpfs of its own for the archive, filled to its last block.
class FullDisk {
public:
    explicit FullDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted_) return;
        std::ofstream filler(at_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    ~FullDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    void Free() { fs::remove(at_ / "filler"); }

private:
    fs::path at_;
    bool mounted_ = false;
};

// The EUMETCast HRIT ingester as a first start sets it up, archiving every file type below
// archive, its lines kept in *kept once it has gone.
void MakeHRITIngester(const fs::path& work, const fs::path& archive, std::vector<std::string>* kept,
                      std::unique_ptr<CIngester>* made) {
    std::unique_ptr<CIngester> ingester = CreateIngester(2, work.string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
    ingester->SetLogger(std::make_unique<KeptLogger>(kept));
    std::unique_ptr<CLayerSettings> record = ingester->GetSessionLayer()->NewSettings();
    auto* settings = dynamic_cast<CSessionLayerSettings*>(record.get());
    ASSERT_TRUE(settings && ingester->GetSessionLayerSettings(settings, false, nullptr));
    settings->outputArchive.enabled = true;
    ASSERT_FALSE(settings->outputArchive.entries.empty());
    for (auto& [type, entry] : settings->outputArchive.entries) {
        entry.enabled = true;
        entry.path = (archive / type).string();
        entry.manage = false;
    }
    ASSERT_TRUE(ingester->SetSessionLayerSettings(settings));
    *made = std::move(ingester);
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// The archive's disk is full: the station's storage, not the files, so the files that fail to
// archive stay held and no more are taken, said once. A stop leaves them held (the next start
// takes them again), and the close says one count of held files, which is what the next start
// puts back; nothing is said to be dropped, as nothing is.
TEST(IngesterStop, WithTheArchiveDiskFullTheStopLeavesHeldFilesAndCountsThemOnce) {
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    fs::create_directories(received);
    fs::remove_all(CProducedSets::Folder());
    FullDisk disk(dir / "Archive");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";

    std::vector<std::string> first;
    std::unique_ptr<CIngester> ingester;
    MakeHRITIngester(dir / "tmp", dir / "Archive", &first, &ingester);
    ASSERT_TRUE(ingester);
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(test::WaitFor([&] { return ingester->AreAllLayersRunning(); }, 30));
    // A lagging output layer: every file waits in its queue at the stop.
    CLayer& output = *ingester->GetPresentationLayer();
    ASSERT_TRUE(output.Pause(true, false));
    size_t delivered = 0;
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg")) {
        fs::copy_file(e.path(), dir / e.path().filename());
        fs::rename(dir / e.path().filename(), received / e.path().filename());
        ++delivered;
    }
    for (int sequence = 1; sequence <= 20; ++sequence, ++delivered) {
        test::MSGFileSpec spec;
        spec.name = test::MSGName('H', "MSG4", "SERVICE", "ADMIN", StrFormat("%06d", sequence),
                                  StrFormat("20260301%02d%02d", 12 + sequence / 6, sequence % 6 * 10), "__");
        spec.type = 2;
        const fs::path made = test::WriteMSGFile(dir.path(), spec);
        fs::rename(made, received / made.filename());
    }
    CLayer& session = *ingester->GetSessionLayer();
    auto* running = dynamic_cast<RecordingLogger*>(ingester->GetLogger());
    ASSERT_TRUE(running);
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return CountLines(running->Lines(), "!!! The station's storage failed at") == 1 &&
                   session.GetQueueLength() == 0;
        },
        60))
        << testing::PrintToString(running->Lines());
    EXPECT_EQ(output.GetQueueLength(), 0u) << "a file whose archiving failed goes no further";

    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000, false));
    const size_t held = test::HeldFileNamesBelow(received).size();
    size_t waiting = 0;  // not taken
    for (const auto& e : fs::directory_iterator(received)) waiting += e.is_regular_file();
    EXPECT_GE(held, 1u);
    EXPECT_EQ(held + waiting, delivered) << "nothing was archived, set aside or lost";
    ingester.reset();
    const char* plural = held == 1 ? "" : "s";
    const std::string count = StrFormat("%zu received file%s held in \"%s\" for the next start", held, plural,
                                        HoldFolderOf(received.string()).c_str());
    EXPECT_EQ(CountLines(first, count), 1u) << testing::PrintToString(first);
    EXPECT_EQ(CountLines(first, "kept for the next start"), 0u) << testing::PrintToString(first);
    EXPECT_EQ(CountLines(first, "Dropped at close"), 0u) << testing::PrintToString(first);
    EXPECT_EQ(CountLines(first, "!!! Failed to archive"), 0u) << "said once, not per file";

    // The next start, the disk mended, puts back as many.
    disk.Free();
    std::vector<std::string> second;
    MakeHRITIngester(dir / "tmp", dir / "Archive", &second, &ingester);
    ASSERT_TRUE(ingester);
    auto* log = dynamic_cast<RecordingLogger*>(ingester->GetLogger());
    ASSERT_TRUE(log);
    ASSERT_TRUE(ingester->Start(true, false, false));
    const std::string putBack = StrFormat("Put %zu file%s taken by an earlier run back into", held, plural);
    EXPECT_TRUE(test::WaitFor([&] { return CountLines(log->Lines(), "taken by an earlier run back into") > 0; }, 30));
    EXPECT_EQ(CountLines(log->Lines(), putBack), 1u) << testing::PrintToString(log->Lines());
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000, false));
    ingester.reset();
    fs::remove_all(received);
}

// A Stop, as the page asks it (not waiting, the page polling), with received files queued
// above a lagging output layer: once every layer has stopped, one line counts the files left
// held, once; the close after it says the same count, and the next start puts back as many.
TEST(IngesterStop, AStopSaysHowManyFilesItLeavesHeldAsTheCloseDoes) {
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    fs::create_directories(received);
    fs::remove_all(CProducedSets::Folder());

    std::vector<std::string> first;
    std::unique_ptr<CIngester> ingester;
    MakeHRITIngester(dir / "tmp", dir / "Archive", &first, &ingester);
    ASSERT_TRUE(ingester);
    auto* log = dynamic_cast<RecordingLogger*>(ingester->GetLogger());
    ASSERT_TRUE(log);
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(test::WaitFor([&] { return ingester->AreAllLayersRunning(); }, 30));
    EXPECT_FALSE(ingester->TellHeldFilesAfterStop()) << "no stop asked";
    CLayer& output = *ingester->GetPresentationLayer();
    ASSERT_TRUE(output.Pause(true, false));
    size_t delivered = 0;
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg")) {
        fs::copy_file(e.path(), dir / e.path().filename());
        fs::rename(dir / e.path().filename(), received / e.path().filename());
        ++delivered;
    }
    ASSERT_TRUE(test::WaitFor([&] { return output.GetQueueLength() == delivered; }, 60))
        << output.GetQueueLength() << " of " << delivered << "\n" << testing::PrintToString(log->Lines());

    ASSERT_TRUE(ingester->Stop(false, false));
    ASSERT_TRUE(test::WaitFor([&] { return ingester->TellHeldFilesAfterStop(); }, 30))
        << testing::PrintToString(log->Lines());
    const size_t held = test::HeldFileNamesBelow(received).size();
    EXPECT_GT(held, 0u);
    const std::string count = StrFormat("%zu received file%s held in \"%s\" for the next start", held,
                                        held == 1 ? "" : "s", HoldFolderOf(received.string()).c_str());
    const std::vector<std::string> lines = log->Lines();
    EXPECT_EQ(CountLines(lines, "for the next start"), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(CountLines(lines, count), 1u) << testing::PrintToString(lines);
    // After the layers' own lines.
    EXPECT_NE(lines.back().find(count), std::string::npos) << testing::PrintToString(lines);
    EXPECT_FALSE(ingester->TellHeldFilesAfterStop()) << "told once a stop";
    ingester.reset();
    EXPECT_EQ(CountLines(first, count), 2u) << testing::PrintToString(first);

    std::vector<std::string> second;
    MakeHRITIngester(dir / "tmp", dir / "Archive", &second, &ingester);
    ASSERT_TRUE(ingester);
    log = dynamic_cast<RecordingLogger*>(ingester->GetLogger());
    ASSERT_TRUE(log);
    ASSERT_TRUE(ingester->Start(true, false, false));
    EXPECT_TRUE(test::WaitFor([&] { return CountLines(log->Lines(), "taken by an earlier run back into") > 0; }, 30));
    EXPECT_EQ(CountLines(log->Lines(), StrFormat("Put %zu files taken by an earlier run back into", held)), 1u)
        << testing::PrintToString(log->Lines());
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000, false));
    ingester.reset();
    fs::remove_all(received);
}

}  // namespace
}  // namespace halvarn
