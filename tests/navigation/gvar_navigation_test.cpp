// The GVAR scan-angle navigation against PROJ's "geos" projection (y sweep) on a grid of
// points both ways, its display mapping with and without subsampling, and its stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "navigation/gvar_navigation.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"
#include "support/proj_oracle.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// PROJ's geos coordinates are the scan angle in radians times the satellite height. Dividing
// metres by kHeight and then by this angle therefore gives native columns from the reference
// column.
constexpr double kAngle = 0.127420998980632 * 0.00012566370614359174;  // radians per native column
constexpr double kHeight = 35785863.0;                                   // metres above the equator

// Both ends count, so the grid has 10000 lines and 20000 columns with the reference pixel at their
// middle. The three kept values differ from each other so that a swap in the stored form would
// show.
TGVARGrid Grid() {
    TGVARGrid g;
    g.valid = 1;
    g.firstLine = 100, g.lastLine = 10099;
    g.firstColumn = 200, g.lastColumn = 20199;
    g.referenceLine = 5100, g.referenceColumn = 10200;
    g.longitudeOffset = -75.0;
    g.kept[0] = 7, g.kept[1] = 8, g.kept[2] = 9;
    return g;
}

TEST(GVARNavigation, AgreesWithProjBothWays) {
    if (!test::HaveProgram("proj")) GTEST_SKIP() << "proj (proj-bin) is not installed";
    CGVARNavigation nav;
    nav.SetGrid(Grid());
    const char* definition = "+proj=geos +sweep=y +h=35785863 +ellps=WGS84 +lon_0=-75";
    // Points to pixels.
    std::vector<std::pair<double, double>> lonLat;
    // Steps of 7 degrees give 21 latitudes by 21 longitudes, 441 points centred on the
    // sub-satellite longitude.
    for (double latitude = -70; latitude <= 70; latitude += 7)
        for (double longitude = -145; longitude <= -5; longitude += 7) lonLat.emplace_back(longitude, latitude);
    const auto metres = test::RunProj(std::string("-f %.6f ") + definition, lonLat);
    int compared = 0;
    for (size_t i = 0; i < lonLat.size(); ++i) {
        double column = 0, line = 0;
        const bool ours = nav.LatLonToPixel(lonLat[i].second, lonLat[i].first, &column, &line);
        if (!ours || !metres[i]) continue;  // near the limb only one side may answer
        ++compared;
        EXPECT_NEAR(column, 10200 + metres[i]->first / kHeight / kAngle, 1e-3) << i;
        // Northing grows upwards and lines downwards, hence the minus. A line step covers yScale
        // times the angle of a column step.
        EXPECT_NEAR(line, 5100 - metres[i]->second / kHeight / kAngle / nav.yScale, 1e-3) << i;
    }
    // Points that either side refuses are skipped above, so this lower bound keeps the test from
    // passing with hardly any comparison made.
    EXPECT_GT(compared, 300);
    // Pixels to points.
    std::vector<std::pair<int, int>> pixels;
    std::vector<std::pair<double, double>> located;
    for (int line = 100; line < 10100; line += 500) {
        for (int column = 200; column < 20200; column += 700) {
            double latitude = 0, longitude = 0;
            if (!nav.PixelToLatLon(column, line, &latitude, &longitude)) continue;
            pixels.emplace_back(column, line);
            located.emplace_back(longitude, latitude);
        }
    }
    ASSERT_GT(located.size(), 200u);
    const auto back = test::RunProj(std::string("-f %.6f ") + definition, located);
    for (size_t i = 0; i < located.size(); ++i) {
        // Nothing is skipped this way round: a pixel that the navigation places on the earth must
        // be visible to PROJ as well.
        ASSERT_TRUE(back[i]) << i;
        EXPECT_NEAR(10200 + back[i]->first / kHeight / kAngle, pixels[i].first, 1e-3) << i;
        EXPECT_NEAR(5100 - back[i]->second / kHeight / kAngle / nav.yScale, pixels[i].second, 1e-3) << i;
    }
}

