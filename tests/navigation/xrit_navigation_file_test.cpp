// Navigations and calibrations made from received files.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "calibration/calibration.h"
#include "navigation/xrit_navigation.h"
#include "support/test_env.h"
#include "transport/xrit_file.h"

namespace halvarn {
namespace {

// Builds navigation and calibration objects from received image files and compares them with the
// header records those files carry. The helper opens a file and then reads its remaining headers,
// in that order, before a test hands the file on; it gives null when the file can't be opened, so
// the tests assert the pointer first. The navigation test goes from pixel to position and back,
// while the others cover refused input and the pixel format.
std::unique_ptr<CXRITFile> OpenReceived(const std::string& relative) {
    auto file = std::make_unique<CXRITFile>();
    if (!file->Open((test::SharedDir() / "testdata" / relative).string(), false)) return nullptr;
    file->ReadRemainingHeaders();
    return file;
}

TEST(XRITNavigationFromFile, RealSegmentsNavigateFromTheirRecords) {
    struct Case {
        const char* path;
        double longitude;
    };
    const Case cases[] = {
        {"msg/H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_", 0.0},
        {"coms-lrit/IMG_ENH_01_IR1_20120101_000920_01.lrit", 128.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = OpenReceived(c.path);
        ASSERT_TRUE(file);
        CXRITNavigation navigation;
        ASSERT_TRUE(navigation.Initialise(file.get(), nullptr, nullptr));
        EXPECT_EQ(navigation.GetProjectionKind(), TXRITProjection::kGeostationary);
        EXPECT_NEAR(navigation.GetProjectionLongitude(), c.longitude, 1e-9);
        EXPECT_EQ(navigation.GetColumns(), file->m_imageStructureHeader.NC);
        EXPECT_EQ(navigation.GetLines(), file->m_imageStructureHeader.NL);
        EXPECT_EQ(navigation.GetNavigationRecord().cfac, file->m_imageNavigationHeader.CFAC);
        EXPECT_EQ(navigation.GetNavigationRecord().loff, file->m_imageNavigationHeader.LOFF);
        // A pixel of the segment near its middle column is on the disc and maps back to itself.
        int first = 0, last = 0, top = 0, bottom = 0;
        ASSERT_TRUE(navigation.GetColumnRange(&first, &last));
        ASSERT_TRUE(navigation.GetLineRange(&top, &bottom));
        // The mean lies between the two ends whichever is larger, so this works for ranges that
        // run downwards as well as upwards.
        const int column = (first + last) / 2, line = (top + bottom) / 2;
        double latitude = 0, longitude = 0;
        ASSERT_TRUE(navigation.PixelToLatLon(column, line, &latitude, &longitude));
        EXPECT_LT(std::fabs(latitude), 81.0);
        // The remainder brings the difference into -180 to 180: with the satellite at 128.2, a
        // position at -171.8 differs by -300, which becomes 60. Without it, places across the
        // antimeridian would fail.
        EXPECT_LT(std::fabs(std::remainder(longitude - c.longitude, 360.0)), 81.0);
        double x = 0, y = 0;
        ASSERT_TRUE(navigation.LatLonToPixel(latitude, longitude, &x, &y));
        EXPECT_NEAR(x, column, 1e-3);
        EXPECT_NEAR(y, line, 1e-3);
    }
}

TEST(XRITNavigationFromFile, FilesWithoutImageRecordsGiveNone) {
    CXRITNavigation navigation;
    EXPECT_FALSE(navigation.Initialise(nullptr, nullptr, nullptr));
    // A file object that isn't an xRIT file is refused like a null one.
    CAcquiredFile plain;
    EXPECT_FALSE(navigation.Initialise(&plain, nullptr, nullptr));
    auto text = OpenReceived("coms-lrit/ADD_ANT_01_20120101_113500_00.lrit");  // no image structure record
    ASSERT_TRUE(text);
    EXPECT_FALSE(navigation.Initialise(text.get(), nullptr, nullptr));
}

TEST(CalibrationFromFile, TheFilesChannelSetsTheFormat) {
    auto file = OpenReceived("coms-lrit/IMG_ENH_01_IR1_20120101_000920_01.lrit");
    ASSERT_TRUE(file);
    CCalibration calibration;
    ASSERT_TRUE(calibration.InitialiseFromFile(file.get()));
    EXPECT_TRUE(calibration.IsFormatKnown());
    // The channel settles the pixel format, but no calibration comes with it, so the two states
    // are checked apart.
    EXPECT_FALSE(calibration.IsCalibrated());
    EXPECT_EQ(calibration.GetBitsPerPixel(), file->GetSignificantBits(std::string(), true));
    EXPECT_EQ(calibration.GetBitsPerPixel(), 8);
    EXPECT_EQ(calibration.GetPlaneKind(), file->GetChannelKind(std::string(), true));
    EXPECT_EQ(calibration.IsInverted(), file->IsThermalChannel(std::string(), true));
    // A failed call also drops the format set by the earlier success, so an object can't go on
    // describing the previous file.
    EXPECT_FALSE(calibration.InitialiseFromFile(nullptr));
    EXPECT_FALSE(calibration.IsFormatKnown());
}

}  // namespace
}  // namespace halvarn
