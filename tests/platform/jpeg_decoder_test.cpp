/*
 * Checks the JPEG decoder at two levels: DecodeT81, which yields 16-bit samples, and
 * DecodeJpegField, which yields the packed data field and can report which library decoded it. The
 * streams come from stored vectors or from the test encoder, and many are then cut, altered by a
 * bit or patched at header offsets that Find locates. Expected samples go through Packed so that
 * they can be compared with a field. Apart from the exact results, the recurring rule is that a
 * failed DecodeJpegField call leaves its output empty.
 */
#include "platform/jpeg/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/jpeg/t81_decoder.h"
#include "platform/wavelet/sample_packing.h"
#include "platform/jpeg_test_encoder.h"
#include "platform/wavelet_test_data.h"

namespace halvarn {
namespace {

using test::CompressionDir;
using test::FirstDifference;
using test::ReadBytes;
using test::ReadRaw16;
using test::SmallVector;

// Uses the program's own PackSamples, so a comparison with it proves the samples but not the bit
// layout. The layout is checked separately, against the stored packed outputs in the manifest test
// and by byte counts in the layout test.
std::vector<uint8_t> Packed(const std::vector<uint16_t>& samples, int nb) {
    std::vector<uint8_t> packed;
    PackSamples(samples.data(), samples.size(), nb, packed);
    return packed;
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
bool IsJpeg(const std::map<std::string, std::string>& row) { return row.at("method").rfind("JPEG", 0) == 0; }

TEST(JpegDecoder, EveryManifestVectorDecodesBitExact) {
    std::set<std::string> seen;
    for (const auto& row : test::ReadTsv(CompressionDir() / "manifest.tsv")) {
        // A name may stand in several rows and is decoded once. The method is tested first so that
        // names of other methods never enter the set, whose size is checked at the end.
        if (!IsJpeg(row) || !seen.insert(row.at("name")).second) continue;
        SCOPED_TRACE(row.at("name"));
        const int nb = std::stoi(row.at("nb_out"));
        const int nc = std::stoi(row.at("nc"));
        const int nl = std::stoi(row.at("nl"));
        const std::vector<uint8_t> field = ReadBytes(CompressionDir() / row.at("compressed"));
        const std::vector<uint16_t> expected = ReadRaw16(CompressionDir() / row.at("expected"));
        // A fatal check, since the comparisons below mean nothing if the stored samples do not fit
        // the stated size.
        ASSERT_EQ(expected.size(), static_cast<size_t>(nc) * nl);

        // Our own decoder alone.
        JpegSamples image;
        ASSERT_EQ(DecodeT81(field.data(), field.size(), nc, nl, image), JpegResult::kOk);
        EXPECT_EQ(image.lossless, row.at("method") == "JPEG-lossless");
        EXPECT_EQ(image.precision, nb);
        ASSERT_EQ(FirstDifference(image.samples, expected), -1);

        // The data field as the file kind hands it over, whichever library decoded it.
        std::vector<uint8_t> packed;
        JpegDecoderUsed used;
        ASSERT_EQ(DecodeJpegField(field.data(), field.size(), nb, nc, nl, packed, &used), JpegResult::kOk);
        EXPECT_EQ(packed, Packed(expected, nb));
        // Only jly02 lacks the all-ones Huffman code word that libjpeg refuses.
        EXPECT_EQ(used, row.at("name") == "jly02_8bit_17x9_q50" ? JpegDecoderUsed::kLibjpeg : JpegDecoderUsed::kOwn);
        // A dash marks a vector without a stored packed output. For the others the bit count has
        // no row padding: 17 x 9 samples at 8 bits make 1224 bits. The cast comes first so that
        // the product is formed in 64 bits.
        if (row.at("kit_packed_output") != "-") {
            EXPECT_EQ(packed, ReadBytes(CompressionDir() / row.at("kit_packed_output")));
            EXPECT_EQ(static_cast<uint64_t>(nb) * nc * nl, std::stoull(row.at("kit_packed_bits")));
        }
    }
    // Without this count, a manifest with no matching rows would let the test pass with nothing
    // decoded.
    EXPECT_EQ(seen.size(), 14u);
}

// What the decoder makes of each damaged field. The format has no checksum: a changed byte
// that still decodes to in-range samples everywhere cannot be noticed (jll03_flip40, where the
// kit's decoder misses it too); everything else fails, and no partial image is handed over.
TEST(JpegDecoder, DamagedFieldsOfTheCorruptTable) {
    const std::map<std::string, JpegResult> expected = {
        {"jll03_trunc50.jpg", JpegResult::kTruncated},   {"jll03_flip40.jpg", JpegResult::kOk},
        {"jly03_trunc50.jpg", JpegResult::kTruncated},   {"jly03_flip40.jpg", JpegResult::kCorruptData},
        {"jll05_trunc36.jpg", JpegResult::kTruncated},   {"jll05_fuzz8.jpg", JpegResult::kCorruptData},
    };
    test::CheckDamagedFields("jl", expected, [](const test::DamagedField& d, JpegResult want) {
        std::vector<uint8_t> packed;
        const JpegResult result = DecodeJpegField(d.bytes.data(), d.bytes.size(), d.nb, d.nc, d.nl, packed);
        EXPECT_EQ(result, want) << JpegResultText(result);
        // Only jll03_flip40 is expected to get here. The packed field is decoded again as plain
        // samples, which can be counted one by one against the undamaged image. At least one must
        // differ, or the damage had no effect, and at most 19 may.
        if (result == JpegResult::kOk) {
            // The undetected change alters a handful of samples only.
            JpegSamples image;
            ASSERT_EQ(DecodeT81(d.bytes.data(), d.bytes.size(), d.nc, d.nl, image), JpegResult::kOk);
            const std::vector<uint16_t> good = ReadRaw16(CompressionDir() / d.source.at("expected"));
            size_t wrong = 0;
            for (size_t i = 0; i < good.size(); ++i) wrong += image.samples[i] != good[i];
            EXPECT_GT(wrong, 0u);
            EXPECT_LT(wrong, 20u);
        } else {
            EXPECT_TRUE(packed.empty());
        }
    });
}

// Small images, because the tests below decode each file once per cut length or per changed bit.
// The jll entries are compared with the encoder's input itself; the jly entries lose detail, so
// they have their own expected samples.
const SmallVector kSmall[] = {
    {"vectors/jpeg/jll02_8bit_17x9_p2.jpg", 8, 17, 9, "vectors/inputs/scene8_17x9.raw16"},
    {"vectors/jpeg/jll04_10bit_1x37_p4_ri4.jpg", 10, 1, 37, "vectors/inputs/scene10_1x37.raw16"},
    {"vectors/jpeg/jly02_8bit_17x9_q50.jpg", 8, 17, 9, "vectors/jpeg/jly02_8bit_17x9_q50.expected.raw16"},
    {"vectors/jpeg/jly04_12bit_61x7_q85.jpg", 12, 61, 7, "vectors/jpeg/jly04_12bit_61x7_q85.expected.raw16"},
};

// A field cut anywhere fails; only the end-of-image marker may go missing.
TEST(JpegDecoder, EveryTruncationFailsOrGivesTheWholeImage) {
    for (const SmallVector& v : kSmall) {
        SCOPED_TRACE(v.file);
        const std::vector<uint8_t> field = ReadBytes(CompressionDir() / v.file);
        const std::vector<uint8_t> expected = Packed(ReadRaw16(CompressionDir() / v.expected), v.nb);
        // Starts at the full length, which is also the right answer when no shortened field
        // decodes.
        size_t shortest_ok = field.size();
        for (size_t len = 0; len < field.size(); ++len) {
            const std::vector<uint8_t> cut(field.begin(), field.begin() + static_cast<long>(len));
            std::vector<uint8_t> packed;
            const JpegResult r = DecodeJpegField(cut.data(), len, v.nb, v.nc, v.nl, packed);
            if (r == JpegResult::kOk) {
                EXPECT_EQ(packed, expected) << "length " << len;
                shortest_ok = std::min(shortest_ok, len);
            } else {
                EXPECT_TRUE(packed.empty());
                // This result is meant for unusable arguments, and the arguments here stay valid
                // whatever the length, so a cut must be reported as a fault of the data.
                EXPECT_NE(r, JpegResult::kBadParameters);
            }
        }
        // The end-of-image marker has two bytes. For a field of 500 bytes, lengths 498 and 499 may
        // succeed, while a success at 497 would mean that missing image data went unnoticed.
        EXPECT_GE(shortest_ok + 2, field.size());
    }
}

// Returns the position of the first such byte pair, or the size when there is none, so callers
// compare with the size before they use it. It does not follow the segment structure: a pair
// inside a segment's contents matches as well.
size_t Find(const std::vector<uint8_t>& bytes, uint8_t a, uint8_t b) {
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == a && bytes[i + 1] == b) return i;
    return bytes.size();
}

// Single-bit changes anywhere: no crash, and either a failure or an image of the right size.
// Changes to the frame's size fields are always noticed.
TEST(JpegDecoder, SingleBitChanges) {
    for (const SmallVector& v : kSmall) {
        SCOPED_TRACE(v.file);
        const std::vector<uint8_t> field = ReadBytes(CompressionDir() / v.file);
        // Rounded up to whole bytes: 1 x 37 samples at 10 bits are 370 bits, which take 47 bytes.
        const size_t expected_bytes = (static_cast<size_t>(v.nb) * v.nc * v.nl + 7) / 8;
        // FF C3 starts a lossless frame and FF C1 an extended sequential DCT frame; the small
        // vectors use one or the other.
        size_t sof = Find(field, 0xFF, 0xC3);
        if (sof == field.size()) sof = Find(field, 0xFF, 0xC1);
        ASSERT_LT(sof, field.size());
        // Every bit of the headers, every third of the coded data.
        for (size_t bit = 0; bit < field.size() * 8; bit += bit < 8 * 200 ? 1 : 3) {
            std::vector<uint8_t> damaged = field;
            damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            std::vector<uint8_t> packed;
            const JpegResult r = DecodeJpegField(damaged.data(), damaged.size(), v.nb, v.nc, v.nl, packed);
            if (r == JpegResult::kOk) {
                EXPECT_EQ(packed.size(), expected_bytes) << "bit " << bit;
                // After the marker (2 bytes), the segment length (2) and the precision (1), the
                // height and width fill offsets 5 to 8. A changed size disagrees with the size
                // passed in, so it must not decode.
                EXPECT_FALSE(bit / 8 >= sof + 5 && bit / 8 < sof + 9) << "size field change, bit " << bit;
            } else {
                EXPECT_TRUE(packed.empty());
            }
        }
    }
}

// The generator relies on unsigned wraparound, which is well defined, and the same seed gives the
// same samples. Shifting by 8 drops the low bits, which repeat quickly in this kind of generator.
// The masks keep values within the precision: at 8 bits, sample 10 starts from 370 & 255 = 114 and
// has only its low three bits disturbed.
std::vector<uint16_t> Noise(size_t count, int precision, uint32_t seed) {
    std::vector<uint16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Smooth ramps with noise, and a few extremes that need the widest difference categories.
        const uint32_t ramp = static_cast<uint32_t>(i * 37) & ((1u << precision) - 1);
        const uint32_t r = (seed >> 8) & ((1u << precision) - 1);
        samples[i] = static_cast<uint16_t>(i % 13 == 0 ? r : (i % 29 == 0 ? 0 : ramp ^ (r & 7)));
    }
    return samples;
}

// Every predictor with and without point transform and restart intervals, up to 16 bits.
TEST(JpegDecoder, LosslessPredictorsPointTransformAndRestarts) {
    // 4 precisions, 7 predictors, 2 point transforms and 2 restart settings make 112 streams,
    // hence the trace that names the failing combination.
    for (int precision : {2, 8, 12, 16}) {
        for (int predictor = 1; predictor <= 7; ++predictor) {
            for (int pt : {0, 1}) {
                for (int restart : {0, 3}) {
                    test::LosslessJpegParams p{37, 11, precision, predictor, pt, restart};
                    SCOPED_TRACE(testing::Message() << "P " << precision << " predictor " << predictor << " Pt " << pt
                                                    << " restart " << restart);
                    std::vector<uint16_t> samples = Noise(37 * 11, precision, predictor * 100 + pt);
                    const std::vector<uint8_t> stream = test::EncodeLosslessJpeg(samples, p);
                    // The point transform drops the lowest pt bits before coding, and decoding can
                    // only put zeros back. With pt 1 a sample of 181 is expected as 180; with pt 0
                    // nothing changes. This comes after encoding, which needs the full samples.
                    for (uint16_t& s : samples) s = static_cast<uint16_t>(s >> pt << pt);
                    JpegSamples image;
                    ASSERT_EQ(DecodeT81(stream.data(), stream.size(), 37, 11, image), JpegResult::kOk);
                    EXPECT_EQ(FirstDifference(image.samples, samples), -1);
                }
            }
        }
    }
}

// Rows are not padded: 4 samples take 6 bytes at 12 bits, 5 at 10 bits, and the bit stream of
// the packed field runs on across row ends.
TEST(JpegDecoder, PackedLayoutByBitsPerPixel) {
    // The byte counts are for 4 x 3 samples. Samples of 8 bits in a 10-bit field take 12 * 10 =
    // 120 bits, or 15 bytes. The reverse, 12-bit samples in an 8-bit field, would lose bits and is
    // a mismatch, while 11 is refused as a field width. Failures expect 0 bytes.
    struct Case {
        int precision, nb;
        size_t bytes;
        JpegResult result;
    } cases[] = {
        {12, 12, 6 * 3, JpegResult::kOk},  {10, 10, 5 * 3, JpegResult::kOk},
        {16, 16, 8 * 3, JpegResult::kOk},  {8, 8, 4 * 3, JpegResult::kOk},
        {8, 10, 5 * 3, JpegResult::kOk},   // narrower samples in a wider field keep their values
        {12, 8, 0, JpegResult::kSizeMismatch},
        {12, 11, 0, JpegResult::kBadParameters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "P " << c.precision << " NB " << c.nb);
        const std::vector<uint16_t> samples = Noise(4 * 3, c.precision, 7);
        const std::vector<uint8_t> stream = test::EncodeLosslessJpeg(samples, {4, 3, c.precision, 1, 0, 0});
        std::vector<uint8_t> packed;
        ASSERT_EQ(DecodeJpegField(stream.data(), stream.size(), c.nb, 4, 3, packed), c.result);
        EXPECT_EQ(packed.size(), c.bytes);
        if (c.result == JpegResult::kOk) {
            EXPECT_EQ(packed, Packed(samples, c.nb));
        }
    }
}

// Changes a byte of a copy of the stream.
std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, std::initializer_list<uint8_t> values) {
    // Overwrites without inserting, so the length and the offsets found earlier stay valid. A
    // position past the end makes at() throw instead of writing outside the vector.
    for (uint8_t v : values) bytes.at(at++) = v;
    return bytes;
}

