// Previews of GOES HRIT images on the ABI fixed grid: a segment filed before the ones above it
// still gives a preview navigation of the whole image, and a later segment reaching further
// east widens the preview's columns.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "missions/goes_lrit_file.h"
#include "missions/goes_lrit_mission_data.h"
#include "missions/mission_classes.h"
#include "navigation/goes_abi_navigation.h"
#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Segment number (1-based) of 10, each 10 lines of a 100-line image, on a 56-microradian
// grid; xBounds and columns say how far east the segment reaches.
CGOESLRITFile* Segment(const test::TempDir& dir, int number, const char* xBounds, uint16_t columns) {
    test::XritWriter writer(0);
    writer.ImageStructure(8, columns, 10, 0);
    writer.Text(4, "OR_ABI-L2-CMIPF-M6C13_G16_s20192721200209_e0.lrit");
    writer.TimeStamp(22645, 3600000);
    writer.Text(6, std::string("grid_mapping = goes_imager_projection;perspective_point_height = 35786023.0;"
                               "semi_major_axis = 6378137.0;semi_minor_axis = 6356752.31414;"
                               "inverse_flattening = 298.2572221;latitude_of_projection_origin = 0.0;"
                               "longitude_of_projection_origin = -75.0;sweep_angle_axis = x;"
                               "x_scale_factor = 5.6e-05;x_add_offset = -0.002772;y_scale_factor = -5.6e-05;"
                               "y_add_offset = 0.002772;x_image_bounds = ") +
                   xBounds + ";y_image_bounds = 0.0028,-0.0028");
    std::vector<uint8_t> segment;
    for (uint16_t v : {uint16_t(9), uint16_t(number - 1), uint16_t(0), uint16_t((number - 1) * 10), uint16_t(10),
                       columns, uint16_t(100)})
        Put16(segment, v);
    writer.Record(128, segment);
    std::vector<uint8_t> product = {'N', 'O', 'A', 'A'};
    for (uint16_t v : {uint16_t(16), uint16_t(13), uint16_t(0)}) Put16(product, v);
    product.push_back(0);
    writer.Record(129, product);
    const std::string path = (dir / ("segment" + std::to_string(number) + ".lrit")).string();
    writer.Data(std::vector<uint8_t>(size_t{columns} * 10, uint8_t(20 * number))).WriteTo(path);
    auto* file = new CGOESLRITFile;
    EXPECT_TRUE(file->Open(path, false));
    return file;
}

TEST(GOESABIPreview, OutOfOrderSegmentsGiveTheWholeImageAndWidenEastwards) {
    RegisterGOESLRITClasses();
    test::TempDir dir;
    CGOESLRITMissionData tree((dir / "previews").string());
    tree.SetUpdatePreviews(true);
    std::vector<CAvailableDataProduct*> touched;
    CGOESLRITFile* third = Segment(dir, 3, "-0.0028,0.0028", 100);
    ASSERT_TRUE(tree.AddFile(third, &touched));
    ASSERT_EQ(touched.size(), 1u);
    CAvailableDataProduct* product = touched[0];
    ASSERT_TRUE(product->m_pNavigation);
    ASSERT_EQ(product->m_pNavigation->GetType(), CNavigation::kTypeGOESABI);
    TABIFixedGrid grid = static_cast<CGOESABINavigation&>(*product->m_pNavigation).GetGrid();
    EXPECT_EQ(grid.yBound1, 2800000);
    EXPECT_EQ(grid.yOffset, 2772000);
    EXPECT_EQ(grid.yBound2, -2800000);
    EXPECT_EQ(product->m_pNavigation->GetDisplayHeight(), 100);
    EXPECT_EQ(product->m_pNavigation->GetDisplayWidth(), 100);

    // Segment 1 reaches 50 columns further east: the preview grows to 150 columns, its first
    // column where it was.
    touched.clear();
    ASSERT_TRUE(tree.AddFile(Segment(dir, 1, "-0.0028,0.0056", 150), &touched));
    ASSERT_EQ(touched.size(), 1u);
    ASSERT_EQ(touched[0], product);
    grid = static_cast<CGOESABINavigation&>(*product->m_pNavigation).GetGrid();
    EXPECT_EQ(grid.xBound1, -2800000);
    EXPECT_EQ(grid.xBound2, 5600000);
    EXPECT_EQ(grid.xOffset, -2772000);
    EXPECT_EQ(product->m_pNavigation->GetDisplayWidth(), 150);
}

}  // namespace
}  // namespace halvarn
