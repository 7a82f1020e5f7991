/*
 * Turns counts into radiance with a slope and offset, then into reflectance or brightness
 * temperature according to the plane kind. ToPhysical goes through ToRadiance, so both depend on
 * the calibrated flag, which SetCoefficients sets. The coefficients are shared by copying, storing
 * and the text output.
 */
#include "calibration/linear_calibration.h"

#include <cmath>

#include "platform/archive_stream.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr int32_t kLinearVersion = 1;
constexpr double kZeroCelsius = 273.15;

}  // namespace

CLinearCalibration::CLinearCalibration() { SetType(kTypeLinear); }

void CLinearCalibration::ResetOwnValues() {
    CCalibration::ResetOwnValues();
    m_coefficients = Coefficients{};
}

CSettings& CLinearCalibration::CopyFrom(const CSettings& other) {
    CCalibration::CopyFrom(other);
    // A source of another class passes on only what the base copy takes; the coefficients here
    // then stay as they are.
    if (const auto* source = dynamic_cast<const CLinearCalibration*>(&other)) m_coefficients = source->m_coefficients;
    return *this;
}

void CLinearCalibration::SetCoefficients(const Coefficients& coefficients) {
    m_coefficients = coefficients;
    SetCalibrated(true);
}

void CLinearCalibration::Serialize(CArchiveStream& ar) {
    CCalibration::Serialize(ar);
    Coefficients& c = m_coefficients;
    if (ar.IsStoring()) {
        // Slope and offset come last in the stored form; the read below must follow the same
        // order.
        ar << kLinearVersion << c.solarIrradiance << c.wavenumber << c.a << c.b << c.slope << c.offset;
    } else {
        int32_t version = 0;
        ar >> version >> c.solarIrradiance >> c.wavenumber >> c.a >> c.b >> c.slope >> c.offset;
    }
}

bool CLinearCalibration::ToRadiance(int count, double* out) const {
    if (!m_bCalibrated || !out) return false;
    *out = count * m_coefficients.slope + m_coefficients.offset;
    return true;
}

bool CLinearCalibration::ToPhysical(int count, double* out, int temperatureUnit) {
    if (!m_bCalibrated || !out) return false;
    double radiance = 0;
    if (!ToRadiance(count, &radiance)) return false;
    Coefficients& c = m_coefficients;
    switch (m_nPlaneKind) {
    case kVisible:
    case kNearInfraRed: {
        if (c.solarIrradiance > 100) c.solarIrradiance -= 100;
        // A radiance of 20 with an irradiance of 50 gives 40 percent. An irradiance of 0 gives no
        // finite result and fails below.
        const double reflectance = radiance / c.solarIrradiance * 100;
        if (!std::isfinite(reflectance)) return false;
        *out = reflectance;
        return true;
    }
    case kInfraRed:
    case kWaterVapour: {
        // The logarithm below needs a positive radiance; the negated form also stops NaN.
        if (!(radiance > 0)) return false;
        const double nu = c.wavenumber;
        const double effective = nu * kC2 / std::log(kC1 * nu * nu * nu / radiance + 1);
        // Undoes the band correction, effective = A x T + B, in kelvin. An effective temperature
        // of 280.5 with B of 0.5 and A of 1 is 280 K, or 6.85 degrees Celsius.
        const double celsius = (effective - c.b) / c.a - kZeroCelsius;
        // Coefficients that were never filled (A of 0, nu of 0) give no temperature.
        if (!std::isfinite(celsius)) return false;
        return ConvertTemperature(celsius, temperatureUnit, out);
    }
    // A plane of any other kind has a radiance but no physical value.
    default: return false;
    }
}

std::string CLinearCalibration::GetCoefficientsText() const {
    // The irradiance is shown divided by 100, unlike the value kept and used in ToPhysical: 50
    // appears as 0.5000.
    const Coefficients& c = m_coefficients;
    return "  Solirad: " + FormatFixed(c.solarIrradiance / 100, 4) + ",\r\n  Bconvert: " + FormatFixed(c.wavenumber, 4) +
           ", " + FormatFixed(c.a, 4) + ", " + FormatFixed(c.b, 4) + ",\r\n  Radoff: " + FormatFixed(c.offset, 5) +
           ",\r\n  Radscale: " + FormatFixed(c.slope, 5);
}

}  // namespace halvarn
