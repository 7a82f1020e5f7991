// The GOES tree's previews of picture-compressed segmented images, and preview names made
// from received texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/image_kit/image_kit.h"
#include "presentation/goes_lrit_available_data.h"
#include "support/test_env.h"
#include "xrit_test_file.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The xRIT navigation stands in for the GOES LRIT one, which the GOES files bring.
struct GOESTree : CGOESLRITAvailableData {
    using CGOESLRITAvailableData::CGOESLRITAvailableData;
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override {
        return CXRITAvailableData::CreateNavigation(file, product);
    }
};

TEST(GOESPreview, PictureSegmentsKeepTheFirstSegmentsPreviewName) {
    test::TempDir dir;
    GOESTree tree(dir.path().string());
    tree.SetUpdatePreviews(true);
    std::vector<CAvailableDataProduct*> touched;
    for (int segment : {2, 1}) {
        CDibBitmap picture;
        ASSERT_TRUE(picture.Create(1600, 200, 8));
        image_kit::Fill(picture, TRgbQuad{uint8_t(100 * segment), uint8_t(100 * segment), uint8_t(100 * segment), 0});
        test::XRITSpec spec;
        spec.columns = 1600;
        spec.lines = 200;
        spec.compression = 4;  // the data field is a PNG file
        spec.data = image_kit::CPNGEncoder().Encode(picture);
        const std::string path = (dir / ("s" + std::to_string(segment) + ".lrit")).string();
        test::WriteXRITFile(path, spec);
        test::XRITFacts facts;
        facts.segment = segment;
        facts.last = facts.count = 2;
        facts.previewTag = " s" + std::to_string(segment);
        ASSERT_TRUE(tree.AddFile(test::OpenTestXRITFile(path, facts), &touched));
    }
    // The later segment kept the name the first filed one (segment 2) gave.
    const fs::path preview = touched[0]->m_strPreviewImagePath;
    EXPECT_EQ(preview.filename().string(), "TEST Full disk 1000 CH s2 preview.png");
    CDibBitmap bitmap;
    image_kit::DecodePictureFile(preview.string(), bitmap);
    EXPECT_EQ(bitmap.Width(), 800);
    EXPECT_EQ(bitmap.Height(), 100);
    EXPECT_EQ(image_kit::GetPixel(bitmap, 10, 10).green, 100);  // segment 1's picture, painted last
}

TEST(PreviewNames, ReceivedTextsMakeOnePlainFileName) {
    test::TempDir dir;
    CXRITAvailableData tree("Test", (dir / "previews").string());
    tree.SetUpdatePreviews(true);
    test::XRITSpec spec;
    spec.columns = spec.lines = 20;
    spec.coff = spec.loff = 20;
    spec.data.assign(400, 7);
    test::WriteXRITFile((dir / "f").string(), spec);
    std::vector<CAvailableDataProduct*> touched;
    ASSERT_TRUE(tree.AddFile(test::OpenTestXRITFile((dir / "f").string(), {.product = "../../x/..\\y\n"}), &touched));
    const fs::path preview = touched[0]->m_strPreviewImagePath;
    EXPECT_EQ(preview.parent_path(), dir / "previews");
    EXPECT_EQ(preview.filename().string(), "TEST Full disk 1000 .._.._x_.._y_ preview.png");
    EXPECT_TRUE(fs::exists(preview));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // f, previews
}

}  // namespace
}  // namespace halvarn
