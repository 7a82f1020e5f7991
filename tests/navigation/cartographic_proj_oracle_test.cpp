// Every projection of the cartographic navigation against PROJ's cs2cs (proj-bin) as an
// independent oracle, on a 15 x 15 grid in each projection's domain: forward through
// LatLonToMap and LatLonToPixel, inverse through PixelToLatLon, and back. GCTP's earth is
// the spheroid for codes 3 to 7 (+a/+b) and its sphere of 6370997 m for the others.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Holds either longitude and latitude in degrees, with the longitude in x, or plane metres. The
// navigation's methods take the latitude first, so the order changes at each call.
struct Point {
    double x, y;
};

enum class Agreement {
    kCentimetre,  // within 1 cm
    kWagner,      // GCTP's rounded constants: 1e-5 of the coordinate
    kRobinson     // GCTP draws the map about 1.1615 times larger and interpolates its own way
};

// PROJ's forward results are multiplied by this before they are compared, and our pixels are
// divided by it before they go to PROJ's inverse.
constexpr double kRobinsonFactor = 1.1615;

// The rows are filled by position. The projection's parameters stand twice, as numbers for the
// navigation and inside proj for cs2cs, and both must be changed together. The false origin is
// given once and added to the PROJ text by the test.
struct OracleCase {
    int code;
    double latitude, longitude, parallel1, parallel2, falseEasting, falseNorthing;  // degrees, km
    const char* proj;  // without the earth and the false origin
    double minLat, maxLat, minLon, maxLon;
    Agreement agreement;
    bool projInverse = true;  // PROJ has no inverse of Wagner VII: our inverse goes forward through PROJ
};

// GoogleTest prints the parameter of a failing test with this. Without it the struct would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const OracleCase& c) { return out << "code " << c.code; }

// Runs cs2cs from longitude/latitude to the projection (or back); no answer where PROJ gives none.
std::vector<std::optional<Point>> RunCs2cs(const std::string& earth, const std::string& projection, bool inverse,
                                           const std::vector<Point>& points) {
    test::TempDir dir("cs2cs");
    const auto input = dir / "points.txt";
    {
        std::FILE* file = std::fopen(input.c_str(), "w");
        // x comes first, the order in which cs2cs reads longitude and latitude. 17 significant
        // digits carry a double without loss, and closing the file puts the lines on disk before
        // the command reads them.
        for (const Point& p : points) std::fprintf(file, "%.17g %.17g\n", p.x, p.y);
        std::fclose(file);
    }
    int status = -1;
    // Both sides name the same earth, so the answer contains the projection alone and no change of
    // datum. The -f format also makes the inverse print decimal degrees; the default
    // degrees-and-minutes text could not be read as plain numbers below.
    const std::string command = std::string("cs2cs ") + (inverse ? "-I " : "") + "-f %.12f +proj=longlat " + earth +
                                " +to " + projection + " " + earth + " < " + input.string();
    const std::string output = test::CommandOutput(command, &status);
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(status, 0) << command;
    std::vector<std::optional<Point>> answers;
    std::istringstream lines(output);
    lines.imbue(std::locale::classic());
    std::string line;
    while (std::getline(lines, line)) {
        // cs2cs marks a point without an answer with an asterisk or inf. It becomes an empty entry
        // instead of being dropped, so that answer k still belongs to point k.
        if (line.find('*') != std::string::npos || line.find("inf") != std::string::npos) {
            answers.emplace_back();
            continue;
        }
        Point p{};
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        fields >> p.x >> p.y;
        answers.emplace_back(p);
    }
    EXPECT_EQ(answers.size(), points.size()) << command;
    // After a wrong count has been reported, the result still gets one entry per point. The
    // callers index it by k, and missing answers appear as empty ones.
    answers.resize(points.size());
    return answers;
}