TEST(GVARNavigation, DisplayMappingSubsamplingAndValidity) {
    CGVARNavigation nav;
    EXPECT_EQ(nav.yScale, 1.748);
    nav.SetGrid(Grid());
    // The sub-satellite point is the reference pixel; a point behind the earth has none.
    double column = 0, line = 0, latitude = 1, longitude = 1;
    ASSERT_TRUE(nav.LatLonToPixel(0.0, -75.0, &column, &line));
    EXPECT_NEAR(column, 10200, 1e-9);
    EXPECT_NEAR(line, 5100, 1e-9);
    EXPECT_FALSE(nav.LatLonToPixel(0.0, 105.0, &column, &line));
    EXPECT_FALSE(nav.PixelToLatLon(200, 100, &latitude, &longitude));  // off the disc
    // 20199 - 200 + 1 = 20000, with both end columns counted.
    EXPECT_EQ(nav.GetColumns(), 20000);
    EXPECT_EQ(nav.GetLines(), 10000);

    for (int32_t sampling : {0, 1, 2, 3}) {
        SCOPED_TRACE(sampling);
        TGVARGrid g = Grid();
        g.samplingCode = sampling;
        nav.SetGrid(g);
        // Codes 0 and 1 keep every native pixel, while 2 and 3 take one in four each way.
        const int step = sampling > 1 ? 4 : 1;
        int native[2], display[2];
        ASSERT_TRUE(nav.DisplayToNative(10, 20, native));
        EXPECT_EQ(native[0], 200 + 10 * step);
        EXPECT_EQ(native[1], 100 + static_cast<int>(std::floor(20 / 1.748)) * step);
        ASSERT_TRUE(nav.NativeToDisplayInt(native[0], native[1], display));
        // Only the column is compared. The cut to 11 lost part of the line, and 11 * 1.748 = 19.2
        // no longer gives 20.
        EXPECT_EQ(display[0], 10);
        double x = 0, y = 0;
        nav.NativeToDisplay(native[0], native[1], &x, &y);
        EXPECT_NEAR(x, 10.0, 1e-9);
    }

    TGVARGrid invalid = Grid();
    // All other fields stay good, so each refusal below, even at the reference pixel that
    // converted before, comes from this flag alone.
    invalid.valid = 0;
    nav.SetGrid(invalid);
    int out[2];
    double x = 0, y = 0;
    EXPECT_EQ(nav.GetColumns(), 0);
    EXPECT_EQ(nav.GetLines(), 0);
    // Null outputs are passed here, so the invalid grid must be noticed before anything is written
    // through them.
    EXPECT_FALSE(nav.GetColumnRange(nullptr, nullptr));
    EXPECT_FALSE(nav.ContainsColumn(300));
    EXPECT_FALSE(nav.DisplayToNative(0, 0, out));
    EXPECT_FALSE(nav.NativeToDisplayInt(300, 300, out));
    EXPECT_FALSE(nav.NativeToDisplay(300, 300, &x, &y));
    EXPECT_FALSE(nav.PixelToLatLon(10200, 5100, &latitude, &longitude));
    EXPECT_FALSE(nav.LatLonToPixel(0, -75, &column, &line));
}

TEST(GVARNavigation, StoredFormRestoresByteForByte) {
    CGVARNavigation nav;
    TGVARGrid g = Grid();
    g.samplingCode = 2;
    g.latitudeOffset = 0.25;
    nav.SetGrid(g);
    const std::vector<uint8_t> bytes = test::StoreBytes(nav);
    std::vector<uint8_t> copy = bytes;
    CArchiveStream ar(&copy, CArchiveStream::kLoad);
    std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(ar);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetType(), CNavigation::kTypeGVAR);
    // If the loader dropped or changed a stored field, the second storing would differ from the
    // first.
    EXPECT_EQ(test::StoreBytes(*loaded), bytes);
    EXPECT_EQ(static_cast<CGVARNavigation&>(*loaded).GetGrid().kept[2], 9);
}

}  // namespace
}  // namespace halvarn
