#include "platform/wavelet/wavelet_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "platform/wavelet_test_data.h"

namespace halvarn {
namespace {

using test::CompressionDir;
using test::FirstDifference;
using test::ReadBytes;
using test::ReadRaw16;
using test::SmallVector;

TEST(WaveletDecoder, EveryManifestVectorDecodesBitExact) {
    std::set<std::string> seen;
    for (const auto& row : test::ReadTsv(CompressionDir() / "manifest.tsv")) {
        if (row.at("method") != "WT" || !seen.insert(row.at("name")).second) continue;
        SCOPED_TRACE(row.at("name"));
        const int nb = std::stoi(row.at("nb_out"));
        const int nc = std::stoi(row.at("nc"));
        const int nl = std::stoi(row.at("nl"));
        const uint64_t bits = std::stoull(row.at("data_field_bits"));
        const std::vector<uint8_t> field = ReadBytes(CompressionDir() / row.at("compressed"));
        const std::vector<uint16_t> expected = ReadRaw16(CompressionDir() / row.at("expected"));
        ASSERT_EQ(expected.size(), static_cast<size_t>(nc) * nl);

        std::vector<uint16_t> samples;
        ASSERT_EQ(DecodeWaveletSamples(field.data(), bits, nb, nc, nl, samples), WaveletResult::kOk);
        ASSERT_EQ(FirstDifference(samples, expected), -1);

        std::vector<uint8_t> packed;
        ASSERT_EQ(DecodeWaveletField(field.data(), bits, nb, nc, nl, packed), WaveletResult::kOk);
        EXPECT_EQ(packed.size(), (static_cast<size_t>(nb) * nc * nl + 7) / 8);
        if (row.at("kit_packed_output") != "-") {
            EXPECT_EQ(packed, ReadBytes(CompressionDir() / row.at("kit_packed_output")));
            EXPECT_EQ(static_cast<uint64_t>(nb) * nc * nl, std::stoull(row.at("kit_packed_bits")));
        }
    }
    EXPECT_EQ(seen.size(), 17u);
}

// What the decoder makes of each damaged field: it never hands over a partly decoded image.
// The one exception is a field that lost only its end marker: every segment still decodes
// completely and checks out, so the image is whole.
TEST(WaveletDecoder, DamagedFieldsOfTheCorruptTable) {
    const std::map<std::string, WaveletResult> expected = {
        {"wt04_trunc50.wt", WaveletResult::kTruncated},
        {"wt04_flip30.wt", WaveletResult::kCorruptData},
        {"wt04_rst1.wt", WaveletResult::kCorruptData},
        {"wt04_nofooter.wt", WaveletResult::kOk},
        {"wt03_flip30.wt", WaveletResult::kCorruptData},
        {"wt03_width.wt", WaveletResult::kSizeMismatch},
        {"wt06_lossyfield.wt", WaveletResult::kCorruptData},
        {"wt10_crafted_magnitude29.wt", WaveletResult::kCorruptData},
    };
    test::CheckDamagedFields("wt", expected, [](const test::DamagedField& d, WaveletResult want) {
        std::vector<uint8_t> packed;
        const WaveletResult result = DecodeWaveletField(d.bytes.data(), d.bytes.size() * 8, d.nb, d.nc, d.nl, packed);
        EXPECT_EQ(result, want) << WaveletResultText(result);
        if (result == WaveletResult::kOk) {
            std::vector<uint16_t> samples;
            DecodeWaveletSamples(d.bytes.data(), d.bytes.size() * 8, d.nb, d.nc, d.nl, samples);
            EXPECT_EQ(FirstDifference(samples, ReadRaw16(CompressionDir() / d.source.at("expected"))), -1);
        } else {
            EXPECT_TRUE(packed.empty());
        }
    });
}

const SmallVector kSmall[] = {
    {"vectors/wt/wt07_17x9_C_full.wt", 10, 17, 9, "vectors/inputs/scene10_17x9.raw16"},
    {"vectors/wt/wt08_17x9_B_b16_ri1.wt", 10, 17, 9, "vectors/inputs/scene10_17x9.raw16"},
    {"vectors/wt/wt11_zero_40x24_ri2.wt", 10, 40, 24, "vectors/inputs/zero10_40x24.raw16"},
};

// A field cut anywhere fails; only losing the markers after the last segment still gives the
// complete, correct image.
TEST(WaveletDecoder, EveryTruncationFailsOrGivesTheWholeImage) {
    for (const SmallVector& v : kSmall) {
        SCOPED_TRACE(v.file);
        const std::vector<uint8_t> field = ReadBytes(CompressionDir() / v.file);
        const std::vector<uint16_t> expected = ReadRaw16(CompressionDir() / v.expected);
        size_t shortest_ok = field.size();
        for (size_t len = 0; len < field.size(); ++len) {
            std::vector<uint8_t> cut(field.begin(), field.begin() + static_cast<long>(len));
            std::vector<uint16_t> samples;
            const WaveletResult r = DecodeWaveletSamples(cut.data(), len * 8, v.nb, v.nc, v.nl, samples);
            if (r == WaveletResult::kOk) {
                EXPECT_EQ(FirstDifference(samples, expected), -1) << "length " << len;
                shortest_ok = std::min(shortest_ok, len);
            } else {
                EXPECT_TRUE(samples.empty());
            }
        }
        // At most the end marker, one restart marker and the last coded byte may go missing.
        EXPECT_GE(shortest_ok + 5, field.size());
    }
}

// The end marker is treated alike however much of it is lost: a lone trailing 0xFF, the whole
// marker, or the marker with the last coded byte before it all give the whole image.
TEST(WaveletDecoder, FieldCutInsideItsEndMarkerGivesTheImage) {
    for (const SmallVector& v : kSmall) {
        SCOPED_TRACE(v.file);
        const std::vector<uint8_t> field = ReadBytes(CompressionDir() / v.file);
        const std::vector<uint16_t> expected = ReadRaw16(CompressionDir() / v.expected);
        ASSERT_GE(field.size(), 3u);
        ASSERT_EQ(field[field.size() - 2], 0xFF);
        ASSERT_EQ(field[field.size() - 1], 0x03);
        // A lone 0xFF, the whole marker, the marker and the last coded byte (or the restart
        // marker before it).
        for (size_t lost : {1u, 2u, 3u}) {
            SCOPED_TRACE(lost);
            const size_t len = field.size() - lost;
            std::vector<uint16_t> samples;
            ASSERT_EQ(DecodeWaveletSamples(field.data(), len * 8, v.nb, v.nc, v.nl, samples), WaveletResult::kOk);
            EXPECT_EQ(FirstDifference(samples, expected), -1);
        }
    }
}

// The format has no checksum, so not every change can be noticed (a changed predictor field
// decodes to another image). A single-bit change never crashes and never gives an image of
// another size; changes to the markers and to the size fields are always caught, and most
// changes to the coded data end in a failure.
TEST(WaveletDecoder, SingleBitChanges) {
    for (const SmallVector& v : kSmall) {
        SCOPED_TRACE(v.file);
        const std::vector<uint8_t> field = ReadBytes(CompressionDir() / v.file);
        size_t caught = 0;
        for (size_t bit = 0; bit < field.size() * 8; ++bit) {
            std::vector<uint8_t> damaged = field;
            const size_t byte = bit / 8;
            damaged[byte] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            std::vector<uint16_t> samples;
            const WaveletResult r = DecodeWaveletSamples(damaged.data(), damaged.size() * 8, v.nb, v.nc, v.nl, samples);
            if (r != WaveletResult::kOk) {
                ++caught;
                EXPECT_TRUE(samples.empty());
                continue;
            }
            EXPECT_EQ(samples.size(), static_cast<size_t>(v.nc) * v.nl);
            const bool marker = byte < 2 || byte == 10 || byte == 11 || byte + 2 >= field.size();
            const bool size_field = bit >= 20 && bit < 52;
            EXPECT_FALSE(marker || size_field) << "bit " << bit << " not noticed";
        }
        EXPECT_GT(caught * 2, field.size() * 8) << caught << " of " << field.size() * 8 << " caught";
    }
}

TEST(WaveletDecoder, ParametersAreCheckedAgainstTheField) {
    const std::vector<uint8_t> field = ReadBytes(CompressionDir() / "vectors/wt/wt07_17x9_C_full.wt");
    const uint64_t bits = field.size() * 8;
    struct Case {
        int nb, nc, nl;
        uint64_t bits;
        WaveletResult result;
    } cases[] = {
        {10, 17, 9, bits, WaveletResult::kOk},
        {9, 17, 9, bits, WaveletResult::kBadParameters},  // the packed layout exists for 8/10/12/16 only
        {0, 17, 9, bits, WaveletResult::kBadParameters},
        {10, 0, 9, bits, WaveletResult::kBadParameters},
        {10, 18, 9, bits, WaveletResult::kSizeMismatch},
        {10, 17, 8, bits, WaveletResult::kSizeMismatch},
        {10, 17, 9, 0, WaveletResult::kTruncated},
        {10, 17, 9, 11 * 8, WaveletResult::kTruncated},
        {10, 17, 9, 20 * 8, WaveletResult::kTruncated},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> packed{1, 2, 3};
        EXPECT_EQ(DecodeWaveletField(field.data(), c.bits, c.nb, c.nc, c.nl, packed), c.result)
            << c.nb << " " << c.nc << "x" << c.nl << " " << c.bits;
        EXPECT_EQ(packed.empty(), c.result != WaveletResult::kOk);
    }
    std::vector<uint8_t> packed;
    EXPECT_EQ(DecodeWaveletField(nullptr, 0, 10, 17, 9, packed), WaveletResult::kTruncated);
    std::vector<uint8_t> bad = field;
    bad[1] = 0x02;
    EXPECT_EQ(DecodeWaveletField(bad.data(), bits, 10, 17, 9, packed), WaveletResult::kBadHeader);
    bad = field;
    bad[11] = 0x03;
    EXPECT_EQ(DecodeWaveletField(bad.data(), bits, 10, 17, 9, packed), WaveletResult::kBadHeader);
}

// A tiny field that claims a huge image is refused before anything is allocated for it.
TEST(WaveletDecoder, TinyFieldForAHugeImageIsRefused) {
    // 65535 x 65535, 16 x 16 blocks: more blocks than the field has bits.
    const uint8_t field[] = {0xFF, 0x01, 0xAF, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00, 0x00, 0xFF, 0x02,
                             0x00, 0x00, 0x00, 0x00, 0xFF, 0x03};
    std::vector<uint16_t> samples;
    EXPECT_EQ(DecodeWaveletSamples(field, sizeof field * 8, 10, 65535, 65535, samples), WaveletResult::kBadParameters);
    EXPECT_EQ(DecodeWaveletSamples(field, sizeof field * 8, 10, 8000, 8000, samples), WaveletResult::kSizeMismatch);
    uint8_t small[sizeof field];
    std::copy(field, field + sizeof field, small);
    // 8000 x 8000 in 16 x 16 blocks.
    const uint64_t w = (uint64_t{0xA} << 60) | (uint64_t{8000} << 44) | (uint64_t{8000} << 28);
    for (int i = 0; i < 8; ++i) small[2 + i] = static_cast<uint8_t>(w >> (56 - 8 * i));
    EXPECT_EQ(DecodeWaveletSamples(small, sizeof small * 8, 10, 8000, 8000, samples), WaveletResult::kTruncated);
    EXPECT_TRUE(samples.empty());
}

TEST(WaveletDecoder, SamplePackingLayouts) {
    struct Case {
        int nb;
        std::vector<uint16_t> samples;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {10, {92, 203, 313, 424}, {0x17, 0x0C, 0xB4, 0xE5, 0xA8}},
        {10, {92, 203, 313, 424, 1023}, {0x17, 0x0C, 0xB4, 0xE5, 0xA8, 0xFF, 0xC0}},
        {12, {0x171, 0x1E6}, {0x17, 0x11, 0xE6}},
        {12, {0x171, 0x1E6, 0xABC}, {0x17, 0x11, 0xE6, 0xAB, 0xC0}},
        {8, {1, 255}, {1, 255}},
        {16, {0x1234, 0xFFFE}, {0x12, 0x34, 0xFF, 0xFE}},
        {1, {1, 0, 1, 1, 0, 0, 0, 0, 1}, {0xB0, 0x80}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> packed;
        PackSamples(c.samples.data(), c.samples.size(), c.nb, packed);
        EXPECT_EQ(packed, c.bytes) << "NB " << c.nb << ", " << c.samples.size() << " samples";
    }
}

// Pieces of every length, including ones that leave the output in the middle of a byte, give
// the same bytes as packing one bit at a time, with the packing for any processor and with the
// vector one where it runs (samples above the depth are cut to it).
TEST(WaveletDecoder, SamplePackingInPiecesMatchesBitByBit) {
    struct Restore {
        ~Restore() { UseBaselineSamplePacking(false); }
    } restore;
    for (const bool baseline : {false, true}) {
        for (const int nb : {8, 10, 12, 16}) {
            UseBaselineSamplePacking(baseline);
            std::vector<uint16_t> samples(301);
            uint32_t seed = 12345;
            for (uint16_t& s : samples) {
                seed = seed * 1103515245u + 12345u;
                s = static_cast<uint16_t>(seed >> 8);
            }
            std::vector<uint8_t> expected((samples.size() * nb + 7) / 8, 0);
            size_t bit = 0;
            for (const uint16_t s : samples)
                for (int b = nb - 1; b >= 0; --b, ++bit)
                    if ((s >> b) & 1) expected[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
            for (const size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{9}, size_t{33}, size_t{40}, size_t{100},
                                       samples.size()}) {
                std::vector<uint8_t> packed(expected.size(), 0xEE);
                SamplePacker packer(packed.data(), nb);
                for (size_t at = 0; at < samples.size(); at += piece)
                    packer.Append(samples.data() + at, std::min(piece, samples.size() - at));
                packer.Finish();
                EXPECT_EQ(packed, expected) << "NB " << nb << ", pieces of " << piece << (baseline ? ", baseline" : "");
            }
        }
    }
}

// The decoder is built twice (any x86-64, and AVX2 processors); where both can run here, the
// build for any processor must give the same result and samples on every vector, whole or damaged.
TEST(WaveletDecoder, BaselineBuildDecodesLikeTheDefaultOne) {
    struct Restore {
        ~Restore() { UseWaveletBaselineCode(false); }
    } restore;
    std::map<std::string, std::map<std::string, std::string>> manifest;
    for (const auto& row : test::ReadTsv(CompressionDir() / "manifest.tsv")) manifest[row.at("name")] = row;
    std::vector<std::pair<std::filesystem::path, const std::map<std::string, std::string>*>> fields;
    for (const auto& [name, row] : manifest)
        if (row.at("method") == "WT") fields.emplace_back(CompressionDir() / row.at("compressed"), &row);
    for (const auto& row : test::ReadTsv(CompressionDir() / "corrupt.tsv")) {
        const std::string file = std::filesystem::path(row.at("file")).filename().string();
        if (file.rfind("wt", 0) == 0)
            fields.emplace_back(CompressionDir() / row.at("file"), &manifest.at(row.at("derived_from")));
    }
    ASSERT_GT(fields.size(), 20u);
    for (const auto& [path, row] : fields) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> field = ReadBytes(path);
        const int nb = std::stoi(row->at("nb_out"));
        const int nc = std::stoi(row->at("nc"));
        const int nl = std::stoi(row->at("nl"));
        std::vector<uint16_t> samples[2];
        WaveletResult results[2];
        for (const bool baseline : {false, true}) {
            UseWaveletBaselineCode(baseline);
            results[baseline] = DecodeWaveletSamples(field.data(), field.size() * 8, nb, nc, nl, samples[baseline]);
        }
        EXPECT_EQ(results[1], results[0]);
        EXPECT_EQ(FirstDifference(samples[1], samples[0]), -1);
    }
}

}  // namespace
}  // namespace halvarn
