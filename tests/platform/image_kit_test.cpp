// The image kit: every encoder's pictures decode back to their pixels, damaged and oversized
// pictures are refused, fills, conversions and the bilinear resize.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image_oracle.h"
#include "platform/image_kit/image_kit.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using namespace image_kit;

// Fills a bitmap with bytes from a seeded generator, so the same arguments give the same picture
// in each run. Only the bytes that carry pixels are written, for example 37 * 24 / 8 = 111 per
// row, and the row padding stays as Create left it. At 32 bits the fourth byte is random too,
// which gives the alpha check something to find.
CDibBitmap Noise(int width, int height, int bits, uint32_t seed) {
    CDibBitmap bitmap;
    EXPECT_TRUE(bitmap.Create(width, height, bits));
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * bits / 8; ++x) bitmap.Row(y)[x] = static_cast<uint8_t>(random());
    // An 8-bit pixel is only an index, so the colours need random values as well; otherwise a lost
    // or reordered palette might go unnoticed.
    if (bits == 8)
        for (auto& c : bitmap.ColourTable()) c = TRgbQuad{uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
    return bitmap;
}

// Compares colours through GetPixel rather than raw bytes, so the two bitmaps may differ in depth
// or palette. The reserved byte is left out, and alpha needs its own check. The range comes from a
// alone, so callers compare the sizes separately where they matter.
int MaxPixelDifference(const CDibBitmap& a, const CDibBitmap& b) {
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const TRgbQuad p = GetPixel(a, x, y), q = GetPixel(b, x, y);
            worst = std::max({worst, std::abs(p.red - q.red), std::abs(p.green - q.green), std::abs(p.blue - q.blue)});
        }
    return worst;
}

// The PNG settings that differ from the encoder's defaults, wrapped in a function because each
// case in the table below makes a fresh encoder.
std::unique_ptr<CPictureEncoder> FastPNG() {
    auto png = std::make_unique<CPNGEncoder>();
    png->compressionLevel = 1;
    png->fastFilter = true;
    return png;
}

TEST(ImageKit, EveryEncoderDecodesBackToItsPixels) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CPictureEncoder>()> make;
        int bits;
        PictureFormat format;
    };
    const Case cases[] = {
        {"BMP 8", [] { return std::make_unique<CBMPEncoder>(); }, 8, PictureFormat::kBMP},
        {"BMP 24", [] { return std::make_unique<CBMPEncoder>(); }, 24, PictureFormat::kBMP},
        {"BMP 32", [] { return std::make_unique<CBMPEncoder>(); }, 32, PictureFormat::kBMP},
        {"PNG 8", [] { return std::make_unique<CPNGEncoder>(); }, 8, PictureFormat::kPNG},
        {"PNG 24", [] { return std::make_unique<CPNGEncoder>(); }, 24, PictureFormat::kPNG},
        {"PNG 32", [] { return std::make_unique<CPNGEncoder>(); }, 32, PictureFormat::kPNG},
        {"PNG 8 fast", [] { return FastPNG(); }, 8, PictureFormat::kPNG},
        {"PNG 24 fast", [] { return FastPNG(); }, 24, PictureFormat::kPNG},
        {"PNG 32 fast", [] { return FastPNG(); }, 32, PictureFormat::kPNG},
        {"TIFF 8", [] { return std::make_unique<CTIFFEncoder>(); }, 8, PictureFormat::kTIFF},
        {"TIFF 24", [] { return std::make_unique<CTIFFEncoder>(); }, 24, PictureFormat::kTIFF},
        {"TIFF 32", [] { return std::make_unique<CTIFFEncoder>(); }, 32, PictureFormat::kTIFF},
        {"GIF 8", [] { return std::make_unique<CGIFEncoder>(); }, 8, PictureFormat::kGIF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row of 37 pixels takes 37 bytes at 8 bits and 111 at 24, neither a multiple of the
        // four bytes to which bitmap rows are aligned. An encoder that took the padding for pixels
        // would shift the rows that follow.
        const CDibBitmap source = Noise(37, 23, c.bits, 7);  // odd sizes: padded rows
        const std::vector<uint8_t> bytes = c.make()->Encode(source);
        EXPECT_EQ(DetectFormat(bytes.data(), bytes.size()), c.format);
        CDibBitmap decoded;
        DecodePicture(bytes.data(), bytes.size(), decoded);
        EXPECT_EQ(decoded.Width(), 37);
        EXPECT_EQ(decoded.Height(), 23);
        // No tolerance is allowed, as none of these formats loses anything at the depths listed.
        EXPECT_EQ(MaxPixelDifference(source, decoded), 0);
        if (c.bits == 32) {
            EXPECT_EQ(decoded.BitsPerPixel(), 32);
            EXPECT_EQ(GetPixel(decoded, 5, 7).reserved, GetPixel(source, 5, 7).reserved);  // alpha kept
        }
    }
}

