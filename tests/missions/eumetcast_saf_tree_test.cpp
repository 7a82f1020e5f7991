// The "Other" tree: the ABI navigation with the grid values of files before the correction of
// 2018-08-02 14:00 UTC, and a radiance file whose grid is wider than its rows.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "layers/layer_test_support.h"
#include "missions/eumetcast_saf_available_data.h"
#include "missions/eumetcast_saf_file.h"
#include "missions/mission_pixel_sources.h"
#include "navigation/goes_abi_navigation.h"
#include "platform/image_kit/dib_bitmap.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/pixel_source.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Tests how the tree chooses an ABI grid, and how it draws previews of radiance files with awkward
// shapes. The first test copies one real file under several names, so differences between the
// grids can come only from the name. The others build a tiny netCDF file with WriteWideGridFile,
// hand it to the tree through AddFile, and then look at the preview picture or at the logged
// lines. Previews are switched on before AddFile, because that call draws them.
constexpr const char* kABI13 = "OR_ABI-L1b-RadM1-M6C13_G17_s20193002000275_e20193002000344_c20193002000386.nc";

// Copies instead of renaming, so the shared file stays untouched and can be opened again under
// another name. The copy throws if the target already exists, so each call needs a new name. The
// check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
std::unique_ptr<CEUMETCastSAFFile> OpenAs(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to);
    auto file = std::make_unique<CEUMETCastSAFFile>();
    EXPECT_TRUE(file->Open(to.string(), false));
    return file;
}

// The grid is returned by value, since the navigation it comes from is deleted on return. With no
// ABI navigation the check fails and a default grid comes back, so the caller can go on without a
// null pointer.
TABIFixedGrid GridOf(CEUMETCastSAFAvailableData& tree, CAcquiredFile& file) {
    CAvailableDataProduct product;
    std::unique_ptr<CNavigation> navigation(tree.CreateNavigation(&file, &product));
    auto* abi = dynamic_cast<CGOESABINavigation*>(navigation.get());
    EXPECT_TRUE(abi) << file.GetName();
    return abi ? abi->GetGrid() : TABIFixedGrid{};
}

TEST(EUMETCastSAFTree, FilesBeforeTheGridCorrectionTakeTheFixedGrid) {
    const fs::path real = test::SharedDir() / "testdata/goesr" / kABI13;
    if (!fs::exists(real)) GTEST_SKIP() << "no GOES-R test file";
    test::TempDir dir;
    CEUMETCastSAFAvailableData tree(dir.path().string());
    // Day 214 of 2018 is 2 August.
    auto before = OpenAs(real, dir / "OR_ABI-L1b-RadM1-M6C13_G17_s20182141359590_e20182141400000_c1.nc");
    // The two names lie one second apart: 13:59:59.0 is still before the correction, while
    // 14:00:00.0 already counts as after it. Together they pin the comparison to the exact limit.
    auto at = OpenAs(real, dir / "OR_ABI-L1b-RadM1-M6C13_G17_s20182141400000_e20182141400100_c1.nc");
    auto own = OpenAs(real, dir / kABI13);

    const TABIFixedGrid fixed = GridOf(tree, *before), kept = GridOf(tree, *at), file = GridOf(tree, *own);
    EXPECT_EQ(fixed.xScale, 56000);
    EXPECT_EQ(fixed.xOffset, -151844000);
    EXPECT_EQ(fixed.yScale, -56000);
    EXPECT_EQ(fixed.yOffset, 151854400);
    // Shows that the real file holds a different offset. If it held the fixed value, the checks
    // above would pass even when nothing had been replaced.
    EXPECT_NE(file.yOffset, 151854400);
    for (const TABIFixedGrid* g : {&kept}) {
        EXPECT_EQ(g->xScale, file.xScale);
        EXPECT_EQ(g->xOffset, file.xOffset);
        EXPECT_EQ(g->yScale, file.yScale);
        EXPECT_EQ(g->yOffset, file.yOffset);
    }
    // Everything else still comes from the file.
    EXPECT_EQ(fixed.columns, file.columns);
    EXPECT_EQ(fixed.xBound1, file.xBound1);

    // A level 2 product and a text file get no navigation.
    CAvailableDataProduct product;
    auto level2 = std::make_unique<CEUMETCastSAFFile>();
    // Only the path is set and no such file exists on disk, so the refusal has to come from the
    // name.
    level2->SetPath((dir / "OR_ABI-L2-FDCC-M6_G17_s20193002001196_e1_c1.nc").string());
    EXPECT_EQ(tree.CreateNavigation(level2.get(), &product), nullptr);
}

