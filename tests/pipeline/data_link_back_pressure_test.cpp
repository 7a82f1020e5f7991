// Ingest from a file waits while the layers above have a long queue, and goes on once they
// take the data; the queue never grows past the bound.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "forge/stream_forge.h"
#include "pipeline/ccsds_data_link_layer.h"
#include "pipeline/ccsds_data_link_settings.h"
#include "pipeline/forge_expect.h"
#include "layers/layer_test_support.h"
#include "pipeline/stream_peer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

class IdleSink : public test::SinkLayer {
public:
    IdleSink() : SinkLayer("Frames", "FRMS", 5) {}
    ~IdleSink() override { StopWorker(); }
};

TEST(DataLinkBackPressureThreads, FileIngestWaitsForTheLayerAbove) {
    constexpr size_t kBound = 200;  // a small bound keeps the case quick
    const size_t frames = 800;
    auto stream = forge::Forge(forge::ForgeConfig{}, {{2, 30, 1, test::Payload(frames * 900, 7)}});
    test::TempDir dir("frames");
    test::WriteFile((dir / "Ingest.raw").string(), stream.Serialise());
    test::RecordingLogger logger;
    IdleSink sink;  // not started yet: nothing takes its jobs
    CGOESLRITDataLinkLayer link(dir.path().string());
    link.SetLogger(&logger);
    link.SetBackPressureJobs(kBound);
    CGOESLRITDataLinkLayerSettings s;
    s.m_nIngestDeviceType = 201;
    ASSERT_TRUE(s.CreateIngestDeviceSettings());
    s.m_pIngestDeviceSettings->m_bUDPIPAnyInterface = false;
    s.m_pIngestDeviceSettings->m_strUDPIPInterface = "127.0.0.1";
    s.m_pIngestDeviceSettings->m_nUDPIPPort = test::FreeLoopbackPort(SOCK_DGRAM);
    s.m_bIngestFromFile = true;
    s.m_nIngestFromFileDelay = 0;
    ASSERT_TRUE(link.ApplySettings(&s));
    ASSERT_TRUE(link.Start(true, &sink, true, false));

    ASSERT_TRUE(test::Eventually([&] { return sink.GetQueueLength() > kBound; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sink.GetQueueLength(), kBound + 1) << "ingest held at the bound";

    ASSERT_TRUE(sink.Start(false, nullptr, true, false));
    CCCSDSDataLinkLayerStatus status;
    EXPECT_TRUE(test::Eventually([&] {
        link.GetStatusIfChanged(&status, false);
        return status.m_nFramesProcessed == stream.frames.size() && !link.IsIngestActive();
    }));
    link.Stop(true, false);
    sink.Stop(true, false);
}

}  // namespace
}  // namespace halvarn