TEST(ImageKit, JPEGAgainstLibjpegTurboTools) {
    test::TempDir dir;
    // A smooth grey ramp through cjpeg, decoded by the kit and by djpeg.
    std::vector<uint16_t> ramp(64 * 32);
    // Each row climbs from 0 to 63 * 4 = 252 and the next row starts again at 0, so the picture
    // changes from left to right only.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint16_t>((i % 64) * 4);
    test::WritePgm(dir / "ramp.pgm", ramp, 64, 32, 255);
    test::Run(dir.path(), "cjpeg -quality 90 -grayscale ramp.pgm > ramp.jpg && djpeg -pnm ramp.jpg > back.pgm");
    int width = 0, height = 0;
    const std::vector<uint16_t> oracle = test::ReadPgm(dir / "back.pgm", width, height);
    CDibBitmap decoded;
    DecodePictureFile((dir / "ramp.jpg").string(), decoded);
    // The loop below reads raw row bytes as grey values, which makes sense only with one byte per
    // pixel; a different depth therefore ends the test here.
    ASSERT_EQ(decoded.BitsPerPixel(), 8);
    std::vector<uint16_t> ours;
    for (int y = 0; y < decoded.Height(); ++y)
        for (int x = 0; x < decoded.Width(); ++x) ours.push_back(decoded.Row(y)[x]);
    EXPECT_EQ(test::MaxDifference(ours, oracle), 0);

    // The kit's own JPEG of a colour picture reads back close to it in djpeg.
    CDibBitmap colour;
    ASSERT_TRUE(colour.Create(48, 16, 24));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x) FillRect(colour, x, y, x + 1, y + 1, TRgbQuad{uint8_t(x * 5), 90, uint8_t(y * 10), 0});
    CJPEGEncoder encoder;
    encoder.quality = 95;
    encoder.MakeFile(colour, (dir / "ours.jpg").string());
    test::Run(dir.path(), "djpeg -grayscale -pnm ours.jpg > ours.pgm");
    EXPECT_EQ(test::ReadPgm(dir / "ours.pgm", width, height).size(), 48u * 16u);
    CDibBitmap back;
    DecodePictureFile((dir / "ours.jpg").string(), back);
    // JPEG loses detail even at quality 95, so each channel may be off by up to 12.
    EXPECT_LE(MaxPixelDifference(colour, back), 12);
}

