/*
 * Reads the calibration of one ABI band from a netCDF file and turns counts into radiance, then
 * into reflectance in percent or brightness temperature. InitialiseFromFile clears the
 * coefficients, lets the base class take the file, and has ReadDataSet fill them; the calibrated
 * flag is set only after a complete read. ToPhysical builds on ToRadiance and picks its formula by
 * band number, so the scale, offset and band must be in place before either result means anything.
 * Serialize keeps the same coefficients in stored documents.
 */
#include "calibration/goes_abi_calibration.h"

#include <netcdf.h>

#include <cmath>

#include "foundation/netcdf_file.h"
#include "foundation/netcdf_guard.h"
#include "foundation/netcdf_reader.h"
#include "platform/archive_stream.h"
#include "platform/format.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

constexpr double kZeroCelsius = 273.15;

// The first value of a variable, whatever its shape (the index stays inside its first
// element, so a longer variable than expected reads no further).
bool FirstFloat(int ncid, const char* name, float* value) {
    int varid = -1;
    // The netCDF library uses one index per dimension of the variable, so an array of the largest
    // possible rank serves every shape, scalars included.
    const size_t origin[NC_MAX_VAR_DIMS] = {};
    return nc_inq_varid(ncid, name, &varid) == NC_NOERR && nc_get_var1_float(ncid, varid, origin, value) == NC_NOERR;
}

bool FirstByte(int ncid, const char* name, uint8_t* value) {
    int varid = -1;
    const size_t origin[NC_MAX_VAR_DIMS] = {};
    return nc_inq_varid(ncid, name, &varid) == NC_NOERR && nc_get_var1_uchar(ncid, varid, origin, value) == NC_NOERR;
}

}  // namespace

CGOESABICalibration::CGOESABICalibration() {
    SetType(kTypeCode);
    SetInstrumentName("Advanced Baseline Imager");
    SetZenithCorrection(true);
}

void CGOESABICalibration::ResetOwnValues() {
    CCalibration::ResetOwnValues();
    m_coefficients = Coefficients{};
}

CSettings& CGOESABICalibration::CopyFrom(const CSettings& other) {
    CCalibration::CopyFrom(other);
    if (const auto* source = dynamic_cast<const CGOESABICalibration*>(&other)) m_coefficients = source->m_coefficients;
    return *this;
}

void CGOESABICalibration::SetCoefficients(const Coefficients& coefficients) {
    m_coefficients = coefficients;
    SetCalibrated(true);
}

void CGOESABICalibration::Serialize(CArchiveStream& ar) {
    CCalibration::Serialize(ar);
    Coefficients& c = m_coefficients;
    if (ar.IsStoring()) {
        // The order of the fields is the stored format: the read below must list them in the same
        // order and with the same types.
        ar << kVersion << c.kappa0 << c.esun << c.earthSunDistanceAnomaly << c.planckFk1 << c.planckFk2 << c.planckBc1
           << c.planckBc2 << c.scaleFactor << c.addOffset << c.band;
        return;
    }
    int32_t version = 0;
    ar >> version >> c.kappa0 >> c.esun >> c.earthSunDistanceAnomaly >> c.planckFk1 >> c.planckFk2 >> c.planckBc1 >>
        c.planckBc2 >> c.scaleFactor >> c.addOffset >> c.band;
}

std::string CGOESABICalibration::GetPlaneName() const { return StrFormat("Band %d", int{m_coefficients.band}); }

bool CGOESABICalibration::InitialiseFromFile(CAcquiredFile* file) {
    // Cleared before anything can fail, so that the coefficients of an earlier file do not survive
    // into this one.
    m_coefficients = Coefficients{};
    if (!CCalibration::InitialiseFromFile(file)) return IsCalibrated();
    if (ReadDataSet(file->GetCanonicalName(false, true, true))) SetCalibrated(true);
    return IsCalibrated();
}

