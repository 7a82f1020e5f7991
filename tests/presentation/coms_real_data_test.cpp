// Real COMS-1 LRIT files through an xRIT tree set up as the COMS tree does it: the four image
// segments (in a shuffled order) make one complete product with one preview of the whole
// image; the additional-data files give a text preview and picture previews.
// HALVARN_KEEP_PREVIEWS=folder keeps the previews there for a look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "navigation/xrit_navigation.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/xrit_available_data.h"
#include "support/test_env.h"
#include "xrit_test_file.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(HALVARN_SHARED_DIR) / "testdata" / "coms-lrit";

// COMS segments all carry the whole image's LOFF and store the northern line first (LFAC
// negative): the segment's navigation is made local to its lines, north up. The additional
// data products (types 128 and 132 here) hold picture files.
class ComsLikeTree : public CXRITAvailableData {
public:
    using CXRITAvailableData::CXRITAvailableData;
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override {
        CNavigation* navigation = CXRITAvailableData::CreateNavigation(file, product);
        if (auto* xrit = dynamic_cast<CXRITNavigation*>(navigation)) {
            TXRITNavigationRecord& record = xrit->MutableNavigationRecord();
            record.lfac = std::abs(record.lfac);
            record.loff -= file->GetSegmentFirstLine(std::string(), true);
        }
        return navigation;
    }
    std::string GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override {
        if (file && IsPicture(file)) return GetSafePreviewName(file, product ? product->m_strName : "", stamp) + ".png";
        return CXRITAvailableData::GetPreviewImagePath(file, product, stamp);
    }
    bool UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product, int flag,
                       int* result) override {
        if (!file || !IsPicture(file)) return CXRITAvailableData::UpdatePreview(file, navigation, product, flag, result);
        return CAvailableData::UpdatePreview(file, navigation, product, 1, result) && PaintPreview(file, product);
    }

private:
    static bool IsPicture(CAcquiredFile* file) {
        const int32_t type = file->GetTypeCode(true);
        return type == 128 || type == 132;
    }
};

void Keep(const fs::path& preview) {
    const char* keep = std::getenv("HALVARN_KEEP_PREVIEWS");
    if (keep && *keep) fs::copy_file(preview, fs::path(keep) / preview.filename(), fs::copy_options::overwrite_existing);
}

TEST(ComsRealData, ImageSegmentsMakeOneCompleteProductWithAWholeImagePreview) {
    if (!fs::exists(kData)) GTEST_SKIP() << "no shared test data";
    test::TempDir dir;
    ComsLikeTree tree("COMS", dir.path().string());
    tree.SetUpdatePreviews(true);
    // Segment, its first line (0-based) from the segment records: 1, 310, 619, 927.
    const int firstLines[] = {0, 309, 618, 926};
    std::vector<CAvailableDataProduct*> touched;
    for (int segment : {3, 1, 4, 2}) {
        const std::string name = "IMG_ENH_01_IR1_20120101_000920_0" + std::to_string(segment) + ".lrit";
        fs::copy_file(kData / name, dir / name);
        test::XRITFacts facts;
        facts.product = "IR1";
        facts.source = "COMS-1";
        facts.subType = "ENH";
        facts.segment = segment;
        facts.last = facts.count = 4;
        facts.firstLine = firstLines[segment - 1];
        facts.imageLines = 1234;
        facts.thermal = false;  // COMS sends its infra-red images ready to show: cold is bright
        CAcquiredFile* file = test::OpenTestXRITFile((dir / name).string(), facts);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(tree.AddFile(file, &touched));
    }
    ASSERT_EQ(touched.size(), 1u);
    EXPECT_TRUE(touched[0]->IsComplete());
    const fs::path preview = touched[0]->m_strPreviewImagePath;
    CDibBitmap bitmap;
    image_kit::DecodePictureFile(preview.string(), bitmap);
    EXPECT_EQ(bitmap.Width(), 800);
    EXPECT_EQ(bitmap.Height(), 638);  // 1234 lines / (1547 / 800)
    // Every row of the image was drawn: no dark-grey fill left in the middle column.
    int fill = 0;
    for (int y = 0; y < bitmap.Height(); ++y) fill += image_kit::GetPixel(bitmap, 400, y).green == 32;
    EXPECT_LT(fill, 5);
    // Space (black) at the top corners beyond the northern limb; the disc in the middle.
    EXPECT_LT(image_kit::GetPixel(bitmap, 2, 2).green, 16);
    EXPECT_LT(image_kit::GetPixel(bitmap, 797, 2).green, 16);
    EXPECT_GT(image_kit::GetPixel(bitmap, 400, 300).green, 32);
    Keep(preview);
}

TEST(ComsRealData, AdditionalDataGetTextAndPicturePreviews) {
    if (!fs::exists(kData)) GTEST_SKIP() << "no shared test data";
    test::TempDir dir;
    ComsLikeTree tree("COMS", dir.path().string());
    tree.SetUpdatePreviews(true);
    struct Case {
        const char* name;
        const char* extension;
    };
    for (const Case& c : {Case{"ADD_ANT_01_20120101_113500_00.lrit", ".txt"},
                          Case{"ADD_CTH_02_20120101_033200_00.lrit", ".png"},
                          Case{"ADD_GOCI_02_20120101_014520_00.lrit", ".png"}}) {
        SCOPED_TRACE(c.name);
        fs::copy_file(kData / c.name, dir / c.name);
        test::XRITFacts facts;
        facts.product = std::string(c.name).substr(4, 4);
        facts.source = "COMS-1";
        std::vector<CAvailableDataProduct*> touched;
        ASSERT_TRUE(tree.AddFile(test::OpenTestXRITFile((dir / c.name).string(), facts), &touched));
        const fs::path preview = touched[0]->m_strPreviewImagePath;
        ASSERT_TRUE(fs::exists(preview));
        EXPECT_TRUE(preview.string().ends_with(c.extension));
        if (std::string(c.extension) == ".txt") {
            std::ifstream in(preview);
            std::string first;
            std::getline(in, first);
            EXPECT_EQ(first.rfind("COMS MI LRIT", 0), 0u);
            EXPECT_EQ(first.back(), '\r');
        } else {
            CDibBitmap bitmap;
            image_kit::DecodePictureFile(preview.string(), bitmap);
            EXPECT_GT(bitmap.Width(), 16);
            EXPECT_LE(bitmap.Width(), 800);
        }
        Keep(preview);
    }
}

}  // namespace
}  // namespace halvarn
