// The MSG tree: rebuilt from its folders with MSG file objects for the MSG names only, image
// segments navigated by their xRIT records, binary files kept without previews.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation/time_ex.h"
#include "missions/msg_available_data.h"
#include "missions/msg_test_files.h"
#include "missions/msg_xrit_file.h"
#include "navigation/navigation.h"
#include "layers/layer_test_support.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::MSGFileSpec;
using test::MSGName;
using test::TempDir;

// Describes one image segment of 3712 by 464 pixels, all counts zero, in the 12:00 cycle of 1
// March 2026 that the test looks up.
MSGFileSpec Segment(const std::string& channel, int segment) {
    MSGFileSpec s;
    char number[8];
    // Six digits with leading zeros, so segment 1 becomes 000001; with the terminator that fits
    // the eight bytes.
    std::snprintf(number, sizeof number, "%06d", segment);
    s.name = MSGName('H', "MSG4", "MSG4", channel, number, "202603011200", "__");
    s.segment = segment;
    s.columns = 3712;
    s.lines = 464;
    // Ten bits a pixel, packed without gaps: 3712 * 464 * 10 / 8 = 2152960 bytes.
    s.data.assign(3712 * 464 * 10 / 8, 0);
    return s;
}

TEST(MSGXRITAvailableData, RebuildRecreatesMSGFilesOnly) {
    TempDir dir;
    const fs::path folder = dir / "MSG";
    fs::create_directories(folder / "sub");
    test::WriteMSGFile(folder, Segment("IR_108", 1));
    // Segment 2 lies in a subfolder, so the count of two below also proves that the rebuild goes
    // into subfolders.
    test::WriteMSGFile(folder / "sub", Segment("IR_108", 2));
    MSGFileSpec binary;
    binary.type = CMSGXRITFile::kBinaryFile;
    binary.name = MSGName('L', "MSG4", "MPEF", "", "BIN", "202603011200", "__");
    test::WriteMSGFile(folder, binary);
    std::ofstream(folder / "notes.txt") << "not received";
    MSGFileSpec uns = binary;
    // Same content as the valid binary file, so the name is all that can keep it out of the tree.
    uns.name = "E-UNS_-MSG_____-ADMIN";
    test::WriteMSGFile(folder, uns);

    CMSGXRITAvailableData tree(folder.string());
    EXPECT_EQ(tree.GetName(), "MSG");
    ASSERT_TRUE(tree.Rebuild(folder.string(), false));
    const int64_t time = UTCSecondsFromDate(2026, 3, 1, 12, 0, 0);
    CAvailableDataProduct* product = nullptr;
    ASSERT_TRUE(tree.FindProduct("MSG4", 0, "MSG4", time, "IR_108", &product));
    EXPECT_EQ(product->GetSegmentCount(), 2);
    EXPECT_EQ(product->m_nSpacecraftCode, 52);
    for (int n : {1, 2}) {
        CAvailableDataSegment* segment = nullptr;
        ASSERT_TRUE(product->FindSegment(n, &segment));
        EXPECT_TRUE(dynamic_cast<CMSGXRITFile*>(segment->GetFile()));
        ASSERT_TRUE(segment->m_pNavigation);
        EXPECT_EQ(segment->m_pNavigation->GetColumns(), 3712);
    }
    CAvailableDataProduct* bin = nullptr;
    ASSERT_TRUE(tree.FindProduct("MSG4", CMSGXRITFile::kBinaryFile, "MPEF", time, "BIN", &bin));
    CAvailableDataSegment* binSegment = nullptr;
    ASSERT_TRUE(bin->FindSegment(1, &binSegment));
    EXPECT_FALSE(binSegment->m_pNavigation);
    test::RecordingLogger logger;
    CPresentationLayer layer;
    layer.SetLogger(&logger);
    tree.SetLayer(&layer);
    // Filled beforehand, so that an empty path afterwards shows that the call cleared it. The call
    // returns true although it makes no preview.
    bin->m_strPreviewImagePath = "stale preview";
    EXPECT_TRUE(tree.UpdatePreview(binSegment->GetFile(), nullptr, bin, 1, nullptr));
    EXPECT_TRUE(bin->m_strPreviewImagePath.empty());
    bool logged = false;
    for (const auto& line : logger.Lines())
        logged |= line.find("Preview not updated (Binary file previews not supported)") != std::string::npos;
    EXPECT_TRUE(logged);
    // The layer is declared after the tree and is destroyed before it, so the tree must let go of
    // the pointer first.
    tree.SetLayer(nullptr);
    // The one service holds both products found above; notes.txt and the ADMIN file have added
    // none of their own.
    EXPECT_EQ(tree.Services().size(), 1u);
}

}  // namespace
}  // namespace halvarn
