// The GK-2A tree on the real COMS-1 files: the four IR1 segments, filed in a shuffled order,
// make one complete product whose preview is the whole image and whose preview navigation
// agrees with each segment's; the additional-data files get text and picture previews.
// HALVARN_KEEP_PREVIEWS=folder keeps the previews there for a look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/coms_xrit_navigation.h"
#include "missions/mission_classes.h"
#include "missions/mission_presentation_layers.h"
#include "platform/format.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The fixtures are shared, so the tests that file them into a tree copy them to a temporary folder
// first; the navigation check only opens them in place.
fs::path Data() { return test::SharedDir() / "testdata" / "coms-lrit"; }

// Does nothing when the variable is unset or empty. The folder must already exist, because this
// form of copy_file throws on failure; overwriting lets a second run replace the previews of the
// first.
void Keep(const fs::path& preview) {
    const char* keep = std::getenv("HALVARN_KEEP_PREVIEWS");
    if (keep && *keep) fs::copy_file(preview, fs::path(keep) / preview.filename(), fs::copy_options::overwrite_existing);
}

// Uses EXPECT_TRUE because ASSERT_TRUE cannot return from a function that has a result, so the
// object comes back even when opening failed. The result is a raw pointer: the tree tests hand it
// to AddFile and do not delete it, while the navigation check puts it in a unique_ptr.
CCOMSXRITFile* Open(const fs::path& path) {
    auto* file = new CCOMSXRITFile();
    EXPECT_TRUE(file->Open(path.string(), false)) << path;
    return file;
}

TEST(GK2ATree, RealCOMSSegmentsMakeOneWholeImagePreview) {
    RegisterCOMSXRITClasses();
    test::TempDir dir;
    CCOMSXRITAvailableData tree(dir.path().string());
    EXPECT_EQ(tree.GetName(), "GK-2A");
    // Must be on before the first AddFile, since the preview path is read straight after the last
    // one with no separate update step.
    tree.SetUpdatePreviews(true);
    std::vector<CAvailableDataProduct*> touched;
    // Starting with segment 3 means the product is created from a middle segment, so its name,
    // count and navigation cannot depend on segment 1 arriving first.
    for (int segment : {3, 1, 4, 2}) {
        const std::string name = StrFormat("IMG_ENH_01_IR1_20120101_000920_%02d.lrit", segment);
        fs::copy_file(Data() / name, dir / name);
        ASSERT_TRUE(tree.AddFile(Open(dir / name), &touched));
    }
    // One vector went through four AddFile calls, so a size of 1 shows that the segments joined a
    // single product and that it is not listed once per segment. It is an ASSERT because
    // touched[0] is read next.
    ASSERT_EQ(touched.size(), 1u);
    CAvailableDataProduct* product = touched[0];
    EXPECT_TRUE(product->IsComplete());
    EXPECT_EQ(product->m_strSourceName, "COMS");
    EXPECT_EQ(product->m_strName, "ENH_IR1");
    EXPECT_EQ(product->GetSegmentCount(), 4);

    const fs::path preview = product->m_strPreviewImagePath;
    CDibBitmap bitmap;
    image_kit::DecodePictureFile(preview.string(), bitmap);
    std::printf("preview %s: %d x %d\n", preview.filename().c_str(), bitmap.Width(), bitmap.Height());
    EXPECT_EQ(bitmap.Width(), 800);
    // The width is fixed at 800 while the height follows from the image's proportions, so one line
    // of rounding either way is accepted.
    EXPECT_NEAR(bitmap.Height(), 638, 1);
    // Walks down the middle column and counts the pixels whose green is exactly 32, the value
    // taken here as fill. A segment left at that value would add about 638 / 4, or some 160, so
    // the limit of 5 tolerates chance matches but not a gap.
    int fill = 0;
    for (int y = 0; y < bitmap.Height(); ++y) fill += image_kit::GetPixel(bitmap, 400, y).green == 32;
    EXPECT_LT(fill, 5);
    EXPECT_LT(image_kit::GetPixel(bitmap, 2, 2).green, 16);  // space beyond the northern limb
    Keep(preview);

    // The preview navigation is a COMS navigation of the whole image: a pixel of every
    // segment lies where that segment's own navigation puts it.
    auto* whole = dynamic_cast<CCOMSXRITNavigation*>(product->m_pNavigation.get());
    // The cast gives null for a navigation of another class, and the loop below dereferences the
    // result.
    ASSERT_NE(whole, nullptr);
    for (int segment = 1; segment <= 4; ++segment) {
        std::unique_ptr<CCOMSXRITFile> file(
            Open(Data() / StrFormat("IMG_ENH_01_IR1_20120101_000920_%02d.lrit", segment)));
        CCOMSXRITNavigation own;
        ASSERT_TRUE(own.Initialise(file.get(), product, &tree));
        const int row = 100, column = 900;
        int native[2], previewNative[2];
        ASSERT_TRUE(own.DisplayToNative(column, row, native));
        // Segments are stacked vertically, so the column stays the same and only the row moves:
        // the segment's first line plus 100 is the same scan line counted in the whole image.
        const int wholeLine = file->GetSegmentFirstLine("", true) + row;
        const double divisor = whole->divisor;
        // The preview is 800 pixels wide, so column 900 has a meaning only at full resolution; a
        // divisor of 1 makes the call take full-size coordinates. The old value goes back
        // afterwards because this navigation belongs to the product and is used again for the next
        // segment.
        whole->divisor = 1;
        ASSERT_TRUE(whole->DisplayToNative(column, wholeLine, previewNative));
        whole->divisor = divisor;
        // Native positions are integers, so they must match exactly; an error of one line in
        // joining the segments would show here.
        EXPECT_EQ(previewNative[0], native[0]) << segment;
        EXPECT_EQ(previewNative[1], native[1]) << segment;
    }
}

