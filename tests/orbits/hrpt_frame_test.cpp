// HRPT and CHRPT minor frames against frames forged by numpy (tests/orbits/hrpt_forge.py):
// sections, unpacking, sync, identification, the line operations and statistics; and the
// scan line of a frame from its time code.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "foundation/image_statistics.h"
#include "orbits/hrpt_frame.h"
#include "orbits/polar_time_codes.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// A Python script forges frames of both kinds together with the expected sections, pixels and
// statistics, and the parameterized tests compare the frame classes with those files. The kind's
// name is the file prefix and also picks the class under test. The script runs once, before the
// first of these tests, and if it fails they are skipped. The plain tests at the end build their
// frames in memory and need no script. An unreadable file comes back from this helper as an empty
// vector, so a missing one shows up as a failed comparison.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Folder and status are static because suite setup is a static function and each test gets a fresh
// fixture object. Both kinds belong to one suite, so a single run of the script has to write the
// files of both.
class HRPTFrameForged : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("hrpt");
        int status = -1;
        test::CommandOutput("/usr/bin/python3 " + (test::SourceDir() / "tests/orbits/hrpt_forge.py").string() + " " +
                                dir_->path().string(),
                            &status);
        ok_ = status == 0;
    }
    static void TearDownTestSuite() { delete dir_; }
    // Skipping here keeps the test body from running, so no test reads files that were not forged.
    void SetUp() override {
        if (!ok_) GTEST_SKIP() << "python3 with numpy is needed to forge the frames";
    }
    std::string Kind() const { return GetParam(); }
    std::vector<uint8_t> File(const std::string& name) const { return ReadBytes(*dir_ / (Kind() + "_" + name)); }
    // With final set to false the frame counts as still being filled, and the section getters
    // answer by the bytes held so far. An empty vector gives a frame for Unpack to fill.
    std::unique_ptr<CHRPTFrameBase> Frame(bool packed, const std::vector<uint8_t>& bytes, bool final = true) const {
        if (Kind() == "hrpt") return std::make_unique<CHRPTFrame>(packed, bytes.data(), bytes.size(), final);
        return std::make_unique<CCHRPTFrame>(packed, bytes.data(), bytes.size(), final);
    }
    static test::TempDir* dir_;
    static bool ok_;
};
test::TempDir* HRPTFrameForged::dir_ = nullptr;
bool HRPTFrameForged::ok_ = false;

using SectionFn = bool (CHRPTFrameBase::*)(const uint8_t**, uint64_t*) const;

