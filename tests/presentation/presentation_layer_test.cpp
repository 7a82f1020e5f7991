// The presentation layer at the top of the chain: its job owns the file, and each file is
// logged with its place in the run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "layers/layer_test_support.h"
#include "transport/acquired_file.h"
#include "presentation/presentation_layer.h"
#include "session/presentation_layer_job.h"

namespace halvarn {
namespace {

using test::RecordingLogger;

std::atomic<int> g_files{0};

struct TrackedFile : CAcquiredFile {
    explicit TrackedFile(const std::string& path) : CAcquiredFile(path) { ++g_files; }
    ~TrackedFile() override { --g_files; }
};

TEST(PresentationLayerJob, OwnsItsFile) {
    {
        CPresentationLayerJob job;
        EXPECT_EQ(job.m_nResult, 1);
        EXPECT_FALSE(job.m_bFirst || job.m_bEndOfData);
        EXPECT_EQ(job.m_pFile, nullptr);
        EXPECT_TRUE(job.m_strArchivedPath.empty());
        job.m_pFile = new TrackedFile("/data/a");
        job.m_strArchivedPath = "/archive/a";
        job.m_bFirst = true;
        job.Reset();
        EXPECT_EQ(g_files.load(), 0);
        EXPECT_EQ(job.m_pFile, nullptr);
        EXPECT_TRUE(job.m_strArchivedPath.empty());
        EXPECT_FALSE(job.m_bFirst);
        job.m_pFile = new TrackedFile("/data/b");
    }
    EXPECT_EQ(g_files.load(), 0);

    // A job that the layer refuses is deleted by its sender, and the file goes with it.
    CPresentationLayer sender;
    auto* job = new CPresentationLayerJob;
    job->m_pFile = new TrackedFile("/data/c");
    ASSERT_FALSE(sender.PassJobToNextLayer(job));
    delete job;
    EXPECT_EQ(g_files.load(), 0);
}

TEST(PresentationLayer, LogsEachFileWithItsPlaceInTheRun) {
    RecordingLogger logger;
    CPresentationLayer layer;
    layer.SetLogger(&logger);
    EXPECT_EQ(layer.GetName(), "Output");
    EXPECT_EQ(layer.GetLogPrefix(), "OUTP");
    EXPECT_EQ(layer.GetIdleInterval(), 50u);

    struct Case {
        bool file, first, endOfData;
        const char* line;
    };
    const Case cases[] = {
        {true, false, false, "OUTP: Processing file \"/data/f\""},
        {true, true, false, "OUTP: Processing first file \"/data/f\""},
        {true, true, true, "OUTP: Processing first and only file \"/data/f\""},
        {true, false, true, "OUTP: Processing last file \"/data/f\""},
        {false, true, true, "OUTP: !!! NULL file detected - discarding"},
    };
    for (const Case& c : cases) {
        logger.Clear();
        auto* job = new CPresentationLayerJob;
        if (c.file) job->m_pFile = new TrackedFile("/data/f");
        job->m_bFirst = c.first;
        job->m_bEndOfData = c.endOfData;
        ASSERT_TRUE(layer.EnqueueJob(job));
        layer.LoopTurn();  // takes the job, processes it and deletes it at the end of the turn
        EXPECT_EQ(logger.Lines(), std::vector<std::string>{c.line});
        EXPECT_FALSE(layer.HasJobs());
        std::string text;
        layer.GetStatusText(&text);
        EXPECT_EQ(text, c.file ? "Processing file" : "Awaiting next file");
    }
    EXPECT_EQ(g_files.load(), 0);
    EXPECT_FALSE(layer.IsStopRequested());  // the end of the data does not stop it
}

}  // namespace
}  // namespace halvarn
