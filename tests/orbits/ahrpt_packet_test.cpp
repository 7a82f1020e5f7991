// Metop AHRPT packets: the factory against the APID table, packets of every class written by
// tests/orbits/ahrpt_forge.py (time codes, CRC from crcmod, VPC), headerless packets, the
// scan-line timing and the AVHRR samples against numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "foundation/image_statistics.h"
#include "orbits/ahrpt_admin_packet.h"
#include "orbits/ahrpt_packet.h"
#include "orbits/polar_time_codes.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// The tests below index the result at fixed offsets, so they count on the script having written
// complete files.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One expected class with its identifiers. The type is a reference because std::type_info can't be
// copied; the object it refers to lives until the program ends.
struct ClassRow {
    const std::type_info& type;
    uint64_t size;  // default buffer with headers: the table's size plus the 8-byte time code
    // Ranges with both ends included: {103, 104} covers two identifiers and {1, 1} covers one.
    std::vector<std::pair<int, int>> apids;
};

TEST(AHRPTPacket, FactoryOverEveryIdentifier) {
    const std::vector<ClassRow> table = {
        {typeid(CAHRPTSatellitePacket), 538, {{1, 1}}},
        {typeid(CAHRPTGRASNavigationRealTimePacket), 154, {{2, 2}}},
        {typeid(CAHRPTGRASNavigationReducedPacket), 58, {{3, 3}}},
        {typeid(CAHRPTAdminPacket), 8026, {{6, 6}}},
        {typeid(CAHRPTMHSPacket), 1300, {{34, 34}}},
        {typeid(CAHRPTADCSPacket), 7454, {{35, 35}}},
        {typeid(CAHRPTSEMPacket), 654, {{37, 37}}},
        {typeid(CAHRPTHIRS4Packet), 2318, {{38, 38}}},
        {typeid(CAHRPTAMSUA1Packet), 2094, {{39, 39}}},
        {typeid(CAHRPTAMSUA2Packet), 1134, {{40, 40}}},
        {typeid(CAHRPTAVHRRHRPacket), 12958, {{103, 104}}},
        {typeid(CAHRPTIASISpectrumPacket), 8952, {{130, 130}, {135, 135}, {140, 140}, {145, 145}}},
        {typeid(CAHRPTIASIImagePacket), 6194, {{141, 144}, {146, 159}, {161, 179}, {181, 210}}},
        {typeid(CAHRPTIASISpectrumVerificationPacket), 59392, {{160, 160}}},
        {typeid(CAHRPTIASIAuxiliaryPacket), 1016, {{180, 180}}},
        {typeid(CAHRPTASCATNominalEchoPacket), 652, {{211, 213}, {216, 216}, {220, 221}}},
        {typeid(CAHRPTASCATNominalNoisePacket), 652, {{214, 215}, {217, 219}, {224, 229}, {232, 237}}},
        {typeid(CAHRPTASCATRawPacket), 11128, {{240, 245}, {248, 253}}},
        {typeid(CAHRPTGOME2Packet), 18730, {{384, 384}}},
        {typeid(CAHRPTGRASMeasurementPacket), 65544, {{448, 448}, {480, 480}}},
    };
    int made = 0;
    // An APID has 11 bits, so 0 to 2047 is the full range, and the identifiers between the rows
    // are tested too: they must give a null pointer.
    for (int apid = 0; apid <= 2047; ++apid) {
        const ClassRow* row = nullptr;
        for (const ClassRow& r : table)
            for (const auto& [low, high] : r.apids)
                if (apid >= low && apid <= high) row = &r;
        std::unique_ptr<CAHRPTPacket> packet(CreateAHRPTPacket(apid, true));
        if (!row) {
            EXPECT_EQ(packet, nullptr) << apid;
            continue;
        }
        ++made;
        ASSERT_NE(packet, nullptr) << apid;
        // typeid on the dereferenced pointer gives the class of the object made, not the base
        // class of the pointer.
        EXPECT_EQ(typeid(*packet), row->type) << apid;
        // Headers add 6 bytes in front and 2 of error control at the end. For APID 103 that is
        // 12958 bytes bare and 12966 with headers.
        EXPECT_EQ(packet->GetSize(), row->size + 8) << apid;
        std::unique_ptr<CAHRPTPacket> bare(CreateAHRPTPacket(apid, false));
        EXPECT_EQ(bare->GetSize(), row->size) << apid;
    }
    // The sum of all the ranges above. It guards the table itself, since an identifier dropped
    // from both the table and the factory would otherwise go unnoticed.
    EXPECT_EQ(made, 123);
}

