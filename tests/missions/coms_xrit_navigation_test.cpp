// The COMS and GK-2A navigation: the segment's line shift, and the real COMS-1 segments
// against PROJ's normalised geostationary projection (Debian proj-bin as the oracle).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "missions/coms_xrit_navigation.h"
#include "missions/goes_lrit_navigation.h"
#include "missions/msg_xrit_navigation.h"
#include "missions/mission_classes.h"
#include "navigation/navigation.h"
#include "platform/archive_stream.h"
#include "platform/format.h"
#include "support/proj_oracle.h"
#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

constexpr double kDeg = 57.29577951308232;

std::unique_ptr<CCOMSXRITNavigation> NavigationOf(CCOMSXRITFile& file) {
    auto navigation = std::make_unique<CCOMSXRITNavigation>();
    EXPECT_TRUE(navigation->Initialise(&file, nullptr, nullptr));
    return navigation;
}

TEST(COMSXRITNavigation, SegmentLinesShiftByTheFirstLine) {
    test::TempDir dir("nav");
    const std::string path = (dir / "IMG_FD_001_IR105_20200101_000000_03.lrit").string();
    test::XritWriter(0)
        .ImageStructure(10, 2750, 275, 0)
        .Navigation("GEOS(128.2)", 10212669, -10212669, 1375, 1375)
        .Record(128, {3, 10, 551 >> 8, 551 & 0xff})
        .WriteTo(path);
    CCOMSXRITFile file;
    ASSERT_TRUE(file.Open(path, false));
    auto shifted = NavigationOf(file);
    EXPECT_EQ(shifted->GetNavigationRecord().lfac, 10212669);
    EXPECT_EQ(shifted->GetSegmentation().firstLine, 551);

    // The same segment's navigation without the record, for the base's own answers.
    CXRITNavigation base;
    ASSERT_TRUE(base.InitialiseFromRecords(&shifted->GetStructureRecord(), &shifted->GetNavigationRecord(), 2750, 275));
    for (int row : {0, 1, 137, 274}) {
        int ours[2], theirs[2];
        ASSERT_TRUE(shifted->DisplayToNative(100, row, ours));
        ASSERT_TRUE(base.DisplayToNative(100, row, theirs));
        EXPECT_EQ(ours[1], theirs[1] - 550) << row;
        EXPECT_EQ(ours[0], theirs[0]);
        int back[2];
        ASSERT_TRUE(shifted->NativeToDisplayInt(ours[0], ours[1], back));
        EXPECT_EQ(back[1], row);
        double x = 0, y = 0;
        ASSERT_TRUE(shifted->NativeToDisplay(ours[0], ours[1], &x, &y));
        EXPECT_DOUBLE_EQ(y, row);
        int64_t index = 0, baseIndex = 0;
        ASSERT_TRUE(shifted->PixelToIndex(ours[0], ours[1], &index));
        ASSERT_TRUE(base.PixelToIndex(theirs[0], theirs[1], &baseIndex));
        EXPECT_EQ(index, baseIndex);
        int pixel[2];
        ASSERT_TRUE(shifted->IndexToPixel(index, pixel));
        EXPECT_EQ(pixel[1], ours[1]);
    }

    // Copies and the stored form keep the record.
    std::vector<uint8_t> bytes;
    {
        CArchiveStream ar(&bytes, CArchiveStream::kStore);
        shifted->Serialize(ar);
        ar.Flush();
    }
    RegisterCOMSXRITClasses();
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    std::unique_ptr<CNavigation> stored = CNavigation::CreateFromArchive(in);
    auto* loaded = dynamic_cast<CCOMSXRITNavigation*>(stored.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetSegmentation().firstLine, 551);
    int a[2], b[2];
    ASSERT_TRUE(loaded->DisplayToNative(5, 5, a));
    ASSERT_TRUE(shifted->DisplayToNative(5, 5, b));
    EXPECT_EQ(a[1], b[1]);
    CCOMSXRITNavigation copy;
    copy.CopyFrom(*shifted);
    EXPECT_EQ(copy.GetSegmentation().firstLine, 551);
    copy.Reset();
    EXPECT_EQ(copy.GetSegmentation().recordLength, 0);
}

TEST(COMSXRITNavigation, TreeMakesItByType) {
    RegisterCOMSXRITClasses();
    std::unique_ptr<CNavigation> made(CNavigation::CreateByType(CNavigation::kTypeCOMSXRIT));
    EXPECT_NE(dynamic_cast<CCOMSXRITNavigation*>(made.get()), nullptr);
}

