// The xRIT geolocation against PROJ's command-line tool (proj-bin) as an independent oracle:
// the normalised geostationary projection is PROJ's "geos" with sweep axis y, the polar
// stereographic and Mercator projections its spherical "stere" and "merc".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "navigation/xrit_navigation.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

constexpr double kDeg = 57.29577951308232;
constexpr double kScale = 1.0 / 65536.0;

struct Point {
    double x, y;
};

// Runs proj (inverse when asked) on the points; one answer per point, none where PROJ gives
// no result ("*").
std::vector<std::optional<Point>> RunProj(const std::string& definition, bool inverse, const std::vector<Point>& points) {
    test::TempDir dir("proj");
    const auto input = dir / "points.txt";
    {
        std::FILE* file = std::fopen(input.c_str(), "w");
        for (const Point& p : points) std::fprintf(file, "%.17g %.17g\n", p.x, p.y);
        std::fclose(file);
    }
    int status = -1;
    const std::string output = test::CommandOutput(
        std::string("proj ") + (inverse ? "-I " : "") + "-f %.15f " + definition + " < " + input.string(), &status);
    EXPECT_EQ(status, 0) << definition;
    std::vector<std::optional<Point>> answers;
    std::istringstream lines(output);
    lines.imbue(std::locale::classic());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find('*') != std::string::npos) {
            answers.emplace_back();
            continue;
        }
        Point p{};
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        fields >> p.x >> p.y;
        answers.emplace_back(p);
    }
    EXPECT_EQ(answers.size(), points.size()) << output.substr(0, 200);
    return answers;
}

double LongitudeDifference(double a, double b) { return std::remainder(a - b, 360.0); }

TXRITStructureRecord Structure(uint16_t columns, uint16_t lines) {
    TXRITStructureRecord record;
    record.headerType = 1;
    record.recordLength = 9;
    record.columns = columns;
    record.lines = lines;
    return record;
}

std::unique_ptr<CXRITNavigation> Navigation(const std::string& name, int32_t cfac, int32_t lfac, int32_t coff, int32_t loff,
                           uint16_t columns, uint16_t lines) {
    TXRITNavigationRecord record;
    record.headerType = 2;
    record.recordLength = 51;
    std::memset(record.projectionName, ' ', sizeof record.projectionName);
    std::memcpy(record.projectionName, name.data(), name.size());
    record.cfac = cfac;
    record.lfac = lfac;
    record.coff = coff;
    record.loff = loff;
    const TXRITStructureRecord structure = Structure(columns, lines);
    auto navigation = std::make_unique<CXRITNavigation>();
    EXPECT_TRUE(navigation->InitialiseFromRecords(&structure, &record, columns, lines));
    return navigation;
}

class XRITProjOracle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::HaveProgram("proj")) << "proj (Debian proj-bin) is the oracle"; }
};