TEST(JpegDecoder, HeaderAndParameterChecks) {
    const std::vector<uint8_t> lossy = ReadBytes(CompressionDir() / "vectors/jpeg/jly03_8bit_1000x37_q90_ri7.jpg");
    const std::vector<uint8_t> lossless = ReadBytes(CompressionDir() / "vectors/jpeg/jll02_8bit_17x9_p2.jpg");
    const size_t sof1 = Find(lossy, 0xFF, 0xC1);
    const size_t sof3 = Find(lossless, 0xFF, 0xC3);
    const size_t sos = Find(lossy, 0xFF, 0xDA);
    // The search starts at the scan header, so a matching pair in an earlier segment is not taken
    // for the restart marker. If there is none, the two sizes add up to lossy.size() and the
    // assertion below stops the test.
    const size_t rst0 = Find(std::vector<uint8_t>(lossy.begin() + static_cast<long>(sos), lossy.end()), 0xFF, 0xD0) + sos;
    ASSERT_LT(rst0, lossy.size());
    // A start marker, an application segment of length 4 and a comment of length 3. Each length
    // counts its own two bytes, leaving two and one bytes of content. The rest of the file follows
    // from byte 2, so the start marker is not repeated.
    std::vector<uint8_t> with_app = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 'x', 'y', 0xFF, 0xFE, 0x00, 0x03, 'c'};
    with_app.insert(with_app.end(), lossy.begin() + 2, lossy.end());
    // Patches count from a marker's first byte. In a frame header, offset 1 is the coding type, 4
    // the precision and 5 the line count. In a scan header with one component, 5 is the component,
    // 6 its Huffman tables, 7 the start of the spectral range, which lossless coding uses for the
    // predictor, and 8 its end.
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        int nb, nc, nl;
        JpegResult result;
    } cases[] = {
        {"as is", lossy, 8, 1000, 37, JpegResult::kOk},
        {"application and comment segments", with_app, 8, 1000, 37, JpegResult::kOk},
        {"no data", {}, 8, 1000, 37, JpegResult::kTruncated},
        {"NB 9", lossy, 9, 1000, 37, JpegResult::kBadParameters},
        {"NC 0", lossy, 8, 0, 37, JpegResult::kBadParameters},
        {"other width", lossy, 8, 999, 37, JpegResult::kSizeMismatch},
        {"other height", lossy, 8, 1000, 38, JpegResult::kSizeMismatch},
        {"no SOI", With(lossy, 1, {0xD9}), 8, 1000, 37, JpegResult::kBadHeader},
        {"progressive", With(lossy, sof1 + 1, {0xC2}), 8, 1000, 37, JpegResult::kUnsupported},
        {"arithmetic coding", With(lossy, sof1 + 1, {0xC9}), 8, 1000, 37, JpegResult::kUnsupported},
        {"precision 10 in a DCT frame", With(lossy, sof1 + 4, {10}), 8, 1000, 37, JpegResult::kBadHeader},
        {"lines from DNL", With(lossy, sof1 + 5, {0, 0}), 8, 1000, 37, JpegResult::kUnsupported},
        {"scan of another component", With(lossy, sos + 5, {2}), 8, 1000, 37, JpegResult::kBadHeader},
        {"undefined Huffman table", With(lossy, sos + 6, {0x11}), 8, 1000, 37, JpegResult::kBadHeader},
        {"spectral selection", With(lossy, sos + 8, {5}), 8, 1000, 37, JpegResult::kBadHeader},
        {"restart marker out of turn", With(lossy, rst0 + 1, {0xD1}), 8, 1000, 37, JpegResult::kCorruptData},
        {"lossless predictor 0", With(lossless, Find(lossless, 0xFF, 0xDA) + 7, {0}), 8, 17, 9,
         JpegResult::kUnsupported},
        {"lossless precision 17", With(lossless, sof3 + 4, {17}), 8, 17, 9, JpegResult::kBadHeader},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> packed;
        const JpegResult r = DecodeJpegField(c.stream.data(), c.stream.size(), c.nb, c.nc, c.nl, packed);
        EXPECT_EQ(r, c.result) << c.what << ": " << JpegResultText(r);
        // Checks both directions at once: a failure hands over nothing, and a success hands over
        // something.
        EXPECT_EQ(packed.empty(), r != JpegResult::kOk) << c.what;
    }
}

