#include "platform/t4/t4_decoder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/wavelet/sample_packing.h"
#include "platform/wavelet_test_data.h"

namespace halvarn {
namespace {

using test::CompressionDir;
using test::ReadBytes;
using test::ReadRaw16;

std::vector<uint8_t> Packed(const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> packed;
    PackSamples(samples.data(), samples.size(), 1, packed);
    return packed;
}

TEST(T4Decoder, EveryManifestVectorDecodesExactly) {
    std::set<std::string> seen;
    for (const auto& row : test::ReadTsv(CompressionDir() / "manifest.tsv")) {
        if (row.at("method") != "T4" || !seen.insert(row.at("name")).second) continue;
        SCOPED_TRACE(row.at("name"));
        const int nc = std::stoi(row.at("nc"));
        const int nl = std::stoi(row.at("nl"));
        const uint64_t bits = std::stoull(row.at("data_field_bits"));
        const std::vector<uint8_t> field = ReadBytes(CompressionDir() / row.at("compressed"));
        ASSERT_GE(field.size() * 8, bits);
        std::vector<uint8_t> packed;
        const T4Result r = DecodeT4Field(field.data(), bits, 1, nc, nl, packed);
        ASSERT_EQ(r, T4Result::kOk) << T4ResultText(r);
        EXPECT_EQ(packed, Packed(ReadRaw16(CompressionDir() / row.at("expected"))));
        if (row.at("kit_packed_output") != "-") {
            EXPECT_EQ(packed, ReadBytes(CompressionDir() / row.at("kit_packed_output")));
        }
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(T4Decoder, DamagedFieldsOfTheCorruptTable) {
    size_t checked = 0;
    for (const test::DamagedField& d : test::DamagedFields("t4")) {
        SCOPED_TRACE(d.file);
        std::vector<uint8_t> packed{1};
        EXPECT_EQ(DecodeT4Field(d.bytes.data(), d.bytes.size() * 8, 1, d.nc, d.nl, packed), T4Result::kTruncated);
        EXPECT_TRUE(packed.empty());
        ++checked;
    }
    EXPECT_EQ(checked, 2u);
}

// Cut at every bit: a failure, or the whole image once only the end of the RTC is missing.
// Single-bit changes: a failure or an image of the right size, never a crash.
TEST(T4Decoder, EveryTruncationAndSingleBitChange) {
    const std::vector<uint8_t> field = ReadBytes(CompressionDir() / "vectors/t4/t4_01_1003x64_mixed.t4");
    const std::vector<uint8_t> expected = Packed(ReadRaw16(CompressionDir() / "vectors/inputs/fax1_1003x64.raw16"));
    const uint64_t bits = 27154;
    // The last line's EOL and the five more of the RTC, and the 10 bits after it.
    const uint64_t image_end = bits - 10 - 6 * 12;
    for (uint64_t len = 0; len < bits; len += len < image_end - 64 ? 13 : 1) {
        std::vector<uint8_t> packed;
        const T4Result r = DecodeT4Field(field.data(), len, 1, 1003, 64, packed);
        EXPECT_EQ(r == T4Result::kOk, len >= image_end) << len << " " << T4ResultText(r);
        EXPECT_EQ(packed, r == T4Result::kOk ? expected : std::vector<uint8_t>{}) << len;
    }
    size_t caught = 0;
    for (uint64_t bit = 0; bit < bits; bit += 9) {
        std::vector<uint8_t> damaged = field;
        damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        std::vector<uint8_t> packed;
        const T4Result r = DecodeT4Field(damaged.data(), bits, 1, 1003, 64, packed);
        if (r == T4Result::kOk) {
            EXPECT_EQ(packed.size(), expected.size());
        } else {
            ++caught;
        }
    }
    // Modified Huffman codes resynchronise quickly, but a line rarely still adds up to NC.
    EXPECT_GT(caught * 10, bits / 9 * 9);
}

TEST(T4Decoder, Parameters) {
    const std::vector<uint8_t> field = ReadBytes(CompressionDir() / "vectors/t4/t4_03_13x5_white.t4");
    struct Case {
        int nb, nc, nl;
        uint64_t bits;
        T4Result result;
    } cases[] = {
        {1, 13, 5, 172, T4Result::kOk},
        {8, 13, 5, 172, T4Result::kBadParameters},
        {1, 0, 5, 172, T4Result::kBadParameters},
        {1, 13, 0, 172, T4Result::kBadParameters},
        {1, 13, 5, 0, T4Result::kTruncated},
        {1, 12, 5, 172, T4Result::kCorruptData},  // runs overshoot the line
        {1, 14, 5, 172, T4Result::kCorruptData},  // EOL inside the line
        {1, 13, 6, 172, T4Result::kCorruptData},  // the RTC's second EOL is no line
        {1, 65535, 65535, 172, T4Result::kBadParameters},
        {1, 8000, 8000, 172, T4Result::kTruncated},  // refused before the image is allocated
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> packed{1};
        EXPECT_EQ(DecodeT4Field(field.data(), c.bits, c.nb, c.nc, c.nl, packed), c.result)
            << c.nb << " " << c.nc << "x" << c.nl << " " << c.bits;
        EXPECT_EQ(packed.empty(), c.result != T4Result::kOk);
    }
    std::vector<uint8_t> packed;
    EXPECT_EQ(DecodeT4Field(nullptr, 0, 1, 13, 5, packed), T4Result::kTruncated);
}

}  // namespace
}  // namespace halvarn