// Fills m_coefficients, the bit depth and, where needed, the plane kind. It returns false at the
// first item that cannot be read, and the caller then does not set the calibrated flag.
bool CGOESABICalibration::ReadDataSet(const std::string& path) {
    if (!VetNetCDFFile(path)) return false;  // parsed first where a crash costs only the reader
    // Declared before the file object, so the file object is destroyed first and the lock is still
    // held while that happens.
    CNetCDFLock lock;
    if (!lock.Acquire(nullptr, 0, 5)) return false;
    CNetCDFFile file;
    if (file.Open(path) != NC_NOERR) return false;
    const int ncid = file.Id();
    Coefficients& c = m_coefficients;
    // All seven values are required whatever the band is, although ToPhysical uses kappa0 only for
    // bands 1 to 6 and the Planck values only for the others.
    if (!FirstFloat(ncid, "kappa0", &c.kappa0) || !FirstFloat(ncid, "esun", &c.esun) ||
        !FirstFloat(ncid, "earth_sun_distance_anomaly_in_AU", &c.earthSunDistanceAnomaly) ||
        !FirstFloat(ncid, "planck_fk1", &c.planckFk1) || !FirstFloat(ncid, "planck_fk2", &c.planckFk2) ||
        !FirstFloat(ncid, "planck_bc1", &c.planckBc1) || !FirstFloat(ncid, "planck_bc2", &c.planckBc2))
        return false;
    int rad = -1;
    unsigned char bits = 0;
    // The length is checked before each attribute read because netCDF writes all elements of an
    // attribute: a longer one would run past the single variable given here.
    if (nc_inq_varid(ncid, "Rad", &rad) != NC_NOERR || !HasOneValue(ncid, rad, "sensor_band_bit_depth") ||
        nc_get_att_uchar(ncid, rad, "sensor_band_bit_depth", &bits) != NC_NOERR)
        return false;
    m_nBitsPerPixel = bits;
    if (!HasOneValue(ncid, rad, "scale_factor") || nc_get_att_float(ncid, rad, "scale_factor", &c.scaleFactor) != NC_NOERR)
        return false;
    if (!HasOneValue(ncid, rad, "add_offset") || nc_get_att_float(ncid, rad, "add_offset", &c.addOffset) != NC_NOERR)
        return false;
    if (!FirstByte(ncid, "band_id", &c.band)) return false;
    if (c.band >= 7 && c.band <= 16) m_bInverted = 1;
    // A file that does not tell its plane's kind gets the band's: reflective bands give
    // percent, emissive ones temperatures (what ToPhysical gives), so values carry a unit.
    if (m_nPlaneKind == kKindUnset && c.band >= 1 && c.band <= 16) {
        m_nPlaneKind = c.band <= 6 ? kVisible : kInfraRed;
        // The unit follows from the kind, so this must come after the kind is set.
        UnitFromKind();
    }
    return true;
}

bool CGOESABICalibration::InitialiseFromPlane(CAvailableDataProduct*, CAcquiredFile* file, CAvailableData*) {
    return InitialiseFromFile(file);
}

bool CGOESABICalibration::ToRadiance(int count, double* out) const {
    if (!IsCalibrated() || !out) return false;
    *out = static_cast<double>(m_coefficients.scaleFactor) * count + static_cast<double>(m_coefficients.addOffset);
    return true;
}

bool CGOESABICalibration::ToPhysical(int count, double* out, int temperatureUnit) {
    double radiance = 0.0;
    if (!IsCalibrated() || !out || !ToRadiance(count, &radiance)) return false;
    const Coefficients& c = m_coefficients;
    // Band 0 is the value of cleared coefficients; it and anything above 16 have no formula here.
    if (c.band == 0 || c.band > 16) return false;
    // Reflective bands: kappa0 of 0.002 and a radiance of 100 give 20 percent. The temperature
    // unit plays no part.
    if (c.band <= 6) {
        *out = static_cast<double>(c.kappa0) * radiance * 100.0;
        return true;
    }
    // The inversion needs a positive radiance. Small counts can fall to 0 or below when the offset
    // is negative, and the negated test turns away NaN as well.
    if (!(radiance > 0)) return false;
    // Inverse Planck function followed by the band correction. With fk2 of 1400 and a logarithm of
    // 5 the effective temperature is 280 K; bc1 of 0.5 and bc2 of 1 then give 279.5 K.
    const double kelvin =
        (c.planckFk2 / std::log(c.planckFk1 / radiance + 1.0) - static_cast<double>(c.planckBc1)) / c.planckBc2;
    // Coefficients of 0 can lead to a division by 0, which ends here as a failure instead of an
    // infinite temperature.
    if (!std::isfinite(kelvin)) return false;
    // Unit 2 is kelvin, which the formula already gives; the other units go through
    // ConvertTemperature, which is handed degrees Celsius.
    if (temperatureUnit == 2) {
        *out = kelvin;
        return true;
    }
    return ConvertTemperature(kelvin - kZeroCelsius, temperatureUnit, out);
}

}  // namespace halvarn
