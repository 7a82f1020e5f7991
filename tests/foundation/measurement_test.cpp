/*
 * Checks conversion between units, unit names, comparison, storing to a byte stream, and the
 * distance between two points on an ellipsoid. Values go in with a unit number and are read back
 * in another; the expected numbers are based on unit 0, Celsius or kilometres. Several tests walk
 * a table of inputs and expected results. The last one takes its expected distances from the geod
 * program, so it fails where geod is not installed.
 */
#include "foundation/measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "platform/archive_stream.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

TEST(Measurement, TemperatureConversionsAndNames) {
    // 300 - 273.15 = 26.85 degrees Celsius, and 26.85 * 1.8 + 32 = 80.33 degrees Fahrenheit. Unit
    // 3 does not exist for temperatures, and a value asked for in it is 0.
    CTemperature t(300, CTemperature::kKelvin);
    EXPECT_NEAR(t.GetValue(0), 26.85, 1e-9);
    EXPECT_NEAR(t.GetValue(1), 80.33, 1e-9);
    EXPECT_NEAR(t.GetValue(2), 300, 1e-9);
    EXPECT_EQ(t.GetValue(3), 0);
    EXPECT_NEAR(CTemperature(32, 1).GetValue(0), 0, 1e-12);
    EXPECT_NEAR(CTemperature(-40, 1).GetValue(0), -40, 1e-12);
    EXPECT_EQ(CTemperature().GetValue(0), 0);
    // Going in, an unknown unit converts nothing: 12.5 is kept as if given in unit 0.
    CTemperature unknown(12.5, 7);
    EXPECT_EQ(unknown.GetValue(0), 12.5);

    // The degree sign's bytes stand in a literal of their own because a hex escape takes in every
    // hex digit after it, and C and F are hex digits.
    const struct { int unit; const char* name; const char* abbr; } names[] = {
        {0, "degrees Celsius", "\xC2\xB0" "C"}, {1, "degrees Farenheit", "\xC2\xB0" "F"},
        {2, "Kelvin", "K"}, {3, "", ""}, {-1, "", ""}};
    for (const auto& n : names) {
        EXPECT_EQ(t.GetUnitName(n.unit, false), n.name);
        EXPECT_EQ(t.GetUnitName(n.unit, true), n.abbr);
    }
    EXPECT_EQ(t.GetKind(), 2);
}

TEST(Measurement, DistanceUnitsTable) {
    // The abbreviation nm belongs to both unit 2 and unit 7, so an abbreviation does not identify
    // a unit.
    const struct { int unit; double km; const char* name; const char* abbr; } units[] = {
        {0, 1, "kilometres", "km"},           {1, 1.609344, "miles", "mi"},
        {2, 1.852, "nautical miles", "nm"},   {3, 0.001, "metres", "m"},
        {4, 0.0003048, "feet", "ft"},         {5, 0.001828804, "fathoms", "f"},
        {6, 1e-9, "micrometres", "\xC2\xB5m"}, {7, 1e-12, "nanometres", "nm"},
    };
    for (const auto& u : units) {
        CDistance d(2.5, u.unit);
        EXPECT_DOUBLE_EQ(d.GetValue(0), 2.5 * u.km) << u.name;
        EXPECT_DOUBLE_EQ(d.GetValue(u.unit), 2.5) << u.name;
        EXPECT_EQ(d.GetUnitName(u.unit, false), u.name);
        EXPECT_EQ(d.GetUnitName(u.unit, true), u.abbr);
    }
    CDistance mile(1, 1);
    // 1.609344 / 1.852 = 0.86898, within 1e-4 of the rounded figure.
    EXPECT_NEAR(mile.GetValue(2), 0.8689, 1e-4);
    EXPECT_EQ(mile.GetUnitName(9, false), "");
    EXPECT_EQ(mile.GetValue(9), 0);
    EXPECT_EQ(CDistance(3, 9).GetValue(0), 3) << "an unknown unit stores the value as given";
    EXPECT_EQ(CDistance().GetValue(0), 0);
}

TEST(Measurement, ComparesOnlyWithTheSameKind) {
    CDistance d(5, 0);
    // Both hold the number 5, so only the kind can tell them apart. Across kinds every ordering
    // test is false, and not-equal is the one that holds.
    CTemperature t(5, 0);
    EXPECT_FALSE(d.IsEqual(t));
    EXPECT_TRUE(d.IsNotEqual(t));
    EXPECT_FALSE(d.IsGreaterOrEqual(t));
    EXPECT_FALSE(d.IsLessOrEqual(t));

    CDistance metres(5000, 3), more(6, 0);
    EXPECT_TRUE(d.IsEqual(metres));
    EXPECT_FALSE(d.IsNotEqual(metres));
    EXPECT_TRUE(more.IsGreater(d));
    EXPECT_TRUE(more.IsGreaterOrEqual(d));
    EXPECT_TRUE(d.IsLess(more));
    EXPECT_TRUE(d.IsLessOrEqual(metres));
    EXPECT_FALSE(d.IsGreater(metres));
}