// Runs the forging script once with the argument "classes". As ok_ depends on its exit status, a
// missing Python module skips these tests.
class AHRPTForged : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("ahrpt");
        int status = -1;
        test::CommandOutput("/usr/bin/python3 " + (test::SourceDir() / "tests/orbits/ahrpt_forge.py").string() + " " +
                                dir_->path().string() + " classes",
                            &status);
        ok_ = status == 0;
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override {
        if (!ok_) GTEST_SKIP() << "python3 with numpy and crcmod is needed to forge the packets";
    }
    static test::TempDir* dir_;
    static bool ok_;
};
test::TempDir* AHRPTForged::dir_ = nullptr;
bool AHRPTForged::ok_ = false;

// Each line of classes.txt describes one packet: APID, length in bytes, expected error control
// value, ancillary size and instrument data size. The packets stand back to back in classes.bin in
// the same order.
TEST_F(AHRPTForged, EveryClassReadsChecksAndLaysOut) {
    const auto bytes = ReadBytes(*dir_ / "classes.bin");
    std::ifstream table(*dir_ / "classes.txt");
    int apid = 0;
    uint64_t length = 0, ancillary = 0, dataSize = 0;
    unsigned value = 0;
    size_t at = 0, seen = 0;
    while (table >> apid >> length >> value >> ancillary >> dataSize) {
        ++seen;
        const std::vector<uint8_t> one(bytes.begin() + at, bytes.begin() + at + length);
        // Must come before the continue for APID 36, or each packet after that one would be cut
        // from the wrong place.
        at += length;
        std::unique_ptr<CAHRPTPacket> packet(CreateAHRPTPacketFromBytes(apid, one.data(), one.size(), true));
        if (apid == 36) {  // not in the table: no packet, but the bare packet has no check
            EXPECT_EQ(packet, nullptr);
            CAHRPTCPPDU bare(one.size(), one.data(), one.size(), true);
            EXPECT_EQ(bare.ComputeErrorControl(nullptr, nullptr), 0);
            EXPECT_TRUE(bare.CheckErrorControl(nullptr, nullptr));
            continue;
        }
        ASSERT_NE(packet, nullptr) << apid;
        EXPECT_TRUE(packet->IsComplete()) << apid;
        uint16_t got = 0;
        EXPECT_TRUE(packet->GetAPID(&got));
        EXPECT_EQ(got, apid);
        EXPECT_EQ(packet->ComputeErrorControl(nullptr, nullptr), value) << apid;
        EXPECT_TRUE(packet->CheckErrorControl(nullptr, nullptr)) << apid;
        const bool checked = CAHRPTCPPDU::ErrorControlOf(apid) != CAHRPTCPPDU::kNoErrorControl && apid != 384;
        // A checked packet must have a nonzero expected value; otherwise a computation that just
        // returned 0 would pass the comparison above.
        EXPECT_EQ(value != 0 || !checked, true) << apid;
        // Flips one bit at a time: the first byte after the packet header, the last bit of the
        // packet, which lies in the error control field, and one in the middle. Classes without a
        // check must accept the damaged packet.
        for (size_t bit : {size_t(8 * 6), 8 * one.size() - 1, 8 * one.size() / 2}) {
            auto flipped = one;
            flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
            std::unique_ptr<CAHRPTPacket> bad(CreateAHRPTPacketFromBytes(apid, flipped.data(), flipped.size(), true));
            EXPECT_EQ(bad->CheckErrorControl(nullptr, nullptr), !checked) << apid << " bit " << bit;
        }
        CCCSDSLevel1TimeCode code;
        ASSERT_TRUE(packet->GetTimeCode(&code));
        EXPECT_EQ(code.GetDay(), 7453);
        // 12:30:45.123 as milliseconds of the day: 45045 * 1000 + 123.
        EXPECT_EQ(code.GetMilliseconds(), 45045123u);
        EXPECT_EQ(code.GetMicroseconds(), 456);
        const uint8_t* data = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(packet->GetAncillaryData(&data, &size));
        EXPECT_EQ(data, packet->GetBuffer() + 14);
        EXPECT_EQ(size, ancillary);
        ASSERT_TRUE(packet->GetSourceData(&data, &size));
        EXPECT_EQ(data, packet->GetBuffer() + 14 + ancillary);
        // A packet's data field holds at most 65536 bytes, and the 8-byte time code, the ancillary
        // data and the 2 bytes of error control share it. With no ancillary data, for example, at
        // most 65526 bytes remain. GetInstrumentDataSize still reports the uncapped size.
        EXPECT_EQ(size, std::min<uint64_t>(dataSize, 65536 - 8 - ancillary - 2)) << apid;
        EXPECT_EQ(packet->GetInstrumentDataSize(), dataSize);

        // The same packet without its headers: the data field is the whole buffer.
        const std::vector<uint8_t> field(one.begin() + 6, one.end() - 2);
        std::unique_ptr<CAHRPTPacket> bare(CreateAHRPTPacketFromBytes(apid, field.data(), field.size(), false));
        EXPECT_FALSE(bare->GetAPID(&got));
        EXPECT_EQ(got, 0);
        // Both start at 1 so that the zeros checked below must have been written by the calls.
        uint16_t counter = 1, declared = 1;
        bare->GetSequenceCounter(&counter);
        bare->GetDataLength(&declared);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(declared, 0);
        uint8_t* whole = nullptr;
        ASSERT_TRUE(bare->GetDataField(&whole, &size, false));
        EXPECT_EQ(whole, bare->GetBuffer());
        EXPECT_EQ(size, field.size());
        ASSERT_TRUE(bare->GetSourceData(&data, &size));
        // Without the packet header only the time code and the ancillary data come first, so the
        // offset is 8 + ancillary, not 14 + ancillary.
        EXPECT_EQ(data, bare->GetBuffer() + 8 + ancillary);
        ASSERT_TRUE(bare->GetTimeCode(&code));
        EXPECT_EQ(code.GetMilliseconds(), 45045123u);
        // Complete means that the field fills the size the class expects, so a shorter or capped
        // field is not complete.
        EXPECT_EQ(bare->IsComplete(), field.size() == bare->GetSize()) << apid;
    }
    // Catches an empty or shortened table, with which the loop would end early and the test would
    // pass having checked little or nothing.
    EXPECT_EQ(seen, 22u);
}

