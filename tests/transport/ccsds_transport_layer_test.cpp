/*
 * Drives the packet layer with forged source packets and checks which files reach the session
 * layer, with what contents, log lines and counters. Packets are cut from generated xRIT files,
 * altered to create gaps, repeats or damage, and passed straight to ProcessJob. Finished files
 * wait as jobs in a recording session layer until a test takes them out and compares their bytes.
 * The last test needs no fixture and calls the layers' own packet checks directly.
 */
#include "transport/ccsds_transport_layer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "layers/layer_test_support.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/ccsds_packets.h"
#include "transport/session_layer_job.h"
#include "transport/source_packet.h"
#include "transport/transport_layer_job.h"
#include "transport/xrit_transport_layers.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::FilePackets;
using test::PacketSpec;

class SessionKeeper : public test::SinkLayer {
public:
    SessionKeeper() : SinkLayer("Session", "SESS", 5) {}
    // The worker is stopped while the derived part still exists, so it cannot call into a partly
    // destroyed object.
    ~SessionKeeper() override { StopWorker(); }
    // The contents of the files handed up so far, in order.
    std::vector<std::vector<uint8_t>> Take() {
        std::vector<std::vector<uint8_t>> files;
        CLayerJob* job = nullptr;
        while (DequeueJob(&job)) {
            // Jobs of another type, or without a file, are dropped silently. The contents are read
            // before the job is deleted, because the file object is reached through it.
            if (auto* session = dynamic_cast<CSessionLayerJob*>(job); session && session->m_pFile)
                files.push_back(test::ReadAll(session->m_pFile->GetPath()));
            delete job;
        }
        return files;
    }
};

// An xRIT file of `dataSize` bytes of data (an annotation names it).
std::vector<uint8_t> XritFile(const std::string& name, size_t dataSize, uint8_t seed) {
    std::vector<uint8_t> data(dataSize);
    // The pattern repeats every 256 bytes, which does not divide the packet size of 8190. Bytes
    // one packet apart therefore differ (by 230 modulo 256), so a lost or misplaced packet shows
    // in the comparison. The seed keeps two files of one test apart.
    for (size_t i = 0; i < dataSize; ++i) data[i] = static_cast<uint8_t>(i * 13 + seed);
    return test::XritWriter(0).ImageStructure(8, 100, uint16_t(dataSize / 100), 0).Text(4, name).Data(data).Bytes();
}

// Wires a layer to a recording logger and a recording session layer, with a work folder for files
// under assembly. Members are built in the order declared: the folder path needs dir, and the
// layer needs the path. They are destroyed in reverse, so the logger and the session outlive the
// layer that points to them.
class CCSDSTransportTest : public ::testing::Test {
protected:
    CCSDSTransportTest() : work(dir / "work"), layer(work.string()) {
        fs::create_directories(work);
        layer.SetLogger(&logger);
        layer.SetNextLayer(&session);
        layer.Initialise();
    }
    ~CCSDSTransportTest() override { layer.CleanUp(); }
    // Calls ProcessJob in the test's own thread instead of queueing the job, so the effects can be
    // checked as soon as it returns. The packet bytes get a fresh, matching CRC here, so a CRC
    // failure cannot be produced through this helper.
    bool Feed(const PacketSpec& spec) {
        const auto bytes = test::XritPacketBytes(spec);
        CTransportLayerJob job(new CXRITCPPDU(bytes.data(), bytes.size(), true));
        return layer.ProcessJob(&job, true);
    }
    void Feed(const std::vector<PacketSpec>& specs) {
        for (const auto& s : specs) Feed(s);
    }
    size_t Temporaries() {
        size_t n = 0;
        // Searching backwards from position 0 can only match at the start of the name, so this
        // counts names that begin with FAL.
        for (const auto& e : fs::directory_iterator(work)) n += e.path().filename().string().rfind("FAL", 0) == 0;
        return n;
    }
    // Returns a copy of the status row as it is at the time of the call; later packets do not
    // change it.
    CCCSDSTransportLayerAPIDStatus Row(uint16_t apid) { return layer.WorkingCCSDSStatus().m_apids[apid]; }
    size_t Count(const std::string& prefix) { return logger.LinesOf("FACQ: " + prefix).size(); }

