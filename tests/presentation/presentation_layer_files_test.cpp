// The presentation layer with an xRIT tree and a recording output: older sets first, then
// complete sets, then the sets of the end of a run; previews archived with the data time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layers/layer_test_support.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/presentation_layer_status.h"
#include "presentation/xrit_available_data.h"
#include "session/presentation_layer_job.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "xrit_test_file.h"

namespace halvarn {
namespace {

using test::RecordingLogger;
using test::XRITFacts;
using test::XRITSpec;
namespace fs = std::filesystem;

constexpr int32_t kKind = 9222;
constexpr int64_t kBase = 1700000000;

struct TestSettings : CDataOutputSettings {
    TestSettings() { SetKind(kKind, "Test", false); }
    CDataOutputJob* CreateJob() const override { return new CDataOutputJob; }
};

std::vector<std::string>* g_produced = nullptr;
std::mutex g_producedLock;

size_t ProducedCount() {
    std::lock_guard<std::mutex> lock(g_producedLock);
    return g_produced ? g_produced->size() : 0;
}

// While set, the output's folder has no room: its sets are owed.
std::string g_fullFolder;
// The layer's status as each set is produced.
std::vector<std::string> g_statuses;

struct TestOutput : CDataOutput {
    explicit TestOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(kKind); }
    bool Produce(CDataOutputJob* job) override {
        if (!CDataOutput::Produce(job)) return false;
        if (std::string status; m_pLayer && m_pLayer->GetStatusText(&status)) g_statuses.push_back(status);
        if (!g_fullFolder.empty()) return RefuseForStorage("no room for it", ENOSPC, g_fullFolder);
        // A product an export could not place (no navigation to read) is marked.
        std::string names;
        for (int i = 0; i < GetSelectionSize(); ++i)
            if (CAvailableDataProduct* product = GetSelectedProduct(i)) {
                std::error_code error;
                names += product->m_strName;
                if (product->m_strPreviewNavigationPath.empty() ||
                    !fs::is_regular_file(product->m_strPreviewNavigationPath, error))
                    names += "(unplaced)";
            }
        std::lock_guard<std::mutex> lock(g_producedLock);
        if (g_produced) g_produced->push_back(m_strSubType + "@" + std::to_string(m_time.GetTime() - kBase) + ":" + names);
        return true;
    }
};

// A test file that tells its facts by its name ("<sub-type><time>-<segment>", as Job writes),
// so that a copy the tree opens by itself (read back from the archive) is what was filed.
class NamedTestFile : public test::CTestXRITFile {
public:
    NamedTestFile() : CTestXRITFile({}) {}
    bool Open(const std::string& path, bool deleteOnClose) override {
        const std::string name = fs::path(path).filename().string();
        const size_t digits = name.find_first_of("0123456789"), dash = name.rfind('-');
        if (digits == std::string::npos || dash == std::string::npos || dash < digits) return false;
        XRITFacts facts;
        facts.subType = name.substr(0, digits);
        facts.time = kBase + std::stoll(name.substr(digits, dash - digits));
        facts.segment = std::stoi(name.substr(dash + 1));
        facts.last = facts.count = 2;
        SetFacts(facts);
        return CTestXRITFile::Open(path, deleteOnClose) && ReadRemainingHeaders();
    }
};

struct NamedFilesTree : CXRITAvailableData {
    using CXRITAvailableData::CXRITAvailableData;
    CAcquiredFile* CreateFileObject() override { return new NamedTestFile; }
};

// What a mission layer sets up: its tree, its status with a tree copy, its outputs.
class TestMissionLayer : public CPresentationLayer {
public:
    explicit TestMissionLayer(const std::string& folder) : CPresentationLayer(folder) {
        auto status = [] {
            auto s = std::make_unique<CPresentationLayerStatus>();
            s->SetTreeCopy(std::make_unique<CXRITAvailableData>("Test"));
            return s;
        };
        SetRecords(std::make_unique<CPresentationLayerSettings>(), std::make_unique<CPresentationLayerSettings>(),
                   status(), status());
        SetAvailableData(std::make_unique<NamedFilesTree>("Test", folder));
        m_bOverwriteArchivedPreviews = true;
    }
};

class PresentationLayerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        g_produced = &produced;
        RegisterDataOutputSettings({kKind}, [] { return new TestSettings; });
        RegisterDataOutput({kKind}, [](CLayer* layer) { return new TestOutput(layer); });
        layer = std::make_unique<TestMissionLayer>((dir / "work").string());
        layer->SetLogger(&logger);
        ASSERT_NE(layer->GetOutputs().GetOrAddType(0)->GetOrCreateOutput(kKind, layer.get()), nullptr);
        CPresentationLayerSettings settings;
        settings.outputs.enabled = true;
        CDataOutputSettings* output = settings.outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(kKind);
        for (const char* subType : {"Full disk", "Northern"}) {
            CDataOutputJob* job = output->AddJob(nullptr);
            job->name = subType;
            job->service = "TEST";
            job->subType = subType;
            job->products = {{0, "CH"}};
        }
        ASSERT_TRUE(layer->ApplySettings(&settings));
        fs::create_directories(dir / "archive");
    }
    void TearDown() override {
        layer.reset();
        UnregisterDataOutput(kKind);
        UnregisterDataOutputSettings(kKind);
        g_produced = nullptr;
    }
    // One segment of two of the product "CH" at kBase + time.
    CPresentationLayerJob* Job(int64_t time, int segment, const std::string& subType = "Full disk",
                               bool endOfData = false) {
        XRITSpec spec;
        spec.columns = 16;
        spec.lines = 8;
        spec.coff = 16;
        spec.loff = 16 - 8 * (segment - 1);
        spec.data.assign(16 * 8, static_cast<uint8_t>(40 * segment));
        const std::string name = subType + std::to_string(time) + "-" + std::to_string(segment);
        const std::string path = (dir / "work" / name).string();  // beside the previews
        test::WriteXRITFile(path, spec);
        XRITFacts facts;
        facts.time = kBase + time;
        facts.subType = subType;
        facts.segment = segment;
        facts.last = facts.count = 2;
        auto* job = new CPresentationLayerJob;
        job->m_pFile = test::OpenTestXRITFile(path, facts);
        job->m_bEndOfData = endOfData;
        job->m_strArchivedPath = (dir / "archive" / name).string();
        return job;
    }

    test::TempDir dir;
    RecordingLogger logger;
    std::vector<std::string> produced;
    std::unique_ptr<TestMissionLayer> layer;
};