TEST(GK2ATree, RealAdditionalDataGetTextAndPicturePreviews) {
    RegisterCOMSXRITClasses();
    test::TempDir dir;
    CCOMSXRITAvailableData tree(dir.path().string());
    tree.SetUpdatePreviews(true);
    struct Case {
        const char* name;
        const char* extension;
        const char* product;
    };
    // Covers both kinds of preview: the first file must give text, the other two a picture.
    for (const Case& c : {Case{"ADD_ANT_01_20120101_113500_00.lrit", ".txt", "ANT"},
                          Case{"ADD_CTH_02_20120101_033200_00.lrit", ".png", "CTH"},
                          Case{"ADD_GOCI_02_20120101_014520_00.lrit", ".png", "GOCI"}}) {
        SCOPED_TRACE(c.name);
        fs::copy_file(Data() / c.name, dir / c.name);
        // A fresh vector for each file, so the size of 1 below counts the products of this file
        // alone.
        std::vector<CAvailableDataProduct*> touched;
        ASSERT_TRUE(tree.AddFile(Open(dir / c.name), &touched));
        ASSERT_EQ(touched.size(), 1u);
        EXPECT_EQ(touched[0]->m_strName, c.product);
        const fs::path preview = touched[0]->m_strPreviewImagePath;
        ASSERT_TRUE(fs::exists(preview)) << preview;
        EXPECT_TRUE(preview.string().ends_with(c.extension)) << preview;
        // Only the pictures can be decoded; for the text preview the existence and extension
        // checks above are the whole test.
        if (std::string(c.extension) == ".png") {
            CDibBitmap bitmap;
            image_kit::DecodePictureFile(preview.string(), bitmap);
            std::printf("%s preview %s: %d x %d\n", c.name, preview.filename().c_str(), bitmap.Width(), bitmap.Height());
            EXPECT_GT(bitmap.Width(), 16);
            EXPECT_LE(bitmap.Width(), 800);
        }
        Keep(preview);
    }
}

TEST(GK2ATree, RebuildMakesGK2AFiles) {
    CCOMSXRITAvailableData tree;
    // The caller owns the new object, hence the unique_ptr. The tree has no folder here, so
    // creating a file object must not depend on one.
    std::unique_ptr<CAcquiredFile> made(tree.CreateFileObject());
    auto* file = dynamic_cast<CCOMSXRITFile*>(made.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetServiceCode(true), -1);  // from the name's extension once opened
}

