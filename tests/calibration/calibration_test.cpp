/*
 * Pins down the calibration base class and its type factory: which codes make an object, how kinds
 * and units map to each other, and how values are corrected and limited. Objects come either from
 * the factory as owned raw pointers or straight from a constructor, and are given a kind and bit
 * depth by InitialiseFromFormat before their conversions are tried. The registry of classes is
 * shared by the tests, so the check that code 25 makes nothing has to come before the test that
 * registers it.
 */
#include "calibration/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "calibration/linear_calibration.h"
#include "calibration/tabular_calibration.h"
#include "platform/archive_stream.h"

namespace halvarn {
namespace {

// Every type code: the class it makes today, or none. Codes whose classes come with the
// instrument and mission calibrations make nothing until those register.
TEST(CalibrationFactory, EveryTypeCode) {
    // The range runs past both ends of the codes in use, so out-of-range numbers are tried as well
    // as gaps.
    for (int code = -3; code <= 41; ++code) {
        std::unique_ptr<CCalibration> cal(CCalibration::CreateByType(code));
        SCOPED_TRACE(code);
        switch (code) {
        case 0:
            ASSERT_TRUE(cal);
            EXPECT_EQ(typeid(*cal), typeid(CCalibration));
            break;
        case 1:
            ASSERT_TRUE(cal);
            EXPECT_EQ(typeid(*cal), typeid(CLinearCalibration));
            break;
        case 11:
            ASSERT_TRUE(cal);
            EXPECT_EQ(typeid(*cal), typeid(CTabularCalibration));
            break;
        case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 36: case 37:
        case 12: case 14: case 26: case 27: case 28: case 29: case 30: case 31: case 32: case 33: case 34: case 35:
            // The polar-orbiter, GOES and stored-product calibrations, which their own tests look at.
            ASSERT_TRUE(cal);
            EXPECT_EQ(cal->GetType(), code);
            // Goes on to the next code, skipping the blank-object checks below, which are meant
            // for codes 0, 1 and 11.
            continue;
        default: EXPECT_EQ(cal, nullptr); continue;
        }
        EXPECT_EQ(cal->GetType(), code);
        EXPECT_EQ(cal->GetInstrumentName(), "(none)");
        EXPECT_TRUE(cal->HasZenithCorrection());
        EXPECT_FALSE(cal->IsFormatKnown());
        EXPECT_FALSE(cal->IsCalibrated());
        EXPECT_EQ(cal->GetPlaneKind(), -1);
        EXPECT_EQ(cal->GetUnit(), -1);
    }
    EXPECT_EQ(CCalibration::GetTypeName(-1), "None");
    EXPECT_EQ(CCalibration::GetTypeName(0), "Base");
    EXPECT_EQ(CCalibration::GetTypeName(5), "(unknown)");
    EXPECT_EQ(CCalibration::GetTypeName(15), "GOES LRIT");
    // A code can have a name without a class: 24 is named here but makes nothing above.
    EXPECT_EQ(CCalibration::GetTypeName(24), "COMS/GK-2A LRIT/HRIT/UHRIT");
    EXPECT_EQ(CCalibration::GetTypeName(30), "IPOPP Brightness Temperature");
    EXPECT_EQ(CCalibration::GetTypeName(38), "(unknown)");
    EXPECT_EQ(CCalibration::GetTypeName(39), "(unknown)");
}

// A calibration of a later library, entering the factory by its type code.
class CLaterCalibration : public CTabularCalibration {
public:
    // What the class fixes is set in the constructor, so a blank object made by code already has
    // it.
    CLaterCalibration() {
        SetType(25);
        SetInstrumentName("Later");
        SetZenithCorrection(false);
    }
};

TEST(CalibrationFactory, LaterLibrariesRegisterTheirClasses) {
    auto make = []() -> CCalibration* { return new CLaterCalibration; };
    for (int code : {-2, -1, 3, 10, 39}) EXPECT_FALSE(CCalibration::RegisterType(code, make)) << code;
    EXPECT_FALSE(CCalibration::RegisterType(25, nullptr));
    // The refused calls must leave nothing behind; code 25 makes an object only after the next
    // line.
    EXPECT_EQ(CCalibration::CreateByType(25), nullptr);
    ASSERT_TRUE(CCalibration::RegisterType(25, make));
    std::unique_ptr<CCalibration> cal(CCalibration::CreateByType(25));
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->GetInstrumentName(), "Later");
    EXPECT_FALSE(cal->HasZenithCorrection());