    test::TempDir dir;
    fs::path work;
    test::RecordingLogger logger;
    SessionKeeper session;
    CGK2ALRITTransportLayer layer;
};

// The packet sequence cases: what reaches the session layer, with its counters and lines.
TEST_F(CCSDSTransportTest, PacketSequences) {
    // One row is one variation of the same traffic: file A, then file B on the same APID with
    // counters that carry on. Since B follows in each case, a row also shows that the layer
    // recovers after the disturbance.
    struct Case {
        const char* name;
        uint16_t firstCounter;
        // Edits the packets of file A (4 packets of 8190 bytes) and file B (1 packet).
        void (*edit)(std::vector<PacketSpec>& a, std::vector<PacketSpec>& b);
        int filesOut;
        const char* line;  // a line that must be logged (empty: none of "!!!")
        size_t lines;
        bool aZeroFilledPacket2;
    };
    const Case cases[] = {
        {"clean", 5, [](auto&, auto&) {}, 2, "", 0, false},
        {"wrap 16383 to 0", 16382, [](auto&, auto&) {}, 2, "", 0, false},
        {"gap", 5, [](auto& a, auto&) { a.erase(a.begin() + 2); }, 2,
         "!!! Packet sequence error - inserted 8190 bytes of fill at byte", 1, true},
        {"duplicate", 5, [](auto& a, auto&) { a.insert(a.begin() + 2, a[2]); }, 2,
         "!!! Repeated packet dropped (APID=100, counter=7)", 1, false},
        {"continuation after the last", 5, [](auto& a, auto&) {
             PacketSpec extra = a[1];
             extra.counter = static_cast<uint16_t>((a.back().counter + 1) & 0x3FFF);
             a.push_back(extra);
         }, 2, "!!! Unexpected sequence flag (0, expected 1 or 3) - packet discarded (APID=100, counter=9)", 1, false},
        {"continuation without a file", 5, [](auto& a, auto&) { a.erase(a.begin()); }, 1,
         "!!! Unexpected sequence flag (", 3, false},
        {"first packet while a file is open", 5, [](auto& a, auto&) { a.pop_back(); }, 2,
         "!!! Last segment of", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logger.Clear();
        // Starts each case afresh, so the last counter of the previous case is not taken for a
        // gap.
        layer.Initialise();
        // The 24570 data bytes fill three packets exactly; the xRIT headers and the 10-byte
        // transport header push the rest into a fourth.
        const auto fileA = XritFile("A_" + std::string(c.name), 3 * 8190, 1);
        const auto fileB = XritFile("B_" + std::string(c.name), 500, 2);
        auto a = FilePackets(100, 7, fileA, c.firstCounter);
        ASSERT_EQ(a.size(), 4u);
        auto b = FilePackets(100, 8, fileB, static_cast<uint16_t>((c.firstCounter + 4) & 0x3FFF));
        c.edit(a, b);
        // The extra packet used up counter 9, so B has to start at 10; otherwise a sequence error
        // would be logged on top of the expected line.
        if (std::string(c.name) == "continuation after the last") b[0].counter = (a.back().counter + 1) & 0x3FFF;
        Feed(a);
        Feed(b);
        const auto files = session.Take();
        ASSERT_EQ(files.size(), size_t(c.filesOut));
        if (c.filesOut == 2) {
            auto expected = fileA;
            // The transport header takes the first 10 bytes of packet 0, so packet 2 carries file
            // bytes 16370 to 24559. Those are the zeros the layer puts in for the missing packet.
            if (c.aZeroFilledPacket2) std::fill(expected.begin() + 2 * 8190 - 10, expected.begin() + 3 * 8190 - 10, 0);
            // Without its fourth packet, A ends after 3 * 8190 - 10 = 24560 bytes and is still
            // handed up at that length.
            if (std::string(c.name) == "first packet while a file is open") expected.resize(3 * 8190 - 10);
            EXPECT_EQ(files[0], expected);
        }
        EXPECT_EQ(files.back(), fileB);
        if (*c.line) {
            EXPECT_EQ(Count(c.line), c.lines) << testing::PrintToString(logger.Lines());
        }
        // Counting the warnings as a whole makes sure that nothing beyond the expected lines was
        // logged.
        EXPECT_EQ(Count("!!!"), c.lines) << testing::PrintToString(logger.Lines());
        EXPECT_EQ(Temporaries(), 0u);
    }
}

TEST_F(CCSDSTransportTest, SequenceErrorsAreCountedPerFile) {
    auto a = FilePackets(100, 7, XritFile("A", 3 * 8190, 1), 0);
    a.erase(a.begin() + 1);
    // The counters now run 0, 2, 2, 3: one gap and one repeat.
    a.insert(a.begin() + 1, a[1]);
    Feed(a);
    EXPECT_EQ(Row(100).m_nSequenceErrors, 1u);
    EXPECT_EQ(Row(100).m_nDuplicates, 1u);
    EXPECT_EQ(Row(100).m_nPackets, 3u);  // the repeated one is not counted
    // The fill for the missing packet counts towards completeness and the byte count, though not
    // towards the packets.
    EXPECT_DOUBLE_EQ(Row(100).m_dComplete, 100.0);
    EXPECT_EQ(Row(100).m_nBytesReceived, XritFile("A", 3 * 8190, 1).size());
}

// A file whose end never comes leaves no temporary file once the layer stops.
TEST_F(CCSDSTransportTest, UnfinishedFileIsDeletedAtStop) {
    auto a = FilePackets(100, 7, XritFile("A", 3 * 8190, 1), 0);
    a.pop_back();
    Feed(a);
    EXPECT_TRUE(session.Take().empty());
    // The unfinished file must be in the folder at this point, or the check after the stop would
    // prove nothing.
    EXPECT_EQ(fs::directory_iterator(work) == fs::directory_iterator(), false);
    // The fixture's destructor calls CleanUp once more, so a second call has to be harmless.
    layer.CleanUp();
    EXPECT_TRUE(fs::is_empty(work));
}

// Two APIDs interleaved packet by packet make two files.
TEST_F(CCSDSTransportTest, InterleavedApids) {
    const auto fileA = XritFile("A", 2 * 8190, 1), fileB = XritFile("B", 2 * 8190, 2);
    // The counters start at 0 and 50, so a sequence check shared between the APIDs would report an
    // error at each switch.
    const auto a = FilePackets(100, 1, fileA, 0), b = FilePackets(200, 1, fileB, 50);
    for (size_t i = 0; i < a.size(); ++i) {
        Feed(a[i]);
        Feed(b[i]);
    }
    const auto files = session.Take();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], fileA);
    EXPECT_EQ(files[1], fileB);
}

