// The earth of the HimawariCast, Electro-L and GOES LRIT navigations against PROJ's geos with
// the CGMS normalised geostationary projection's earth (6378.169 / 6356.5838 km, orbit radius
// 42164 km), the earth their format definitions give: every column of rows across the disc,
// so the earth/space edge on both limbs is where PROJ puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "missions/electro_xrit_classes.h"
#include "missions/electro_xrit_file.h"
#include "missions/goes_lrit_file.h"
#include "missions/goes_lrit_navigation.h"
#include "missions/jma_xrit_file.h"
#include "missions/jma_xrit_navigation.h"
#include "platform/format.h"
#include "support/himawaricast_segment.h"
#include "support/proj_oracle.h"
#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

constexpr double kDeg = 57.29577951308232;
constexpr double kHeight = 35785831.0;  // 42164 km - 6378.169 km, in m
const char* const kCGMSEarth = "+proj=geos +h=35785831 +a=6378169 +b=6356583.8 +sweep=y";

struct Edges {
    int west = -1, east = -1;  // first and last display column on the earth, -1 for none
};

// Each display pixel (x, row) of the segment is CGMS column x + 1 and line row + first line,
// at scan angles x = (column - COFF) / CFAC and y = (line - LOFF) / LFAC (2^16 scaled,
// y southwards); PROJ takes them in metres of the satellite height. Every column of the rows
// must agree within 1e-6 degrees, on the earth or off it alike. Returns each row's edges.
std::vector<std::pair<Edges, Edges>> CompareRows(const CXRITNavigation& navigation, const TXRITImageNavigationHeader& record,
                                                 int firstLine, int columns, const std::vector<int>& rows) {
    std::vector<std::pair<double, double>> metres;
    for (int row : rows)
        for (int x = 0; x < columns; ++x) {
            const double xAngle = (x + 1.0 - record.COFF) / (record.CFAC / 65536.0);
            const double yAngle = (row + double(firstLine) - record.LOFF) / (record.LFAC / 65536.0);
            metres.emplace_back(kHeight * xAngle / kDeg, -kHeight * yAngle / kDeg);
        }
    const auto proj = test::RunProj(
        "-I -f %.12f " + std::string(kCGMSEarth) + StrFormat(" +lon_0=%.1f", navigation.GetProjectionLongitude()), metres);
    EXPECT_EQ(proj.size(), metres.size());
    std::vector<std::pair<Edges, Edges>> edges;  // ours, PROJ's
    double worst = 0;
    size_t k = 0;
    for (int row : rows) {
        Edges ours, theirs;
        for (int x = 0; x < columns && k < proj.size(); ++x, ++k) {
            int native[2];
            EXPECT_TRUE(navigation.DisplayToNative(x, row, native));
            double lat = 0, lon = 0;
            const bool located = navigation.PixelToLatLon(native[0], native[1], &lat, &lon);
            for (auto [on, e] : {std::pair{located, &ours}, std::pair{proj[k].has_value(), &theirs}}) {
                if (!on) continue;
                if (e->west < 0) e->west = x;
                e->east = x;
            }
            if (!located || !proj[k]) continue;
            worst = std::max({worst, std::fabs(lat - proj[k]->second), std::fabs(std::remainder(lon - proj[k]->first, 360.0))});
        }
        edges.emplace_back(ours, theirs);
    }
    EXPECT_LE(worst, 1e-6);
    std::printf("  worst difference from PROJ %.3g degrees\n", worst);
    return edges;
}

struct Segment {
    std::unique_ptr<CXRITFile> file;
    std::unique_ptr<CXRITNavigation> navigation;
    TXRITImageNavigationHeader record;
    int firstLine = 1;  // CGMS line of display row 0
    int columns = 0;
    std::vector<int> rows;
};

// The file at path opened as its mission's class and navigated as its tree navigates it.
template <class File, class Navigation>
Segment Navigated(std::unique_ptr<File> file, const std::string& path, int columns, std::vector<int> rows) {
    Segment s;
    EXPECT_TRUE(file->Open(path, false));
    s.record = file->m_imageNavigationHeader;
    auto navigation = std::make_unique<Navigation>();
    EXPECT_TRUE(navigation->Initialise(file.get(), nullptr, nullptr));
    s.file = std::move(file);
    s.navigation = std::move(navigation);
    s.columns = columns;
    s.rows = std::move(rows);
    return s;
}

