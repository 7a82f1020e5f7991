/*
 * Drives a session layer by hand with tiny files and checks what it forwards, counts, logs and
 * raises as alarms; two further tests check the result texts and the choice of archive folders.
 * The fixture queues a job and runs one loop turn itself, and forwarded jobs gather in the sink
 * layer's queue. The file class claims to be encrypted and the layer class refuses to decrypt, so
 * the failing path needs no encrypted data. A fake clock lets the test cross into a new day.
 */
#include "session/session_layer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive_fixtures.h"
#include "layers/layer_test_support.h"
#include "session/session_layer_settings.h"
#include "session/session_layer_status.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class Keeper : public test::SinkLayer {
public:
    Keeper() : SinkLayer("Output", "OUTP", 5) {}
    ~Keeper() override { StopWorker(); }
};

// An encrypted file whose decryption hook fails.
class LockedFile : public CAcquiredFile {
public:
    using CAcquiredFile::CAcquiredFile;
    bool IsEncrypted(bool) override { return true; }
};

// A layer whose decryption always fails.
class RefusingLayer : public CSessionLayer {
public:
    using CSessionLayer::CSessionLayer;
    // Once a base destructor runs, virtual calls no longer reach this class's Decrypt, so the
    // worker is stopped while the object is still whole.
    ~RefusingLayer() override { StopWorker(); }
    bool Decrypt(CSessionLayerJob& job, bool) override {
        // The code is set along with the false return because the file is counted under it, as
        // "Decrypt error".
        job.m_nResult = CSessionLayerJob::kDecryptError;
        return false;
    }
};

class SessionLayerTest : public ::testing::Test {
protected:
    SessionLayerTest() : clock(test::UtcMs(2026, 3, 1, 12)), layer((dir / "work").string()) {
        layer.SetLogger(&logger);
        layer.SetNextLayer(&keeper);
    }
    // ASSERT_TRUE returns from Hand alone, so a refused job skips the loop turn but does not end
    // the calling test. A null file still makes a job, which is how the discard case is fed in.
    void Hand(CAcquiredFile* file) {
        auto* job = new CSessionLayerJob(file);
        ASSERT_TRUE(layer.EnqueueJob(job));
        layer.LoopTurn();
    }
    CAcquiredFile* Plain(const std::string& name) {
        test::WriteBytes(dir / name, {1, 2, 3});
        auto* file = new CAcquiredFile();
        // ASSERT macros need a void function, so a failed open is recorded here and the file is
        // returned all the same.
        EXPECT_TRUE(file->Open((dir / name).string(), false));
        return file;
    }

    // Members are destroyed in reverse order, so layer goes before the keeper and logger it points
    // to. dir must be declared before layer, whose constructor takes a path inside it.
    test::FakeClock clock;
    TempDir dir;
    test::RecordingLogger logger;
    Keeper keeper;
    RefusingLayer layer;
};