// A file picked up from the source folder while packets are being assembled leaves the
// assembly alone.
TEST_F(CCSDSTransportTest, PickedUpFileLeavesTheAssemblyAlone) {
    const fs::path source = dir / "source";
    fs::create_directories(source);
    CXRITTransportLayerSettings settings;
    settings.lookForFiles = true;
    settings.sourcePath = source.string();
    // The settings are applied before Initialise runs again, so the layer starts up with the
    // source folder known.
    layer.ApplySettings(&settings);
    layer.Initialise();
    const auto fileA = XritFile("A", 3 * 8190, 1);
    const auto a = FilePackets(100, 7, fileA, 0);
    Feed(a[0]);
    Feed(a[1]);
    const auto picked = XritFile("picked.lrit", 300, 9);
    layer.ScanSourceFolder();  // watching the folder from now on
    std::ofstream(source / "picked.lrit", std::ios::binary)
        .write(reinterpret_cast<const char*>(picked.data()), std::streamsize(picked.size()));
    layer.ScanSourceFolder();  // taken once its writer closed it
    Feed(a[2]);
    Feed(a[3]);
    const auto files = session.Take();
    ASSERT_EQ(files.size(), 2u);
    // The picked-up file comes first because A is completed only by the two packets fed after the
    // scan.
    EXPECT_EQ(files[0], picked);
    EXPECT_EQ(files[1], fileA);
    EXPECT_EQ(Count("!!!"), 0u) << testing::PrintToString(logger.Lines());
}