// The layers register their mission's file types and outputs in the page's order and point
// every output at the data folder.
TEST(MissionPresentationLayers, FileTypesAndOutputsInTableOrder) {
    // Stand-ins for the settings of the output kinds of later libraries.
    RegisterDataOutputSettings({1112, 1114, 1212, 1214, 3112, 3114, 4012, 4014, 5100, 5200, 6110, 6120, 6130, 6140, 7000},
                               [] { return new CDataOutputSettings; });
    // One layer's settings with what they must contain: type codes and names run in parallel, and
    // firstTypeOutputs lists the output ids of type 0.
    struct Case {
        std::unique_ptr<CPresentationLayerSettings> settings;
        std::vector<int32_t> types;
        std::vector<std::string> names;
        std::vector<int32_t> firstTypeOutputs;
    };
    // A plain array, because a vector's initialiser list would have to copy the cases and a
    // unique_ptr cannot be copied.
    Case cases[] = {
        {std::make_unique<CGK2AXRITPresentationLayerSettings>(), {0, 2, 255}, {"Image data", "Alpha-numeric text", "Other"},
         {1114, 6110, 6120, 6130, 6140, 1214, 4014}},
        {std::make_unique<CGK2AUHRITPresentationLayerSettings>(), {0, 2, 255}, {"Image data", "Alpha-numeric text", "Other"},
         {1114, 6110, 6120, 6130, 6140, 1214, 4014}},
        {std::make_unique<CGOESLRITPresentationLayerSettings>(), {0, 2, 214, 130},
         {"Image data", "Alpha-numeric text", "EMWIN data", "DCS data"}, {1112, 6110, 6120, 6130, 6140, 1212, 4012}},
        {std::make_unique<CGOESHRITPresentationLayerSettings>(), {0, 2, 130}, {"Image data", "Alpha-numeric text", "DCS data"},
         {1112, 7000, 6110, 6120, 6130, 6140, 1212, 4012}},
        {std::make_unique<CCOMSXRITPresentationLayerSettings>(), {0, 2, 128, 129, 132, 131, 255},
         {"Image data", "Alpha-numeric text", "CMDPS analysis data", "NWP data", "GOCI image data",
          "Typhoon information", "Other"},
         {1114, 6110, 6120, 6130, 6140, 1214, 4014}},
    };
    for (Case& c : cases) {
        CDataOutputSettingsArray& outputs = c.settings->outputs;
        // Comparing vectors also compares their order, which is the point of this check.
        EXPECT_EQ(outputs.TypeCodes(), c.types);
        for (size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(outputs.FindType(c.types[i])->GetName(), c.names[i]);
        EXPECT_EQ(outputs.FindType(0)->OutputIds(), c.firstTypeOutputs);
        const std::string folder = c.settings->GetDefaultFolder();
        EXPECT_TRUE(folder.ends_with("Images")) << folder;
        // Takes the last id of type 0, which is 4014 or 4012 in these cases, and checks that its
        // path is the layer's default folder.
        EXPECT_EQ(outputs.FindType(0)->FindOutput(c.firstTypeOutputs.back())->defaultPath, folder);
    }
    // GOES HRIT has a chart output and no EMWIN type; GOES LRIT has EMWIN with serial and
    // TCP/IP outputs only.
    CGOESLRITPresentationLayerSettings lrit;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(lrit.outputs.FindType(214)->OutputIds(), (std::vector<int32_t>{5100, 5200}));
    CGOESHRITPresentationLayerSettings hrit;
    EXPECT_EQ(hrit.outputs.FindType(214), nullptr);

    // The COMS layer, which no ingester makes, builds the same outputs as its settings list.
    RegisterDataOutput({7000, 4014}, [](CLayer* layer) { return new CDataOutput(layer); });
    test::TempDir dir;
    CCOMSXRITPresentationLayer coms((dir / "work").string());
    EXPECT_TRUE(dynamic_cast<CCOMSXRITAvailableData*>(coms.GetAvailableData()));
    EXPECT_TRUE(coms.GetOverwriteArchivedPreviews());
    EXPECT_EQ(coms.GetOutputs().GetOrAddType(132)->outputs.size(), 2u);
    EXPECT_EQ(coms.GetOutputs().GetOrAddType(131)->outputs.size(), 1u);
    // NewSettings returns a temporary owner, so the raw pointer is good only until the end of this
    // statement; it is tested for null and not kept.
    EXPECT_TRUE(dynamic_cast<CCOMSXRITPresentationLayerSettings*>(coms.NewSettings().get()));
}

}  // namespace
}  // namespace halvarn
