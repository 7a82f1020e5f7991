/*
 * Converts scanner counts to albedo by a straight line, and to Celsius temperature by a line to
 * radiance, the inverse Planck function and a band correction. The coefficients are kept apart
 * from the values of a pass; both are reset, copied and stored together with the base class's
 * part, and the thermal conversion needs both.
 */
#include "calibration/fengyun_calibration.h"

#include <cmath>

#include "calibration/archive_field.h"

namespace halvarn {

namespace {

constexpr int32_t kVersion = 1;
constexpr int kTypeFengYun = 20;
constexpr double kZeroCelsius = 273.15;
constexpr double kSmallestRadiance = 0.000001;

}  // namespace

CFengYunCalibration::CFengYunCalibration() {
    SetType(kTypeFengYun);
    SetInstrumentName("CAVHRR");
}

void CFengYunCalibration::ResetCoefficients() {
    CBaseAVHRRCalibration::ResetCoefficients();
    m_coefficients = {};
    m_pass = {};
}

CSettings& CFengYunCalibration::CopyFrom(const CSettings& other) {
    CBaseAVHRRCalibration::CopyFrom(other);
    if (const auto* source = dynamic_cast<const CFengYunCalibration*>(&other)) {
        m_coefficients = source->m_coefficients;
        m_pass = source->m_pass;
    }
    return *this;
}

void CFengYunCalibration::SerializeFields(CArchiveStream& ar) {
    // The order of these calls is the stored layout, so a field moved or inserted here shifts
    // everything behind it in existing streams.
    CBaseAVHRRCalibration::SerializeFields(ar);
    Coefficients& c = m_coefficients;
    PassValues& p = m_pass;
    ArchiveVersion(ar, kVersion);
    ArchiveFields(ar, c.visibleGain, c.visibleOffset);
    for (int n = 0; n < 4; ++n) {
        for (float& d : c.prt[n]) ArchiveField(ar, d);
        ArchiveField(ar, c.prtWeight[n]);
    }
    ArchiveFields(ar, c.spaceRadiance, c.centralWavenumber, c.a, c.b);
    ArchiveFields(ar, p.meanTargetCount, p.meanSpaceCount, p.targetTemperature, p.targetRadiance);
    ArchiveFields(ar, p.c2nu, p.c1nu3, p.thermalSlope, p.thermalIntercept);
}

int CFengYunCalibration::GetChannelKind(int channel) const {
    // Tested first because 2 to 4 also lie in the range below: 3 is infra-red, 7 visible, 10
    // unset.
    if (channel >= 2 && channel <= 4) return kInfraRed;
    if (channel >= 0 && channel <= 9) return kVisible;
    return kKindUnset;
}

double CFengYunCalibration::CountToAlbedo(int count) const {
    return LimitRange(double{m_coefficients.visibleGain} * count + double{m_coefficients.visibleOffset}, 0.0, 100.0);
}

double CFengYunCalibration::CountToTemperature(int count) const {
    double e = double{m_pass.thermalSlope} * count + double{m_pass.thermalIntercept};
    // Keeps the division by e below defined when the line gives exactly 0.
    if (e == 0) e = kSmallestRadiance;
    const double effective = double{m_pass.c2nu} / std::log(1.0 + double{m_pass.c1nu3} / e);
    // The band correction works in kelvin: Te* = A + B x T.
    const double kelvin = (effective - double{m_coefficients.a}) / double{m_coefficients.b};
    // An effective temperature of 300.5 with a = 0.5 and b = 1 is 300 K, hence 26.85 here.
    return LimitRange(kelvin - kZeroCelsius, -99.9, 99.9);
}

}  // namespace halvarn