// A 3712-pixel full disc of the 3 km channels, PROJ's geos with the same earth model.
TEST_F(XRITProjOracle, GeostationaryFullDiscAgreesWithPROJ) {
    constexpr int32_t kFactor = -13642337;
    constexpr double kHeight = 35785831.0;  // m above the equator
    for (const char* longitude : {"+000.0", "-075.0", "+145.0", "+175.0"}) {
        auto owner =
            Navigation(std::string("GEOS(") + longitude + ")", kFactor, kFactor, 1856, 1856, 3712, 3712);
        CXRITNavigation& navigation = *owner;
        navigation.SetEarthModel(6378.169, 6356.5838, (kHeight + 6378169.0) / 1000.0);
        const std::string definition = std::string("+proj=geos +h=35785831 +a=6378169 +b=6356583.8 +lon_0=") +
                                       longitude + " +sweep=y";
        const double factor = kFactor * kScale;

        // A 50 x 50 grid over the disc and its corners, and the western limb of the equator.
        std::vector<std::pair<int, int>> pixels;
        for (int i = 0; i < 50; ++i)
            for (int j = 0; j < 50; ++j) pixels.emplace_back(-1855 + i * 3711 / 49, -1855 + j * 3711 / 49);
        for (int c = -1856; c <= -1780; ++c) pixels.emplace_back(c, 1);  // CGMS line LOFF: the equator
        // PROJ's plane from the CGMS scan angles: native (c, l) is CGMS column COFF - c + 1 and
        // line LOFF - l + 1, at x = (column - COFF) / CFAC and y = (line - LOFF) / LFAC, y
        // counted southwards.
        std::vector<Point> metres;
        for (auto [c, l] : pixels) {
            const double column = 1856.0 - c + 1, line = 1856.0 - l + 1;
            metres.push_back({kHeight * ((column - 1856.0) / factor) / kDeg, -kHeight * ((line - 1856.0) / factor) / kDeg});
        }
        const auto inverse = RunProj(definition, true, metres);
        ASSERT_EQ(inverse.size(), pixels.size());

        std::vector<Point> located;  // PROJ's positions, for the forward check
        std::vector<std::pair<int, int>> locatedPixels;
        int offDisc = 0, firstOnEquator = 0;
        double worstDegrees = 0;
        for (size_t k = 0; k < pixels.size(); ++k) {
            const auto [c, l] = pixels[k];
            double lat = 0, lon = 0;
            const bool ours = navigation.PixelToLatLon(c, l, &lat, &lon);
            ASSERT_EQ(ours, inverse[k].has_value()) << longitude << " pixel " << c << "," << l;
            if (!ours) {
                ++offDisc;
                continue;
            }
            if (l == 1 && k >= 2500 && firstOnEquator == 0) firstOnEquator = c;
            ASSERT_GE(lon, -180.0);
            ASSERT_LE(lon, 180.0);
            worstDegrees = std::max({worstDegrees, std::fabs(lat - inverse[k]->y),
                                     std::fabs(LongitudeDifference(lon, inverse[k]->x))});
            located.push_back({inverse[k]->x, inverse[k]->y});
            locatedPixels.emplace_back(c, l);
        }
        EXPECT_LE(worstDegrees, 1e-6) << longitude;
        EXPECT_GT(offDisc, 400) << longitude;  // the corners of the square around the disc
        EXPECT_LT(firstOnEquator, -1800) << longitude;  // the limb lies about 1811 pixels out

        // Forward: PROJ's positions give back the pixels, except within 85 km of the limb.
        const auto forward = RunProj(definition, false, located);
        ASSERT_EQ(forward.size(), located.size());
        double worstPixels = 0;
        int refused = 0;
        for (size_t k = 0; k < located.size(); ++k) {
            double column = 0, line = 0;
            ASSERT_TRUE(forward[k].has_value());
            if (!navigation.LatLonToPixel(located[k].y, located[k].x, &column, &line)) {
                ++refused;
                EXPECT_GT(std::hypot(locatedPixels[k].first, locatedPixels[k].second), 1750) << longitude;
                continue;
            }
            const double projColumn = 1856.0 - (1856.0 + forward[k]->x / kHeight * kDeg * factor) + 1;
            const double projLine = 1856.0 - (1856.0 - forward[k]->y / kHeight * kDeg * factor) + 1;
            worstPixels = std::max({worstPixels, std::fabs(column - projColumn), std::fabs(line - projLine),
                                    std::fabs(column - locatedPixels[k].first),
                                    std::fabs(line - locatedPixels[k].second)});
        }
        EXPECT_LE(worstPixels, 1e-3) << longitude;
        EXPECT_LT(refused, static_cast<int>(located.size()) / 10) << longitude;
    }
}

// Native whole positions are the pixels' centres (CGMS column COFF - c + 1, line LOFF - l + 1):
// a point PROJ places at a fraction of a pixel from one centre belongs to the nearest pixel,
// on either side, on the sub-satellite meridian and equator (where the position is whole) too.
TEST_F(XRITProjOracle, IntegerLookupTakesTheNearestPixel) {
    constexpr int32_t kFactor = -13642337;
    constexpr double kHeight = 35785831.0;
    auto owner = Navigation("GEOS(+000.0)", kFactor, kFactor, 1856, 1856, 3712, 3712);
    CXRITNavigation& navigation = *owner;
    navigation.SetEarthModel(6378.169, 6356.5838, (kHeight + 6378169.0) / 1000.0);
    const double factor = kFactor * kScale;
    const std::pair<double, double> offsets[] = {{0.0, 0.0},  {0.3, 0.3},   {0.7, -0.2}, {-0.45, 0.45},
                                                 {-0.6, 0.1}, {0.49, -0.7}, {0.2, -0.51}};
    std::vector<std::pair<int, int>> pixels;
    for (int c : {-1000, -700, 1, 2, 444, 900})
        for (int l : {-1000, -3, 1, 2, 900, 1100}) pixels.emplace_back(c, l);
    std::vector<Point> metres;
    std::vector<std::pair<int, int>> expected;
    for (auto [c, l] : pixels)
        for (auto [dc, dl] : offsets) {
            const double column = 1856.0 - (c + dc) + 1, line = 1856.0 - (l + dl) + 1;
            metres.push_back({kHeight * ((column - 1856.0) / factor) / kDeg, -kHeight * ((line - 1856.0) / factor) / kDeg});
            expected.emplace_back(c + int(std::lround(dc)), l + int(std::lround(dl)));
        }
    const auto places = RunProj("+proj=geos +h=35785831 +a=6378169 +b=6356583.8 +lon_0=0 +sweep=y", true, metres);
    ASSERT_EQ(places.size(), expected.size());
    int judged = 0;
    for (size_t k = 0; k < places.size(); ++k) {
        ASSERT_TRUE(places[k].has_value()) << k;
        int pixel[2] = {0, 0};
        ASSERT_TRUE(navigation.LatLonToPixelInt(places[k]->y, places[k]->x, pixel)) << k;
        EXPECT_EQ(pixel[0], expected[k].first) << "point " << k << " at " << places[k]->y << "," << places[k]->x;
        EXPECT_EQ(pixel[1], expected[k].second) << "point " << k << " at " << places[k]->y << "," << places[k]->x;
        ++judged;
    }
    EXPECT_EQ(judged, 6 * 6 * 7);
}