// In metres. The relative part grows with the distance from the origin: at x = 10000000 Wagner
// allows about 100 m and Robinson about 10 km. The constant part keeps a usable tolerance near the
// origin, where the relative part goes to 0.
double PlaneTolerance(Agreement agreement, const Point& expected) {
    switch (agreement) {
        case Agreement::kCentimetre: return 0.01;
        case Agreement::kWagner: return 1e-5 * std::max(std::fabs(expected.x), std::fabs(expected.y)) + 0.01;
        case Agreement::kRobinson: return 1e-3 * std::hypot(expected.x, expected.y) + 1.0;
    }
    return 0;
}

// In degrees, for comparing the inverses. 1e-3 degree is about 111 m on the ground.
double AngleTolerance(Agreement agreement) {
    switch (agreement) {
        case Agreement::kCentimetre: return 1e-6;
        case Agreement::kWagner: return 1e-3;
        case Agreement::kRobinson: return 0.1;
    }
    return 0;
}

class CartographicProjOracle : public ::testing::TestWithParam<OracleCase> {};

// The grid goes forward through both programs, the resulting pixels are rounded, and these whole
// pixels then go back through both. An ASSERT that fails ends the case, so the later loops can
// rely on full vectors.
TEST_P(CartographicProjOracle, AgreesWithPROJOnAGridAndRoundTrips) {
    const OracleCase& c = GetParam();
    if (!test::HaveProgram("cs2cs")) GTEST_SKIP() << "cs2cs (proj-bin) not installed";
    CCartographicNavigation nav;
    nav.projectionCode = c.code;
    nav.latitude = c.latitude;
    nav.longitude = c.longitude;
    nav.standardParallel1 = c.parallel1;
    nav.standardParallel2 = c.parallel2;
    nav.falseEasting = c.falseEasting;
    nav.falseNorthing = c.falseNorthing;
    // With pixels of 1 km, a column or line times 1000 is directly a distance in plane metres.
    nav.pixelSize = 1.0;
    nav.InvalidateProjection();

    double a = 0, b = 0, radius = 0;
    int flag = -1;
    // The earth given to PROJ is the one the navigation itself reports. The comparison therefore
    // tests the projection formulas, not the earth's constants.
    ASSERT_TRUE(nav.GetSpheroid(&a, &b, &radius, &flag));
    char earth[128];
    if (UsesSpheroid(c.code))
        std::snprintf(earth, sizeof earth, "+a=%.6f +b=%.6f", a, b);
    else
        std::snprintf(earth, sizeof earth, "+R=%.3f", radius);
    char origin[96];
    // PROJ takes the false origin in metres, the navigation in kilometres.
    std::snprintf(origin, sizeof origin, " +x_0=%.3f +y_0=%.3f", c.falseEasting * 1000, c.falseNorthing * 1000);
    const std::string projection = std::string(c.proj) + origin;

    std::vector<Point> geographic;
    // Dividing by 14 puts both limits on the grid: from -130 to -70 the step is 60 / 14, about
    // 4.29 degrees, and the 15th point is -70 itself.
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < 15; ++j)
            geographic.push_back({c.minLon + (c.maxLon - c.minLon) * j / 14, c.minLat + (c.maxLat - c.minLat) * i / 14});
    const auto planes = RunCs2cs(earth, projection, false, geographic);

    const double scale = c.agreement == Agreement::kRobinson ? kRobinsonFactor : 1.0;
    std::vector<Point> pixels;  // whole pixels near each grid point, in plane metres
    for (size_t k = 0; k < geographic.size(); ++k) {
        const Point& g = geographic[k];
        SCOPED_TRACE(testing::Message() << "lat " << g.y << " lon " << g.x);
        // The row's limits must keep the whole grid where PROJ has an answer. A point outside its
        // domain fails here and is not skipped.
        ASSERT_TRUE(planes[k].has_value());
        const Point expected{planes[k]->x * scale, planes[k]->y * scale};
        Point map{};
        ASSERT_TRUE(nav.LatLonToMap(g.y, g.x, &map.x, &map.y, true));
        const double tolerance = PlaneTolerance(c.agreement, expected) * scale;
        EXPECT_NEAR(map.x, expected.x, tolerance);
        EXPECT_NEAR(map.y, expected.y, tolerance);
        // The last argument says whether the false origin is included. For the Mercator row with
        // 100 and -200 km the two results must differ by 100000 and -200000 m.
        Point bare{};
        ASSERT_TRUE(nav.LatLonToMap(g.y, g.x, &bare.x, &bare.y, false));
        EXPECT_NEAR(bare.x, map.x - c.falseEasting * 1000, 1e-6);
        EXPECT_NEAR(bare.y, map.y - c.falseNorthing * 1000, 1e-6);
        double column = 0, line = 0;
        ASSERT_TRUE(nav.LatLonToPixel(g.y, g.x, &column, &line));
        EXPECT_NEAR(column * 1000, expected.x, tolerance);
        // Lines count downwards and plane y upwards, hence the minus sign.
        EXPECT_NEAR(-line * 1000, expected.y, tolerance);
        // PixelToLatLon takes whole pixels, so the position is rounded first and then turned back
        // into metres at PROJ's scale. A Robinson column of 100 becomes 100000 / 1.1615, about
        // 86095.6 m.
        pixels.push_back({std::round(column) * 1000 / scale, -std::round(line) * 1000 / scale});
    }

    // Inverse of whole pixels against PROJ's inverse (or, where PROJ has none, PROJ's forward of
    // our inverse against the pixel), and forward again to the same pixel.
    std::vector<Point> ours;
    for (const Point& p : pixels) {
        // Undoes the conversion above. lround removes the small error left by dividing and
        // multiplying by scale, so the same whole column comes back.
        const int column = static_cast<int>(std::lround(p.x * scale / 1000));
        const int line = static_cast<int>(std::lround(-p.y * scale / 1000));
        SCOPED_TRACE(testing::Message() << "pixel " << column << "," << line);
        double lat = 0, lon = 0;
        ASSERT_TRUE(nav.PixelToLatLon(column, line, &lat, &lon));
        EXPECT_GE(lon, -180.0);
        EXPECT_LE(lon, 180.0);
        // Stored with the longitude first, ready to be passed to cs2cs.
        ours.push_back({lon, lat});
        double backColumn = 0, backLine = 0;
        ASSERT_TRUE(nav.LatLonToPixel(lat, lon, &backColumn, &backLine));
        // 1e-6 degree is about 0.1 m on the earth: a thousandth of these 1 km pixels is stricter.
        EXPECT_NEAR(backColumn, column, 1e-4);
        EXPECT_NEAR(backLine, line, 1e-4);
    }
    if (c.projInverse) {
        const auto inverses = RunCs2cs(earth, projection, true, pixels);
        for (size_t k = 0; k < pixels.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "plane " << pixels[k].x << "," << pixels[k].y);
            ASSERT_TRUE(inverses[k].has_value());
            EXPECT_NEAR(ours[k].y, inverses[k]->y, AngleTolerance(c.agreement));
            // Longitudes are compared around the circle: 180 and -180 differ by 360, whose
            // remainder is 0, so the two names of one meridian agree.
            EXPECT_NEAR(std::remainder(ours[k].x - inverses[k]->x, 360.0), 0.0, AngleTolerance(c.agreement));
        }
    } else {
        // Here our own longitudes and latitudes go forward through PROJ and must land on the
        // pixels they came from. The tolerance is therefore one of the plane, not of angles.
        const auto forwards = RunCs2cs(earth, projection, false, ours);
        for (size_t k = 0; k < pixels.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "plane " << pixels[k].x << "," << pixels[k].y);
            ASSERT_TRUE(forwards[k].has_value());
            EXPECT_NEAR(forwards[k]->x, pixels[k].x, PlaneTolerance(c.agreement, pixels[k]));
            EXPECT_NEAR(forwards[k]->y, pixels[k].y, PlaneTolerance(c.agreement, pixels[k]));
        }
    }
}