// A failed ASSERT returns only from this helper, and the function calling it carries on with its
// next step. Tests therefore wrap the whole writer in ASSERT_NO_FATAL_FAILURE to stop there.
void Check(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

// A level 1b file of 2 rows of 4 radiances whose image bounds span 8 columns; its bit depth
// attribute holds depthValues values (one in a sound file). A layered "Rad" has a band first.
void WriteWideGridFile(const fs::path& path, size_t depthValues = 1, bool layered = false) {
    int nc = -1, y = -1, x = -1, bounds = -1, band = -1, rad = -1, bandId = -1, proj = -1, xv = -1, yv = -1, xb = -1,
        yb = -1;
    Check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
    Check(nc_def_dim(nc, "y", 2, &y));
    Check(nc_def_dim(nc, "x", 4, &x));
    Check(nc_def_dim(nc, "number_of_image_bounds", 2, &bounds));
    Check(nc_def_dim(nc, "band", 1, &band));
    const int radDims[3] = {band, y, x};
    // Skipping the first entry of radDims leaves {y, x}. The layered form adds a band dimension of
    // length 1, so both shapes hold the same eight values and differ only in rank.
    Check(nc_def_var(nc, "Rad", NC_SHORT, layered ? 3 : 2, layered ? radDims : radDims + 1, &rad));
    const std::vector<unsigned char> depth(depthValues, 8);
    Check(nc_put_att_uchar(nc, rad, "sensor_band_bit_depth", NC_UBYTE, depth.size(), depth.data()));
    Check(nc_def_var(nc, "band_id", NC_UBYTE, 1, &band, &bandId));
    // A scalar with no value written: it exists to carry the projection attributes.
    Check(nc_def_var(nc, "goes_imager_projection", NC_INT, 0, nullptr, &proj));
    const struct {
        const char* name;
        double value;
    } projection[] = {{"perspective_point_height", 35786023.0}, {"semi_major_axis", 6378137.0},
                      {"semi_minor_axis", 6356752.31414},      {"inverse_flattening", 298.2572221},
                      {"latitude_of_projection_origin", 0.0},  {"longitude_of_projection_origin", -75.0}};
    for (const auto& a : projection) Check(nc_put_att_double(nc, proj, a.name, NC_DOUBLE, 1, &a.value));
    Check(nc_put_att_text(nc, proj, "sweep_angle_axis", 1, "x"));
    Check(nc_def_var(nc, "x", NC_SHORT, 1, &x, &xv));
    Check(nc_def_var(nc, "y", NC_SHORT, 1, &y, &yv));
    // The offsets put pixel centres half a step from the middle: -0.000196 is -3.5 steps of
    // 5.6e-05, the first of eight columns, and 0.000028 is half a step, the first of two rows.
    const float xScale = 5.6e-05f, xOffset = -0.000196f, yScale = -5.6e-05f, yOffset = 0.000028f;
    Check(nc_put_att_float(nc, xv, "scale_factor", NC_FLOAT, 1, &xScale));
    Check(nc_put_att_float(nc, xv, "add_offset", NC_FLOAT, 1, &xOffset));
    Check(nc_put_att_float(nc, yv, "scale_factor", NC_FLOAT, 1, &yScale));
    Check(nc_put_att_float(nc, yv, "add_offset", NC_FLOAT, 1, &yOffset));
    Check(nc_def_var(nc, "x_image_bounds", NC_FLOAT, 1, &bounds, &xb));
    Check(nc_def_var(nc, "y_image_bounds", NC_FLOAT, 1, &bounds, &yb));
    Check(nc_enddef(nc));
    const short radiances[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    Check(nc_put_var_short(nc, rad, radiances));
    const unsigned char bandNumber = 2;
    Check(nc_put_var_uchar(nc, bandId, &bandNumber));
    const short steps[4] = {0, 1, 2, 3};
    Check(nc_put_var_short(nc, xv, steps));
    // The variable has length 2, so only the first two steps are taken from the array of four.
    Check(nc_put_var_short(nc, yv, steps));
    // The bounds are outer edges: 0.000448 / 5.6e-05 gives 8 columns, twice the length of "x",
    // while 0.000112 / 5.6e-05 gives the 2 rows that "y" really has.
    const float xBounds[2] = {-0.000224f, 0.000224f}, yBounds[2] = {0.000056f, -0.000056f};
    Check(nc_put_var_float(nc, xb, xBounds));
    Check(nc_put_var_float(nc, yb, yBounds));
    Check(nc_close(nc));
}

// The columns of the grid beyond the file's rows are left as they were, not read past the row.
TEST(EUMETCastSAFTree, GridColumnsBeyondTheRowAreSkipped) {
    test::TempDir dir;
    const fs::path path = dir / "OR_ABI-L1b-RadF-M6C02_G16_s20230021200209_e1_c1.nc";
    ASSERT_NO_FATAL_FAILURE(WriteWideGridFile(path));
    CEUMETCastSAFAvailableData tree((dir / "previews").string());
    fs::create_directories(dir / "previews");
    tree.SetUpdatePreviews(true);
    auto* file = new CEUMETCastSAFFile;
    ASSERT_TRUE(file->Open(path.string(), false));
    std::vector<CAvailableDataProduct*> touched;
    ASSERT_TRUE(tree.AddFile(file, &touched));
    ASSERT_EQ(touched.size(), 1u);
    CDibBitmap preview;
    ASSERT_NO_THROW(image_kit::DecodePictureFile(touched[0]->m_strPreviewImagePath, preview));
    // The width follows the image bounds, not the four stored columns.
    ASSERT_EQ(preview.Width(), 8);
    ASSERT_EQ(preview.Height(), 2);
    const uint8_t blank = 32;  // the blank preview's dark grey
    for (int line = 0; line < 2; ++line)
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(image_kit::GetPixel(preview, column, line).green, column < 4 ? 10 * (4 * line + column + 1) : blank)
                << column << "," << line;
}

// A bit depth of several values would be written whole into the one the reader has room for:
// such a file is neither drawn nor given a depth of its own.
TEST(EUMETCastSAFTree, ABitDepthOfSeveralValuesIsNotRead) {
    test::TempDir dir;
    const fs::path path = dir / "OR_ABI-L1b-RadF-M6C02_G16_s20230021200209_e1_c1.nc";
    ASSERT_NO_FATAL_FAILURE(WriteWideGridFile(path, 64));
    CEUMETCastSAFAvailableData tree((dir / "previews").string());
    fs::create_directories(dir / "previews");
    tree.SetUpdatePreviews(true);
    auto* file = new CEUMETCastSAFFile;
    ASSERT_TRUE(file->Open(path.string(), false));
    std::vector<CAvailableDataProduct*> touched;
    ASSERT_TRUE(tree.AddFile(file, &touched));
    ASSERT_EQ(touched.size(), 1u);
    CDibBitmap preview;
    // Having no preview at all is accepted as well as a blank one; what must not appear is a drawn
    // pixel.
    if (!touched[0]->m_strPreviewImagePath.empty() && fs::exists(touched[0]->m_strPreviewImagePath)) {
        ASSERT_NO_THROW(image_kit::DecodePictureFile(touched[0]->m_strPreviewImagePath, preview));
        for (int line = 0; line < preview.Height(); ++line)
            for (int column = 0; column < preview.Width(); ++column)
                EXPECT_EQ(image_kit::GetPixel(preview, column, line).green, 32) << column << "," << line;
    }

    RegisterGOESPixelSources();
    std::string problem;
    auto source = OpenPixelSource(path.string(), &problem);
    ASSERT_NE(source, nullptr) << problem;
    // All 64 stored values are 8, so a result of 8 would mean the attribute had been used. The
    // expected 16 is the width of the short counts.
    EXPECT_EQ(source->Bits(), 16);
}

// Rows are read as two-element slabs of "Rad": a three-dimensional one is refused before any
// read, and its preview is not said to be updated.
TEST(EUMETCastSAFTree, AThreeDimensionalRadIsRefusedAndNotLoggedUpdated) {
    test::TempDir dir;
    const fs::path path = dir / "OR_ABI-L1b-RadF-M6C02_G16_s20230021200209_e1_c1.nc";
    ASSERT_NO_FATAL_FAILURE(WriteWideGridFile(path, 1, true));
    // Declared before the layer and the tree, so it is destroyed after them and the pointers they
    // were given stay valid throughout.
    test::RecordingLogger logger;
    CPresentationLayer layer;
    layer.SetLogger(&logger);
    CEUMETCastSAFAvailableData tree((dir / "previews").string());
    fs::create_directories(dir / "previews");
    tree.SetLayer(&layer);
    tree.SetUpdatePreviews(true);
    auto* file = new CEUMETCastSAFFile;
    ASSERT_TRUE(file->Open(path.string(), false));
    std::vector<CAvailableDataProduct*> touched;
    // The file itself is still accepted; only its preview is refused.
    ASSERT_TRUE(tree.AddFile(file, &touched));
    const std::vector<std::string> lines = logger.Lines();
    auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("is not a two-dimensional array of counts: no preview")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(logged("!!! Failed to update preview"));
    // The search is case-sensitive and the failure line says "update preview", so it cannot match
    // this text by accident.
    EXPECT_FALSE(logged("Updated preview"));
}

}  // namespace
}  // namespace halvarn
