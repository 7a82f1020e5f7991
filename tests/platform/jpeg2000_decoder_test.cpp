// The JPEG 2000 decoder on files written by OpenJPEG's opj_compress.
#include "platform/jpeg2000/jpeg2000_decoder.h"

#include <gtest/gtest.h>

#include "platform/image_oracle.h"
#include "platform/wavelet_test_data.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::CompressionDir;
using test::ReadBytes;
using test::ReadRaw16;

constexpr int kWidth = 333, kHeight = 41;

class Jpeg2000Decoder : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::HaveProgram("opj_compress")) << "libopenjp2-tools missing";
        original_ = ReadRaw16(CompressionDir() / "vectors/inputs/scene12_333x41.raw16");
        test::WritePgm(dir_ / "in.pgm", original_, kWidth, kHeight, 4095);
    }
    std::vector<uint8_t> Compress(const std::string& name, const std::string& options = "") {
        test::Run(dir_.path(), "opj_compress -i in.pgm -o " + name + " " + options + " >/dev/null");
        return ReadBytes(dir_ / name);
    }
    // Two bytes per sample, least significant first.
    std::vector<uint8_t> Expected() const {
        std::vector<uint8_t> out;
        for (uint16_t s : original_) out.insert(out.end(), {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)});
        return out;
    }
    test::TempDir dir_{"j2k"};
    std::vector<uint16_t> original_;
};

// Lossless coding gives the samples back, from a JP2 file or a bare codestream, in one tile or
// in many (every tile is decoded, not only the first).
TEST_F(Jpeg2000Decoder, LosslessFilesFromOpjCompress) {
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {{"a.jp2", ""}, {"b.j2k", ""}, {"c.j2k", "-t 64,16 -n 3"}, {"d.jp2", "-t 100,100 -n 3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = Compress(c.name, c.options);
        std::vector<uint8_t> out;
        const Jpeg2000Result r = DecodeJpeg2000Field(file.data(), file.size(), 16, kWidth, kHeight, out);
        ASSERT_EQ(r, Jpeg2000Result::kOk) << Jpeg2000ResultText(r);
        EXPECT_EQ(out, Expected());
    }
}

TEST_F(Jpeg2000Decoder, FailuresGiveNoImage) {
    const std::vector<uint8_t> jp2 = Compress("a.jp2");
    const std::vector<uint8_t> j2k = Compress("b.j2k", "-t 64,16 -n 3");
    std::vector<uint8_t> junk = jp2;
    for (size_t i = junk.size() / 2; i < junk.size(); i += 7) junk[i] ^= 0x5A;
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int nb, nc, nl;
        Jpeg2000Result result;
    } cases[] = {
        {"8 bits per pixel", jp2, 8, kWidth, kHeight, Jpeg2000Result::kBadParameters},
        {"12 bits per pixel", jp2, 12, kWidth, kHeight, Jpeg2000Result::kBadParameters},
        {"no data", {}, 16, kWidth, kHeight, Jpeg2000Result::kTruncated},
        {"other width", jp2, 16, kWidth + 1, kHeight, Jpeg2000Result::kSizeMismatch},
        {"other height", j2k, 16, kWidth, kHeight - 1, Jpeg2000Result::kSizeMismatch},
        {"not JPEG 2000", ReadBytes(CompressionDir() / "vectors/jpeg/jll02_8bit_17x9_p2.jpg"), 16, 17, 9,
         Jpeg2000Result::kBadHeader},
        {"JP2 cut short", std::vector<uint8_t>(jp2.begin(), jp2.begin() + static_cast<long>(jp2.size() / 2)), 16,
         kWidth, kHeight, Jpeg2000Result::kCorruptData},
        {"codestream cut short", std::vector<uint8_t>(j2k.begin(), j2k.end() - 100), 16, kWidth, kHeight,
         Jpeg2000Result::kCorruptData},
        {"JP2 header only", std::vector<uint8_t>(jp2.begin(), jp2.begin() + 60), 16, kWidth, kHeight,
         Jpeg2000Result::kBadHeader},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out{1};
        const Jpeg2000Result r = DecodeJpeg2000Field(c.data.data(), c.data.size(), c.nb, c.nc, c.nl, out);
        EXPECT_EQ(r, c.result) << c.what << ": " << Jpeg2000ResultText(r);
        EXPECT_TRUE(out.empty()) << c.what;
    }
    // Damaged coded data: a failure, or at worst an image of the right size; never a crash.
    std::vector<uint8_t> out;
    const Jpeg2000Result r = DecodeJpeg2000Field(junk.data(), junk.size(), 16, kWidth, kHeight, out);
    EXPECT_EQ(out.size(), r == Jpeg2000Result::kOk ? 2u * kWidth * kHeight : 0u);
}

// A codestream whose SIZ segment asks for one-pixel tiles over a large image is refused before
// OpenJPEG sets up its tiles.
TEST_F(Jpeg2000Decoder, AbsurdTilingIsRefused) {
    std::vector<uint8_t> j2k = Compress("b.j2k");
    // Xsiz, Ysiz (offsets 8 and 12) 4000, XTsiz, YTsiz (24 and 28) 1.
    auto set = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) j2k[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    set(8, 4000);
    set(12, 4000);
    set(24, 1);
    set(28, 1);
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeJpeg2000Field(j2k.data(), j2k.size(), 16, 4000, 4000, out), Jpeg2000Result::kBadHeader);
}

}  // namespace
}  // namespace halvarn
