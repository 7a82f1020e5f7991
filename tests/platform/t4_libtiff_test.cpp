// The T.4 decoder on strips coded by libtiff's Group 3 encoder (tiffcp -c g3): images with
// runs of every length up to beyond 2560 in both colours, with and without fill bits before
// the EOLs.
#include <gtest/gtest.h>
#include <tiffio.h>

#include "platform/image_oracle.h"
#include "platform/t4/t4_decoder.h"
#include "platform/wavelet/sample_packing.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Runs of growing length in alternating colours, restarting in each line at another length
// and colour, so that every terminating and make-up code of both colours appears.
std::vector<uint16_t> RunImage(int width, int height) {
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
    int run = 0;
    int colour = 0;
    for (int y = 0; y < height; ++y) {
        int x = 0;
        colour = y & 1;
        run = (y * 211) % 97;
        while (x < width) {
            for (int i = 0; i < run + 1 && x < width; ++i, ++x) pixels[static_cast<size_t>(y) * width + x] = colour;
            colour ^= 1;
            run = (run * 7 + 13) % (y % 3 == 0 ? 3100 : 200);
        }
    }
    return pixels;
}

// Writes an uncompressed bilevel TIFF (1 = black).
void WriteTiff(const std::filesystem::path& path, const std::vector<uint16_t>& pixels, int width, int height) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    std::vector<uint8_t> row((width + 7) / 8);
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < width; ++x)
            if (pixels[static_cast<size_t>(y) * width + x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    TIFFClose(tif);
}

std::vector<uint8_t> RawStrip(const std::filesystem::path& path) {
    std::vector<uint8_t> data;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return data;
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_CCITTFAX3 && TIFFNumberOfStrips(tif) == 1) {
        data.resize(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
        if (TIFFReadRawStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size())) < 0) data.clear();
    }
    TIFFClose(tif);
    return data;
}

TEST(T4IndependentEncoder, StripsFromTiffcp) {
    ASSERT_TRUE(test::HaveProgram("tiffcp")) << "libtiff-tools missing";
    test::TempDir dir("tiff");
    for (int width : {1, 13, 1728, 6000}) {
        const int height = width == 1 ? 40 : 24;
        const std::vector<uint16_t> pixels = RunImage(width, height);
        WriteTiff(dir / "in.tif", pixels, width, height);
        std::vector<uint8_t> expected;
        PackSamples(pixels.data(), pixels.size(), 1, expected);
        for (const char* mode : {"g3", "g3:fill"}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " " << mode);
            test::Run(dir.path(), std::string("tiffcp -c ") + mode + " -r 100000 in.tif out.tif");
            const std::vector<uint8_t> strip = RawStrip(dir / "out.tif");
            ASSERT_FALSE(strip.empty());
            std::vector<uint8_t> packed;
            const T4Result r = DecodeT4Field(strip.data(), strip.size() * 8, 1, width, height, packed);
            ASSERT_EQ(r, T4Result::kOk) << T4ResultText(r);
            EXPECT_EQ(packed, expected);
        }
    }
}

}  // namespace
}  // namespace halvarn