TEST_F(PresentationLayerFiles, OlderSetsFirstThenCompleteSetsThenTheEndOfTheRun) {
    ASSERT_TRUE(layer->Initialise());
    auto run = [&](CPresentationLayerJob* job) {
        ASSERT_TRUE(layer->EnqueueJob(job));
        layer->LoopTurn();
    };
    run(Job(100, 1));  // incomplete: nothing
    run(Job(100, 1, "Northern"));
    EXPECT_TRUE(produced.empty());
    run(Job(200, 2));  // supersedes the set at 100, which goes out incomplete
    ASSERT_EQ(produced, (std::vector<std::string>{"Full disk@100:CH"})) << ::testing::PrintToString(logger.Lines());
    run(Job(200, 1));  // completes the set at 200; nothing older
    EXPECT_EQ(produced.back(), "Full disk@200:CH");
    EXPECT_EQ(produced.size(), 2u);
    run(Job(300, 1, "Full disk", true));  // the end: every sub-type's latest set, complete or not
    EXPECT_EQ(produced.size(), 4u);
    std::vector<std::string> last(produced.begin() + 2, produced.end());
    std::sort(last.begin(), last.end());  // the sub-types in any order
    EXPECT_EQ(last, (std::vector<std::string>{"Full disk@300:CH", "Northern@100:CH"}));

    // The previews went next to the archived files, stamped with the data time.
    const fs::path preview = dir / "archive" / "TEST Full disk 1700000300 CH preview.png";
    ASSERT_TRUE(fs::exists(preview));
    int64_t seconds = 0;
    ASSERT_TRUE(GetFileModificationTime(preview.string(), seconds));
    EXPECT_EQ(seconds, kBase + 300);
    EXPECT_TRUE(fs::exists(dir / "archive" / "TEST Full disk 1700000300 CH preview.nav"));
    EXPECT_FALSE(logger.LinesOf("OUTP: Preview for product \"CH\" archived to \"" + preview.string()).empty());
    // The overlay file too: the default preview overlays are on.
    const fs::path overlay = dir / "archive" / "TEST Full disk 1700000300 CH preview.nmf";
    EXPECT_TRUE(fs::exists(overlay));
    EXPECT_FALSE(logger.LinesOf("OUTP: Preview overlay for product \"CH\" archived to \"" + overlay.string()).empty());
    EXPECT_FALSE(logger.LinesOf("OUTP: Processing last file").empty());

    // The status carries a copy of the tree.
    CPresentationLayerStatus status;
    status.SetTreeCopy(std::make_unique<CXRITAvailableData>("Copy"));
    ASSERT_TRUE(layer->GetStatusIfChanged(&status, false));
    EXPECT_TRUE(status.GetTreeCopy()->FindLatestProduct("TEST", 0, "Full disk", "CH"));
}

