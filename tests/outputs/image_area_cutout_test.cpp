// The cut-out of an output navigation to a job's area: xRIT image records for every direction
// of columns and lines, the GOES ABI fixed grid only where the kind allows it, and navigations
// that are left whole. Each cut is checked by its records and by the display it gives: its
// first pixel is the area's first corner and it is as wide and high as the area.
#include <gtest/gtest.h>

#include "missions/coms_xrit_navigation.h"
#include "navigation/cartographic_navigation.h"
#include "navigation/goes_abi_navigation.h"
#include "navigation/xrit_navigation.h"
#include "outputs/image_area_cutout.h"

namespace halvarn {
namespace {

struct AreaJob : CImageOutputJob {
    AreaJob(int left, int top, int right, int bottom) {
        entireProduct = false;
        areaLeft = left, areaTop = top, areaRight = right, areaBottom = bottom;
    }
};

void SetRecords(CXRITNavigation& nav, int cfac, int lfac, int coff, int loff, int columns, int lines) {
    TXRITStructureRecord structure;
    structure.headerType = 1, structure.recordLength = 9, structure.bitsPerPixel = 8;
    structure.columns = uint16_t(columns), structure.lines = uint16_t(lines);
    TXRITNavigationRecord records;
    records.headerType = 2, records.recordLength = 51;
    records.cfac = cfac, records.lfac = lfac, records.coff = coff, records.loff = loff;
    ASSERT_TRUE(nav.InitialiseFromRecords(&structure, &records, columns, lines));
}

TEST(ImageAreaCutout, RewritesTheXRITRecordsSoTheDisplayIsTheArea) {
    struct Case {
        const char* what;
        int cfac, lfac;
        int left, top, right, bottom;
        int coff, loff, nc, nl;
        bool startsAtCorner = true;  // the display's first pixel is (left, top)
    } cases[] = {
        // Native pixels count down from COFF/LOFF where CFAC/LFAC are positive: the display's
        // first column is the larger native one and "right" lies below "left".
        {"columns and lines forward", 1000, 1000, 3000, 2500, 2000, 2200, 3000, 2500, 1000, 300},
        {"columns reversed", -1000, 1000, 100, 2500, 900, 2200, 899, 2500, 800, 300},
        {"lines reversed", 1000, -1000, 3000, 10, 2000, 60, 3000, 59, 1000, 50},
        {"both reversed", -1000, -1000, 100, 10, 900, 60, 899, 59, 800, 50},
        {"an area 0 lines high keeps one line", 1000, 1000, 3000, 2500, 2900, 2500, 3000, 2500, 100, 1},
        {"an area 0 columns wide keeps one column", -1000, 1000, 500, 2500, 500, 2400, 499, 2500, 1, 100, false},
        {"wider than NC can hold keeps the widest", -1000, 1000, 0, 2500, 70000, 2400, 69999, 2500, 65535, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CXRITNavigation nav;
        SetRecords(nav, c.cfac, c.lfac, 3712, 3712, 3712, 3712);
        CutNavigationToJobArea(nav, AreaJob(c.left, c.top, c.right, c.bottom), false);
        EXPECT_EQ(nav.GetNavigationRecord().coff, c.coff);
        EXPECT_EQ(nav.GetNavigationRecord().loff, c.loff);
        EXPECT_EQ(nav.GetStructureRecord().columns, c.nc);
        EXPECT_EQ(nav.GetStructureRecord().lines, c.nl);
        EXPECT_EQ(nav.GetDisplayWidth(), c.nc);
        EXPECT_EQ(nav.GetDisplayHeight(), c.nl);
        int first[2] = {0, 0};
        ASSERT_TRUE(nav.DisplayToNative(0, 0, first));
        if (c.startsAtCorner) EXPECT_EQ(first[0], c.left);
        EXPECT_EQ(first[1], c.top);
    }
}

TEST(ImageAreaCutout, LeavesWholeWhatItDoesNotCut) {
    // The entire product, whatever the corners say.
    CXRITNavigation xrit;
    SetRecords(xrit, 1000, 1000, 3712, 3712, 3712, 3712);
    AreaJob entire(3000, 2500, 2000, 2200);
    entire.entireProduct = true;
    CutNavigationToJobArea(xrit, entire, true);
    EXPECT_EQ(xrit.GetNavigationRecord().coff, 3712);
    EXPECT_EQ(xrit.GetStructureRecord().columns, 3712);

    // Another navigation type ignores the area.
    CCartographicNavigation map;
    const int width = map.GetDisplayWidth(), height = map.GetDisplayHeight();
    CutNavigationToJobArea(map, AreaJob(0, 0, 10, 10), true);
    EXPECT_EQ(map.GetDisplayWidth(), width);
    EXPECT_EQ(map.GetDisplayHeight(), height);

    // A mission's xRIT navigation is cut like the plain one.
    CCOMSXRITNavigation coms;
    SetRecords(coms, 1000, 1000, 1547, 1234, 1547, 1234);
    CutNavigationToJobArea(coms, AreaJob(1000, 800, 500, 600), false);
    EXPECT_EQ(coms.GetNavigationRecord().coff, 1000);
    EXPECT_EQ(coms.GetStructureRecord().columns, 500);
    EXPECT_EQ(coms.GetStructureRecord().lines, 200);
}

TEST(ImageAreaCutout, MovesTheFixedGridOntoTheAreaOnlyWhenAllowed) {
    // A full-disc 2 km grid: columns run east (step > 0), lines south (step < 0); bounds and
    // origins in nanoradians, the origins half a pixel inside the bounds.
    TABIFixedGrid grid;
    grid.perspectivePointHeight = 35786023.0, grid.semiMajorAxis = 6378137.0, grid.semiMinorAxis = 6356752.31414;
    grid.inverseFlattening = 298.2572221, grid.longitudeOfOrigin = -75.0;
    grid.xBound1 = -151872, grid.xBound2 = 151872, grid.xScale = 56, grid.xOffset = -151844;
    grid.yBound1 = 151872, grid.yBound2 = -151872, grid.yScale = -56, grid.yOffset = 151844;
    grid.columns = 5424;
    // 300 columns from -56000, 200 lines from 28000 southwards.
    const AreaJob job(-56000, 28000, -56000 + 300 * 56, 28000 - 200 * 56);

    CGOESABINavigation refused;
    refused.SetGrid(grid);
    CutNavigationToJobArea(refused, job, false);
    EXPECT_EQ(refused.GetDisplayWidth(), 5424);
    EXPECT_EQ(refused.GetGrid().xOffset, grid.xOffset);

    CGOESABINavigation nav;
    nav.SetGrid(grid);
    CutNavigationToJobArea(nav, job, true);
    const TABIFixedGrid& cut = nav.GetGrid();
    // Origin moves by the area's distance from the first bound.
    EXPECT_EQ(cut.xOffset, -151844 + (-56000 - -151872));
    EXPECT_EQ(cut.yOffset, 151844 + (28000 - 151872));
    // Step > 0: the bounds become the area's, the far one a step short.
    EXPECT_EQ(cut.xBound1, -56000);
    EXPECT_EQ(cut.xBound2, -56000 + 300 * 56 - 56);
    // Step < 0: the first bound is taken relative to the area, the end as far from it.
    EXPECT_EQ(cut.yBound1, 151872 - 28000);
    EXPECT_EQ(cut.yBound2, 28000 - (28000 - 200 * 56) + (151872 - 28000) - 56);
    EXPECT_EQ(nav.GetDisplayWidth(), 299);
    EXPECT_EQ(nav.GetDisplayHeight(), 199);
    // The display starts at the area's corner, kept half a pixel inside as the whole grid was.
    int first[2] = {0, 0};
    ASSERT_TRUE(nav.DisplayToNative(0, 0, first));
    EXPECT_EQ(first[0], -56000 + 28);
    EXPECT_EQ(first[1], 28000 - 28);
}

}  // namespace
}  // namespace halvarn
