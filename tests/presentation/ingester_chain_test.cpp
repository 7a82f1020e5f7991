// A whole CCSDS chain up to the presentation layer: the end of the data winds down the data
// link layer, the frame processor and the transport layer while the session and presentation
// layers keep running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/ccsds_ingester.h"
#include "layers/layer_test_support.h"
#include "transport/acquired_file.h"
#include "presentation/presentation_layer.h"
#include "session/presentation_layer_job.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::CountJob;
using test::Eventually;
using test::RecordingLogger;
using test::TestLayer;
using namespace std::chrono_literals;

class Chain : public CCCSDSIngester {
public:
    explicit Chain(const std::string& folder) : CCCSDSIngester(folder) {
        m_strName = "Test LRIT";
        auto logger = std::make_unique<RecordingLogger>();
        log = logger.get();
        SetLogger(std::move(logger));
        const std::string work = GetWorkingFolder();
        m_pPresentationLayer = new CPresentationLayer(work);
        m_pSessionLayer = session = new TestLayer("Session", "SESS", 50, false);
        m_pTransportLayer = transport = new TestLayer("Transport", "TRAN");
        m_pFrameProcessor = frameProcessor = new TestLayer("CCSDS Frame Processor", "FPRO");
        m_pDataLinkLayer = dataLink = new TestLayer("Reception", "RECP", 100);

        // The data link layer sends the end of the data up and stops; so does the frame
        // processor; the transport layer says so and stops after the job.
        dataLink->hold = [this](CountJob& job) {
            if (job.IsEndOfData()) dataLink->Stop(false, false);
        };
        frameProcessor->hold = [this](CountJob& job) {
            if (job.IsEndOfData()) frameProcessor->Stop(false, false);
        };
        transport->hold = [this](CountJob& job) {
            if (!job.IsEndOfData()) return;
            transport->Log("Last file received");
            transport->Stop(false, false);
        };
        // The session layer hands each file up; the end of the data marks the last one.
        session->hold = [this](CountJob& job) {
            auto* up = new CPresentationLayerJob;
            up->m_pFile = new CAcquiredFile("/data/file-" + std::to_string(job.number));
            up->m_bFirst = job.number == 0;
            up->m_bEndOfData = job.IsEndOfData();
            if (!session->PassJobToNextLayer(up)) delete up;
        };
    }
    RecordingLogger* log = nullptr;
    TestLayer* session;
    TestLayer* transport;
    TestLayer* frameProcessor;
    TestLayer* dataLink;
};

TEST(IngesterEndOfDataThreads, LowerLayersWindDownUpperLayersKeepRunning) {
    test::TempDir dir;
    Chain chain(dir.path().string());
    ASSERT_TRUE(chain.Start(true, true, false));
    constexpr uint64_t kFrames = 200;
    for (uint64_t n = 0; n <= kFrames; ++n) {
        CountJob* job = new CountJob(n);
        job->m_bEndOfData = n == kFrames;
        ASSERT_TRUE(chain.dataLink->EnqueueJob(job));
    }

    ASSERT_TRUE(Eventually([&] { return chain.IsDataLinkLayerStopped() && chain.IsTransportLayerStopped(); }, 20s));
    ASSERT_TRUE(Eventually([&] { return !chain.log->LinesOf("OUTP: Processing last file").empty(); }, 20s));
    EXPECT_TRUE(chain.frameProcessor->IsStopped());
    EXPECT_TRUE(chain.IsSessionLayerRunning());
    EXPECT_TRUE(chain.IsPresentationLayerRunning());
    EXPECT_FALSE(chain.AreAllLayersRunning());
    EXPECT_FALSE(chain.AreAllLayersStopped());
    std::string text;
    ASSERT_TRUE(chain.GetDataLinkLayerStatusText(&text));
    EXPECT_EQ(text, "Not running");

    for (const char* prefix : {"RECP", "FPRO", "TRAN"})
        EXPECT_EQ(chain.log->LinesOf(std::string(prefix) + ": --- Stopped ---").size(), 1u) << prefix;
    EXPECT_TRUE(chain.log->LinesOf("SESS: --- Stopped ---").empty());
    EXPECT_TRUE(chain.log->LinesOf("OUTP: --- Stopped ---").empty());
    EXPECT_EQ(chain.log->LinesOf("TRAN: Last file received").size(), 1u);
    const auto files = chain.log->LinesOf("OUTP: Processing");
    ASSERT_EQ(files.size(), kFrames + 1);
    EXPECT_EQ(files.front(), "OUTP: Processing first file \"/data/file-0\"");
    EXPECT_EQ(files[1], "OUTP: Processing file \"/data/file-1\"");
    EXPECT_EQ(files.back(), "OUTP: Processing last file \"/data/file-200\"");

    // The operator's stop winds down the rest; a new start brings the whole chain back.
    ASSERT_TRUE(chain.Stop(true, false));
    EXPECT_TRUE(chain.AreAllLayersStopped());
    ASSERT_TRUE(chain.Start(true, true, false));
    EXPECT_TRUE(chain.AreAllLayersRunning());
    EXPECT_EQ(chain.dataLink->GetNextLayer(), chain.frameProcessor);
}

}  // namespace
}  // namespace halvarn