// Damaged packets and files: a failed CRC on the first packet discards the file; a stream
// that runs past the announced length ends the file; a header announcing more than 1 GiB
// is refused; headers that cannot be read delete the file.
TEST_F(CCSDSTransportTest, DamagedInput) {
    // Each kind of damage uses an APID of its own, 100 to 103, so the state left by one cannot
    // affect the next.
    auto a = FilePackets(100, 1, XritFile("A", 2 * 8190, 1), 0);
    a[0].data[20] ^= 1;  // CRC no longer matches
    std::vector<uint8_t> bytes = test::XritPacketBytes(a[0]);
    // The CRC was computed over the altered byte. Flipping it back, behind the 6-byte packet
    // header, leaves the original data with a CRC that does not fit.
    bytes[6 + 20] ^= 1;
    CTransportLayerJob job(new CXRITCPPDU(bytes.data(), bytes.size(), true));
    layer.ProcessJob(&job, true);
    for (size_t i = 1; i < a.size(); ++i) Feed(a[i]);
    EXPECT_EQ(Count("!!! Packet error check failed (APID=100, counter=0)"), 1u);
    EXPECT_EQ(Count("!!! File header not available - file will be discarded (APID=100)"), 1u);
    EXPECT_EQ(Count("!!! Packet discarded (APID=100"), a.size() - 1);
    EXPECT_EQ(Row(100).m_nCRCErrors, 1u);

    // Announced 100 bytes, sent 3 packets.
    auto b = FilePackets(101, 2, XritFile("B", 2 * 8190, 2), 0);
    // Bytes 2 to 9 hold the file length in bits, high byte first. 0x0320 is 800 bits or 100 bytes,
    // which the first packet alone exceeds.
    for (int i = 2; i < 10; ++i) b[0].data[i] = 0;
    b[0].data[8] = 0x03;  // 800 bits
    b[0].data[9] = 0x20;
    Feed(b);
    EXPECT_EQ(Count("!!! Data of"), 1u);

    auto c = FilePackets(102, 3, XritFile("C", 100, 3), 0);
    // This is the top byte of the length field, and 2^60 bits are 2^57 bytes, far above the limit
    // of 2^30.
    c[0].data[2] = 0x10;  // 2^60 bits
    Feed(c);
    EXPECT_EQ(Count("!!! File header announces"), 1u);

    // The packets and the announced length are correct here, so the failure comes only when the
    // assembled file is read as xRIT.
    std::vector<uint8_t> junk(300, 0xEE);
    Feed(FilePackets(103, 4, junk, 0));
    EXPECT_EQ(Count("!!! Headers of"), 1u);
    EXPECT_TRUE(session.Take().empty());
    EXPECT_EQ(Temporaries(), 0u);
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// Each layer checks its stream's error control: the GK-2A UHRIT layer the CRC-32 of a UHRIT
// packet, which the xRIT layer's CRC-16 check refuses.
TEST(XRITTransportLayers, PacketChecks) {
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
    // The length field holds the data plus the 4 CRC bytes minus one, 103 here. The eight bytes
    // after it are not counted, and the CRC does not cover them either.
    std::vector<uint8_t> bytes = {0x08, 0x10, 0xC0, 0x01, 0x00, static_cast<uint8_t>(data.size() + 4 - 1),
                                  0x00, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00};
    bytes.insert(bytes.end(), data.begin(), data.end());
    const uint32_t crc = forge::Crc32Ieee(data.data(), data.size());
    for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    CGK2AUHRITCPPDU uhrit(bytes.data(), bytes.size(), true);
    CGK2AUHRITTransportLayer uhritLayer;
    CGK2ALRITTransportLayer lritLayer;
    EXPECT_TRUE(uhritLayer.CheckPacket(&uhrit));
    EXPECT_FALSE(lritLayer.CheckPacket(&uhrit));
    // Offset 20 is past the 14 header bytes, so the flipped bit lies in data that the CRC-32
    // covers.
    bytes[20] ^= 0x40;
    CGK2AUHRITCPPDU damaged(bytes.data(), bytes.size(), true);
    EXPECT_FALSE(uhritLayer.CheckPacket(&damaged));
    EXPECT_EQ(uhritLayer.GetMaxDataFieldSize(), 16372u);
    EXPECT_EQ(lritLayer.GetMaxDataFieldSize(), 8190u);
    EXPECT_EQ(CGOESHRITTransportLayer().GetSourcePatterns(), (std::vector<std::string>{"*.lrit", "*.hrit"}));
}

}  // namespace
}  // namespace halvarn