TEST_F(AHRPTForged, AVHRRSamplesEqualNumpy) {
    const auto bytes = ReadBytes(*dir_ / "avhrr.bin");
    CAHRPTAVHRRHRPacket packet(true, bytes.data(), bytes.size(), true);
    const auto samples = ReadBytes(*dir_ / "avhrr_samples.bin");
    // The numpy samples are 16-bit little-endian, 2048 for channel 0, then channel 1 and so on.
    // Channel 1, sample 10 is at bytes 2 * 2058 = 4116 and 4117.
    auto expected = [&](int c, int s) { return samples[2 * (c * 2048 + s)] | (samples[2 * (c * 2048 + s) + 1] << 8); };
    for (int c = 0; c < 5; ++c) {
        std::vector<uint16_t> values(2048);
        ASSERT_TRUE(packet.GetChannelValues(values.data(), 0, 1, 2048, c, false));
        for (int s = 0; s < 2048; ++s) ASSERT_EQ(values[s], expected(c, s)) << c << " " << s;
        std::vector<uint8_t> reversed(2048);
        // Starting at 2047 with the last argument true, output s holds sample 2047 - s. The offset
        // 100 is subtracted, then the result is divided by 3 and held to 0..255: 700 gives 200,
        // 1000 gives 300 and is cut to 255, and 50 gives 0.
        ASSERT_TRUE(packet.GetChannelBytes(reversed.data(), 2047, 1, 2048, c, 100, 3, true));
        for (int s = 0; s < 2048; ++s)
            ASSERT_EQ(reversed[s], std::min(255, std::max(0, expected(c, 2047 - s) - 100) / 3)) << c << " " << s;
    }
    // Channels for red, green and blue in that order. Dividing a ten-bit sample by 4 brings it
    // into a byte, 1023 / 4 = 255. The pixel is packed with an opaque alpha on top, then red,
    // green, blue.
    const int channels[3] = {2, 1, 0}, offsets[3] = {0, 0, 0}, divisors[3] = {4, 4, 4};
    uint32_t pixel = 0;
    ASSERT_TRUE(packet.GetRGB(&pixel, 10, 1, 1, channels, offsets, divisors, false));
    EXPECT_EQ(pixel, 0xFF000000u | uint32_t(expected(2, 10) / 4) << 16 | uint32_t(expected(1, 10) / 4) << 8 |
                         uint32_t(expected(0, 10) / 4));
    int value = 0;
    // Sample 2047 of channel 4 is the last valid pair; one step further in either direction must
    // be refused.
    EXPECT_TRUE(packet.GetSampleChecked(2047, 4, 0, 1, &value));
    EXPECT_EQ(value, expected(4, 2047));
    EXPECT_FALSE(packet.GetSampleChecked(2048, 0, 0, 1, &value));
    EXPECT_FALSE(packet.GetSampleChecked(0, 5, 0, 1, &value));

    const uint8_t* source = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(packet.GetSourceData(&source, &size));
    const auto tail = ReadBytes(*dir_ / "avhrr_tail.bin");
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(ReadTenBitWordPlus10295(source, size, n), tail[2 * n] | (tail[2 * n + 1] << 8));
        // The second reader starts ten words after the first, so word n here is word n + 10 of the
        // same tail.
        EXPECT_EQ(ReadTenBitWordPlus10305(source, size, n), tail[2 * (n + 10)] | (tail[2 * (n + 10) + 1] << 8));
    }
    // The index equals the number of whole ten-bit words, so it is the first one past the end: 100
    // bytes hold 80 words, 0 to 79, and word 80 gives -1.
    EXPECT_EQ(ReadTenBitWord(source, size, int(size * 8 / 10)), -1);

    CImageStatistics statistics;
    statistics.SetChannelCount(5);
    // The histogram is indexed by the raw sample value below, and ten-bit samples run from 0 to
    // 1023.
    statistics.Accumulate(1024);
    ASSERT_TRUE(packet.AddChannelStatistics(statistics.GetChannels(), 5));
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(statistics[c].count, 2048u);
        uint32_t inBin = 0;
        for (uint32_t n : statistics[c].histogram) inBin += n;
        // The bins must add up to the sample count, so no sample is lost or counted twice.
        EXPECT_EQ(inBin, 2048u);
        EXPECT_EQ(statistics[c].histogram[expected(c, 0)] > 0, true);
    }

    // A packet cut before its last sample word has no line.
    CAHRPTAVHRRHRPacket cut(true, bytes.data(), 14 + 6 + 12868, false);
    // Just one sample at the start of the line is asked for and the call still fails: a line is
    // refused as a whole, not read up to the cut.
    EXPECT_FALSE(cut.GetChannelValues(reinterpret_cast<uint16_t*>(&value), 0, 1, 1, 0, false));
}

