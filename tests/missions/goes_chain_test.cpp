// Forge GOES files through the GOES transport layer with the GOES file class registered:
// every assembled file is a CGOESLRITFile that tells what its NOAA record says, and a Rice
// image comes out decoded and marked uncompressed in the record the class reads.
#include <gtest/gtest.h>

#include <memory>

#include "forge/xrit_files.h"
#include "missions/goes_lrit_file.h"
#include "missions/mission_classes.h"
#include "layers/layer_test_support.h"
#include "support/test_env.h"
#include "transport/ccsds_packets.h"
#include "transport/session_layer_job.h"
#include "transport/transport_layer_job.h"
#include "transport/xrit_transport_layers.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

class SessionSink : public test::SinkLayer {
public:
    SessionSink() : SinkLayer("Session", "SESS", 5) {}
    ~SessionSink() override { StopWorker(); }
};

TEST(GOESChain, ForgeFilesBecomeGOESFiles) {
    RegisterGOESLRITClasses();
    test::TempDir dir;
    test::RecordingLogger logger;
    SessionSink session;
    CGOESLRITTransportLayer layer(dir.path().string());
    layer.SetLogger(&logger);
    layer.SetNextLayer(&session);
    layer.Initialise();
    uint16_t counter = 0;
    const forge::Input inputs[] = {
        forge::GOESImage(0, 100, 1, "goes_ir.lrit", 1000, 4, 10, true, 3),
        forge::GOESFile(0, 101, 2, "bulletin.txt", 2, 3000, 4),
        forge::GOESFile(0, 102, 3, "dcs_data.dcs", 130, 2000, 5),
    };
    for (const forge::Input& in : inputs) {
        const std::vector<test::PacketSpec> packets = test::InputPackets(in, counter);
        for (const auto& p : packets) {
            const auto bytes = test::XritPacketBytes(p);
            CTransportLayerJob job(new CXRITCPPDU(bytes.data(), bytes.size(), true));
            layer.ProcessJob(&job, true);
        }
        counter = static_cast<uint16_t>((counter + packets.size()) & 0x3FFF);
    }
    std::vector<std::unique_ptr<CAcquiredFile>> files;
    CLayerJob* job = nullptr;
    while (session.DequeueJob(&job)) {
        if (auto* s = dynamic_cast<CSessionLayerJob*>(job)) files.emplace_back(s->DetachFile());
        delete job;
    }
    layer.CleanUp();
    ASSERT_EQ(files.size(), 3u);
    const char* types[] = {"Image data", "Alpha-numeric text", "DCS data"};
    for (size_t i = 0; i < files.size(); ++i) {
        auto* goes = dynamic_cast<CGOESLRITFile*>(files[i].get());
        ASSERT_NE(goes, nullptr) << i;
        EXPECT_EQ(goes->GetTypeName(false, false, true), types[i]);
        EXPECT_EQ(goes->GetSourceName(true), "NOAA");  // the forge's product id 1
        EXPECT_EQ(goes->GetProductText(true), "Message");
        EXPECT_EQ(test::ReadAll(goes->GetPath()), inputs[i].bytes);
    }
    auto* image = static_cast<CGOESLRITFile*>(files[0].get());
    EXPECT_EQ(image->GetCompressionCode(true), 0);  // Rice decoded by the transport layer
    EXPECT_FALSE(image->IsCompressed(true));
    EXPECT_EQ(image->GetCanonicalName(true, false, true), "goes_ir.lrit");
    UnregisterAcquiredFileClass(CAcquiredFile::kGOESLRITFile);
}

}  // namespace
}  // namespace halvarn
