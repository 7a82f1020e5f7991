// Metop admin messages: a bzip2-compressed XML document made in Python, whose attitude
// corrections must equal what xml.etree reads; the forward-only reader; the binary form; and
// decompression that fails safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "orbits/ahrpt_admin_packet.h"
#include "orbits/sgp4_model.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Opens in binary mode so no byte is translated. A file that can't be opened gives an empty vector
// and no error, so a misspelt name shows up only in the assertions that follow.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The messages are forged once for the suite and shared by its tests through dir_ and ok_. When
// the script fails, each test is skipped and none is reported as failed.
class AdminForged : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("admin");
        // Starts at a failing value, so ok_ becomes true only if the call really stores an exit
        // status of 0.
        int status = -1;
        test::CommandOutput("/usr/bin/python3 " + (test::SourceDir() / "tests/orbits/admin_forge.py").string() + " " +
                                dir_->path().string(),
                            &status);
        ok_ = status == 0;
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override {
        if (!ok_) GTEST_SKIP() << "python3 is needed to forge the messages";
    }
    // The vector dies when this function returns, so tests that use the returned packet depend on
    // it holding its own copy of the bytes.
    static CAHRPTAdminPacket Load(const std::string& name) {
        const auto bytes = ReadBytes(*dir_ / name);
        return CAHRPTAdminPacket(true, bytes.data(), bytes.size(), true);
    }
    static test::TempDir* dir_;
    static bool ok_;
};
test::TempDir* AdminForged::dir_ = nullptr;
bool AdminForged::ok_ = false;

TEST_F(AdminForged, AttitudeCorrectionsEqualXmlEtree) {
    const auto bytes = ReadBytes(*dir_ / "admin_xml.bin");
    CAHRPTAdminPacket packet(true, bytes.data(), bytes.size(), true);
    EXPECT_TRUE(packet.CheckErrorControl(nullptr, nullptr));  // no check for APID 6
    EXPECT_TRUE(packet.IsKnownFormat());                      // "BZ"
    TAttitudeCorrection correction{};
    // Reading corrections doesn't decompress on demand: the caller must call Decompress() first,
    // and until then the read reports failure.
    EXPECT_FALSE(packet.ReadAttitudeCorrection(&correction));  // still compressed
    ASSERT_TRUE(packet.Decompress());
    EXPECT_TRUE(packet.IsDecompressed());
    EXPECT_TRUE(packet.IsKnownFormat());  // "<?xm"
    EXPECT_TRUE(packet.Decompress());     // once only
    const uint8_t* message = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(packet.GetMessage(&message, &size));
    const auto xml = ReadBytes(*dir_ / "admin_xml.txt");
    EXPECT_EQ(std::vector<uint8_t>(message, message + size), xml);

    ASSERT_TRUE(packet.ReadAttitudeCorrection(&correction));
    std::ifstream expected(*dir_ / "admin_expected.txt");
    // The expected file holds six numbers in this order: bias pitch, roll, yaw, then steering
    // pitch, roll, yaw. EXPECT_DOUBLE_EQ tolerates a few units in the last place, so tiny parsing
    // differences pass.
    double bias[3], steering[3];
    expected >> bias[0] >> bias[1] >> bias[2] >> steering[0] >> steering[1] >> steering[2];
    EXPECT_EQ(correction.biasValid, 1);
    EXPECT_DOUBLE_EQ(correction.biasPitch, bias[0]);
    EXPECT_DOUBLE_EQ(correction.biasRoll, bias[1]);
    EXPECT_DOUBLE_EQ(correction.biasYaw, bias[2]);
    EXPECT_EQ(correction.steeringValid, 1);
    EXPECT_DOUBLE_EQ(correction.steeringPitch, steering[0]);
    EXPECT_DOUBLE_EQ(correction.steeringRoll, steering[1]);
    EXPECT_DOUBLE_EQ(correction.steeringYaw, steering[2]);

    // Reading the packet anew drops the decompressed message.
    EXPECT_TRUE(packet.Set(bytes.data(), bytes.size(), true));
    EXPECT_FALSE(packet.IsDecompressed());
    // The size is back to the default for APID 6 with headers, 8026 + 8, and no longer follows the
    // decompressed text.
    EXPECT_EQ(packet.GetSize(), 8034u);
}

