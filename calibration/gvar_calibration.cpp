/*
 * Converts ten-bit GVAR imager counts to albedo or brightness temperature with coefficients kept
 * in the object. ToPhysical first finds a radiance, then uses the detector number to choose
 * between the visible scaling and the inverse Planck function, whose constants come from
 * CLinearCalibration. Coefficients arrive through SetCoefficients, CopyFrom or Serialize.
 */
#include "calibration/gvar_calibration.h"

#include <cmath>

#include "calibration/linear_calibration.h"
#include "platform/archive_stream.h"

namespace halvarn {

namespace {

constexpr double kZeroCelsius = 273.15;

// Indexed by detector number, 0 to 10. The bound in GetPlaneName must change together with this
// list.
const char* const kDetectorNames[] = {
    "Channel 1 VIS", "Channel 2A NIR", "Channel 2B NIR", "Channel 3 WV", "Channel 3A WV", "Channel 3B WV",
    "Channel 4A IR", "Channel 4B IR",  "Channel 5A IR",  "Channel 5B IR", "Channel 6 IR",
};

}  // namespace

CGVARCalibration::CGVARCalibration() {
    SetType(kTypeCode);
    SetInstrumentName("GVAR");
    SetZenithCorrection(true);
}

void CGVARCalibration::ResetOwnValues() {
    CTabularCalibration::ResetOwnValues();
    m_coefficients = Coefficients{};
}

CSettings& CGVARCalibration::CopyFrom(const CSettings& other) {
    CTabularCalibration::CopyFrom(other);
    if (const auto* source = dynamic_cast<const CGVARCalibration*>(&other)) m_coefficients = source->m_coefficients;
    return *this;
}

void CGVARCalibration::SetCoefficients(const Coefficients& coefficients) {
    m_coefficients = coefficients;
    SetCalibrated(true);
}

void CGVARCalibration::Serialize(CArchiveStream& ar) {
    CTabularCalibration::Serialize(ar);
    Coefficients& c = m_coefficients;
    int32_t version = kVersion;
    if (ar.IsStoring()) {
        // The read below must keep this order, which is the stored format.
        ar << version << c.satellite << c.detector << c.m << c.b << c.nu << c.alpha << c.beta << c.gamma;
        return;
    }
    ar >> version >> c.satellite >> c.detector >> c.m >> c.b >> c.nu >> c.alpha >> c.beta >> c.gamma;
}

std::string CGVARCalibration::GetPlaneName() const {
    const int32_t detector = m_coefficients.detector;
    if (detector >= 0 && detector <= 10) return kDetectorNames[detector];
    return CTabularCalibration::GetPlaneName();
}

bool CGVARCalibration::ToPhysical(int count, double* out, int temperatureUnit) {
    if (!IsCalibrated() || !out) return false;
    const Coefficients& c = m_coefficients;
    double value = kNoValue;
    // Counts 0 and 1023, the two ends of the ten-bit range, have no value; neither has an unset
    // satellite or detector.
    if (c.satellite >= 8 && c.satellite <= 15 && c.detector != -1 && count >= 1 && count <= 1022) {
        // With b of 30 and m of 5, count 530 gives radiance 100, which is about 9.77 percent for
        // the visible detector.
        const double radiance = (count - c.b) / c.m;
        if (c.detector == 0) {
            value = radiance / 10.24;
        } else if (radiance > 0) {
            const double effective = c.nu * CLinearCalibration::kC2 /
                                     std::log(c.nu * c.nu * c.nu * CLinearCalibration::kC1 / radiance + 1.0);
            // The band correction is a quadratic in the effective temperature and works in kelvin,
            // so the step to Celsius comes last.
            value = c.alpha + c.beta * effective + c.gamma * effective * effective - kZeroCelsius;
        }
        // An m or nu of 0 ends as infinity or NaN and is turned into the mark here.
        if (!std::isfinite(value)) value = kNoValue;
    }
    // The no-value mark stays the mark in every unit.
    const bool thermal = m_nPlaneKind == kInfraRed || m_nPlaneKind == kNearInfraRed || m_nPlaneKind == kWaterVapour;
    // The value is in degrees Celsius at this point, so unit 0 needs no conversion.
    if (value != kNoValue && thermal && temperatureUnit != 0) return ConvertTemperature(value, temperatureUnit, out);
    *out = value;
    return true;
}

}  // namespace halvarn
