// The preview's per-column and per-row walk answers what the navigation answers pixel by pixel,
// inside the image, beside it and with the axes reversed; a navigation of any other class is
// asked pixel by pixel.
#include <gtest/gtest.h>

#include <cstring>

#include "navigation/xrit_navigation.h"
#include "presentation/preview_pixel_map.h"

namespace halvarn {
namespace {

void InitialiseNavigation(CXRITNavigation& nav, int cfac, int lfac, int coff, int loff, double scale, int columnOffset) {
    TXRITStructureRecord structure;
    structure.headerType = 1;
    structure.recordLength = 9;
    structure.bitsPerPixel = 10;
    structure.columns = 3712;
    structure.lines = 464;
    TXRITNavigationRecord navigation;
    navigation.headerType = 2;
    navigation.recordLength = 51;
    std::memcpy(navigation.projectionName, "GEOS(+000.0)", 12);
    navigation.cfac = cfac;
    navigation.lfac = lfac;
    navigation.coff = coff;
    navigation.loff = loff;
    EXPECT_TRUE(nav.InitialiseFromRecords(&structure, &navigation, 3712, 464));
    nav.xScale = scale;
    nav.yScale = scale;
    nav.columnOffset = columnOffset;
}

// A class that shifts columns by line, as the line-shifted navigations do, and says so.
class ShiftedByRow : public CXRITNavigation {
public:
    bool DisplayToNative(int column, int line, int out[2]) const override {
        return CXRITNavigation::DisplayToNative(column + line % 7, line, out);
    }
    bool HasIndependentDisplayAxes() const override { return false; }
};

void ExpectSameAsPixelByPixel(const CNavigation& nav, int width, int firstRow, int lastRow) {
    PreviewPixelMap map(nav, width, firstRow, lastRow);
    for (int row = firstRow; row <= lastRow; ++row) {
        map.StartRow(row);
        for (int column = 0; column < width; ++column) {
            int expected[2] = {0, 0}, got[2] = {0, 0};
            const bool ok = nav.DisplayToNative(column, row, expected);
            ASSERT_EQ(map.Native(column, got), ok) << column << "," << row;
            if (ok) {
                EXPECT_EQ(got[0], expected[0]) << column << "," << row;
                EXPECT_EQ(got[1], expected[1]) << column << "," << row;
            }
        }
    }
}

TEST(PreviewPixelMap, AnswersAsThePixelByPixelConversion) {
    const struct {
        int cfac, lfac, coff, loff;
        double scale;
        int columnOffset;
        int width, firstRow, lastRow;
    } kCases[] = {
        {-13642337, -13642337, 1856, 1856, 800.0 / 3712.0, 0, 800, 0, 120},  // a full-disc preview
        {13642337, 13642337, 1856, 1856, 0.25, 0, 950, -20, 140},            // axes reversed, wider
        {-13642337, -13642337, 1856, 1856, 1.0, -5, 60, 400, 470},           // at full size, shifted
        {-13642337, -13642337, 1856, 1856, 0.5, 4000, 80, 0, 10},            // nothing converts
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.width);
        CXRITNavigation nav;
        InitialiseNavigation(nav, c.cfac, c.lfac, c.coff, c.loff, c.scale, c.columnOffset);
        ExpectSameAsPixelByPixel(nav, c.width, c.firstRow, c.lastRow);
    }
}

TEST(PreviewPixelMap, OtherClassesAreAskedPixelByPixel) {
    ShiftedByRow nav;
    InitialiseNavigation(nav, -13642337, -13642337, 1856, 1856, 0.25, 0);
    ExpectSameAsPixelByPixel(nav, 940, 0, 130);
}

}  // namespace
}  // namespace halvarn
