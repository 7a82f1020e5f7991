// Solar angles: the series' own cases, python3-ephem as the oracle (solar_oracle.py writes the
// fixture), and no NaN anywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "orbits/solar_angles.h"

namespace halvarn {
namespace {

TEST(SolarAngles, NoonAtMidLatitudesAndOptionalOutputs) {
    double zenith = 0, azimuth = 0;
    CalculateSolarAngles(45, 0, 1, 720, &zenith, &azimuth);
    EXPECT_NEAR(zenith, 45 + 23.0, 0.5);  // declination about -23 degrees
    EXPECT_NEAR(azimuth, 180, 1.5);
    // Morning sun in the east, evening sun in the west.
    CalculateSolarAngles(45, 0, 172, 6 * 60, nullptr, &azimuth);
    EXPECT_GT(azimuth, 45);
    EXPECT_LT(azimuth, 135);
    CalculateSolarAngles(45, 0, 172, 18 * 60, nullptr, &azimuth);
    EXPECT_GT(azimuth, 225);
    EXPECT_LT(azimuth, 315);
    // An absent azimuth leaves it alone.
    azimuth = -5;
    CalculateSolarAngles(45, 0, 1, 720, &zenith, nullptr);
    EXPECT_EQ(azimuth, -5);
}

TEST(SolarAngles, NegativeLongitudesWrap) {
    double z1, a1, z2, a2;
    CalculateSolarAngles(30, -90, 100, 600, &z1, &a1);
    CalculateSolarAngles(30, 270, 100, 600, &z2, &a2);
    EXPECT_DOUBLE_EQ(z1, z2);
    EXPECT_DOUBLE_EQ(a1, a2);
}

TEST(SolarAngles, LastMinutesOfALeapYearStayFinite) {
    double zLast, aLast, zCapped, aCapped;
    CalculateSolarAngles(10, 20, 366, 1439, &zLast, &aLast);
    CalculateSolarAngles(10, 20, 366, 1438, &zCapped, &aCapped);
    EXPECT_TRUE(std::isfinite(zLast) && std::isfinite(aLast));
    EXPECT_NEAR(zLast, zCapped, 0.5);
}

TEST(SolarAngles, AgreesWithEphem) {
    std::ifstream in(std::string(HALVARN_SOURCE_DIR) + "/tests/orbits/solar_oracle.txt");
    double lat, lon, zenith, azimuth;
    int day, minute, count = 0;
    double worstZenith = 0, worstAzimuth = 0;
    while (in >> lat >> lon >> day >> minute >> zenith >> azimuth) {
        double z = 0, a = 0;
        CalculateSolarAngles(lat, lon, day, minute, &z, &a);
        worstZenith = std::max(worstZenith, std::fabs(z - zenith));
        // The azimuth is weighed by the sine of the zenith: near the zenith it means little.
        const double da = std::remainder(a - azimuth, 360.0);
        worstAzimuth = std::max(worstAzimuth, std::fabs(da) * std::sin(zenith * M_PI / 180));
        ++count;
    }
    EXPECT_EQ(count, 2400);
    EXPECT_LT(worstZenith, 0.6);
    EXPECT_LT(worstAzimuth, 0.6);
    RecordProperty("worst_zenith", std::to_string(worstZenith));
    RecordProperty("worst_azimuth", std::to_string(worstAzimuth));
}

TEST(SolarAngles, NoNaNAtPolesSubsolarPointOrRandomInputs) {
    double z, a;
    for (double lat : {90.0, -90.0}) {
        CalculateSolarAngles(lat, 0, 80, 720, &z, &a);
        EXPECT_TRUE(std::isfinite(z) && std::isfinite(a)) << lat;
    }
    // Search the subsolar point of one instant on a fine grid: the zenith reaches ~0 there.
    double best = 180;
    for (double lat = -1.0; lat <= 1.0; lat += 0.01) {
        for (double lon = 350.0; lon <= 362.0; lon += 0.01) {
            CalculateSolarAngles(lat, lon, 80, 720, &z, &a);
            ASSERT_TRUE(std::isfinite(z) && std::isfinite(a)) << lat << " " << lon;
            best = std::min(best, z);
        }
    }
    EXPECT_LT(best, 0.05);
    std::mt19937_64 random(31);
    std::uniform_real_distribution<double> latitude(-90, 90), longitude(-360, 360);
    std::uniform_int_distribution<int> days(1, 366), minutes(0, 1439);
    for (int i = 0; i < 1000000; ++i) {
        CalculateSolarAngles(latitude(random), longitude(random), days(random), minutes(random), &z, &a);
        if (!std::isfinite(z) || !std::isfinite(a)) FAIL() << i;
    }
}

}  // namespace
}  // namespace halvarn