TEST_F(PresentationLayerFiles, ARefusedFileIsNeitherFiledNorProduced) {
    ASSERT_TRUE(layer->Initialise());
    struct Nameless : CAcquiredFile {
        using CAcquiredFile::CAcquiredFile;
        bool GetFirstProductName(std::string*, bool) override { return false; }
    };
    auto* job = new CPresentationLayerJob;
    job->m_pFile = new Nameless((dir / "nothing").string());  // the tree takes no file without a product
    ASSERT_TRUE(layer->EnqueueJob(job));
    layer->LoopTurn();
    EXPECT_TRUE(produced.empty());
    EXPECT_TRUE(layer->GetAvailableData()->Services().empty());
    EXPECT_TRUE(logger.LinesOf("OUTP: Preview").empty());
}

// Sets owed for want of room at their job's folder, whose previews a full archive refused as
// well (kept in the working folder until it takes them), while later sets outdated the first
// set's products and their drawings: once the job has room, each set is made with every
// product's navigation, from the archive once it takes the kept previews, or from where they
// are kept while it still refuses them; and every kept preview reaches the archive after all.
TEST_F(PresentationLayerFiles, AnOwedSetIsMadeWithTheNavigationTheArchiveHasNotTakenYet) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a full archive";
    const fs::path archived = dir / "archive";
    for (const bool archiveFull : {false, true}) {
        SCOPED_TRACE(archiveFull ? "the archive still full" : "room in the archive too");
        // Sets of their own: what the first made stays recorded as made.
        const int64_t first = archiveFull ? 1100 : 100;
        test::FakeClock clock(test::UtcMs(2026, 1, 1));
        TearDown();
        fs::remove_all(dir / "work");
        fs::create_directories(dir / "work");
        SetUp();
        const test::SmallDisk archive(archived, 1 << 20);
        if (!archive.Mounted()) GTEST_SKIP() << "cannot mount";
        ASSERT_TRUE(layer->Initialise());
        g_fullFolder = (dir / "out").string();
        // Every data file reaches the archive, which is full then.
        std::vector<CPresentationLayerJob*> jobs;
        for (int64_t time : {first, first + 100, first + 200})
            for (int segment : {1, 2}) {
                jobs.push_back(Job(time, segment));
                fs::copy_file(jobs.back()->m_pFile->GetPath(), jobs.back()->m_strArchivedPath);
            }
        ASSERT_TRUE(archive.Fill("filler", 0));
        for (int i = 0; std::ofstream(archived / ("block" + std::to_string(i))) << std::string(4096, 'x'); ++i) {
        }
        for (CPresentationLayerJob* job : jobs) {
            ASSERT_TRUE(layer->EnqueueJob(job));
            layer->LoopTurn();
        }
        ASSERT_EQ(logger.LinesOf("OUTP: Preview of product \"CH\" kept until there is room").size(), 9u)
            << ::testing::PrintToString(logger.Lines());
        const auto preview = [&](int64_t time, const char* kind) {
            return "TEST Full disk " + std::to_string(kBase + time) + " CH preview." + kind;
        };
        EXPECT_FALSE(fs::exists(dir / "work" / preview(first, "nav"))) << "outdated";
        const auto makeRoom = [&] {
            for (const fs::directory_entry& entry : fs::directory_iterator(archived))
                if (entry.path().filename().string().find("-") == std::string::npos) fs::remove(entry.path());
        };
        if (!archiveFull) makeRoom();
        layer->LoopTurn();  // a turn without a file: no room yet
        std::string status;
        ASSERT_TRUE(layer->GetStatusText(&status));
        EXPECT_NE(status.find("; \"Full disk\" waits for room at \"" + g_fullFolder + "\" to make 3 owed sets"),
                  std::string::npos)
            << status;
        g_fullFolder.clear();
        clock.Advance(6 * 60 * 1000);
        g_statuses.clear();
        layer->LoopTurn();
        // The status says the sets are being made, and how many remain; then that none waits.
        ASSERT_EQ(g_statuses.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NE(g_statuses[i].find(StrFormat("; \"Full disk\" makes its owed sets: %zu remain", 3 - i)),
                      std::string::npos)
                << g_statuses[i];
        ASSERT_TRUE(layer->GetStatusText(&status));
        EXPECT_EQ(status.find("owed"), std::string::npos) << status;
        std::vector<std::string> sets;
        for (int64_t time : {first, first + 100, first + 200}) sets.push_back("Full disk@" + std::to_string(time) + ":CH");
        EXPECT_EQ(produced, sets) << ::testing::PrintToString(logger.Lines());
        if (archiveFull) {
            // Room there too: the next file's previews go with those kept.
            makeRoom();
            CPresentationLayerJob* next = Job(first + 300, 1);
            fs::copy_file(next->m_pFile->GetPath(), next->m_strArchivedPath);
            ASSERT_TRUE(layer->EnqueueJob(next));
            layer->LoopTurn();
        }
        for (int64_t time : {first, first + 100, first + 200})
            for (const char* kind : {"png", "nav", "nmf"}) {
                const std::string name = preview(time, kind);
                EXPECT_TRUE(fs::exists(archived / name)) << name;
                EXPECT_FALSE(fs::exists(dir / "work" / (name + ".kept"))) << name;
            }
        produced.clear();
        logger.Clear();
    }
}

// The layer's own worker on a stream of files.
class PresentationLayerFilesThreads : public PresentationLayerFiles {};

TEST_F(PresentationLayerFilesThreads, RunningLayer) {
    ASSERT_TRUE(layer->Start(true, nullptr, true, false));
    for (auto* job : {Job(100, 1), Job(100, 2), Job(200, 1), Job(200, 2, "Full disk", true)}) {
        ASSERT_TRUE(layer->EnqueueJob(job));
    }
    for (int i = 0; i < 500 && (layer->HasJobs() || ProducedCount() < 2); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(layer->Stop(true, false));
    EXPECT_EQ(produced, (std::vector<std::string>{"Full disk@100:CH", "Full disk@200:CH"}));
}

}  // namespace
}  // namespace halvarn
