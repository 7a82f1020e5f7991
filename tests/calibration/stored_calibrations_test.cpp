// The calibrations that come only from stored documents: GVAR imager counts and the product
// and IPOPP byte products, their examples in every temperature unit, and their stored forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/gvar_calibration.h"
#include "calibration/product_calibrations.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"

namespace halvarn {
namespace {

// The GVAR conversion reports a count without a value by returning true and writing this mark,
// whereas the byte products return false for count 0. A caller has to handle both forms.
constexpr double kNoValue = CGVARCalibration::kNoValue;
// These are the unit codes that ToPhysical takes as its last argument.
constexpr int kCelsius = 0, kFahrenheit = 1, kKelvin = 2;

// Builds a calibrated GVAR plane in which satellite, detector, m and b vary by case and the
// remaining thermal coefficients stay fixed. Radiance is (count - b) / m, so with b 15.6854 and m
// 5.2285 count 500 gives about 92.6, while count 10 falls below zero and has no temperature.
std::unique_ptr<CCalibration> GVAR(int32_t satellite, int32_t detector, double m, double b, int kind) {
    auto cal = std::make_unique<CGVARCalibration>();
    cal->InitialiseFromFormat(kind, 10, kind != CCalibration::kVisible);
    cal->SetCoefficients({satellite, detector, m, b, 934.3, -0.322585, 1.001271, -3.005194e-6});
    return cal;
}

// Goes through the factory so that the type code chooses the class. The typed pointer only borrows
// the object that made owns, and a code that does not yield a brightness temperature returns null,
// which the example test asserts against.
std::unique_ptr<CCalibration> Temperature(int typeCode, double low, double high, double scale, double offset) {
    std::unique_ptr<CCalibration> made(CCalibration::CreateByType(typeCode));
    auto* cal = dynamic_cast<CIPOPPBrightnessTemperatureCalibration*>(made.get());
    if (!cal) return nullptr;
    cal->InitialiseFromFormat(CCalibration::kInfraRed, 8, false);
    cal->SetRange({low, high, scale, offset});
    return made;
}

// One row of the example table. The object is built by a function, so this happens inside the
// row's own trace. The value and tolerance are used only when ok is true, and a tolerance of 0
// asks for the exact mark.
struct Case {
    const char* what;
    std::function<std::unique_ptr<CCalibration>()> make;
    int count;
    int unit;
    bool ok;
    double value;
    double tolerance;
};

double F(double celsius) { return celsius * 1.8 + 32.0; }

TEST(StoredCalibrations, ExamplesInEveryUnit) {
    const auto ir = [] { return GVAR(8, 6, 5.2285, 15.6854, CCalibration::kInfraRed); };
    // In Celsius, good to 0.01. The Fahrenheit row allows 0.02 because an error of 0.01 grows to
    // 0.018 when multiplied by 1.8.
    const double gvar500 = 14.97;
    // For the byte products, count 1 stands for the low end of the range and count 255 for the
    // high end, 254 steps apart. With 180..320 these are 180 K, or -93.15 Celsius, and 320 K, or
    // 46.85 Celsius. Where a scale is given, the ends are stored numbers: 39713 * 0.005036092 is
    // about 199.998 K, which is why those rows allow 0.005.
    const Case cases[] = {
        // GVAR: no value at the ends of the count range, a temperature inside it.
        {"GVAR count 0", ir, 0, kCelsius, true, kNoValue, 0},
        {"GVAR count 1023", ir, 1023, kKelvin, true, kNoValue, 0},
        {"GVAR count 0, Fahrenheit: the mark unchanged", ir, 0, kFahrenheit, true, kNoValue, 0},
        {"GVAR count 500", ir, 500, kCelsius, true, gvar500, 0.01},
        {"GVAR count 500 kelvin", ir, 500, kKelvin, true, gvar500 + 273.15, 0.01},
        {"GVAR count 500 Fahrenheit", ir, 500, kFahrenheit, true, F(gvar500), 0.02},
        {"GVAR visible", [] { return GVAR(8, 0, 1, 0, CCalibration::kVisible); }, 512, kKelvin, true, 50.0, 1e-9},
        {"GVAR satellite 0", [] { return GVAR(0, 6, 5.2285, 15.6854, CCalibration::kInfraRed); }, 500, kCelsius, true,
         kNoValue, 0},
        {"GVAR detector -1", [] { return GVAR(8, -1, 5.2285, 15.6854, CCalibration::kInfraRed); }, 500, kKelvin,
         true, kNoValue, 0},
        {"GVAR negative radiance", ir, 10, kKelvin, true, kNoValue, 0},
        // The byte products.
        {"BT 180..320 count 1", [] { return Temperature(30, 180, 320, 1, 0); }, 1, kCelsius, true, -93.15, 1e-9},
        {"BT 180..320 count 255", [] { return Temperature(30, 180, 320, 1, 0); }, 255, kCelsius, true, 46.85, 1e-9},
        {"BT count 255 kelvin", [] { return Temperature(30, 180, 320, 1, 0); }, 255, kKelvin, true, 320.0, 1e-9},
        {"BT count 255 Fahrenheit", [] { return Temperature(30, 180, 320, 1, 0); }, 255, kFahrenheit, true, F(46.85),
         1e-9},
        {"VIIRS BT count 1", [] { return Temperature(33, 39713, 59570, 0.005036092, 0); }, 1, kCelsius, true, -73.15,
         0.005},
        {"ATMS BT count 255", [] { return Temperature(34, 39713, 59570, 0.005036092, 0); }, 255, kCelsius, true, 26.85,
         0.005},
        {"CrIS BT count 255 kelvin", [] { return Temperature(35, 39713, 59570, 0.005036092, 0); }, 255, kKelvin, true,
         300.0, 0.005},
        {"BT count 0", [] { return Temperature(30, 180, 320, 1, 0); }, 0, kCelsius, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CCalibration> cal = c.make();
        ASSERT_TRUE(cal);
        double value = 12345;
        // The result is checked fatally before the value, since a refused count leaves nothing to
        // compare.
        ASSERT_EQ(cal->ToPhysical(c.count, &value, c.unit), c.ok);
        if (c.ok) {
            EXPECT_NEAR(value, c.value, c.tolerance);
        }
    }
}

TEST(StoredCalibrations, NamesAndTheLinearByteProducts) {
    auto gvar = GVAR(8, 4, 1, 0, CCalibration::kWaterVapour);
    EXPECT_EQ(gvar->GetPlaneName(), "Channel 3A WV");
    // Detector -1 has no channel name, so the plane falls back to the name of its kind.
    auto unnamed = GVAR(8, -1, 1, 0, CCalibration::kWaterVapour);
    EXPECT_EQ(unnamed->GetPlaneName(), "Water vapour");
    EXPECT_EQ(gvar->GetInstrumentName(), "GVAR");

    // Expected values are written as (count - 1) steps of 1/254 of the stored maximum, times the
    // scale. For type 32, count 128 is 127 steps, half of 40954, and gives about 0.5. Type 29 has
    // a further factor of 100 for percent, so count 255 gives about 99.997. Type 28 has no
    // physical value even when calibrated.
    struct Linear {
        int type;
        const char* name;
        int count;
        bool ok;
        double value;
    } linear[] = {
        {29, "NCC Albedo", 255, true, 254 * 13105.0 / 254 * 7.630442e-5 * 100},
        {29, "NCC Albedo", 0, false, 0},
        {31, "Corrected Reflectance", 255, true, 1.1},
        {31, "Corrected Reflectance", 0, false, 0},
        {32, "Reflectance", 128, true, 127 * 40954.0 / 254 * 2.4417415e-5},
        {32, "Reflectance", 0, false, 0},
        {28, "Product", 128, false, 0},
    };
    for (const Linear& l : linear) {
        SCOPED_TRACE(l.type);
        // Calibrated as a stored one would be: through a stored form with the flag set.
        std::unique_ptr<CCalibration> made(CCalibration::CreateByType(l.type));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->GetPlaneName(), l.name);
        EXPECT_EQ(made->GetInstrumentName(), l.type == 28 ? "(none)" : "VIIRS");
        EXPECT_FALSE(made->HasZenithCorrection());
        auto bt = Temperature(30, 0, 0, 0, 0);  // a calibrated plane whose base part is copied
        made->CopyFrom(*bt);
        // Without this check, a false from ToPhysical below could come from a missing flag instead
        // of from count 0 or the type.
        ASSERT_TRUE(made->IsCalibrated());
        double value = 0;
        ASSERT_EQ(made->ToPhysical(l.count, &value, kCelsius), l.ok);
        if (l.ok) {
            EXPECT_NEAR(value, l.value, 1e-9);
        }
    }
    // The reflectances count infra-red and water-vapour planes as dimensionless.
    std::unique_ptr<CCalibration> reflectance(CCalibration::CreateByType(32));
    reflectance->InitialiseFromFormat(CCalibration::kInfraRed, 8, false);
    EXPECT_EQ(reflectance->GetUnit(), CCalibration::kDimensionless);
}

// Stores each calibration, loads it through the factory and stores it again. Comparing the two
// byte strings covers the stored fields without naming them, so a field that loading drops or
// misplaces shows up as a difference.
TEST(StoredCalibrations, StoredFormsRestoreByteForByte) {
    std::vector<std::unique_ptr<CCalibration>> all;
    all.push_back(GVAR(13, 8, 5.2285, 15.6854, CCalibration::kInfraRed));
    for (int type = 28; type <= 35; ++type) {
        std::unique_ptr<CCalibration> made(CCalibration::CreateByType(type));
        ASSERT_TRUE(made) << type;
        made->InitialiseFromFormat(CCalibration::kInfraRed, 8, true);
        // The four numbers differ, so exchanging two of them on loading would change the bytes.
        if (auto* bt = dynamic_cast<CIPOPPBrightnessTemperatureCalibration*>(made.get())) bt->SetRange({1, 2, 3, 4});
        all.push_back(std::move(made));
    }
    for (const auto& cal : all) {
        SCOPED_TRACE(cal->GetType());
        const std::vector<uint8_t> bytes = test::StoreBytes(*cal);
        // The archive works on a buffer it can modify, so it gets a copy, and bytes stays
        // untouched for the final comparison.
        std::vector<uint8_t> copy = bytes;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        // The type is not passed in: the factory has to find it in the archive, and the next
        // checks confirm that it did.
        std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(ar));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->GetType(), cal->GetType());
        EXPECT_EQ(test::StoreBytes(*loaded), bytes);
    }
}

}  // namespace
}  // namespace halvarn
