#include "missions/mtg_fci_calibration.h"

#include <netcdf.h>
#include <strings.h>

#include <cmath>

#include "foundation/netcdf_file.h"
#include "foundation/netcdf_guard.h"
#include "foundation/measurement.h"
#include "missions/mtg_fci_netcdf.h"
#include "platform/archive_stream.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

constexpr double kAstronomicalUnitKm = 149597870.7;
constexpr double kDegree = 57.29577951308232;
constexpr double kZeroCelsius = 273.15;

// The first value of a variable: a longer variable than expected is never read further.
bool ReadFloat(int group, const char* name, float* value) {
    int varid = -1;
    const size_t origin[NC_MAX_VAR_DIMS] = {};
    return nc_inq_varid(group, name, &varid) == NC_NOERR && nc_get_var1_float(group, varid, origin, value) == NC_NOERR;
}

// Two unsigned 16-bit values, and only two.
bool ReadRange(int group, int varid, const char* name, unsigned short range[2]) {
    size_t length = 0;
    return nc_inq_attlen(group, varid, name, &length) == NC_NOERR && length == 2 &&
           nc_get_att_ushort(group, varid, name, range) == NC_NOERR;
}

bool ReadAttribute(int group, int varid, const char* name, float* value) {
    size_t length = 0;
    return nc_inq_attlen(group, varid, name, &length) == NC_NOERR && length == 1 &&
           nc_get_att_float(group, varid, name, value) == NC_NOERR;
}

}  // namespace

CMTGFCICalibration::CMTGFCICalibration() {
    SetType(kTypeCode);
    SetInstrumentName("Flexible Combined Imager");
    SetZenithCorrection(false);
}

void CMTGFCICalibration::ResetOwnValues() {
    CCalibration::ResetOwnValues();
    SetZenithCorrection(false);
    m_strChannel.clear();
    m_c = Coefficients{};
}

CSettings& CMTGFCICalibration::CopyFrom(const CSettings& other) {
    CCalibration::CopyFrom(other);
    if (const auto* source = dynamic_cast<const CMTGFCICalibration*>(&other)) {
        m_strChannel = source->m_strChannel;
        m_c = source->m_c;
    }
    return *this;
}

void CMTGFCICalibration::Serialize(CArchiveStream& ar) {
    CCalibration::Serialize(ar);
    Coefficients& c = m_c;
    if (ar.IsStoring()) {
        ar << int32_t{1} << m_strChannel << c.scale << c.offset << c.warm << c.warmThreshold << c.warmScale
           << c.warmOffset << c.unitConversion << c.sunDistance << c.irradiance << c.a << c.b << c.c1 << c.c2
           << c.wavenumber;
        return;
    }
    int32_t version = 0;
    ar >> version >> m_strChannel >> c.scale >> c.offset >> c.warm >> c.warmThreshold >> c.warmScale >>
        c.warmOffset >> c.unitConversion >> c.sunDistance >> c.irradiance >> c.a >> c.b >> c.c1 >> c.c2 >>
        c.wavenumber;
}

std::string CMTGFCICalibration::GetPlaneName() const {
    return m_strChannel.empty() ? CCalibration::GetPlaneName() : m_strChannel;
}

bool CMTGFCICalibration::InitialiseFromFile(CAcquiredFile*) { return false; }

bool CMTGFCICalibration::InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData*) {
    ResetValues(false);
    if (!product || !file) return false;
    const std::string& channel = product->m_strName;
    int kind = product->m_nChannelKind;
    if (kind < 0) kind = file->GetChannelKind(channel, true);
    if (!InitialiseFromFormat(kind, 0, file->IsThermalChannel(channel, true))) return false;
    m_bFormatKnown = 0;
    m_strChannel = channel;
    if (ReadCoefficients(file->GetCanonicalName(false, true, true))) {
        m_bFormatKnown = 1;
        SetCalibrated(true);
    }
    return IsCalibrated();
}

