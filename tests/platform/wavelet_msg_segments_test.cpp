// Real Meteosat-9 HRIT segments (wavelet-compressed) decode to images of the size their
// headers give, equal to the reference decoder's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/wavelet/wavelet_decoder.h"
#include "platform/wavelet_test_data.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Just enough of an xRIT file to find its data field and image structure: the primary header
// (type 0, 16 bytes) and the image structure record (type 1) among the records after it.
struct MinimalXrit {
    // compression starts at -1 and nb at 0, so a header without an image structure record stays
    // distinguishable from one that gives a real value; ParseXrit reports failure while nb is
    // still 0.
    uint32_t header_length = 0;
    uint64_t data_bits = 0;
    int nb = 0, nc = 0, nl = 0, compression = -1;
};

// Shifts in n bytes, most significant first, so 0x01 0xD0 gives 464. n must be at most 4 to fit
// the result, and at() throws if the read runs past the end of b.
uint32_t BigEndian(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + i);
    return v;
}

// Walks the records that follow the 16-byte primary header, each starting with a type byte and a
// two-byte length. Succeeds only if an image structure record with a non-zero nb was found; x may
// be partly filled on failure.
bool ParseXrit(const std::vector<uint8_t>& file, MinimalXrit& x) {
    if (file.size() < 16 || file[0] != 0 || BigEndian(file, 1, 2) != 16) return false;
    x.header_length = BigEndian(file, 4, 4);
    x.data_bits = (uint64_t{BigEndian(file, 8, 4)} << 32) | BigEndian(file, 12, 4);
    // The loop indexes file without bounds checks, so this test has to come first.
    if (x.header_length > file.size()) return false;
    for (size_t at = 16; at + 3 <= x.header_length;) {
        const uint32_t type = file[at];
        const uint32_t length = BigEndian(file, at + 1, 2);
        // The length counts its own three leading bytes. A smaller value is refused because a
        // length of 0 would keep the loop at the same record forever.
        if (length < 3 || at + length > x.header_length) return false;
        // Nine bytes are the type, the length (2), nb (1), nc (2), nl (2) and compression (1), so
        // the reads up to at + 8 stay inside the record.
        if (type == 1 && length >= 9) {
            x.nb = file[at + 3];
            x.nc = static_cast<int>(BigEndian(file, at + 4, 2));
            x.nl = static_cast<int>(BigEndian(file, at + 6, 2));
            x.compression = file[at + 8];
        }
        at += length;
    }
    return x.nb > 0;
}

// sha256sum prints the digest, a space and then the file name; only the part before the first
// space is kept.
std::string Sha256(const std::filesystem::path& path) {
    const std::string out = test::CommandOutput("sha256sum '" + path.string() + "'");
    return out.substr(0, out.find(' '));
}

TEST(WaveletMsgSegments, DecodeToTheirHeaderSizeAndTheReferenceSamples) {
    if (!test::HaveProgram("sha256sum")) GTEST_SKIP() << "sha256sum missing";
    struct Segment {
        const char* channel;
        const char* raw16_sha256;
        const char* packed_sha256;
    } segments[] = {
        {"IR_039", "a1f4a48007507a6d93fc3fcb269920215a98df2c8c686b4c9a87c1f646f6a9d1",
         "bd01f79057dc90cb4b623191114e08070988e28fd7642cd8623589c16e7b6573"},
        {"IR_108", "1ad536abf5a0baaea9f8188436f69d230656a3657836982fda9b517d2318f954",
         "a734d6138c1a218e15d36c90fbcf7ccfec5d4e40335ec0de73f709d17cbd5bde"},
        {"IR_134", "3023cabfb7adf1d9f186f10d2d527682bcec22917c8386e0dfb1e7608df86c63",
         "17608a3608c653ea9c63d728b0e3a8b921017986fd876ac074b635fe52c34ebc"},
    };
    // The decoded segments stay in the build folder as 16-bit PGM images for viewing.
    const std::filesystem::path images = test::BinaryDir() / "wavelet-images";
    std::filesystem::create_directories(images);
    test::TempDir tmp;
    for (const Segment& s : segments) {
        SCOPED_TRACE(s.channel);
        const std::string name =
            std::string("H-000-MSG2__-MSG2________-") + s.channel + "___-000008___-201001191200-C_";
        const std::vector<uint8_t> file = test::ReadBytes(test::SharedDir() / "testdata/msg" / name);
        MinimalXrit x;
        ASSERT_TRUE(ParseXrit(file, x));
        EXPECT_EQ(x.nb, 10);
        EXPECT_EQ(x.nc, 3712);
        EXPECT_EQ(x.nl, 464);
        EXPECT_EQ(x.compression, 1);
        // Header and data field must fill the file exactly, which also keeps the decoder's input
        // inside the buffer.
        ASSERT_EQ(x.header_length + x.data_bits / 8, file.size());

        const uint8_t* field = file.data() + x.header_length;
        std::vector<uint16_t> samples;
        ASSERT_EQ(DecodeWaveletSamples(field, x.data_bits, x.nb, x.nc, x.nl, samples), WaveletResult::kOk);
        ASSERT_EQ(samples.size(), static_cast<size_t>(x.nc) * x.nl);
        std::vector<uint8_t> packed;
        ASSERT_EQ(DecodeWaveletField(field, x.data_bits, x.nb, x.nc, x.nl, packed), WaveletResult::kOk);
        // 10 * 3712 * 464 bits are 17,223,680, exactly 2,152,960 bytes, so the packed field needs
        // no padding and the sizes can be compared for equality.
        EXPECT_EQ(packed.size() * 8, static_cast<size_t>(x.nb) * x.nc * x.nl);

        test::WriteRaw16(tmp / "out.raw16", samples);
        EXPECT_EQ(Sha256(tmp / "out.raw16"), s.raw16_sha256);
        {
            // The inner block closes the stream, so all bytes are on disk before sha256sum reads
            // the file.
            std::ofstream out(tmp / "out.bin", std::ios::binary);
            out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
        }
        EXPECT_EQ(Sha256(tmp / "out.bin"), s.packed_sha256);
        if (std::string(s.channel) == "IR_108") {
            const std::vector<uint16_t> reference = test::ReadRaw16(
                test::CompressionDir() / "vectors/real/msg2_ir108_seg8_201001191200.expected.raw16");
            ASSERT_EQ(reference.size(), samples.size());
            // This form of std::mismatch reads as many reference samples as there are decoded
            // ones, hence the size assertion before it.
            const auto diff = std::mismatch(samples.begin(), samples.end(), reference.begin());
            EXPECT_TRUE(diff.first == samples.end()) << "first difference at sample " << (diff.first - samples.begin());
        }
        const int max_value = *std::max_element(samples.begin(), samples.end());
        // An all-zero image would give a maximum of 0, which PGM does not allow, so 1 is the least
        // value written.
        test::WritePgm16(images / (std::string(s.channel) + "_seg8.pgm"), samples, x.nc, x.nl, std::max(1, max_value));
    }
}

}  // namespace
}  // namespace halvarn