// Successful reads move the parse position forward, so the order of the calls matters: moving one
// line changes which element the later ones find.
TEST_F(AdminForged, ForwardReader) {
    CAHRPTAdminPacket packet = Load("admin_xml.bin");
    ASSERT_TRUE(packet.Decompress());
    double value = 0;
    ASSERT_TRUE(packet.ReadDouble("pitch", &value));
    EXPECT_EQ(value, 0.125);
    ASSERT_TRUE(packet.ReadDouble("pitch", &value));  // the next one, the IASI bias
    EXPECT_EQ(value, 9);
    std::string text;
    // Attributes of one element, the later one first, then the earlier with advance set.
    ASSERT_TRUE(packet.ReadAttribute("instrument", "name", &text, false));
    EXPECT_EQ(text, "AVHRR");
    // The read before left the position in front of the element, so this one still finds the same
    // instrument. It then moves past it, and since no other instrument follows, the next read
    // fails and leaves text alone.
    ASSERT_TRUE(packet.ReadAttribute("instrument", "version", &text, true));
    EXPECT_EQ(text, "7");
    EXPECT_FALSE(packet.ReadAttribute("instrument", "name", &text, true));
    EXPECT_EQ(text, "7");  // unchanged
    int64_t count = 0;
    ASSERT_TRUE(packet.ReadInt64("count", &count));
    // This value doesn't fit in 32 bits, so a reader that went through int would be caught here.
    EXPECT_EQ(count, -1234567890123);
    EXPECT_FALSE(packet.ReadInt64("count", &count));
    EXPECT_FALSE(packet.FindElement(""));

    // The position is now behind the elements read above and the reader can't go back, so each
    // return to an earlier element needs a reset.
    packet.ResetParsing();
    SYSTEMTIME st;
    ASSERT_TRUE(packet.ReadSystemTime("generated", &st));
    EXPECT_EQ(st.wYear, 2010);
    EXPECT_EQ(st.wMonth, 6);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wHour, 12);
    EXPECT_EQ(st.wMinute, 30);
    EXPECT_EQ(st.wSecond, 45);
    EXPECT_EQ(st.wMilliseconds, 123);
    packet.ResetParsing();
    int64_t time = 0;
    ASSERT_TRUE(packet.ReadTime("generated", &time));
    // The same instant as above, 2010-06-01 12:30:45 UTC, in whole seconds since 1970: 1275350400
    // for midnight plus 45045. The 123 milliseconds are dropped.
    EXPECT_EQ(time, 1275395445);
    packet.ResetParsing();
    ASSERT_TRUE(packet.ReadElement("roll", &text, false));
    EXPECT_EQ(text, "-0.0625");
    ASSERT_TRUE(packet.ReadElement("roll", &text, true));  // stayed in front of it
    EXPECT_EQ(text, "-0.0625");
    EXPECT_FALSE(packet.GetBinaryText(0, &text));  // a known format has no binary texts
}