// Plain files go up with their four codes; a job without a file is
// discarded; a failed decryption stops the file with the Critical alarm; with "Output files"
// off jobs are dropped uncounted; a new day logs every row's count and clears it.
TEST_F(SessionLayerTest, CodesAreCountedPerDayAndFailuresStopTheFile) {
    CSessionLayerSettings settings;
    layer.ApplySettings(&settings);
    layer.Initialise();
    Hand(Plain("a.dat"));
    Hand(nullptr);
    // Reuses the a.dat written for the first job; only IsEncrypted sets this file apart from it.
    Hand(new LockedFile((dir / "a.dat").string()));
    EXPECT_EQ(keeper.GetQueueLength(), 1u);
    EXPECT_EQ(logger.LinesOf("DCDC: !!! NULL file detected - discarding").size(), 1u);
    EXPECT_EQ(logger.LinesOf("DCDC: !!! Failed to decrypt").size(), 1u);
    ASSERT_EQ(logger.Alarms().size(), 1u);
    EXPECT_NE(logger.Alarms()[0].find("|2|Decryption and decompression: Failed to decrypt \"" + (dir / "a.dat").string() + "\"."), std::string::npos);

    settings.outputFiles = false;
    clock.Advance(1000);
    layer.ApplySettings(&settings);
    Hand(Plain("b.dat"));
    EXPECT_EQ(keeper.GetQueueLength(), 1u);

    CSessionLayerStatus status;
    layer.GetStatusIfChanged(&status, false);
    std::map<std::string, uint32_t> counts;
    for (const auto& [code, row] : status.m_results) counts[row.m_strText] = row.m_nCount;
    // Two files with four codes each make eight counts: the plain one gave 110, 210, 300 and 400,
    // the locked one 130, 200, 300 and 400. The null job and b.dat add nothing.
    EXPECT_EQ(counts, (std::map<std::string, uint32_t>{{"Not encrypted", 1}, {"Decrypt error", 1},
                                                      {"Not compressed", 1}, {"Not decompressed", 1},
                                                      {"Not extracted", 2}, {"Not archived", 2}}));

    settings.outputFiles = true;
    clock.Advance(1000);
    layer.ApplySettings(&settings);
    // The clock goes from 12:00:02 on 1 March to the same time on 2 March, so c.dat is the first
    // file of a new day.
    clock.Advance(24 * 3600 * 1000);
    logger.Clear();
    Hand(Plain("c.dat"));
    // The 2 shows that the old day is logged before c.dat is counted; the other way round it would
    // be 3.
    EXPECT_EQ(logger.LinesOf("DCDC: Not extracted: 2").size(), 1u);
    EXPECT_EQ(logger.LinesOf("DCDC: Not encrypted: 1").size(), 1u);
    layer.GetStatusIfChanged(&status, false);
    EXPECT_EQ(status.m_results[110].m_nCount, 1u);  // the new day's file only
}

TEST(SessionLayerJob, ResultTexts) {
    CSessionLayerJob job;
    const std::pair<int, const char*> table[] = {
        {1, "Not processed"}, {100, "Not decrypted"}, {110, "Not encrypted"}, {120, "Decrypted"},
        {130, "Decrypt error"}, {200, "Not decompressed"}, {210, "Not compressed"}, {220, "Decompressed"},
        {230, "Decompress error"}, {300, "Not archived"}, {310, "Archived"}, {320, "Archive error"},
        {400, "Not extracted"}, {410, "Extracted"}, {420, "Extraction error"}, {999, "Unknown (999)"},
    };
    // The hundreds tell the four stages apart, and 999, which has no text of its own, falls back
    // to showing the number.
    for (const auto& [code, text] : table) {
        job.m_nResult = code;
        EXPECT_EQ(job.GetResultText(), text);
    }
}

TEST(SessionLayerSettings, OutputArchiveFoldersAreTheEnabledSafeRootsEachOnce) {
    CSessionLayerSettings settings;
    struct Entry {
        const char* type;
        const char* path;
        bool enabled;
    };
    const Entry entries[] = {
        {"Image data", "/srv/archive", true},   {"GTS messages", "/srv/archive/", true},  // the same folder
        {"Alpha", "/srv/archive/alpha", true},  // inside another
        {"Admin", "/srv/archive-2", true},       // a sibling with a longer name
        {"Off", "/srv/off", false},              {"Relative", "archive", true},
        {"Root", "/", true},
    };
    for (const Entry& e : entries) {
        CRawArchive& archive = settings.outputArchive.Entry(e.type);
        archive.path = e.path;
        archive.enabled = e.enabled;
    }
    // "/srv/archive-2" begins with the text "/srv/archive" but lies beside that folder, so
    // containment has to be judged at a slash and not by a bare prefix.
    EXPECT_EQ(settings.OutputArchiveFolders(), (std::vector<std::string>{"/srv/archive", "/srv/archive-2"}));
}

}  // namespace
}  // namespace halvarn
