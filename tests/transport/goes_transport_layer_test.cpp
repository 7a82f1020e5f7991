#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "forge/xrit_files.h"
#include "layers/layer_test_support.h"
#include "support/test_env.h"
#include "transport/ccsds_packets.h"
#include "transport/goes_lrit_records.h"
#include "transport/session_layer_job.h"
#include "transport/transport_layer_job.h"
#include "transport/xrit_file.h"
#include "transport/xrit_transport_layers.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

class SessionSink : public test::SinkLayer {
public:
    SessionSink() : SinkLayer("Session", "SESS", 5) {}
    ~SessionSink() override { StopWorker(); }
};

class GOESTransportTest : public ::testing::Test {
protected:
    GOESTransportTest() : layer(dir.path().string()) {
        layer.SetLogger(&logger);
        layer.SetNextLayer(&session);
        layer.Initialise();
    }
    ~GOESTransportTest() override { layer.CleanUp(); }
    // Sends the input as the forge cuts it: one packet per segment when it has segments.
    void Send(const forge::Input& in) {
        const std::vector<test::PacketSpec> packets = test::InputPackets(in, counter);
        for (const auto& p : packets) {
            const auto bytes = test::XritPacketBytes(p);
            CTransportLayerJob job(new CXRITCPPDU(bytes.data(), bytes.size(), true));
            layer.ProcessJob(&job, true);
        }
        counter = static_cast<uint16_t>((counter + packets.size()) & 0x3FFF);
    }
    std::vector<std::unique_ptr<CAcquiredFile>> Take() {
        std::vector<std::unique_ptr<CAcquiredFile>> files;
        CLayerJob* job = nullptr;
        while (session.DequeueJob(&job)) {
            if (auto* s = dynamic_cast<CSessionLayerJob*>(job)) files.emplace_back(s->DetachFile());
            delete job;
        }
        return files;
    }

    test::TempDir dir;
    test::RecordingLogger logger;
    SessionSink session;
    CGOESLRITTransportLayer layer;
    uint16_t counter = 0;
};

// Rice lines are decoded into the file; the completed file records the decoded image size
// (columns x lines x bits, in 64 bits) and no compression any more.
TEST_F(GOESTransportTest, RiceImageIsDecodedAndRecordedUncompressed) {
    const forge::Input in = forge::GOESImage(0, 100, 1, "goes_ir.lrit", 2000, 6, 10, true, 3);
    Send(in);
    auto files = Take();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::ReadAll(files[0]->GetPath()), in.bytes);
    auto* file = dynamic_cast<CXRITFile*>(files[0].get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->m_primaryHeader.dataFieldLength, 2000u * 6 * 10);
    TGOESNOAAHeader noaa;
    ASSERT_TRUE(ReadGOESNOAAHeader(*file, &noaa));
    EXPECT_EQ(noaa.compression, 0);
    EXPECT_TRUE(file->IsDecompressed());
    EXPECT_TRUE(logger.LinesOf("FACQ: !!!").empty());
}

// A Rice header that breaks the rules (odd block size) gives way to the defaults, which
// decode the lines the satellite sends with them.
TEST_F(GOESTransportTest, BadRiceHeaderFallsBackToDefaults) {
    forge::Input in = forge::GOESImage(0, 100, 1, "goes_vis.lrit", 1000, 3, 8, true, 4);
    const std::vector<uint8_t> good = {131, 0, 7, 0x00, 0x31, 16, 1};
    auto at = std::search(in.bytes.begin(), in.bytes.end(), good.begin(), good.end());
    ASSERT_NE(at, in.bytes.end());
    at[5] = 15;
    auto seg = std::search(in.segments[0].begin(), in.segments[0].end(), good.begin(), good.end());
    seg[5] = 15;
    Send(in);
    auto files = Take();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::ReadAll(files[0]->GetPath()), in.bytes);
}

// A compression the layer does not know makes every later packet a decompression error,
// and the packets keep their data size in zeros.
TEST_F(GOESTransportTest, UnknownCompressionIsReportedPerPacket) {
    forge::Input in = forge::GOESImage(0, 100, 1, "goes_wv.lrit", 1000, 4, 8, true, 5);
    const std::vector<uint8_t> noaa = {129, 0, 14, 'N', 'O', 'A', 'A'};
    auto at = std::search(in.segments[0].begin(), in.segments[0].end(), noaa.begin(), noaa.end());
    ASSERT_NE(at, in.segments[0].end());
    at[13] = 7;
    std::search(in.bytes.begin(), in.bytes.end(), noaa.begin(), noaa.end())[13] = 7;
    Send(in);
    EXPECT_EQ(logger.LinesOf("FACQ: !!! Unrecognised packet compression type (APID=100, file ID=1").size(), 4u);
    EXPECT_EQ(layer.WorkingCCSDSStatus().m_apids[100].m_nDecompressionErrors, 4u);
}

// Packets lost inside a Rice image are filled with the decoded size of a packet: one line.
TEST_F(GOESTransportTest, LostRicePacketsAreFilledWithWholeLines) {
    forge::Input in = forge::GOESImage(0, 100, 1, "goes_ir.lrit", 1000, 8, 8, true, 6);
    std::vector<uint8_t> expected = in.bytes;
    const size_t header = in.bytes.size() - 8000;
    std::fill(expected.begin() + long(header + 2000), expected.begin() + long(header + 4000), 0);
    // Lines 2 and 3 (packets 3 and 4) are lost: their counters are skipped.
    std::vector<test::PacketSpec> packets = test::InputPackets(in, 0);
    packets.erase(packets.begin() + 3, packets.begin() + 5);
    for (const auto& p : packets) {
        const auto bytes = test::XritPacketBytes(p);
        CTransportLayerJob job(new CXRITCPPDU(bytes.data(), bytes.size(), true));
        layer.ProcessJob(&job, true);
    }
    auto files = Take();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::ReadAll(files[0]->GetPath()), expected);
    EXPECT_EQ(logger.LinesOf("FACQ: !!! Packet sequence error - inserted 2000 bytes of fill").size(), 1u);
}

}  // namespace
}  // namespace halvarn
