/*
 * Checks how CLinearCalibration turns a raw count into radiance, temperature or reflectance, and
 * how it refuses what it cannot convert. A helper sets the format and then the coefficients, and
 * the tests ask the resulting object for values at chosen counts. The broad comparison takes its
 * expected figures from a text table, while the edge tests use small coefficients whose results
 * can be worked out by hand. Radiance is slope times count plus offset, and both temperature and
 * reflectance are derived from it.
 */
#include "calibration/linear_calibration.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace halvarn {
namespace {

std::unique_ptr<CLinearCalibration> MakeLinear(int kind, const CLinearCalibration::Coefficients& c) {
    auto cal = std::make_unique<CLinearCalibration>();
    cal->InitialiseFromFormat(kind, 10, false);
    cal->SetCoefficients(c);
    return cal;
}

// std::from_chars ignores the locale, so a decimal point reads the same everywhere. Text that does
// not begin with a number records a failure and yields 0, and the test carries on.
double Number(const std::string& text) {
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    EXPECT_EQ(r.ec, std::errc()) << text;
    return v;
}

// The cases that planck_oracle.py (beside this file) computed.
std::vector<std::vector<std::string>> OracleLines() {
    std::ifstream in(test::SourceDir() / "tests/calibration/planck_oracle.txt");
    EXPECT_TRUE(in.good());
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        // A blank line is kept as an empty list of fields, which the caller's check on f.empty()
        // rejects instead of skipping.
        lines.push_back(fields);
    }
    return lines;
}

// Brightness temperatures and reflectances against an independent computation of the published
// formulae in Python, over the whole count range of several bands.
TEST(LinearCalibration, AgreesWithIndependentPlanckAndReflectance) {
    int thermal = 0, solar = 0;
    for (const auto& f : OracleLines()) {
        ASSERT_FALSE(f.empty());
        if (f[0] == "T") {
            // The 11 fields are tag, label, wavenumber, a, b, slope, offset, count, then the
            // expected kelvin, Celsius and Fahrenheit. The check must be fatal because the
            // indexing below is unchecked.
            ASSERT_EQ(f.size(), 11u);
            CLinearCalibration::Coefficients c;
            c.wavenumber = Number(f[2]);
            c.a = Number(f[3]);
            c.b = Number(f[4]);
            c.slope = Number(f[5]);
            c.offset = Number(f[6]);
            const int count = std::stoi(f[7]);
            for (int kind : {CCalibration::kInfraRed, CCalibration::kWaterVapour}) {
                auto cal = MakeLinear(kind, c);
                double kelvin = 0, celsius = 0, fahrenheit = 0;
                // The last argument picks the unit: 2 is kelvin, 0 Celsius and 1 Fahrenheit.
                ASSERT_TRUE(cal->ToPhysical(count, &kelvin, 2));
                ASSERT_TRUE(cal->ToPhysical(count, &celsius, 0));
                ASSERT_TRUE(cal->ToPhysical(count, &fahrenheit, 1));
                EXPECT_NEAR(kelvin, Number(f[8]), 1e-9) << f[1] << " count " << count;
                EXPECT_NEAR(celsius, Number(f[9]), 1e-9) << f[1] << " count " << count;
                EXPECT_NEAR(fahrenheit, Number(f[10]), 1e-9) << f[1] << " count " << count;
            }
            ++thermal;
        } else {
            ASSERT_EQ(f[0], "R");
            // A reflectance row holds tag, label, irradiance, slope, offset, count and the
            // expected percentage.
            ASSERT_EQ(f.size(), 7u);
            CLinearCalibration::Coefficients c;
            c.solarIrradiance = Number(f[2]);
            c.slope = Number(f[3]);
            c.offset = Number(f[4]);
            const int count = std::stoi(f[5]);
            for (int kind : {CCalibration::kVisible, CCalibration::kNearInfraRed}) {
                auto cal = MakeLinear(kind, c);
                double percent = 0;
                ASSERT_TRUE(cal->ToPhysical(count, &percent, 0));
                EXPECT_NEAR(percent, Number(f[6]), 1e-9) << f[1] << " count " << count;
                // The correction for the Sun's height applies on top.
                double corrected = 0;
                ASSERT_TRUE(cal->ToPhysicalWithZenith(count, 60.0, &corrected, 0));
                // The cosine of 60 degrees is 0.5, and dividing by it doubles the reflectance.
                EXPECT_NEAR(corrected, Number(f[6]) * 2, 1e-9);
            }
            ++solar;
        }
    }
    // These floors keep the test from passing on an empty or shortened table, where the loop would
    // compare little or nothing.
    EXPECT_GT(thermal, 200);
    EXPECT_GT(solar, 100);
}