TEST_P(HRPTFrameForged, SectionsUnpackAndIdentification) {
    const auto unpacked = File("unpacked.bin");
    auto frame = Frame(false, unpacked);
    auto packed = Frame(true, File("packed2.bin"));
    EXPECT_EQ(frame->GetSize(), Kind() == "hrpt" ? 22180u : 44360u);
    // Ten-bit words are packed tight and the size is rounded up to an even number of bytes: 11090
    // words need 13862.5 bytes and take 13864, 22180 words need 27725 and take 27726.
    EXPECT_EQ(packed->GetSize(), Kind() == "hrpt" ? 13864u : 27726u);

    const std::map<std::string, SectionFn> sections = {
        {"sync", &CHRPTFrameBase::GetFrameSync},     {"id", &CHRPTFrameBase::GetIdentification},
        {"time", &CHRPTFrameBase::GetTimeCodeWords}, {"telemetry", &CHRPTFrameBase::GetTelemetry},
        {"space", &CHRPTFrameBase::GetSpaceView},    {"spare", &CHRPTFrameBase::GetSpareWords},
        {"earth", &CHRPTFrameBase::GetEarthView},    {"aux", &CHRPTFrameBase::GetAuxiliarySync},
        {"backscan", &CHRPTFrameBase::GetBackScan},  {"syncdelta", &CHRPTFrameBase::GetSyncDelta},
        {"tip", &CHRPTFrameBase::GetTIPData},        {"header", &CHRPTFrameBase::GetHeader}};
    std::ifstream table(*dir_ / (Kind() + "_sections.txt"));
    std::string name;
    int64_t offset = 0, size = 0;
    int seen = 0;
    while (table >> name >> offset >> size) {
        ++seen;
        const SectionFn fn = sections.at(name);
        const uint8_t* data = nullptr;
        uint64_t got = 0;
        // A negative offset in the table marks a section this kind of frame lacks, and its getter
        // must then return false.
        ASSERT_EQ(((*frame).*fn)(&data, &got), offset >= 0) << name;
        if (offset >= 0) {
            // The getter returns a pointer into the frame's own buffer, not a copy, so it must not
            // be used after the frame is gone.
            EXPECT_EQ(data, frame->GetBuffer() + offset) << name;
            EXPECT_EQ(got, uint64_t(size)) << name;
            // A frame filled one byte short of the section's end and not final lacks it.
            auto cut = Frame(false, std::vector<uint8_t>(unpacked.begin(), unpacked.begin() + offset + size - 1), false);
            EXPECT_FALSE(((*cut).*fn)(&data, &got)) << name;
            auto exact = Frame(false, std::vector<uint8_t>(unpacked.begin(), unpacked.begin() + offset + size), false);
            EXPECT_TRUE(((*exact).*fn)(&data, &got)) << name;
        }
        EXPECT_FALSE(((*packed).*fn)(&data, &got)) << name;  // packed: none at all
    }
    // A missing or cut table would end the loop early without any failure; the count catches that.
    EXPECT_EQ(seen, 12);

    auto back = Frame(false, {});
    // packed2.bin and unpacked.bin hold the same frame, so unpacking the one must give the other
    // byte for byte.
    ASSERT_TRUE(back->Unpack(*packed));
    ASSERT_EQ(back->GetBytesHeld(), unpacked.size());
    EXPECT_EQ(std::memcmp(back->GetBuffer(), File("unpacked.bin").data(), unpacked.size() - 0), 0);
    EXPECT_FALSE(back->Unpack(*frame));  // the source must be packed

    EXPECT_EQ(frame->GetFrameKind(), 9);
    EXPECT_EQ(frame->GetHeaderFlag(), 1);
    EXPECT_EQ(frame->GetMinorFrameNumber(), 2);
    EXPECT_EQ(frame->GetIdentificationBit(1), 1);
    EXPECT_EQ(frame->GetIdentificationBit(2), 0);
    EXPECT_EQ(frame->GetIdentificationBit(9), 1);
    // Identification is read from unpacked words; a packed frame answers 0xFF.
    EXPECT_EQ(packed->GetFrameKind(), 0xFF);
    CHRPTTimeCode code;
    ASSERT_TRUE(frame->GetTimeCode(&code));
    EXPECT_EQ(code.GetDayOfYear(), 152);
    // 45045123 ms is 12:30:45.123.
    EXPECT_EQ(code.GetMillisecondOfDay(), 45045123u);
}

