/*
 * Turns byte counts of ready-made product planes back into physical values with fixed linear
 * rules. The conversions share one gate: an uncalibrated plane, a null output or a count below 1
 * gives false and leaves the output untouched. Only the brightness temperature takes its scaling
 * from the object, so that range has to be set or loaded before converting; the albedo and
 * reflectance rules are constants.
 */
#include "calibration/product_calibrations.h"

#include "platform/archive_stream.h"

namespace halvarn {

namespace {

constexpr double kZeroCelsius = 273.15;

}  // namespace

CProductCalibration::CProductCalibration() : m_strPlaneName("Product") {
    SetType(kTypeCode);
    SetZenithCorrection(false);
}

CProductCalibration::CProductCalibration(int32_t typeCode, const char* planeName) : m_strPlaneName(planeName) {
    SetType(typeCode);
    SetInstrumentName("VIIRS");
    SetZenithCorrection(false);
}

void CProductCalibration::Serialize(CArchiveStream& ar) {
    CCalibration::Serialize(ar);
    int32_t version = kVersion;
    // The version is read to move the stream past it; the value isn't checked. A derived class's
    // fields follow it directly.
    if (ar.IsStoring())
        ar << version;
    else
        ar >> version;
}

bool CIPOPPNCCAlbedoCalibration::ToPhysical(int count, double* out, int) {
    // Count 1 gives 0 and count 255 gives 13105 x 7.630442e-5 x 100, about 99.997, so the result
    // is in percent.
    if (!IsCalibrated() || !out || count < 1) return false;
    *out = (count - 1) * 13105.0 / 254.0 * 7.630442e-5 * 100.0;
    return true;
}

void CIPOPPBrightnessTemperatureCalibration::ResetOwnValues() {
    CProductCalibration::ResetOwnValues();
    m_range = Range{};
}

CSettings& CIPOPPBrightnessTemperatureCalibration::CopyFrom(const CSettings& other) {
    CProductCalibration::CopyFrom(other);
    // The cast also accepts the VIIRS, ATMS and CrIS variants, which add no fields of their own.
    if (const auto* source = dynamic_cast<const CIPOPPBrightnessTemperatureCalibration*>(&other))
        m_range = source->m_range;
    return *this;
}

void CIPOPPBrightnessTemperatureCalibration::SetRange(const Range& range) {
    m_range = range;
    SetCalibrated(true);
}

void CIPOPPBrightnessTemperatureCalibration::Serialize(CArchiveStream& ar) {
    CProductCalibration::Serialize(ar);
    Range& r = m_range;
    if (ar.IsStoring())
        ar << r.low << r.high << r.scale << r.offset;
    else
        ar >> r.low >> r.high >> r.scale >> r.offset;
}

bool CIPOPPBrightnessTemperatureCalibration::ToPhysical(int count, double* out, int temperatureUnit) {
    if (!IsCalibrated() || !out || count < 1) return false;
    const Range& r = m_range;
    // With low 0, high 254, scale 1 and offset 200, count 101 gives 100 + 200 = 300 K, passed on
    // as 26.85 degrees Celsius.
    const double celsius = ((r.high - r.low) * (count - 1) / 254.0 + r.low) * r.scale + r.offset - kZeroCelsius;
    return ConvertTemperature(celsius, temperatureUnit, out);
}

int CIPOPPCorrectedReflectanceCalibration::UnitFromKind() {
    if (m_nPlaneKind == kInfraRed || m_nPlaneKind == kWaterVapour) return m_nUnit = kDimensionless;
    return CProductCalibration::UnitFromKind();
}

bool CIPOPPCorrectedReflectanceCalibration::ToPhysical(int count, double* out, int) {
    // Unlike its neighbours this rule doesn't subtract 1: count 1 gives about 0.0043, count 255
    // gives 1.1.
    if (!IsCalibrated() || !out || count < 1) return false;
    *out = count / 255.0 * 1.1;
    return true;
}

int CIPOPPReflectanceCalibration::UnitFromKind() {
    if (m_nPlaneKind == kInfraRed || m_nPlaneKind == kWaterVapour) return m_nUnit = kDimensionless;
    return CProductCalibration::UnitFromKind();
}

bool CIPOPPReflectanceCalibration::ToPhysical(int count, double* out, int) {
    // The result is a fraction, not percent: count 255 gives about 0.99999.
    if (!IsCalibrated() || !out || count < 1) return false;
    *out = (count - 1) * 40954.0 / 254.0 * 2.4417415e-5;
    return true;
}

}  // namespace halvarn