Segment HimawariCast(const test::TempDir& dir) {
    Segment s = Navigated<CJMAXRITFile, CJMAXRITNavigation>(std::make_unique<CJMAXRITFile>(41),
                                                           test::RealHimawariCastSegment(dir), 2750, {0, 137, 240});
    s.firstLine = static_cast<CJMAXRITNavigation&>(*s.navigation).GetSegmentIdentification().firstLine;  // 2476
    return s;
}

// Segment 5 of 8 of a 3 km full disc at 76 degrees east, just south of the equator.
Segment Electro(const test::TempDir& dir) {
    const std::string name = "H-000-GOMS2_-GOMS2_4_____-10_7_076E-000005___-201705181530-__";
    test::XritWriter(0)
        .ImageStructure(10, 3712, 464, 0)
        .Navigation("GEOS(076.0)", 13642337, 13642337, 1856, 1856)
        .Text(4, name)
        .Record(128, {0, 2, 9, 0, 5, 0, 1, 0, 8, 0})
        .Data(std::vector<uint8_t>(16, 0))
        .WriteTo((dir / name).string());
    Segment s = Navigated<CElectroXRITFile, CElectroXRITNavigation>(std::make_unique<CElectroXRITFile>(),
                                                                   (dir / name).string(), 3712, {0, 231, 463});
    s.firstLine = 4 * 464 + 1;
    return s;
}

// A 4 km GOES LRIT image across the equator at 75 degrees west, wider than the disc.
Segment GOES(const test::TempDir& dir) {
    test::XritWriter(0)
        .ImageStructure(8, 2800, 300, 0)
        .Navigation("GEOS(-75.0)", 10216334, 10216334, 1400, 150)
        .Record(129, {'N', 'O', 'A', 'A', 0, 16, 0, 3, 0, 0, 0})
        .Data(std::vector<uint8_t>(16, 0))
        .WriteTo((dir / "goes.lrit").string());
    return Navigated<CGOESLRITFile, CGOESLRITNavigation>(std::make_unique<CGOESLRITFile>(), (dir / "goes.lrit").string(),
                                                         2800, {0, 150, 299});
}

TEST(GeostationaryEarth, MissionNavigationsUseTheCGMSEarthOfTheirFormats) {
    ASSERT_TRUE(test::HaveProgram("proj")) << "proj (Debian proj-bin) is the oracle";
    test::TempDir dir("earth");
    struct Case {
        const char* what;
        Segment (*make)(const test::TempDir&);
    };
    for (const Case& c : {Case{"HimawariCast", HimawariCast}, Case{"Electro-L", Electro}, Case{"GOES LRIT", GOES}}) {
        SCOPED_TRACE(c.what);
        const Segment s = c.make(dir);
        ASSERT_TRUE(s.navigation && s.navigation->IsValid());
        EXPECT_DOUBLE_EQ(s.navigation->GetEquatorialRadius(), 6378.169);
        EXPECT_DOUBLE_EQ(s.navigation->GetPolarRadius(), 6356.5838);
        EXPECT_DOUBLE_EQ(s.navigation->GetSatelliteDistance(), 42164.0);
        std::printf("%s:\n", c.what);
        const auto edges = CompareRows(*s.navigation, s.record, s.firstLine, s.columns, s.rows);
        ASSERT_EQ(edges.size(), s.rows.size());
        for (size_t r = 0; r < edges.size(); ++r) {
            const auto& [ours, theirs] = edges[r];
            std::printf("  row %3d: earth from column %4d to %4d (PROJ %4d to %4d)\n", s.rows[r], ours.west, ours.east,
                        theirs.west, theirs.east);
            // Both limbs lie inside the segment.
            EXPECT_GT(theirs.west, 0) << s.rows[r];
            EXPECT_LT(theirs.east, s.columns - 1) << s.rows[r];
            EXPECT_EQ(ours.west, theirs.west) << s.rows[r];
            EXPECT_EQ(ours.east, theirs.east) << s.rows[r];
        }
    }
}

}  // namespace
}  // namespace halvarn