TEST_P(HRPTFrameForged, SyncOfEveryMinorFrameAndFlippedBits) {
    for (int minor = 0; minor < 4; ++minor) {
        const auto bytes = File("packed" + std::to_string(minor) + ".bin");
        EXPECT_TRUE(Frame(true, bytes)->HasFrameSync()) << minor;
        auto unpacked = Frame(false, {});
        ASSERT_TRUE(unpacked->Unpack(*Frame(true, bytes)));
        EXPECT_TRUE(unpacked->HasFrameSync());
        EXPECT_EQ(unpacked->GetMinorFrameNumber(), minor);
        // The sync is six words of ten bits, the first 60 bits of a packed frame, counted from the
        // top bit of each byte: bit 13 is mask 0x04 in byte 1. No single wrong bit is tolerated.
        for (int bit = 0; bit < 60; ++bit) {
            auto flipped = bytes;
            flipped[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
            EXPECT_FALSE(Frame(true, flipped)->HasFrameSync()) << minor << " " << bit;
        }
    }
    auto unpacked = File("unpacked.bin");
    // Unpacked words are stored low byte first, so byte 11 is the upper half of the sixth word,
    // and a comparison of low bytes alone would miss this change.
    unpacked[11] ^= 0x01;  // upper bits of word 6
    EXPECT_FALSE(Frame(false, unpacked)->HasFrameSync());
}

TEST_P(HRPTFrameForged, LineOperationsAndStatisticsEqualNumpy) {
    auto frame = Frame(false, File("unpacked.bin"));
    const int channels = Kind() == "hrpt" ? 5 : 10;
    EXPECT_EQ(frame->GetChannelCount(), channels);
    EXPECT_EQ(frame->GetSamplesPerChannel(), 2048);
    const int rgbChannels[3] = {0, 1, 3}, offsets[3] = {10, 0, 50}, divisors[3] = {4, 1, 2};
    struct Run {
        const char* name;
        double first, step;
        int count;
        bool reverse;
    };
    // Both runs leave the 2048 samples on purpose: forward, output 1366 already lies at 2049, and
    // in reverse the last 52 outputs lie below 0. The outputs start as zeros, so whatever a call
    // leaves alone is compared as zero.
    for (const Run& run : {Run{"fwd", 0.0, 1.5, 1400, false}, Run{"rev", 2047.0, 1.0, 2100, true}}) {
        std::vector<uint32_t> rgb(run.count);
        ASSERT_TRUE(frame->GetRGB(rgb.data(), run.first, run.step, run.count, rgbChannels, offsets, divisors, run.reverse));
        EXPECT_EQ(std::memcmp(rgb.data(), File(std::string("rgb_") + run.name + ".bin").data(), rgb.size() * 4), 0);
        std::vector<uint8_t> bytes(run.count);
        // The last channel is the one that shows a wrong channel spacing most clearly.
        ASSERT_TRUE(frame->GetChannelBytes(bytes.data(), run.first, run.step, run.count, channels - 1, 3, 1, run.reverse));
        EXPECT_EQ(bytes, File(std::string("bytes_") + run.name + ".bin"));
        std::vector<uint16_t> values(run.count);
        ASSERT_TRUE(frame->GetChannelValues(values.data(), run.first, run.step, run.count, 1, run.reverse));
        EXPECT_EQ(std::memcmp(values.data(), File(std::string("values_") + run.name + ".bin").data(), values.size() * 2), 0);
    }
    uint16_t value = 0;
    EXPECT_FALSE(frame->GetChannelValues(&value, 0, 1, 1, channels, false));
    EXPECT_FALSE(frame->GetChannelValues(&value, 0, 1, 1, -1, false));
    int sample = 0;
    // Sample 2048 and the channel after the last are the first indices out of range.
    EXPECT_FALSE(frame->GetSampleChecked(2048, 0, 0, 1, &sample));
    EXPECT_FALSE(frame->GetSampleChecked(0, channels, 0, 1, &sample));

    CImageStatistics statistics;
    // One channel more than the frame has, to show that the surplus entry is left alone. The 1024
    // bins give each ten-bit value its own.
    statistics.SetChannelCount(channels + 1);
    statistics.Accumulate(1024);
    ASSERT_TRUE(frame->AddChannelStatistics(statistics.GetChannels(), statistics.GetChannelCount()));
    std::ifstream expected(*dir_ / (Kind() + "_stats.txt"));
    for (int c = 0; c < channels; ++c) {
        int32_t minimum = 0, maximum = 0;
        uint32_t count = 0;
        // The table lists minimum, maximum, count and then 1024 bins for one channel after the
        // other, so the reads must keep this order.
        expected >> minimum >> maximum >> count;
        std::vector<uint32_t> histogram(1024);
        for (auto& n : histogram) expected >> n;
        EXPECT_EQ(statistics[c].minimum, minimum) << c;
        EXPECT_EQ(statistics[c].maximum, maximum) << c;
        EXPECT_EQ(statistics[c].count, count) << c;
        EXPECT_EQ(statistics[c].histogram, histogram) << c;
    }
    EXPECT_EQ(statistics[channels].count, 0u);  // beyond the frame's channels: untouched
}

// These strings are compared and used as file prefixes: anything but "hrpt" builds a CCHRPTFrame.
INSTANTIATE_TEST_SUITE_P(Kinds, HRPTFrameForged, ::testing::Values("hrpt", "chrpt"));

// An unpacked HRPT frame carrying only sync, identification and a time code.
std::unique_ptr<CHRPTFrame> TimedFrame(uint16_t day, uint32_t ms) {
    std::vector<uint8_t> bytes(22180);
    const CHRPTTimeCode code(day, ms);
    // The time code begins at word 8, two bytes a word. The words before it stay zero, as the line
    // calculation does not depend on a valid sync.
    std::memcpy(bytes.data() + 16, code.GetBytes(), 8);
    return std::make_unique<CHRPTFrame>(false, bytes.data(), bytes.size(), true);
}

TEST(HRPTFrame, LineFromTimeCode) {
    const CHRPTTimeCode reference(100, 1000);
    struct Case {
        uint16_t day;
        uint32_t ms;
        int line;
    } cases[] = {
        {100, 1000, -1},           {100, 999, -1},           {99, 1000, -1},     {100, 1083, 0},
        {100, 1084, 1},            {100, 1250, 1},           {100, 1251, 2},     {100, 1166, 1},
        {100, 1000 + 906666, -1},  {100, 1000 + 906583, 5439}, {101, 0, -1},     {102, 1000, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimedFrame(c.day, c.ms)->GetLineFromTime(reference), c.line) << c.day << " " << c.ms;
    // Across midnight into the next day.
    EXPECT_EQ(TimedFrame(101, 500)->GetLineFromTime(CHRPTTimeCode(100, 86399500)), 6);
    EXPECT_EQ(TimedFrame(100, 1250)->GetLineFromTime(*TimedFrame(100, 1000)), 1);
    // 500 ms are three line periods, and the answer is one less.
    EXPECT_EQ(TimedFrame(100, 1500)->GetLinesSince(reference), 2);
    // 167 ms is one period to the nearest millisecond, and 170 ms is already too far from it.
    EXPECT_FALSE(TimedFrame(100, 1167)->IsIntervalIrregular(reference));
    EXPECT_TRUE(TimedFrame(100, 1170)->IsIntervalIrregular(reference));
    CHRPTFrame empty;
    EXPECT_EQ(empty.GetLineFromTime(reference), -1);
}

TEST(HRPTFrame, SignalMarksClearingAndReset) {
    std::vector<uint8_t> bytes(22180);
    // The samples of channel 1 start at byte 1500 and lie five words, 10 bytes, apart. 976 samples
    // of 21 add up to 20496, and dividing by 2048 puts the mean just above 10.
    for (int s = 0; s < 2048; ++s) bytes[1500 + 10 * s] = s < 976 ? 21 : 0;  // channel 1 mean 10.008
    std::memcpy(bytes.data(), "Dundee", 6);
    CHRPTFrame frame(false, bytes.data(), bytes.size(), true);
    EXPECT_TRUE(frame.HasSignal());
    EXPECT_TRUE(frame.IsDundeeFrame());
    EXPECT_FALSE(frame.IsQuorumFrame());
    // One sample less brings the sum to 20475 and the mean just under 10, so the two frames
    // enclose the limit between signal and blank.
    bytes[1500] = 0;
    EXPECT_TRUE(CHRPTFrame(false, bytes.data(), bytes.size(), true).IsBlank());  // mean 9.997

    std::vector<uint8_t> high(100, 0xFF);
    CHRPTFrame partial(false, high.data(), high.size(), false);
    partial.ClearSpareBits();
    // The odd bytes are the upper halves of the words and keep two bits, which leaves 0x3FF, the
    // largest ten-bit value, in each word.
    for (size_t i = 0; i < high.size(); ++i) EXPECT_EQ(partial.GetBuffer()[i], i % 2 ? 0x03 : 0xFF);
    partial.SetLineNumber(7);
    partial.SetLineValue(9);
    partial.Reset();
    EXPECT_EQ(partial.GetLineNumber(), 0);
    EXPECT_EQ(partial.GetLineValue(), 0);
    EXPECT_TRUE(partial.IsEmpty());
}

// The base class has no channels, so its reads fail even for sample 0 of channel 0; a frame class
// has to supply the data.
TEST(HRPTFrame, BaseLineInterfaceAnswersNothing) {
    CAVHRRLine line;
    uint16_t v = 0;
    int sample = 0;
    EXPECT_EQ(line.GetChannelCount(), 0);
    EXPECT_FALSE(line.GetChannelValues(&v, 0, 1, 1, 0, false));
    EXPECT_FALSE(line.GetSampleChecked(0, 0, 0, 1, &sample));
    // Scale subtracts the offset, then divides, and a negative difference becomes 0: 100 - 120
    // gives 0, (100 - 20) / 4 gives 20.
    EXPECT_EQ(CAVHRRLine::Scale(100, 120, 4), 0);
    EXPECT_EQ(CAVHRRLine::Scale(100, 20, 4), 20);
    EXPECT_EQ(CAVHRRLine::Scale(100, 20, 1), 80);
}

}  // namespace
}  // namespace halvarn