bool CMTGFCICalibration::ReadCoefficients(const std::string& path) {
    CNetCDFLock lock;
    if (!lock.Acquire(nullptr, 0, 5)) return false;
    CNetCDFFile file;
    if (file.Open(path) != NC_NOERR) return false;
    MTGFCIGroups groups;
    int celestial = -1, radiance = -1;
    if (!FindMTGFCIChannelGroups(file.Id(), m_strChannel, &groups) ||
        !FindMTGFCIGroup(file.Id(), "state", "celestial", &celestial) ||
        nc_inq_varid(groups.measured, "effective_radiance", &radiance) != NC_NOERR)
        return false;
    const int measured = groups.measured;
    unsigned short range[2] = {};
    if (!ReadRange(measured, radiance, "valid_cold_range", range)) return false;
    if (strcasecmp(m_strChannel.c_str(), "IR_38") == 0) {
        m_c.warm = 1;
        m_c.warmThreshold = range[1];
        if (!ReadRange(measured, radiance, "valid_range", range)) return false;
    }
    if (range[1] == 0) return false;
    m_nBitsPerPixel = static_cast<int32_t>(std::log(static_cast<double>(range[1])) / std::log(2.0) + 0.5);
    if (!ReadAttribute(measured, radiance, "scale_factor", &m_c.scale) ||
        !ReadAttribute(measured, radiance, "add_offset", &m_c.offset))
        return false;
    if (m_c.warm && (!ReadAttribute(measured, radiance, "warm_scale_factor", &m_c.warmScale) ||
                     !ReadAttribute(measured, radiance, "warm_add_offset", &m_c.warmOffset)))
        return false;
    if (!ReadFloat(measured, "radiance_unit_conversion_coefficient", &m_c.unitConversion)) return false;
    switch (m_nPlaneKind) {
        case kVisible:
        case kNearInfraRed: {
            int varid = -1;
            const size_t start = 0, count = 1;
            float distance = 0;
            if (nc_inq_varid(celestial, "earth_sun_distance", &varid) != NC_NOERR ||
                nc_get_vara_float(celestial, varid, &start, &count, &distance) != NC_NOERR)
                return false;
            m_c.sunDistance = static_cast<float>(distance / kAstronomicalUnitKm);
            return ReadFloat(measured, "channel_effective_solar_irradiance", &m_c.irradiance);
        }
        case kInfraRed:
        case kWaterVapour:
            m_bInverted = 1;
            return ReadFloat(measured, "radiance_to_bt_conversion_coefficient_a", &m_c.a) &&
                   ReadFloat(measured, "radiance_to_bt_conversion_coefficient_b", &m_c.b) &&
                   ReadFloat(measured, "radiance_to_bt_conversion_coefficient_wavenumber", &m_c.wavenumber) &&
                   ReadFloat(measured, "radiance_to_bt_conversion_constant_c1", &m_c.c1) &&
                   ReadFloat(measured, "radiance_to_bt_conversion_constant_c2", &m_c.c2);
        default: return true;
    }
}

bool CMTGFCICalibration::ToRadiance(int count, double* out) const {
    if (!IsCalibrated() || !out) return false;
    if (m_c.warm && count > m_c.warmThreshold)
        *out = static_cast<double>(m_c.warmScale) * count + static_cast<double>(m_c.warmOffset);
    else
        *out = static_cast<double>(m_c.scale) * count + static_cast<double>(m_c.offset);
    return true;
}

bool CMTGFCICalibration::BrightnessTemperature(double radiance, int temperatureUnit, double* out) const {
    if (!(radiance > 0.0)) return false;
    const float v = m_c.wavenumber;
    const float c1v3 = m_c.c1 * v * v * v, c2v = m_c.c2 * v, ba = m_c.b / m_c.a;
    const double kelvin =
        static_cast<double>(c2v) / (m_c.a * std::log(static_cast<double>(c1v3) / radiance + 1.0)) - ba;
    if (!std::isfinite(kelvin)) return false;
    if (temperatureUnit == CTemperature::kKelvin) {
        *out = kelvin;
        return true;
    }
    return ConvertTemperature(kelvin - kZeroCelsius, temperatureUnit, out);
}

bool CMTGFCICalibration::ToPhysicalWithZenith(int count, double zenithDegrees, double* out, int temperatureUnit) {
    double radiance = 0.0;
    if (!IsCalibrated() || !out || !ToRadiance(count, &radiance)) return false;
    switch (m_nPlaneKind) {
        case kVisible:
        case kNearInfraRed: {
            // The sun at or below the horizon lights nothing: no reflectance.
            const double cosine = std::cos(zenithDegrees / kDegree);
            if (!(cosine > 0.0)) return false;
            const float dd = m_c.sunDistance * m_c.sunDistance;
            *out = static_cast<double>(dd) * (radiance * 3.141592653589793) / (cosine * m_c.irradiance) * 100.0;
            return std::isfinite(*out);
        }
        case kInfraRed:
        case kWaterVapour: return BrightnessTemperature(radiance, temperatureUnit, out);
        default: return false;
    }
}

bool CMTGFCICalibration::ToPhysical(int count, double* out, int temperatureUnit) {
    double radiance = 0.0;
    if (m_nPlaneKind != kInfraRed && m_nPlaneKind != kWaterVapour) return false;
    if (!IsCalibrated() || !out || !ToRadiance(count, &radiance)) return false;
    return BrightnessTemperature(radiance, temperatureUnit, out);
}

}  // namespace halvarn