TEST(ImageKit, OversizedAndDamagedPicturesAreRefused) {
    // A bitmap header claiming 100,000 x 100,000 pixels.
    std::vector<uint8_t> bmp = CBMPEncoder().Encode(Noise(4, 4, 24, 1));
    // 100,000 is 0x000186A0, stored least significant byte first. Offsets 18 and 22 hold the width
    // and height in a BMP file, after the 14-byte file header and the 4-byte size of the info
    // header.
    const uint8_t side[4] = {0xA0, 0x86, 0x01, 0x00};
    std::copy(side, side + 4, bmp.begin() + 18);
    std::copy(side, side + 4, bmp.begin() + 22);
    CDibBitmap bitmap;
    // A plain try block instead of EXPECT_THROW, because the message is compared too; ADD_FAILURE
    // catches the case where nothing is thrown.
    try {
        DecodePicture(bmp.data(), bmp.size(), bitmap);
        ADD_FAILURE() << "not refused";
    } catch (const CImageKitError& error) {
        EXPECT_STREQ(error.what(), "BMP picture of 100000 x 100000 pixels refused (too large or empty)");
    }
    EXPECT_FALSE(bitmap.IsCreated());

    // GIF gets an 8-bit source because its pixels are palette indices; the others take 24 bits.
    for (const auto& make : std::vector<std::function<std::vector<uint8_t>()>>{
             [] { return CBMPEncoder().Encode(Noise(30, 30, 24, 2)); },
             [] { return CPNGEncoder().Encode(Noise(30, 30, 24, 2)); },
             [] { return CTIFFEncoder().Encode(Noise(30, 30, 24, 2)); },
             [] { return CGIFEncoder().Encode(Noise(30, 30, 8, 2)); },
             [] { return CJPEGEncoder().Encode(Noise(30, 30, 24, 2)); },
         }) {
        std::vector<uint8_t> bytes = make();
        // The first third keeps the leading signature, so the format can still be recognised and
        // the refusal has to come from the missing rest.
        bytes.resize(bytes.size() / 3);  // cut short
        EXPECT_THROW(DecodePicture(bytes.data(), bytes.size(), bitmap), CImageKitError);
        EXPECT_FALSE(bitmap.IsCreated());
    }
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_THROW(DecodePicture(junk, sizeof junk, bitmap), CImageKitError);
}

TEST(ImageKit, FillsConversionsAndTheBilinearResize) {
    CDibBitmap grey;
    ASSERT_TRUE(grey.Create(10, 10, 8));
    Fill(grey, TRgbQuad{32, 32, 32, 0});
    EXPECT_EQ(grey.Row(9)[9], 32);  // the grey table's nearest entry
    // The left edge at -5 is clipped to column 0. Columns 0 to 2 of rows 2 and 3 turn white, and
    // column 3 keeps 32 because the right edge is exclusive.
    FillRect(grey, -5, 2, 3, 4, TRgbQuad{255, 255, 255, 0});
    EXPECT_EQ(grey.Row(3)[2], 255);
    EXPECT_EQ(grey.Row(3)[3], 32);

    // A picture 5000 wide, a red left half and a blue right half, down to 800 x 16.
    CDibBitmap wide;
    ASSERT_TRUE(wide.Create(5000, 100, 32));
    FillRect(wide, 0, 0, 2500, 100, TRgbQuad{0, 0, 255, 0});
    FillRect(wide, 2500, 0, 5000, 100, TRgbQuad{255, 0, 0, 0});
    // Both directions shrink by 6.25: 5000 / 800 and 100 / 16.
    ResizeBilinear(wide, 800, 16);
    ASSERT_EQ(wide.Width(), 800);
    ASSERT_EQ(wide.Height(), 16);
    EXPECT_EQ(GetPixel(wide, 10, 8), (TRgbQuad{0, 0, 255, 0}));
    EXPECT_EQ(GetPixel(wide, 790, 8), (TRgbQuad{255, 0, 0, 0}));
    // Target column 400 starts at source column 400 * 6.25 = 2500, the first blue one.
    // Interpolating between just two neighbouring columns there would give pure blue, so some red
    // shows that the filter reaches further when it shrinks a picture.
    const TRgbQuad edge = GetPixel(wide, 400, 8);  // the filter blends across the edge
    EXPECT_GT(edge.blue, 0);
    EXPECT_GT(edge.red, 0);

    // Back to a palette: each pixel its nearest entry.
    const std::vector<TRgbQuad> palette{{0, 0, 0, 0}, {0, 0, 250, 0}, {250, 0, 0, 0}};
    CDibBitmap indexed;
    ConvertBitmap(wide, indexed, 8, &palette);
    EXPECT_EQ(indexed.Row(8)[10], 1);
    EXPECT_EQ(indexed.Row(8)[790], 2);
}

}  // namespace
}  // namespace halvarn