// Each display pixel (x, row) of segment k, both from 0, is full-image column x + 1 and line
// row + first line (CGMS numbering: the first stored pixel is column and line 1); the record's
// CFAC and LFAC turn them into the scanning angles of the normalised geostationary projection,
// which PROJ takes in metres of the satellite's height.
TEST(COMSXRITNavigation, RealCOMSSegmentsAgreeWithPROJ) {
    ASSERT_TRUE(test::HaveProgram("proj")) << "proj (Debian proj-bin) is the oracle";
    const auto folder = test::SharedDir() / "testdata" / "coms-lrit";
    constexpr double kHeight = 35785831.0;
    double worst = 0;
    int located = 0, space = 0;
    for (int segment = 1; segment <= 4; ++segment) {
        CCOMSXRITFile file;
        ASSERT_TRUE(file.Open((folder / StrFormat("IMG_ENH_01_IR1_20120101_000920_%02d.lrit", segment)).string(), false));
        auto navigation = NavigationOf(file);
        ASSERT_TRUE(navigation->IsValid());
        const auto& record = file.m_imageNavigationHeader;
        ASSERT_EQ(std::string(record.projectionName, 11), "GEOS(128.2)");
        TCOMSSegmentationHeader segmentation;
        ASSERT_TRUE(file.GetSegmentationHeader(&segmentation));
        const std::string definition = StrFormat(
            "+proj=geos +h=35785831 +a=6378169 +b=6356583.8 +lon_0=%.1f +sweep=y", navigation->GetProjectionLongitude());

        std::vector<std::pair<int, int>> pixels;
        for (int x = 0; x < 1547; x += 34)
            for (int row = 0; row < file.GetLines("", true); row += 22) pixels.emplace_back(x, row);
        pixels.emplace_back(1546, file.GetLines("", true) - 1);
        std::vector<std::pair<double, double>> metres;
        for (auto [x, row] : pixels) {
            const double column = x + 1.0, line = row + static_cast<double>(segmentation.firstLine);
            const double xAngle = (column - record.COFF) / (record.CFAC / 65536.0);
            const double yAngle = (line - record.LOFF) / (record.LFAC / 65536.0);
            metres.push_back({kHeight * xAngle / kDeg, kHeight * yAngle / kDeg});
        }
        const auto inverse = test::RunProj("-I -f %.12f " + definition, metres);
        ASSERT_EQ(inverse.size(), pixels.size());
        for (size_t k = 0; k < pixels.size(); ++k) {
            int native[2];
            ASSERT_TRUE(navigation->DisplayToNative(pixels[k].first, pixels[k].second, native));
            double lat = 0, lon = 0;
            const bool ours = navigation->PixelToLatLon(native[0], native[1], &lat, &lon);
            if (!inverse[k]) {
                EXPECT_FALSE(ours) << segment << " " << pixels[k].first << "," << pixels[k].second;
                ++space;
                continue;
            }
            if (!ours) continue;  // within the limb margin
            ++located;
            worst = std::max({worst, std::fabs(lat - inverse[k]->second), std::fabs(std::remainder(lon - inverse[k]->first, 360.0))});
            if (segment == 1 && k == 0) std::printf("first located pixel %.6f %.6f\n", lat, lon);
        }
    }
    std::printf("COMS segments vs PROJ: %d pixels located, %d in space, worst difference %.3g degrees\n", located,
                space, worst);
    EXPECT_GT(located, 2000);
    EXPECT_GT(space, 10);
    EXPECT_LE(worst, 1e-6);
}

// The northern edge of the extended northern hemisphere lies far north of the southern edge
// of the last segment, and the sub-satellite point is where the record says.
TEST(COMSXRITNavigation, RealCOMSImageRunsNorthToSouth) {
    const auto folder = test::SharedDir() / "testdata" / "coms-lrit";
    CCOMSXRITFile first, last;
    ASSERT_TRUE(first.Open((folder / "IMG_ENH_01_IR1_20120101_000920_01.lrit").string(), false));
    ASSERT_TRUE(last.Open((folder / "IMG_ENH_01_IR1_20120101_000920_04.lrit").string(), false));
    auto north = NavigationOf(first), south = NavigationOf(last);
    int native[2];
    double lat = 0, lon = 0;
    ASSERT_TRUE(north->DisplayToNative(773, 200, native));
    ASSERT_TRUE(north->PixelToLatLon(native[0], native[1], &lat, &lon));
    EXPECT_GT(lat, 40.0);
    EXPECT_NEAR(lon, 128.2, 0.5);
    // Full-image line 1010 is the equator: segment 4 starts at line 927.
    ASSERT_TRUE(south->DisplayToNative(773, 1010 - 927 + 1, native));
    ASSERT_TRUE(south->PixelToLatLon(native[0], native[1], &lat, &lon));
    EXPECT_NEAR(lat, 0.0, 0.1);
    EXPECT_NEAR(lon, 128.2, 0.1);
}

}  // namespace
}  // namespace halvarn

// Previews are drawn per column and per row only for navigations whose display axes are
// independent: the line-shifted ones move columns by line and must say so.
TEST(COMSXRITNavigation, OnlyUnshiftedNavigationsOfferIndependentDisplayAxes) {
    EXPECT_FALSE(halvarn::CCOMSXRITNavigation().HasIndependentDisplayAxes());
    EXPECT_FALSE(halvarn::CGOESLRITNavigation().HasIndependentDisplayAxes());
    EXPECT_TRUE(halvarn::CMSGXRITNavigation().HasIndependentDisplayAxes());
    EXPECT_TRUE(halvarn::CXRITNavigation().HasIndependentDisplayAxes());
}