TEST(Measurement, SerializeRoundTrip) {
    std::vector<uint8_t> bytes;
    {
        // The inner scope ends the storing stream before the bytes are examined.
        CArchiveStream out(&bytes, CArchiveStream::kStore);
        CTemperature(300, 2).Serialize(out);
    }
    ASSERT_EQ(bytes.size(), 16u);  // version, kind, value
    // Version and kind take four bytes each, low byte first, which leaves eight for the value.
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[4], 2);
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    // A new temperature is 0 degrees Celsius, or 273.15 K, so a result of 300 K must come from the
    // stream.
    CTemperature back;
    back.Serialize(in);
    EXPECT_NEAR(back.GetValue(2), 300, 1e-12);
}

TEST(GeodesicDistance, SpecialCases) {
    CDistance d(7, 0);
    const struct { double lat1, lon1, lat2, lon2; bool ok; double km; } cases[] = {
        {0, 0, 0, 0.00005, false, 0},      // the same point
        {0, 0, 0, 1, true, 111.321},       // one degree of the Clarke 1866 equator
        {0, 0, 1, 0, true, 110.567},       // one degree of meridian
        {0, 0, 0, 360, false, 0},          // 0 and 360 are one meridian: the same point
        {0, 360, 0, 0, false, 0},
        {10, 359, 10, 0, true, 109.6},     // across the 360/0 seam
        {0, -180, 0, 180, false, 0},
        {0, 0, 0, 180, false, 0},          // antipodal
        {45, 10, -45, -170, false, 0},     // antipodal
        {90, 0, 90, 45, false, 0},         // the pole, whatever the longitudes
        {90, 0, -90, 0, false, 0},         // pole to pole is antipodal too
        {91, 0, 0, 0, false, 0},           // out of range
        {0, 0, 0, 361, false, 0},
        {0, 0, 0, NAN, false, 0},
    };
    for (const auto& c : cases) {
        // Starting again from 7 km shows that a refused pair sets the distance to 0 and does not
        // leave the old value.
        d.SetValue(7, 0);
        EXPECT_EQ(d.SetGeodesicDistance(c.lat1, c.lon1, c.lat2, c.lon2), c.ok)
            << c.lat1 << "," << c.lon1 << " " << c.lat2 << "," << c.lon2;
        // The tolerance is a thousandth of the expected distance, so where 0 is expected the
        // result must be exactly 0.
        EXPECT_NEAR(d.GetValue(0), c.km, c.km * 1e-3) << c.lat1 << "," << c.lon1 << " " << c.lat2 << "," << c.lon2;
        EXPECT_FALSE(std::isnan(d.GetValue(0)));
    }
}

TEST(GeodesicDistance, EqualsProjGeodWithinOneInTenThousand) {
    ASSERT_TRUE(test::HaveProgram("geod"));
    // A fixed seed repeats the same pairs from run to run.
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> lat(-89.9, 89.9), lon(-360, 360), near(-2, 2);
    struct Pair { double lat1, lon1, lat2, lon2; };
    std::vector<Pair> pairs;
    for (int i = 0; i < 400; ++i) {
        Pair p{lat(rng), lon(rng), lat(rng), lon(rng)};
        if (i % 4 == 0) {  // short distances too
            p.lat2 = std::clamp(p.lat1 + near(rng), -89.9, 89.9);
            const double step = near(rng);
            // A step that would leave the longitude range is taken the other way: 359.5 + 1.5 =
            // 361 becomes 358.
            p.lon2 = std::fabs(p.lon1 + step) <= 360 ? p.lon1 + step : p.lon1 - step;
        }
        pairs.push_back(p);
    }
    std::ostringstream input;
    // The default six digits would write 123.456789 as 123.457, some 23 m off at the equator, too
    // coarse for the short pairs.
    input.precision(12);
    for (const auto& p : pairs) input << p.lat1 << ' ' << p.lon1 << ' ' << p.lat2 << ' ' << p.lon2 << '\n';
    test::TempDir dir;
    const auto in = dir / "pairs.txt";
    // The temporary stream closes at the end of this statement, so geod finds the whole file.
    std::ofstream(in) << input.str();
    int status = -1;
    // -I asks for azimuth, back azimuth and distance from two points; -f makes the azimuths plain
    // decimals that can be read as doubles.
    std::istringstream out(test::CommandOutput(
        "geod +ellps=clrk66 +units=km -I -f %.9f '" + in.string() + "'", &status));
    ASSERT_EQ(status, 0);

    int compared = 0;
    for (const auto& p : pairs) {
        double az1 = 0, az2 = 0, km = 0;
        // Each line is read before a pair may be skipped, which keeps the output in step with the
        // pairs.
        ASSERT_TRUE(out >> az1 >> az2 >> km);
        CDistance d;
        const bool ok = d.SetGeodesicDistance(p.lat1, p.lon1, p.lat2, p.lon2);
        // The formula is an approximation that fails near the antipode: leave that region out.
        if (km > 19000) continue;
        ASSERT_TRUE(ok) << p.lat1 << "," << p.lon1 << " " << p.lat2 << "," << p.lon2;
        EXPECT_NEAR(d.GetValue(0), km, km * 1e-4) << p.lat1 << "," << p.lon1 << " " << p.lat2 << "," << p.lon2;
        ++compared;
    }
    // Guards against a run in which the skip above leaves little compared.
    EXPECT_GT(compared, 350);
}

}  // namespace
}  // namespace halvarn