// A packet of an APID with only its time code.
std::unique_ptr<CAHRPTPacket> Timed(int apid, uint16_t day, uint32_t ms, uint16_t us) {
    std::unique_ptr<CAHRPTPacket> packet(CreateAHRPTPacket(apid, false));
    std::vector<uint8_t> field(packet->GetSize());
    const CCCSDSLevel1TimeCode code(day, ms, us);
    std::memcpy(field.data(), code.GetBytes(), 8);
    packet->Set(field.data(), field.size(), true);
    return packet;
}

TEST(AHRPTPacket, ScanLinesFromTime) {
    const CCCSDSLevel1TimeCode reference(100, 1000, 0);
    // A line number is the time since the reference divided by the line period, rounded to the
    // nearest with an exact half going down. For APID 103 the period is 1000/6 ms: 250 ms is 1.5
    // lines and gives 1, one microsecond more gives 2.
    struct Case {
        int apid;
        uint16_t day;
        uint32_t ms;
        uint16_t us;
        // -1 stands for no line: a time at or before the reference, a class without a period, or a
        // line past the limit. For APID 103 the last line is 5439, so 906583.334 ms, which rounds
        // to 5440, is refused.
        int line;
    } cases[] = {
        {103, 100, 1250, 0, 1},    {103, 100, 1250, 1, 2},   {103, 100, 1083, 333, 0}, {103, 100, 1083, 334, 1},
        {103, 100, 1000, 0, -1},   {103, 100, 999, 999, -1}, {103, 101, 0, 0, -1},     {103, 102, 1000, 0, -1},
        {103, 100, 1000 + 906666, 0, -1}, {103, 100, 1000 + 906583, 333, 5439}, {103, 100, 1000 + 906583, 334, -1},
        {34, 100, 1000 + 4000, 0, 1},     {34, 100, 1000 + 4000, 1, 2},  // MHS: 8/3 s, half 4000 ms
        {130, 100, 5000, 0, -1},          // IASI: no period
        {1, 100, 1000 + 1000000000, 0, 1000000},  // no line limit
    };
    for (const Case& c : cases)
        EXPECT_EQ(Timed(c.apid, c.day, c.ms, c.us)->GetLineFromTime(reference), c.line)
            << c.apid << " " << c.day << " " << c.ms << "." << c.us;
    // 500 ms before midnight to 500 ms after it on the next day is 1000 ms, or 6 lines, so the day
    // must enter the difference.
    EXPECT_EQ(Timed(103, 101, 500, 0)->GetLineFromTime(CCCSDSLevel1TimeCode(100, 86399500, 0)), 6);  // midnight
    EXPECT_EQ(Timed(103, 100, 1250, 0)->GetLinesSince(reference), 0);
    // Counts the lines lying between the two packets, one less than the line number: 500 ms is 3
    // lines, so 2 lie between. The temporary packet behind the * lives until the end of the full
    // expression.
    EXPECT_EQ(Timed(103, 100, 1500, 0)->GetLinesSince(*Timed(103, 100, 1000, 0)), 2);
    // Around the period of 166.67 ms, 171 is 4.33 over and still regular, while 172 is 5.33 over
    // and 161 is 5.67 under, and both are irregular.
    EXPECT_FALSE(Timed(103, 100, 1171, 0)->IsIntervalIrregular(reference));
    EXPECT_TRUE(Timed(103, 100, 1172, 0)->IsIntervalIrregular(reference));
    EXPECT_TRUE(Timed(103, 100, 1161, 0)->IsIntervalIrregular(reference));
    EXPECT_DOUBLE_EQ(Timed(103, 100, 1250, 500)->GetInterval(reference), 250.5);
    // A default-constructed time code gives an interval of 0, not a difference against day 0.
    EXPECT_EQ(Timed(103, 100, 1250, 0)->GetInterval(CCCSDSLevel1TimeCode()), 0);
    std::unique_ptr<CAHRPTPacket> empty(CreateAHRPTPacket(103, true));
    // Set() was not called on this packet, so it has no time to count from and must report no
    // line.
    EXPECT_EQ(empty->GetLineFromTime(reference), -1);
}

}  // namespace
}  // namespace halvarn