    // Clone gives a blank object of the same class; CopyFrom then fills it, leaving what the
    // class fixes.
    CLaterCalibration source;
    source.InitialiseFromFormat(CCalibration::kVisible, 8, true);
    source.SetTable({1, 2});
    std::unique_ptr<CCalibration> clone(CCalibration::Clone(&source));
    ASSERT_TRUE(clone);
    EXPECT_EQ(typeid(*clone), typeid(CLaterCalibration));
    // The source is initialised, so an unknown format here shows that Clone took the class but not
    // the settings.
    EXPECT_FALSE(clone->IsFormatKnown());
    clone->CopyFrom(source);
    EXPECT_TRUE(clone->IsInverted());
    EXPECT_EQ(static_cast<CTabularCalibration&>(*clone).GetTable().size(), 2u);
    EXPECT_EQ(CCalibration::Clone(nullptr), nullptr);

    // A stored object of the code reads back as its class.
    std::vector<uint8_t> bytes;
    {
        CArchiveStream ar(&bytes, CArchiveStream::kStore);
        source.Serialize(ar);
    }
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(in));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(typeid(*loaded), typeid(CLaterCalibration));
}

TEST(Calibration, BaseConvertsNothing) {
    CCalibration cal;
    cal.InitialiseFromFormat(CCalibration::kVisible, 8, false);
    // A marker value: it must still be 5 after the three failed conversions.
    double v = 5;
    EXPECT_FALSE(cal.ToPhysical(10, &v, 0));
    EXPECT_FALSE(cal.ToRadiance(10, &v));
    EXPECT_FALSE(cal.ToPhysicalWithZenith(10, 0, &v, 0));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(cal.GetChannelNumber(), 0);
    EXPECT_EQ(cal.GetChannelText(), "");
    EXPECT_EQ(cal.GetCentralWavelength(), 0.0);
    EXPECT_EQ(cal.GetCoefficientsText(), "");
    // Files come from the acquired-file model; without one nothing initialises.
    EXPECT_FALSE(cal.InitialiseFromFile(nullptr));
    // The format was set at the top, so the failed initialisation must also have cleared it.
    EXPECT_FALSE(cal.IsFormatKnown());
    EXPECT_FALSE(cal.InitialiseFromPlane(nullptr, nullptr, nullptr));
}

TEST(Calibration, KindsUnitsAndNames) {
    struct Row {
        int kind;
        int unit;  // UnitFromKind on a blank object
        const char* name;
    };
    const Row rows[] = {{-1, -1, "(unknown)"}, {0, 1, "Visible"},        {1, 2, "Infra-red"},
                        {2, 1, "Near infra-red"}, {3, 2, "Water vapour"}, {4, 3, "Classification"},
                        {5, -1, "Chart"},       {6, 5, "Product"},        {7, -1, "(unknown)"}};
    for (const Row& r : rows) {
        // A new object for each row, since kind 5 leaves the unit at the blank object's -1 and an
        // earlier row's unit must not stay behind.
        CCalibration cal;
        cal.InitialiseFromFormat(r.kind, 8, false);
        EXPECT_EQ(cal.GetUnit(), r.unit) << r.kind;
        EXPECT_EQ(cal.GetPlaneName(), r.name) << r.kind;
    }
    // KindFromUnit: 1 -> 0, 2 and 4 -> 1, 3 -> 4, 5 -> 6; others leave the kind.
    const int units[][2] = {{1, 0}, {2, 1}, {4, 1}, {3, 4}, {5, 6}, {-1, 5}, {7, 5}};
    for (const auto& u : units) {
        std::vector<uint8_t> bytes;
        CCalibration stored;
        stored.InitialiseFromFormat(CCalibration::kChart, 8, false);
        {
            CArchiveStream ar(&bytes, CArchiveStream::kStore);
            stored.Serialize(ar);
        }
        // Nine int32 fields come before the unit, so it starts at byte 36. Patching the stored
        // form gives units such as 2 or 7 to a chart calibration: 2 becomes 02 00 00 00 and -1
        // becomes FF FF FF FF.
        bytes[4 * 9] = static_cast<uint8_t>(u[0]);  // the unit field, little-endian
        for (int i = 1; i < 4; ++i) bytes[4 * 9 + i] = u[0] < 0 ? 0xFF : 0;
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        std::unique_ptr<CCalibration> cal(CCalibration::CreateFromArchive(ar));
        ASSERT_TRUE(cal);
        EXPECT_EQ(cal->KindFromUnit(), u[1]) << u[0];
    }
}

