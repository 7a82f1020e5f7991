/*
 * Converts AVHRR counts of several NOAA satellites and Metop to albedo and temperature, using
 * coefficients of the satellite and values worked out for the pass. Thermal counts share one path:
 * linear radiance from the pass slope and intercept, an optional quadratic radiance correction,
 * then the inverse Planck function. The classes part ways after that, with a band correction for
 * KLM, none for NOAA 14 and a table lookup for NOAA 12. The pass values must be filled before any
 * conversion. The SerializeFields methods share the Archive helpers, so the order of calls there
 * is the stored format.
 */
#include "calibration/noaa_avhrr_calibration.h"

#include <cmath>

#include "calibration/archive_field.h"

namespace halvarn {

namespace {

constexpr int32_t kVersion = 1;
constexpr int kTypeNOAA12 = 17;
constexpr int kTypeNOAA14 = 18;
constexpr int kTypeNOAAKLM = 19;
constexpr int kTypeMetop = 23;
constexpr double kZeroCelsius = 273.15;
constexpr double kLowest = -99.9;
constexpr double kHighest = 99.9;
// A radiance of exactly 0 would put the Planck inversion at infinity.
constexpr double kSmallestRadiance = 0.000001;

// Thermometers, space radiance, radiance correction and temperature conversion (interleaved
// as stored) and the wave number.
void ArchiveThermal(CArchiveStream& ar, TAVHRRThermalCoefficients& t) {
    // Each thermometer's coefficients are followed directly by its weight, not gathered in a block
    // of weights at the end.
    for (int n = 0; n < 4; ++n) {
        for (float& d : t.prt[n]) ArchiveField(ar, d);
        ArchiveField(ar, t.prtWeight[n]);
    }
    ArchiveFields(ar, t.spaceRadiance, t.b0, t.centralWavenumber, t.b1, t.a, t.b2, t.b, t.wavenumber);
}

void ArchiveTarget(CArchiveStream& ar, TAVHRRPassValues& p) {
    ArchiveFields(ar, p.meanTargetCount, p.meanSpaceCount, p.targetTemperature, p.targetRadiance);
}

// Kept apart from ArchiveTarget because the stored forms place another field between the two
// groups.
void ArchivePlanck(CArchiveStream& ar, TAVHRRPassValues& p) {
    ArchiveFields(ar, p.c2nu, p.c1nu3, p.thermalSlope, p.thermalIntercept);
}

double LinearRadiance(const TAVHRRPassValues& p, int count) {
    // Widened to double before multiplying, so no float rounding enters here. A slope of -0.2 and
    // an intercept of 180 give 100 at count 400.
    const double e = double{p.thermalSlope} * count + double{p.thermalIntercept};
    return e == 0 ? kSmallestRadiance : e;
}

double CorrectedRadiance(const TAVHRRThermalCoefficients& t, double e) {
    // The polynomial is a correction added to the linear radiance, not a replacement for it. With
    // b0 of 2, b1 of -0.02, b2 of 0.0001 and e of 100 the correction is 1 and the result 101.
    return double{t.b0} + double{t.b1} * e + double{t.b2} * e * e + e;
}

double Planck(const TAVHRRPassValues& p, double radiance) {
    // Gives the effective temperature in kelvin. Both wave number products come ready from the
    // pass values, so this reads neither wave number field of the thermal coefficients.
    return double{p.c2nu} / std::log(1.0 + double{p.c1nu3} / radiance);
}

}  // namespace

// --- NOAA KLM and Metop -----------------------------------------------------------------------

CHRPTKLMCalibration::CHRPTKLMCalibration() {
    SetType(kTypeNOAAKLM);
    SetInstrumentName("AVHRR");
}

CAHRPTACalibration::CAHRPTACalibration() { SetType(kTypeMetop); }

void CHRPTKLMCalibration::ResetCoefficients() {
    CBaseAVHRRCalibration::ResetCoefficients();
    m_visible = {};
    m_thermal = {};
    m_pass = {};
    // Back to 3A, which makes channel index 2 a visible one until the flag is set again.
    m_b3B = 0;
}

CSettings& CHRPTKLMCalibration::CopyFrom(const CSettings& other) {
    CBaseAVHRRCalibration::CopyFrom(other);
    if (const auto* source = dynamic_cast<const CHRPTKLMCalibration*>(&other)) {
        m_visible = source->m_visible;
        m_thermal = source->m_thermal;
        m_pass = source->m_pass;
        m_b3B = source->m_b3B;
    }
    return *this;
}

void CHRPTKLMCalibration::SerializeFields(CArchiveStream& ar) {
    CBaseAVHRRCalibration::SerializeFields(ar);
    ArchiveVersion(ar, kVersion);
    ArchiveFields(ar, m_visible.gainA, m_visible.offsetA, m_visible.gainB, m_visible.offsetB, m_visible.breakpoint);
    ArchiveThermal(ar, m_thermal);
    ArchiveTarget(ar, m_pass);
    // The 3A/3B flag sits between the target and the Planck values in the stored form; moving it
    // would make existing documents unreadable.
    ArchiveField(ar, m_b3B);
    ArchivePlanck(ar, m_pass);
}

int CHRPTKLMCalibration::GetChannelKind(int channel) const {
    switch (channel) {
    case 0:
    case 1: return kVisible;
    // Two bands take turns on channel index 2, so its kind, and with it the choice between albedo
    // and temperature, depends on the flag.
    case 2: return m_b3B ? kInfraRed : kVisible;
    case 3:
    case 4: return kInfraRed;
    default: return kKindUnset;
    }
}

std::string CHRPTKLMCalibration::GetChannelText() const {
    std::string text = CBaseAVHRRCalibration::GetChannelText();
    if (GetChannel() == 2) text += m_b3B ? "B" : "A";
    return text;
}

std::string CHRPTKLMCalibration::GetPlaneName() const {
    std::string name = CBaseAVHRRCalibration::GetPlaneName();
    if (GetChannel() == 2) name += m_b3B ? "B" : "A";
    return name;
}

double CHRPTKLMCalibration::GetCentralWavelength() const {
    // Band 3B lies at 3.74 micrometres; with the flag clear, the base class's wavelength for this
    // index stands.
    if (GetChannel() == 2 && m_b3B) return 3.74;
    return CBaseAVHRRCalibration::GetCentralWavelength();
}

double CHRPTKLMCalibration::CountToAlbedo(int count) const {
    const Visible& v = m_visible;
    // Two gain segments, the second starting at the breakpoint itself. With a breakpoint of 500,
    // gains 0.05 and 0.15 and offsets -2 and -52, count 400 gives 18 and count 600 gives 38; both
    // lines meet at 23.
    const double value = count < v.breakpoint ? double{v.gainA} * count + double{v.offsetA}
                                              : double{v.gainB} * count + double{v.offsetB};
    return LimitRange(value, 0.0, 100.0);
}

double CHRPTKLMCalibration::CountToTemperature(int count) const {
    // The correction must act on the radiance before the Planck inversion; the band correction
    // below acts on the resulting temperature.
    const double radiance = CorrectedRadiance(m_thermal, LinearRadiance(m_pass, count));
    const double effective = Planck(m_pass, radiance);
    // The band correction works in kelvin: Te* = A + B x T.
    const double kelvin = (effective - double{m_thermal.a}) / double{m_thermal.b};
    return LimitRange(kelvin - kZeroCelsius, kLowest, kHighest);
}

// --- NOAA 12 and NOAA 14 ----------------------------------------------------------------------

void CHRPTAVHRRCalibration::ResetCoefficients() {
    CBaseAVHRRCalibration::ResetCoefficients();
    m_visible = {};
    m_thermal = {};
    m_pass = {};
    m_passVisible = {};
}

CSettings& CHRPTAVHRRCalibration::CopyFrom(const CSettings& other) {
    CBaseAVHRRCalibration::CopyFrom(other);
    if (const auto* source = dynamic_cast<const CHRPTAVHRRCalibration*>(&other)) {
        m_visible = source->m_visible;
        m_thermal = source->m_thermal;
        m_pass = source->m_pass;
        m_passVisible = source->m_passVisible;
    }
    return *this;
}

void CHRPTAVHRRCalibration::SerializeFields(CArchiveStream& ar) {
    CBaseAVHRRCalibration::SerializeFields(ar);
    ArchiveVersion(ar, kVersion);
    ArchiveFields(ar, m_visible.launchDay, m_visible.launchYear, m_visible.slopeScale, m_visible.slopeOffset,
                  m_visible.stress, m_visible.decay);
    ArchiveThermal(ar, m_thermal);
    // CHRPT12Calibration puts its correction table at this point, between the thermal coefficients
    // and the pass values, so the call cannot move without changing its stored form.
    SerializeTable(ar);
    ArchiveFields(ar, m_passVisible.slope, m_passVisible.intercept);
    ArchiveTarget(ar, m_pass);
    // Stored away from the slope and intercept it belongs with, after the target values.
    ArchiveField(ar, m_passVisible.derived);
    ArchivePlanck(ar, m_pass);
}

int CHRPTAVHRRCalibration::GetChannelKind(int channel) const {
    if (channel == 0 || channel == 1) return kVisible;
    if (channel >= 2 && channel <= 4) return kInfraRed;
    return kKindUnset;
}

double CHRPTAVHRRCalibration::CountToAlbedo(int count) const {
    return LimitRange(double{m_passVisible.slope} * count + double{m_passVisible.intercept}, 0.0, 100.0);
}

// Stops at the effective temperature in kelvin, with no A/B band correction. The flag exists
// because NOAA 14 corrects the radiance, while NOAA 12 leaves it linear and corrects the
// temperature afterwards.
double CHRPTAVHRRCalibration::EffectiveTemperature(int count, bool correctRadiance) const {
    double radiance = LinearRadiance(m_pass, count);
    if (correctRadiance) radiance = CorrectedRadiance(m_thermal, radiance);
    return Planck(m_pass, radiance);
}

CHRPT14Calibration::CHRPT14Calibration() {
    SetType(kTypeNOAA14);
    SetInstrumentName("AVHRR");
}

double CHRPT14Calibration::CountToTemperature(int count) const {
    return LimitRange(EffectiveTemperature(count, true) - kZeroCelsius, kLowest, kHighest);
}

CHRPT12Calibration::CHRPT12Calibration() {
    SetType(kTypeNOAA12);
    SetInstrumentName("AVHRR");
}

void CHRPT12Calibration::ResetCoefficients() {
    // The base reset does not reach the correction table, so it is cleared here.
    CHRPTAVHRRCalibration::ResetCoefficients();
    m_linearisation = {};
}

CSettings& CHRPT12Calibration::CopyFrom(const CSettings& other) {
    CHRPTAVHRRCalibration::CopyFrom(other);
    if (const auto* source = dynamic_cast<const CHRPT12Calibration*>(&other)) m_linearisation = source->m_linearisation;
    return *this;
}

// Stored column by column: the scene temperatures, then each correction column.
void CHRPT12Calibration::SerializeTable(CArchiveStream& ar) {
    for (int column = 0; column < 4; ++column)
        for (Row& row : m_linearisation) ArchiveField(ar, row[static_cast<size_t>(column)]);
}

// Interpolates twice: between two table rows by scene temperature, then between columns by the
// temperature of the internal target. The result is a correction in kelvin to add to te.
double CHRPT12Calibration::TableCorrection(double te) const {
    const Table& t = m_linearisation;
    // Rows run from the warmest scene temperature down to the coldest. At or beyond either end,
    // for a NaN, and for a table of zeros, no correction is made.
    if (!(te > t[kRows - 1][0] && te < t[0][0])) return 0.0;
    int l = 0;
    // Finds the row pair with upper > te >= lower. The upper bound is strict, so the two
    // temperatures differ and the division below is sound.
    for (int row = 0; row < kRows - 1; ++row)
        if (t[row][0] > te && !(t[row + 1][0] > te)) l = row;
    const Row& upper = t[static_cast<size_t>(l)];
    const Row& lower = t[static_cast<size_t>(l + 1)];
    // The fraction of the way from the upper row to the lower: te of 297 between 300 and 290 gives
    // 0.3. Column values of 1 and 2 then interpolate to 1.3.
    const float m = static_cast<float>((upper[0] - te) / (double{upper[0]} - double{lower[0]}));
    double at[3];
    for (int c = 0; c < 3; ++c) at[c] = upper[c + 1] - (double{upper[c + 1]} - double{lower[c + 1]}) * m;
    const float celsius = static_cast<float>(double{m_pass.targetTemperature} - kZeroCelsius);
    // The three columns stand for target temperatures of 10, 15 and 20 degrees Celsius. Outside
    // that span the nearest column is used unchanged, without extrapolation.
    if (celsius < 10) return at[0];
    // At exactly 10 degrees the blend gives the 10-degree column, as it does just below.
    if (celsius >= 10 && celsius <= 15) return at[0] - (at[0] - at[1]) * (celsius - 10.0) / 5.0;
    // A target at 17 degrees with column values 1.0 and 1.5 gives 1.2, two fifths of the way.
    if (celsius > 15 && celsius <= 20) return at[1] - (at[1] - at[2]) * (celsius - 15.0) / 5.0;
    if (celsius > 20) return at[2];
    return 0.0;  // NaN
}

double CHRPT12Calibration::CountToTemperature(int count) const {
    // The radiance stays linear here because the table makes up for the non-linearity; correcting
    // both would count it twice.
    const double te = EffectiveTemperature(count, false);
    // The table is looked up with te in kelvin, so the step to Celsius has to follow it.
    return LimitRange(te + TableCorrection(te) - kZeroCelsius, kLowest, kHighest);
}

}  // namespace halvarn