// A tiny stream claiming a huge image is refused before anything is allocated for it.
TEST(JpegDecoder, TinyStreamForAHugeImageIsRefused) {
    std::vector<uint8_t> stream = test::EncodeLosslessJpeg(Noise(16, 8, 1), {4, 4, 8, 1, 0, 0});
    const size_t sof3 = Find(stream, 0xFF, 0xC3);
    JpegSamples image;
    // 8000 is 0x1F40, written high byte first for the height and then the width. The arguments
    // match the patched header, so the size comparison cannot be what refuses it. Even at one bit
    // per sample, 64 million samples would need 8,000,000 bytes, far more than a stream made for
    // 16 samples.
    stream = With(stream, sof3 + 5, {0x1F, 0x40, 0x1F, 0x40});  // 8000 x 8000
    EXPECT_EQ(DecodeT81(stream.data(), stream.size(), 8000, 8000, image), JpegResult::kTruncated);
    // 65535 is the largest value a 16-bit size field can hold. The product of 4,294,836,225
    // samples is refused as a parameter error, unlike the size above, which counts as truncated
    // data.
    stream = With(stream, sof3 + 5, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(DecodeT81(stream.data(), stream.size(), 65535, 65535, image), JpegResult::kBadParameters);
    EXPECT_TRUE(image.samples.empty());
}

}  // namespace
}  // namespace halvarn