TEST(LinearCalibration, RadianceAndReflectanceEdges) {
    CLinearCalibration::Coefficients c;
    c.slope = 0.2;
    c.offset = -10;
    c.solarIrradiance = 20.0;
    auto cal = MakeLinear(CCalibration::kVisible, c);
    double v = 0;
    // The radiance is 0.2 * 100 - 10 = 10, and 10 against an irradiance of 20 is 50 percent.
    ASSERT_TRUE(cal->ToRadiance(100, &v));
    EXPECT_DOUBLE_EQ(v, 10.0);
    ASSERT_TRUE(cal->ToPhysical(100, &v, 0));
    EXPECT_DOUBLE_EQ(v, 50.0);

    // A stored irradiance above 100 carries 100 too much; the object keeps the corrected one.
    c.solarIrradiance = 120.0;
    cal->SetCoefficients(c);
    ASSERT_TRUE(cal->ToPhysical(100, &v, 0));
    EXPECT_DOUBLE_EQ(v, 50.0);
    EXPECT_DOUBLE_EQ(cal->GetCoefficients().solarIrradiance, 20.0);
    ASSERT_TRUE(cal->ToPhysical(100, &v, 0));
    EXPECT_DOUBLE_EQ(v, 50.0);

    // No irradiance: no reflectance (rather than an infinity reported as a value).
    c.solarIrradiance = 0;
    cal->SetCoefficients(c);
    EXPECT_FALSE(cal->ToPhysical(100, &v, 0));

    EXPECT_FALSE(cal->ToPhysical(100, nullptr, 0));
    EXPECT_FALSE(cal->ToRadiance(100, nullptr));
    // Only the format is set here, which must not be enough to count as calibrated.
    CLinearCalibration blank;
    blank.InitialiseFromFormat(CCalibration::kVisible, 10, false);
    EXPECT_FALSE(blank.ToRadiance(100, &v)) << "not calibrated";
    EXPECT_FALSE(blank.ToPhysical(100, &v, 0));
}

TEST(LinearCalibration, ThermalFailures) {
    // The order is solar irradiance, wavenumber, a, b, slope, offset. Count 50 gives a radiance of
    // 0.2 * 50 - 10 = 0 and count 10 gives -8, and the inverse Planck formula has no temperature
    // for either.
    CLinearCalibration::Coefficients c{0, 930.659, 0.9983, 0.627, 0.2, -10};
    auto cal = MakeLinear(CCalibration::kInfraRed, c);
    double v = 123;
    EXPECT_FALSE(cal->ToPhysical(50, &v, 0)) << "radiance 0";
    EXPECT_FALSE(cal->ToPhysical(10, &v, 0)) << "radiance below 0";
    // Count 100 has a usable radiance of 10, so the unit code alone must cause this refusal.
    EXPECT_FALSE(cal->ToPhysical(100, &v, 7)) << "unknown temperature unit";
    EXPECT_EQ(v, 123) << "nothing written on failure";
    c.a = 0;
    cal->SetCoefficients(c);
    EXPECT_FALSE(cal->ToPhysical(100, &v, 0)) << "no band correction";

    // Kinds without a physical value here.
    for (int kind : {CCalibration::kKindUnset, CCalibration::kClassification, CCalibration::kChart, CCalibration::kProduct}) {
        auto other = MakeLinear(kind, c);
        EXPECT_FALSE(other->ToPhysical(100, &v, 0)) << kind;
    }
}

TEST(LinearCalibration, CoefficientsTextInTheCLocale) {
    CLinearCalibration::Coefficients c{65.2296, 930.659, 0.9983, 0.627, 0.02, -1.0};
    auto cal = MakeLinear(CCalibration::kInfraRed, c);
    // Solirad is printed as the irradiance divided by 100, so 65.2296 becomes 0.6523. The offset
    // comes before the scale, and these two carry five decimals where the others carry four.
    EXPECT_EQ(cal->GetCoefficientsText(),
              "  Solirad: 0.6523,\r\n  Bconvert: 930.6590, 0.9983, 0.6270,\r\n  Radoff: -1.00000,\r\n  Radscale: 0.02000");
}

}  // namespace
}  // namespace halvarn