TEST(Calibration, SolarZenithCorrection) {
    CTabularCalibration cal;
    cal.InitialiseFromFormat(CCalibration::kVisible, 8, false);
    cal.SetTable(std::vector<double>(256, 10.0));
    struct Case {
        int kind;
        double zenith;
        double expected;
    };
    // Angles beyond 80 degrees count as 80. The divisor 57.29577951308232 is 180 / pi, degrees per
    // radian. At 60 degrees 10.0 becomes 10 / 0.5 = 20; at 85 it becomes 10 / 0.1736, about 57.6,
    // not the 114.7 of an unlimited angle.
    const double cos80 = std::cos(80 / 57.29577951308232);
    const Case cases[] = {
        {CCalibration::kVisible, 0, 10.0},
        {CCalibration::kVisible, 60, 10.0 / std::cos(60 / 57.29577951308232)},
        {CCalibration::kVisible, 85, 10.0 / cos80},
        {CCalibration::kNearInfraRed, 90, 10.0 / cos80},
        {CCalibration::kVisible, -30, 10.0 / std::cos(30 / 57.29577951308232)},
        // Beyond the horizon on the other side the angle is limited just as well.
        {CCalibration::kVisible, -90, 10.0 / cos80},
        {CCalibration::kInfraRed, 85, 10.0},
        {CCalibration::kWaterVapour, 85, 10.0},
        {CCalibration::kProduct, 85, 10.0},
    };
    for (const Case& c : cases) {
        cal.InitialiseFromFormat(c.kind, 8, false);
        cal.SetTable(std::vector<double>(256, 10.0));
        double v = 0;
        ASSERT_TRUE(cal.ToPhysicalWithZenith(3, c.zenith, &v, 0)) << c.kind << " " << c.zenith;
        EXPECT_NEAR(v, c.expected, 1e-12) << c.kind << " " << c.zenith;
    }
    double v = 10.0;
    EXPECT_FALSE(cal.ApplyZenithCorrection(30, nullptr));
    // The table ends at count 255, so 300 gives no value to correct.
    EXPECT_FALSE(cal.ToPhysicalWithZenith(300, 30, &v, 0)) << "conversion fails first";
}

TEST(Calibration, ClassesWithoutZenithCorrectionKeepTheValue) {
    class CCorrected : public CTabularCalibration {
    public:
        CCorrected() { SetZenithCorrection(false); }
    };
    CCorrected cal;
    cal.InitialiseFromFormat(CCalibration::kVisible, 8, false);
    cal.SetTable(std::vector<double>(256, 10.0));
    double v = 0;
    // At 85 degrees a corrected visible value would be about 57.6; with the correction turned off
    // the table value comes through.
    ASSERT_TRUE(cal.ToPhysicalWithZenith(3, 85, &v, 0));
    EXPECT_EQ(v, 10.0);
}

TEST(Calibration, ValueToCountLimits) {
    CCalibration cal;
    int count = 0;
    EXPECT_FALSE(cal.ValueToCount(3, &count)) << "format not known";
    cal.InitialiseFromFormat(CCalibration::kVisible, 8, false);
    EXPECT_FALSE(cal.ValueToCount(3, nullptr));
    // Eight bits hold at most 2^8 - 1 = 255, so 300 is limited rather than refused.
    ASSERT_TRUE(cal.ValueToCount(300, &count));
    EXPECT_EQ(count, 255);
    // Depths a damaged store could hold do not overflow the arithmetic.
    cal.InitialiseFromFormat(CCalibration::kVisible, 31, false);
    // Scale and offset are at the top of int, and 31 bits allow 2^31 - 1 = 2147483647, so the
    // result has to be limited before it goes back into an int.
    cal.SetCountScaling(0x7FFFFFFF, 0x7FFFFFFF);
    ASSERT_TRUE(cal.ValueToCount(0x7FFFFFFF, &count));
    EXPECT_EQ(count, 0x7FFFFFFF);
    // A depth of 32 would need 2^32 - 1, more than a signed int holds, and a negative depth has no
    // largest count.
    for (int bits : {-1, 32, 64}) {
        cal.InitialiseFromFormat(CCalibration::kVisible, bits, false);
        EXPECT_FALSE(cal.ValueToCount(1, &count)) << bits;
    }
}

}  // namespace
}  // namespace halvarn