TEST_F(AdminForged, SearchDateTextsAndBinaryForm) {
    // Overlapping text: "aab" in "aaab", found by a plain search.
    const std::string message = "xaaab<a>1</a>";
    // 6 bytes of packet header and 8 of time code make the 14, then come 6 + 27 bytes in front of
    // the message and 2 of error control behind it. The message thus starts at byte 47.
    std::vector<uint8_t> bytes(14 + 6 + 27 + message.size() + 2);
    // The CCSDS packet header: 0x08 sets the secondary header flag, and the low byte carries APID
    // 6.
    bytes[0] = 0x08, bytes[1] = 6;
    std::copy(message.begin(), message.end(), bytes.begin() + 14 + 6 + 27);
    CAHRPTAdminPacket packet(true, bytes.data(), bytes.size(), true);
    uint64_t start = 0, end = 0;
    ASSERT_TRUE(packet.FindText("aab", &start, &end));
    // The attempt at 1 sees "aaa" and fails on its third character; the match is at 2. A search
    // that skipped the characters already compared would miss it. The end is exclusive: 2 + 3 = 5.
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 5u);
    EXPECT_EQ(packet.GetParsePosition(), 5u);
    // The search resumes at 5, behind the only match. A failed search leaves the position where it
    // was.
    EXPECT_FALSE(packet.FindText("aab"));
    EXPECT_EQ(packet.GetParsePosition(), 5u);

    SYSTEMTIME st;
    EXPECT_FALSE(CAHRPTAdminPacket::ParseDateTime("2010-06-01T12:30:45.", &st));  // 20 characters
    ASSERT_TRUE(CAHRPTAdminPacket::ParseDateTime("2010-06-01T12:30:45.5", &st));
    // The digits after the point are taken as a whole number of milliseconds, so ".5" gives 5, as
    // ".123" gives 123.
    EXPECT_EQ(st.wMilliseconds, 5);
    EXPECT_FALSE(CAHRPTAdminPacket::ParseDateTime("2010-13-01T12:30:45.5", &st));
    // The day is checked against its month, not just against 31.
    EXPECT_FALSE(CAHRPTAdminPacket::ParseDateTime("2010-02-30T12:30:45.5", &st));

    CAHRPTAdminPacket binary = Load("admin_binary.bin");
    EXPECT_FALSE(binary.IsKnownFormat());
    EXPECT_FALSE(binary.Decompress());
    uint64_t values[2] = {};
    ASSERT_TRUE(binary.GetBinaryValues(values));
    // The bytes within each value all differ, so a wrong byte order or a shifted offset can't pass
    // by chance.
    EXPECT_EQ(values[0], 0x0102030405060708u);
    EXPECT_EQ(values[1], 0xFFEEDDCCBBAA9988u);
    std::string text;
    ASSERT_TRUE(binary.GetBinaryText(0, &text));
    EXPECT_EQ(text, "first text");
    ASSERT_TRUE(binary.GetBinaryText(1, &text));
    EXPECT_EQ(text, "second");
    ASSERT_TRUE(binary.GetBinaryText(2, &text));
    EXPECT_EQ(text, std::string(503, 'x'));
    // The message holds three texts, so index 3 is the first one past the end.
    EXPECT_FALSE(binary.GetBinaryText(3, &text));
}

TEST_F(AdminForged, FailedDecompressionLeavesThePacket) {
    for (const char* name : {"admin_bomb.bin", "admin_cut.bin"}) {
        CAHRPTAdminPacket packet = Load(name);
        // A copy of the held bytes, because a pointer into the buffer would show any change made
        // by Decompress() on both sides of the comparison.
        const std::vector<uint8_t> before(packet.GetBuffer(), packet.GetBuffer() + packet.GetBytesHeld());
        EXPECT_FALSE(packet.Decompress()) << name;
        EXPECT_FALSE(packet.IsDecompressed());
        EXPECT_EQ(std::vector<uint8_t>(packet.GetBuffer(), packet.GetBuffer() + packet.GetBytesHeld()), before);
        EXPECT_TRUE(packet.IsKnownFormat());  // still "BZ"
    }
    CAHRPTAdminPacket fits = Load("admin_fits.bin");
    ASSERT_TRUE(fits.Decompress());  // exactly 1 MiB
    const uint8_t* message = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(fits.GetMessage(&message, &size));
    // 1024 * 1024, so a message of exactly this length must still come out whole.
    EXPECT_EQ(size, 1048576u);

    // Short packets: no message at all, or "B" alone.
    const auto bytes = ReadBytes(*dir_ / "admin_xml.bin");
    // With the 2 extra bytes the packets are 12, 49 and 50 bytes long. The first ends inside the
    // time code. In the second the "BZ" at bytes 47 and 48 falls in the error control field, so it
    // must not be taken for a message. The third has one message byte.
    for (size_t cut : {size_t(10), size_t(14 + 6 + 27), size_t(14 + 6 + 28)}) {
        CAHRPTAdminPacket shortPacket(true, bytes.data(), cut + 2, true);
        EXPECT_FALSE(shortPacket.Decompress()) << cut;
        EXPECT_FALSE(shortPacket.IsKnownFormat()) << cut;
        EXPECT_EQ(shortPacket.GetBytesHeld(), cut + 2);
    }
}

}  // namespace
}  // namespace halvarn
