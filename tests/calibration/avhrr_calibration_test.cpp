// The polar-orbiter calibrations: what the factory makes, channel names and kinds, when the
// table is rebuilt and what its conversions give at their limits.
#include "calibration/avhrr_calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>

#include "calibration/fengyun_calibration.h"
#include "calibration/fy3_imager_calibration.h"
#include "calibration/noaa_avhrr_calibration.h"

namespace halvarn {
namespace {

// Checks the calibration classes in memory, with neither a satellite file nor an archive. A class
// is made by its numeric code through CreateByType or built on the stack, given its channel, scan
// lines and coefficients, and then asked for table entries or single conversions of a count. The
// order matters: channel and scan lines are set before InitialiseChannel, which builds the table
// behind ToPhysical, and the FY3 classes need InitialiseFromFormat before they convert. Make hands
// over a factory product as the type wanted, or null when it is another type, so callers assert
// its result first.
template <class T>
std::unique_ptr<T> Make(int code) {
    std::unique_ptr<CCalibration> made(CCalibration::CreateByType(code));
    auto* typed = dynamic_cast<T*>(made.get());
    // Ownership moves only after a successful cast. When the cast gives null, made keeps the
    // object and deletes it on return, so a wrong type does not leak.
    if (typed) made.release();
    return std::unique_ptr<T>(typed);
}

TEST(AVHRRCalibration, FactoryMakesEachClassByItsCode) {
    struct Case {
        int code;
        // A reference, since type_info cannot be copied. The objects that typeid names last until
        // the program ends, so holding references to them is sound.
        const std::type_info& type;
        const char* instrument;
        bool zenith;
    };
    const Case cases[] = {
        {17, typeid(CHRPT12Calibration), "AVHRR", true},    {18, typeid(CHRPT14Calibration), "AVHRR", true},
        {19, typeid(CHRPTKLMCalibration), "AVHRR", true},   {20, typeid(CFengYunCalibration), "CAVHRR", true},
        {22, typeid(CSeaWiFSCalibration), "SeaWiFS", true}, {23, typeid(CAHRPTACalibration), "AVHRR", true},
        {36, typeid(CMERSICalibration), "MERSI", false},    {37, typeid(CVIRRCalibration), "VIRR", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::unique_ptr<CCalibration> cal(CCalibration::CreateByType(c.code));
        ASSERT_TRUE(cal);
        // Compares the exact dynamic type. A dynamic_cast would not do: CAHRPTACalibration is also
        // a CHRPTKLMCalibration, so code 23 would pass as code 19.
        EXPECT_EQ(typeid(*cal), c.type);
        EXPECT_EQ(cal->GetType(), c.code);
        EXPECT_EQ(cal->GetInstrumentName(), c.instrument);
        EXPECT_EQ(cal->HasZenithCorrection(), c.zenith);
        EXPECT_FALSE(cal->IsCalibrated());
        // Channel, scan lines and table are reached through CBaseAVHRRCalibration, so a class
        // outside that base skips these checks. A channel of -1 means that none has been set.
        if (auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(cal.get())) {
            EXPECT_EQ(avhrr->GetChannel(), -1);
            EXPECT_EQ(avhrr->GetScanLines(), 0);
            EXPECT_TRUE(avhrr->GetTable().empty());
        }
        std::unique_ptr<CCalibration> clone(CCalibration::Clone(cal.get()));
        ASSERT_TRUE(clone);
        EXPECT_EQ(typeid(*clone), c.type);
    }
}

// Scan lines, channel and kind decide whether the table is rebuilt.
TEST(AVHRRCalibration, TableIsRebuiltFrom300ScanLinesForAKnownChannel) {
    struct Case {
        int code, channel, scanLines;
        bool calibrated;
        int kind;
    };
    // The rows step over two limits. Scan lines go 299, 300, 301 and the rebuild starts at 300.
    // Channels step past the last one with a kind: 9 is accepted for code 20 but 10 is not, and 5
    // is refused for codes 19 and 22 even with 300 lines.
    const Case cases[] = {
        {22, 3, 299, false, CCalibration::kInfraRed}, {22, 3, 300, true, CCalibration::kInfraRed},
        {22, 3, 301, true, CCalibration::kInfraRed},  {22, 0, 300, true, CCalibration::kVisible},
        {22, -1, 300, false, CCalibration::kKindUnset}, {22, 5, 300, false, CCalibration::kKindUnset},
        {19, 5, 300, false, CCalibration::kKindUnset},  {20, 9, 300, true, CCalibration::kVisible},
        {20, 10, 300, false, CCalibration::kKindUnset}, {17, 1, 300, true, CCalibration::kVisible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " channel " << c.channel << " lines " << c.scanLines);
        auto cal = Make<CBaseAVHRRCalibration>(c.code);
        ASSERT_TRUE(cal);
        cal->SetChannel(c.channel);
        cal->SetScanLines(c.scanLines);
        // Three entries serve as a marker: afterwards a size of 1024 means that the table was
        // rebuilt and a size of 3 that it was left alone.
        cal->SetTable({1.0, 2.0, 3.0});  // a stored table
        EXPECT_EQ(cal->InitialiseChannel(10, false), c.calibrated);
        EXPECT_EQ(cal->IsCalibrated(), c.calibrated);
        // The format counts as known even when the rebuild is refused, so IsFormatKnown says
        // nothing about whether counts can be converted.
        EXPECT_TRUE(cal->IsFormatKnown());
        // Channel -1 stands for no channel, and the plane kind is not compared for it.
        if (c.channel >= 0) {
            EXPECT_EQ(cal->GetPlaneKind(), c.kind);
        }
        double out = 0;
        if (c.calibrated) {
            EXPECT_EQ(cal->GetTable().size(), 1024u);
            // The table has 1024 entries, so 1023 is the last count that converts. The counts on
            // either side of the range, 1024 and -1, are refused rather than clamped.
            EXPECT_TRUE(cal->ToPhysical(1023, &out, 0));
            EXPECT_FALSE(cal->ToPhysical(1024, &out, 0));
            EXPECT_FALSE(cal->ToPhysical(-1, &out, 0));
        } else {
            EXPECT_EQ(cal->GetTable().size(), 3u) << "the stored table is still held";
            // Count 1 lies inside the held table of three, yet it is refused: conversion depends
            // on the calibrated state, not on whether an entry exists.
            EXPECT_FALSE(cal->ToPhysical(1, &out, 0));
        }
    }
    // Without the acquired file there is nothing to initialise from.
    CSeaWiFSCalibration sea;
    // Channel 0 with 300 lines is a pair that InitialiseChannel accepts in the cases above, so the
    // refusals below come from the null arguments alone.
    sea.SetChannel(0);
    sea.SetScanLines(300);
    EXPECT_FALSE(sea.InitialiseFromFile(nullptr));
    EXPECT_FALSE(sea.InitialiseFromPlane(nullptr, nullptr, nullptr));
    EXPECT_FALSE(sea.IsCalibrated());
}

TEST(AVHRRCalibration, SeaWiFSInfraRedIsZeroCelsiusEverywhere) {
    CSeaWiFSCalibration cal;
    cal.SetChannel(3);
    cal.SetScanLines(300);
    ASSERT_TRUE(cal.InitialiseChannel(10, false));
    EXPECT_EQ(cal.GetUnit(), CCalibration::kTemperatureUnit);
    for (int count = 0; count < 1024; ++count) {
        // Starts at -1 so that a call which returned true without writing its result would fail
        // the comparison with 0.
        double out = -1;
        ASSERT_TRUE(cal.ToPhysical(count, &out, 0));
        ASSERT_EQ(out, 0.0);
    }
    double kelvin = 0;
    // Unit 2 asks for kelvin, while unit 0 above gave the table's Celsius value: 0 + 273.15.
    ASSERT_TRUE(cal.ToPhysical(5, &kelvin, 2));
    EXPECT_DOUBLE_EQ(kelvin, 273.15);
}

// Names, numbers and wavelengths by class and channel.
TEST(AVHRRCalibration, ChannelNamesKindsAndWavelengths) {
    struct Case {
        int code, channel;
        bool flag3B;
        int number;
        const char* text;
        const char* name;
        double micrometres;
        int kind;
    };
    // Channels count from 0 and their numbers from 1, so channel 2 is number 3 and an unset
    // channel, -1, is number 0. For the KLM classes the 3B flag changes the text, wavelength and
    // kind of channel 2: 3B is 3.74 and infrared, 3A is 1.61 and visible. Channel 3 keeps its
    // plain "4" with the flag set.
    const Case cases[] = {
        {22, -1, false, 0, "0", "Channel 0", 0.0, -1},      {22, 0, false, 1, "1", "Channel 1", 0.63, 0},
        {22, 1, false, 2, "2", "Channel 2", 0.86, 0},       {22, 2, false, 3, "3", "Channel 3", 1.61, 1},
        {22, 3, false, 4, "4", "Channel 4", 10.8, 1},       {22, 4, false, 5, "5", "Channel 5", 12.0, 1},
        {19, 2, true, 3, "3B", "Channel 3B", 3.74, 1},      {19, 2, false, 3, "3A", "Channel 3A", 1.61, 0},
        {23, 2, true, 3, "3B", "Channel 3B", 3.74, 1},      {23, 3, true, 4, "4", "Channel 4", 10.8, 1},
        {18, 2, false, 3, "3", "Channel 3", 1.61, 1},       {17, 1, false, 2, "2", "Channel 2", 0.86, 0},
        {20, 9, false, 10, "10", "Channel 10", 0.0, 0},     {20, 2, false, 3, "3", "Channel 3", 1.61, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " channel " << c.channel);
        auto cal = Make<CBaseAVHRRCalibration>(c.code);
        ASSERT_TRUE(cal);
        cal->SetChannel(c.channel);
        // Reaches code 23 as well as code 19, because CAHRPTACalibration derives from the KLM
        // class. The flag has to be set before the names are read.
        if (auto* klm = dynamic_cast<CHRPTKLMCalibration*>(cal.get())) klm->Set3B(c.flag3B);
        EXPECT_EQ(cal->GetChannelNumber(), c.number);
        EXPECT_EQ(cal->GetChannelText(), c.text);
        EXPECT_EQ(cal->GetPlaneName(), c.name);
        EXPECT_DOUBLE_EQ(cal->GetCentralWavelength(), c.micrometres);
        EXPECT_EQ(cal->GetChannelKind(c.channel), c.kind);
    }
    // Channel kinds of every class over the channel range.
    const int fengYun[] = {0, 0, 1, 1, 1, 0, 0, 0, 0, 0, -1};
    // Shared by the three classes in bases. The KLM class is left out because the kind of its
    // channel 2 follows the 3B flag and would be 0 here with the flag off.
    const int avhrr[] = {0, 0, 1, 1, 1, -1, -1, -1, -1, -1, -1};
    CFengYunCalibration fy;
    CHRPT12Calibration n12;
    CHRPT14Calibration n14;
    CSeaWiFSCalibration sea;
    CBaseAVHRRCalibration* bases[] = {&n12, &n14, &sea};
    for (int channel = 0; channel <= 10; ++channel) {
        EXPECT_EQ(fy.GetChannelKind(channel), fengYun[channel]) << channel;
        for (auto* base : bases) EXPECT_EQ(base->GetChannelKind(channel), avhrr[channel]) << channel;
    }
    EXPECT_EQ(fy.GetChannelKind(-1), -1);
}

TEST(AVHRRCalibration, VisibleConversionsAtTheirLimits) {
    // Defaults: every count through slope B of gain 1, so the albedo is the count up to 100.
    CHRPTKLMCalibration klm;
    // The count 101 is the first one cut to 100, which places the limit exactly.
    for (int count : {0, 57, 100, 101, 1023}) EXPECT_EQ(klm.CountToAlbedo(count), std::min(count, 100)) << count;
    CFengYunCalibration fy;
    for (int count : {0, 57, 100, 101, 1023}) EXPECT_EQ(fy.CountToAlbedo(count), std::min(count, 100)) << count;

    // In order: gain A, offset A, gain B, offset B, breakpoint. The slopes are far apart where
    // they meet, 0.1 * 500 + 1 = 51 against 0.2 * 500 - 60 = 40, so the two checks around 500 show
    // which slope was taken.
    klm.VisibleCoefficients() = {0.1f, 1.0f, 0.2f, -60.0f, 500};
    EXPECT_NEAR(klm.CountToAlbedo(499), 0.1 * 499 + 1.0, 1e-5) << "slope A below the breakpoint";
    EXPECT_NEAR(klm.CountToAlbedo(500), 0.2 * 500 - 60.0, 1e-5) << "slope B from the breakpoint";
    EXPECT_EQ(klm.CountToAlbedo(0), 1.0f);
    // Slope B gives 0.2 * 1023 - 60 = 144.6, which is cut to 100.
    EXPECT_EQ(klm.CountToAlbedo(1023), 100.0);
    klm.VisibleCoefficients().offsetA = -5.0f;
    // Slope A now gives 0.1 * 10 - 5 = -4, which is raised to 0.
    EXPECT_EQ(klm.CountToAlbedo(10), 0.0);

    CHRPT14Calibration n14;
    // Slope and intercept are exact in binary. Count 8 gives 1 - 2 = -1 and is raised to 0, count
    // 100 gives 12.5 - 2 = 10.5, and count 1000 gives 123 and is cut to 100.
    n14.PassVisibleValues() = {0.125f, -2.0f, 1};
    EXPECT_EQ(n14.CountToAlbedo(8), 0.0);
    EXPECT_DOUBLE_EQ(n14.CountToAlbedo(100), 10.5);
    EXPECT_EQ(n14.CountToAlbedo(1000), 100.0);
}

TEST(AVHRRCalibration, ThermalConversionsAtTheirLimits) {
    // No per-pass values: 0 / ln(1 + 0) is NaN in every model, and the table refuses it.
    CHRPTKLMCalibration klm;
    CHRPT14Calibration n14;
    CHRPT12Calibration n12;
    CFengYunCalibration fy;
    for (CBaseAVHRRCalibration* cal : {static_cast<CBaseAVHRRCalibration*>(&klm),
                                       static_cast<CBaseAVHRRCalibration*>(&n14),
                                       static_cast<CBaseAVHRRCalibration*>(&n12),
                                       static_cast<CBaseAVHRRCalibration*>(&fy)}) {
        SCOPED_TRACE(cal->GetType());
        cal->SetChannel(3);
        cal->SetScanLines(300);
        // The rebuild succeeds although the per-pass values are missing. The lack shows in the
        // single entries, which are NaN and refused one by one.
        ASSERT_TRUE(cal->InitialiseChannel(10, false));
        double out = 0;
        EXPECT_TRUE(std::isnan(cal->GetTable()[400]));
        EXPECT_FALSE(cal->ToPhysical(400, &out, 0));
    }

    // Slope and intercept 0: the radiance taken is 0.000001.
    klm.Pass() = {1.4387752f * 900, 1.191042e-5f * 900 * 900 * 900, 0, 0, 0, 0, 0, 0};
    // With A = 0 and B = 1 the band correction changes nothing, so expected needs just the Planck
    // inversion.
    klm.Thermal().a = 0;
    klm.Thermal().b = 1;
    const double expected = double{klm.Pass().c2nu} / std::log(1 + double{klm.Pass().c1nu3} / 0.000001) - 273.15;
    // The inversion gives about 56.6 K, or -216.6 Celsius, so the lower limit of -99.9 decides the
    // result.
    EXPECT_DOUBLE_EQ(klm.CountToTemperature(17), std::max(expected, -99.9));
    EXPECT_EQ(klm.CountToTemperature(17), -99.9) << "a radiance of 0.000001 is colder than the limit";

    // Far too hot and far too cold are limited.
    klm.Pass().thermalIntercept = 1e6f;
    // With slope 0 the radiance is the intercept, 1e6. That gives a temperature of well over
    // 100000 K, which is cut to 99.9.
    EXPECT_EQ(klm.CountToTemperature(0), 99.9);
    n14.Pass() = klm.Pass();
    EXPECT_EQ(n14.CountToTemperature(0), 99.9);
    // The Feng Yun pass values have another order: the two Planck terms stand fifth and sixth, not
    // first and second, so klm.Pass() cannot be assigned as it is for n14.
    fy.Pass() = {0, 0, 0, 0, klm.Pass().c2nu, klm.Pass().c1nu3, 0, 1e-3f};
    fy.Coefficient().b = 1;
    EXPECT_EQ(fy.CountToTemperature(0), -99.9);
}

// The A/B step works in kelvin: T = (Te* - A) / B, then Celsius.
TEST(AVHRRCalibration, BandCorrectionAppliesToKelvin) {
    CHRPTKLMCalibration klm;
    klm.Pass() = {1.4387752f * 926.2947f, 1.191042e-5f * 926.2947f * 926.2947f * 926.2947f, 0, 0, 0, 0, 0, 80.0f};
    klm.Thermal().a = 0.271683f;
    klm.Thermal().b = 0.998794f;
    // Slope 0 makes the radiance 80 at every count, so count 0 is enough. The uncorrected
    // temperature is about 278.7 K, well inside the limits, so no cut hides the correction.
    const double te = double{klm.Pass().c2nu} / std::log(1 + double{klm.Pass().c1nu3} / 80.0);
    // A and B are written as float literals because the class stores floats. With B as a double
    // the rounding could shift the result by several millionths of a kelvin, more than the 1e-9
    // allowed.
    EXPECT_NEAR(klm.CountToTemperature(0), (te - 0.271683f) / double{0.998794f} - 273.15, 1e-9);
    // The Celsius-first form would differ by 273.15 x (1 - 1/B), about -0.33 K here.
    EXPECT_GT(std::abs(klm.CountToTemperature(0) - ((te - 273.15 - 0.271683f) / double{0.998794f})), 0.3);
}

TEST(AVHRRCalibration, SetDefaultsReturnsToTheConstructedState) {
    CHRPT12Calibration cal;
    cal.SetChannel(3);
    cal.SetScanLines(400);
    cal.Linearisation()[2][1] = 5;
    cal.VisibleCoefficients().launchDay = 7;
    cal.Thermal().prt[1][2] = 9;
    cal.Pass().thermalSlope = 2;
    cal.PassVisibleValues().derived = 1;
    // The rebuild must succeed here, otherwise the table and both state flags would still be at
    // their defaults and the checks after the reset would prove nothing.
    ASSERT_TRUE(cal.InitialiseChannel(10, false));
    cal.SetDefaults();
    EXPECT_EQ(cal.GetChannel(), -1);
    EXPECT_EQ(cal.GetScanLines(), 0);
    EXPECT_TRUE(cal.GetTable().empty());
    EXPECT_FALSE(cal.IsCalibrated());
    EXPECT_FALSE(cal.IsFormatKnown());
    EXPECT_EQ(cal.Linearisation()[2][1], 0);
    // These defaults are not zero, so a reset that merely cleared the memory would fail here.
    EXPECT_EQ(cal.VisibleCoefficients().launchDay, 183);
    EXPECT_EQ(cal.VisibleCoefficients().launchYear, 2000);
    EXPECT_EQ(cal.VisibleCoefficients().stress, 1.0f);
    EXPECT_EQ(cal.Thermal().prt[1][2], 0);
    EXPECT_EQ(cal.Pass().thermalSlope, 0);
    EXPECT_EQ(cal.PassVisibleValues().derived, 0);
    // Type and instrument name belong to the class and survive the reset.
    EXPECT_EQ(cal.GetType(), 17);
    EXPECT_EQ(cal.GetInstrumentName(), "AVHRR");

    CAHRPTACalibration metop;
    metop.Set3B(true);
    metop.VisibleCoefficients() = {2, 3, 4, 5, 6};
    metop.SetDefaults();
    EXPECT_FALSE(metop.Is3B());
    EXPECT_EQ(metop.VisibleCoefficients().gainA, 1.0f);
    // Breakpoint 0 sends every count from 0 upwards through slope B, which the visible defaults
    // test relies on.
    EXPECT_EQ(metop.VisibleCoefficients().breakpoint, 0);
    EXPECT_EQ(metop.GetType(), 23);

    CFengYunCalibration fy;
    fy.Coefficient().visibleGain = 3;
    fy.Coefficient().prt[3][5] = 1;
    fy.SetDefaults();
    EXPECT_EQ(fy.Coefficient().visibleGain, 1.0f);
    EXPECT_EQ(fy.Coefficient().prt[3][5], 0.0f);
}

// MERSI and VIRR: stored value to count, count to value.
TEST(FY3ImagerCalibration, ValuesCountsAndUnits) {
    for (int code : {36, 37}) {
        SCOPED_TRACE(code);
        auto cal = Make<CFY3ImagerCalibration>(code);
        ASSERT_TRUE(cal);
        int count = -1;
        double out = 0;
        EXPECT_FALSE(cal->ValueToCount(3, &count)) << "format not known";
        EXPECT_FALSE(cal->ToPhysical(5, &out, 0)) << "not calibrated";
        EXPECT_EQ(cal->GetPlaneName(), "");

        cal->InitialiseFromFormat(CCalibration::kInfraRed, 12, false);
        EXPECT_EQ(cal->GetUnit(), CCalibration::kDimensionless);
        // Scaling still at zero is not an error: the value converts, to count 0.
        ASSERT_TRUE(cal->ValueToCount(3, &count));
        EXPECT_EQ(count, 0) << "count scale and offset 0";
        cal->SetScaling({2048, 33, 100, 0.01});
        ASSERT_TRUE(cal->ValueToCount(3, &count));
        // The second number multiplies the value and the first is added: 33 * 3 + 2048 = 2147.
        EXPECT_EQ(count, 2147);
        EXPECT_EQ(cal->ValueToCount(0, &count), code == 37) << "MERSI has no count for a value of 0";
        if (code == 37) {
            EXPECT_EQ(count, 2048);
        }
        EXPECT_FALSE(cal->ValueToCount(3, nullptr));
        // Truncated toward zero.
        cal->SetScaling({-10.5, 1.25, 100, 0.01});
        ASSERT_TRUE(cal->ValueToCount(3, &count));
        // 1.25 * 3 - 10.5 = -6.75, which becomes -6. Rounding down or to the nearest would both
        // give -7.
        EXPECT_EQ(count, -6);
        cal->SetScaling({1e300, 1, 0, 1});
        EXPECT_FALSE(cal->ValueToCount(3, &count)) << "a count that does not fit";

        cal->SetScaling({2048, 33, 100, 0.01});
        for (int unit : {0, 1, 2, 7}) {
            // The unit argument has no effect, not even 2, which adds 273.15 in the AVHRR classes.
            // Each unit gives 20.47.
            ASSERT_TRUE(cal->ToPhysical(2147, &out, unit));
            EXPECT_DOUBLE_EQ(out, (2147 - 100) * 0.01);
        }
        // Count 0 is refused although the formula would give (0 - 100) * 0.01 = -1, so it does not
        // stand for a measured value.
        EXPECT_FALSE(cal->ToPhysical(0, &out, 0));
        EXPECT_FALSE(cal->ToPhysical(5, nullptr, 0));
        // No zenith correction, even for a visible plane.
        cal->InitialiseFromFormat(CCalibration::kVisible, 12, false);
        EXPECT_EQ(cal->GetUnit(), CCalibration::kPercent);
        cal->SetScaling({0, 1, 0, 1});
        // Dividing by the cosine of 60 degrees would double the value to 80, so an unchanged 40
        // shows that the angle is ignored.
        ASSERT_TRUE(cal->ToPhysicalWithZenith(40, 60, &out, 0));
        EXPECT_EQ(out, 40);
        EXPECT_FALSE(cal->HasZenithCorrection());

        cal->SetDefaults();
        EXPECT_EQ(cal->GetScaling().countScale, 0);
        EXPECT_FALSE(cal->IsCalibrated());
        EXPECT_FALSE(cal->HasZenithCorrection());
    }
}

}  // namespace
}  // namespace halvarn