// The latitude becomes lat_0 for codes such as 3, 4 and 10, but the true-scale parallel lat_ts for
// 5, 6 and 17. For code 6 its sign also picks the pole: 60 goes with lat_0=90 and -71 with
// lat_0=-90. Van der Grinten's 14 steps from -79 to 81 put the middle row at 1 degree.
const OracleCase kCases[] = {
    {3, 35, -100, 30, 50, 0, 0, "+proj=aea +lat_0=35 +lon_0=-100 +lat_1=30 +lat_2=50", 20, 60, -130, -70,
     Agreement::kCentimetre},
    {4, 39, 10, 33, 45, 0, 0, "+proj=lcc +lat_0=39 +lon_0=10 +lat_1=33 +lat_2=45", 25, 65, -20, 40,
     Agreement::kCentimetre},
    {5, 30, 15, 0, 0, 100, -200, "+proj=merc +lat_ts=30 +lon_0=15", -75, 75, -160, 170, Agreement::kCentimetre},
    {6, 60, -45, 0, 0, 50, 20, "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-45", 30, 88, -180, 175,
     Agreement::kCentimetre},
    {6, -71, 0, 0, 0, 0, 0, "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0", -88, -40, -180, 175,
     Agreement::kCentimetre},
    {7, 40, -90, 0, 0, 0, 0, "+proj=poly +lat_0=40 +lon_0=-90", 20, 60, -120, -60, Agreement::kCentimetre},
    {10, 50, 10, 0, 0, 0, 0, "+proj=stere +lat_0=50 +lon_0=10", 20, 80, -30, 50, Agreement::kCentimetre},
    {11, 52, 10, 0, 0, 0, 0, "+proj=laea +lat_0=52 +lon_0=10", 10, 85, -40, 60, Agreement::kCentimetre},
    {12, -30, 140, 0, 0, 0, 0, "+proj=aeqd +lat_0=-30 +lon_0=140", -70, 10, 90, 180, Agreement::kCentimetre},
    {13, 45, -20, 0, 0, 0, 0, "+proj=gnom +lat_0=45 +lon_0=-20", 20, 70, -50, 10, Agreement::kCentimetre},
    {14, 10, 30, 0, 0, 0, 0, "+proj=ortho +lat_0=10 +lon_0=30", -50, 60, -20, 80, Agreement::kCentimetre},
    {16, 0, 20, 0, 0, 300, 100, "+proj=sinu +lon_0=20", -85, 85, -150, 180, Agreement::kCentimetre},
    {17, 40, -30, 0, 0, -50, 70, "+proj=eqc +lat_ts=40 +lon_0=-30", -85, 85, -170, 140, Agreement::kCentimetre},
    {18, 0, 0, 0, 0, 10, 10, "+proj=mill +lon_0=0", -85, 85, -175, 175, Agreement::kCentimetre},
    // GCTP's Van der Grinten loses its precision within about 1e-6 degree of the equator (not on
    // it): the grid keeps off it.
    {19, 0, 10, 0, 0, 0, 0, "+proj=vandg +lon_0=10", -79, 81, -160, 170, Agreement::kCentimetre},
    {21, 0, 0, 0, 0, 0, 0, "+proj=robin +lon_0=0", -85, 85, -175, 175, Agreement::kRobinson},
    {25, 0, -60, 0, 0, 20, -20, "+proj=moll +lon_0=-60", -85, 85, -175, 110, Agreement::kCentimetre},
    {27, 0, 30, 0, 0, 0, 0, "+proj=hammer +lon_0=30", -85, 85, -140, 180, Agreement::kCentimetre},
    {28, 0, 0, 0, 0, 0, 0, "+proj=wag4 +lon_0=0", -85, 85, -175, 175, Agreement::kWagner},
    {29, 0, 0, 0, 0, 0, 0, "+proj=wag7 +lon_0=0", -80, 80, -170, 170, Agreement::kWagner, false},
};

INSTANTIATE_TEST_SUITE_P(EveryCode, CartographicProjOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OracleCase>& info) {
                             // Test names must be unique within the suite, and code 6 has two
                             // rows. The index tells them apart as Code6_3 and Code6_4.
                             return "Code" + std::to_string(info.param.code) + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace halvarn
