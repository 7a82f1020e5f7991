// The model's smaller operations: line-time gaps, scan angles, the semi-major axis.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "orbits/sgp4_model.h"

namespace halvarn {
namespace {

TEST(SGP4FurtherOperations, LineTimeGapsAreExtrapolatedOnlyAtSixLinesASecond) {
    CSGP4Model model;
    std::vector<int32_t> times(100, 0);
    for (int i = 10; i < 90; ++i) times[i] = 1000000 + static_cast<int32_t>(std::lround(i * 1000.0 / 6));
    model.SetLineTimes(times.data(), 100);
    EXPECT_EQ(model.GetLineTime(0), 1000000);
    EXPECT_EQ(model.GetLineTime(99), 1000000 + static_cast<int32_t>(std::lround(99 * 1000.0 / 6)));
    // Index outside the table: clamped.
    model.SetLineTime(-5, 42);
    EXPECT_EQ(model.GetLineTime(0), 42);
    model.SetLineTime(kMaxScanLines + 5, 43);
    EXPECT_EQ(model.GetLineTime(kMaxScanLines - 1), 43);
    // Another interval: the gaps stay empty.
    for (int i = 10; i < 90; ++i) times[i] = 1000000 + i * 200;
    model.SetLineTimes(times.data(), 100);
    EXPECT_EQ(model.GetLineTime(0), 0);
    EXPECT_EQ(model.GetLineTime(99), 0);
}

TEST(SGP4FurtherOperations, ScanAngleIsSymmetricAndBounded) {
    CSGP4Model model;
    auto geometry = std::make_unique<TScanGeometry>();
    geometry->pixels = 2048;
    geometry->lines = 10;
    geometry->scale = 1.0;
    TOrbitalElements elements{};
    elements.halfSwath = 55.37f;
    TAttitudeCorrection attitude{};
    geometry->lines = 0;  // only the swath is taken
    model.BuildLineTable(&elements, &attitude, geometry.get());
    EXPECT_NEAR(model.GetScanAngle(0, geometry.get()), model.GetScanAngle(2047, geometry.get()), 1e-12);
    EXPECT_NEAR(model.GetScanAngle(-100, geometry.get()), model.GetScanAngle(0, geometry.get()), 1e-12);
    EXPECT_NEAR(model.GetScanAngle(0, geometry.get()), 55.37, 0.1);
    EXPECT_LT(model.GetScanAngle(1024, geometry.get()), 0.1);
    EXPECT_GE(model.GetScanAngle(1023, geometry.get()), 0.0);
}

TEST(SGP4FurtherOperations, SemiMajorAxisOfALowOrbit) {
    CSGP4Model model;
    TOrbitalElements e{};
    ASSERT_TRUE(CSGP4Model::DecodeElementLines(
        "1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836",
        "2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550", &e));
    double r[3];
    model.PositionSinceEpoch(&e, 0, r);
    // Kepler's third law from the mean motion; the J2 correction moves it by a few km.
    const double period = 86400.0 / 14.35478080;
    const double kepler = std::cbrt(398600.8 * period * period / (4 * M_PI * M_PI));
    EXPECT_NEAR(model.GetSemiMajorAxisKm(), kepler, 10);
    EXPECT_NE(model.GetSemiMajorAxisKm(), kepler);
}

// The epoch yyddd.dddddddd of a moment, with a fraction of a day the age must not count.
double EpochOf(std::time_t when, double fraction) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    return (utc.tm_year % 100) * 1000.0 + (utc.tm_yday + 1) + fraction;
}

TEST(SGP4FurtherOperations, ElementAgeCountsWholeDaysToNow) {
    const std::time_t now = std::time(nullptr);
    struct Case {
        int daysAgo;
        double fraction;
    } cases[] = {{0, 0.0}, {0, 0.99999}, {1, 0.5}, {10, 0.25}, {200, 0.0}, {400, 0.75}, {3000, 0.1}};
    for (const auto& c : cases) {
        const double epoch = EpochOf(now - c.daysAgo * 86400, c.fraction);
        const int age = GetTLEAgeDays(epoch);
        // A midnight between the two clock readings makes it one more.
        const int later = c.daysAgo + (EpochOf(std::time(nullptr), 0) != EpochOf(now, 0) ? 1 : 0);
        EXPECT_TRUE(age == c.daysAgo || age == later) << epoch << " " << age;
    }
    // Two-digit years from 57 on are 1957 to 1999: the first satellite's year is decades old.
    EXPECT_GT(GetTLEAgeDays(57275.0), 365 * 69);
    EXPECT_LT(GetTLEAgeDays(56001.0), 0);  // 2056: in the future
    for (double bad : {double(NAN), double(INFINITY), -1.0, 100000.0}) EXPECT_EQ(GetTLEAgeDays(bad), 0) << bad;
}

}  // namespace
}  // namespace halvarn