// Spherical projections of unit radius; CFAC and LFAC give 1000 pixels per unit. The
// conversions between PROJ's plane and native pixels follow from the projections' forms.
struct MapCase {
    const char* name;
    const char* definition;
    double latitude;         // of the four forward points
    double columnPerX;       // native column = columnPerX * x
    double linePerY;         // native line = linePerY * y
};

TEST_F(XRITProjOracle, PolarStereographicAndMercatorAgreeInAllQuadrants) {
    constexpr int32_t kFactor = 1000 * 65536;
    const MapCase cases[] = {
        {"POLAR(N,-45.0)", "+proj=stere +lat_0=90 +lon_0=-45 +R=1", 62.5, -1000.0 / 2, -1000.0 / 2},
        {"POLAR(S,120.0)", "+proj=stere +lat_0=-90 +lon_0=120 +R=1", -55.0, -1000.0 / 2, 1000.0 / 2},
        {"MERCATOR", "+proj=merc +R=1", 0, 1000.0 / M_PI, 1000.0 / M_PI},
    };
    for (const MapCase& m : cases) {
        auto owner = Navigation(m.name, kFactor, -kFactor, 500, 500, 1000, 1000);
        CXRITNavigation& navigation = *owner;
        const double lambda0 = navigation.GetProjectionLongitude();
        std::vector<Point> positions;
        for (double offset : {10.0, 100.0, -100.0, 170.0}) {
            const double lon = std::remainder(lambda0 + offset, 360.0);
            const bool mercator = std::string(m.name) == "MERCATOR";
            positions.push_back({lon, mercator ? (offset > 0 ? 35.0 : -50.0) : m.latitude});
        }
        const auto forward = RunProj(m.definition, false, positions);
        ASSERT_EQ(forward.size(), positions.size());
        for (size_t k = 0; k < positions.size(); ++k) {
            double column = 0, line = 0;
            ASSERT_TRUE(navigation.LatLonToPixel(positions[k].y, positions[k].x, &column, &line)) << m.name;
            ASSERT_TRUE(forward[k].has_value());
            EXPECT_NEAR(column, m.columnPerX * forward[k]->x, 1e-6) << m.name << " " << positions[k].x;
            EXPECT_NEAR(line, m.linePerY * forward[k]->y, 1e-6) << m.name << " " << positions[k].x;
        }

        const std::pair<int, int> pixels[] = {{300, 200}, {-300, 200}, {-300, -200}, {300, -200}, {7, -1}};
        std::vector<Point> plane;
        for (auto [c, l] : pixels) plane.push_back({c / m.columnPerX, l / m.linePerY});
        const auto inverse = RunProj(m.definition, true, plane);
        ASSERT_EQ(inverse.size(), plane.size());
        for (size_t k = 0; k < plane.size(); ++k) {
            double lat = 0, lon = 0;
            ASSERT_TRUE(navigation.PixelToLatLon(pixels[k].first, pixels[k].second, &lat, &lon)) << m.name;
            ASSERT_TRUE(inverse[k].has_value());
            EXPECT_NEAR(lat, inverse[k]->y, 1e-6) << m.name << " " << pixels[k].first << "," << pixels[k].second;
            EXPECT_NEAR(LongitudeDifference(lon, inverse[k]->x), 0, 1e-6) << m.name;
        }
    }
}

}  // namespace
}  // namespace halvarn
