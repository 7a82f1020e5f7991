// Previews of files whose data field is a whole picture: size, colour, refusals and the
// preview encoders' settings.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "layers/layer_test_support.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/available_data.h"
#include "support/test_env.h"
#include "xrit_test_file.h"

namespace halvarn {
namespace {

using test::RecordingLogger;

// HALVARN_KEEP_PREVIEWS=folder keeps a preview there for a look with other tools.
void Keep(const std::filesystem::path& preview, const std::string& as) {
    const char* keep = std::getenv("HALVARN_KEEP_PREVIEWS");
    if (keep && *keep)
        std::filesystem::copy_file(preview, std::filesystem::path(keep) / as,
                                   std::filesystem::copy_options::overwrite_existing);
}

std::vector<uint8_t> Picture(int width, int height, TRgbQuad colour) {
    CDibBitmap bitmap;
    EXPECT_TRUE(bitmap.Create(width, height, 24));
    image_kit::Fill(bitmap, colour);
    return image_kit::CPNGEncoder().Encode(bitmap);
}

// What ImageMagick's identify says of a file with the format; empty when it is not installed.
std::string Identify(const std::filesystem::path& file, const std::string& format) {
    if (test::RunCommand("command -v identify >/dev/null 2>&1") != 0) return {};
    return test::CommandOutput("identify -format '" + format + "' '" + file.string() + "' 2>&1");
}

struct PictureCase : ::testing::Test {
    // A picture file as the data field of an image file, painted into the product's preview.
    bool Paint(const std::vector<uint8_t>& picture, const std::string& previewName = "p.png") {
        test::XRITSpec spec;
        spec.columns = spec.lines = 1;
        spec.data = picture;
        test::WriteXRITFile((dir / "file").string(), spec);
        file.reset(test::OpenTestXRITFile((dir / "file").string(), {}));
        product.m_strPreviewImagePath = (dir / previewName).string();
        return tree.PaintPreview(file.get(), &product);
    }
    CDibBitmap Preview(const std::string& name = "p.png") {
        CDibBitmap bitmap;
        image_kit::DecodePictureFile((dir / name).string(), bitmap);
        return bitmap;
    }

    test::TempDir dir;
    CAvailableData tree{"Test", true};
    CAvailableDataProduct product;
    std::unique_ptr<CAcquiredFile> file;
};

TEST_F(PictureCase, WidePicturesShrinkToThePreviewWidthKeepingTheirColour) {
    const TRgbQuad red{0, 0, 255, 0};
    ASSERT_TRUE(Paint(Picture(5000, 1000, red)));
    CDibBitmap preview = Preview();
    EXPECT_EQ(preview.Width(), 800);
    EXPECT_EQ(preview.Height(), 160);
    EXPECT_EQ(image_kit::GetPixel(preview, 400, 80), red);
    Keep(dir / "p.png", "5000 wide preview.png");
    // Independent readers agree: a valid PNG of 800 x 160, red.
    EXPECT_EQ(test::RunCommand("pngcheck -q '" + (dir / "p.png").string() + "' >/dev/null 2>&1"), 0);
    if (const std::string seen = Identify(dir / "p.png", "%m %w %h %[pixel:p{400,80}]"); !seen.empty()) {
        EXPECT_EQ(seen, "PNG 800 160 srgb(255,0,0)");
    }

    ASSERT_TRUE(Paint(Picture(600, 100, red)));  // narrower than the preview: as it is
    EXPECT_EQ(Preview().Width(), 600);
}

TEST_F(PictureCase, RefusedPictures) {
    RecordingLogger logger;
    test::TestLayer layer("Output", "OUTP");
    layer.SetLogger(&logger);
    tree.SetLayer(&layer);
    EXPECT_FALSE(Paint(Picture(16, 100, TRgbQuad{})));  // must be wider than 16
    EXPECT_FALSE(Paint(Picture(100, 16, TRgbQuad{})));
    EXPECT_FALSE(Paint({'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}));

    // A PNG whose header claims 100,000 x 100,000 pixels: refused before its pixels are had.
    std::vector<uint8_t> huge = Picture(20, 20, TRgbQuad{});
    const uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
    std::copy(side, side + 4, huge.begin() + 16);
    std::copy(side, side + 4, huge.begin() + 20);
    const uLong crc = crc32(0, huge.data() + 12, 17);  // chunk type and IHDR fields
    for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    EXPECT_FALSE(Paint(huge));
    EXPECT_EQ(tree.GetPreviewBitmap(), nullptr);
    EXPECT_EQ(logger.LinesOf("OUTP: !!! Preview picture not decoded: PNG picture of 100000 x 100000 pixels refused").size(),
              1u);
}

TEST_F(PictureCase, EncoderSettingsOfEachPreviewFormat) {
    EXPECT_STREQ(CAvailableData::GetPreviewExtension(3), ".png");
    EXPECT_STREQ(CAvailableData::GetPreviewExtension(1), ".tif");
    EXPECT_STREQ(CAvailableData::GetPreviewExtension(7), ".bmp");
    // JPEG previews: quality 75 (the first luminance quantiser 16 scaled to 8) at 72 dpi.
    tree.SetPreviewFormat(2);
    ASSERT_TRUE(Paint(Picture(100, 50, TRgbQuad{10, 200, 30, 0}), "p.jpg"));
    std::ifstream in((dir / "p.jpg").string(), std::ios::binary);
    const std::vector<uint8_t> jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(jpeg.size(), 20u);
    EXPECT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 10), "JFIF");
    EXPECT_EQ(jpeg[13], 1);  // dots per inch
    EXPECT_EQ((jpeg[14] << 8) | jpeg[15], 72);
    EXPECT_EQ((jpeg[16] << 8) | jpeg[17], 72);
    const uint8_t marker[2] = {0xFF, 0xDB};
    const auto dqt = std::search(jpeg.begin(), jpeg.end(), marker, marker + 2);
    ASSERT_NE(dqt, jpeg.end());
    EXPECT_EQ(*(dqt + 5), 8);
    EXPECT_EQ(Preview("p.jpg").Width(), 100);
    Keep(dir / "p.jpg", "jpeg preview.jpg");
    if (const std::string seen = Identify(dir / "p.jpg", "%m %w %h %Q %x %U"); !seen.empty()) {
        EXPECT_EQ(seen, "JPEG 100 50 75 72 PixelsPerInch");
    }
}

}  // namespace
}  // namespace halvarn
