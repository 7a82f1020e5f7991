/*
 * Turns the raw counts of one FCI channel into radiance, reflectance or brightness temperature.
 * InitialiseFromPlane settles the plane's kind and channel name, then ReadCoefficients takes the
 * coefficients from the decoded chunk that LoadMTGFCIChunk returns. The conversions give no value
 * until that has marked the object calibrated. Both physical conversions go through ToRadiance
 * first and then branch on the plane's kind. Copying and archiving carry the channel name and the
 * coefficients along, so converting does not open the chunk again.
 */
#include "missions/mtg_fci_calibration.h"

#include <cmath>

#include "foundation/measurement.h"
#include "missions/mtg_fci_chunk.h"
#include "platform/archive_stream.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

// Degrees in one radian: dividing an angle by it gives radians, so 60 becomes about 1.0472.
constexpr double kDegree = 57.29577951308232;
constexpr double kZeroCelsius = 273.15;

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
    // A source of another calibration type passes on its base part; the channel and coefficients
    // here then stay as they were.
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
        // The leading 1 is the layout's version. The fields have no names in the archive, so this
        // order must match the reading below.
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
    // A negative kind means the product does not state one, so the file is asked by channel name.
    if (kind < 0) kind = file->GetChannelKind(channel, true);
    if (!InitialiseFromFormat(kind, 0, file->IsThermalChannel(channel, true))) return false;
    // The format counts as known once the coefficients are in. The channel name must be set before
    // ReadCoefficients, which looks the channel up by it.
    m_bFormatKnown = 0;
    m_strChannel = channel;
    if (ReadCoefficients(file->GetCanonicalName(false, true, true))) {
        m_bFormatKnown = 1;
        SetCalibrated(true);
    }
    return IsCalibrated();
}

bool CMTGFCICalibration::ReadCoefficients(const std::string& path) {
    const std::shared_ptr<const CMTGFCIChunk> chunk = LoadMTGFCIChunk(path);
    const MTGFCIChunkChannel* channel = chunk ? chunk->Find(m_strChannel) : nullptr;
    if (!channel || !channel->hasCalibration) return false;
    m_c = channel->coefficients;
    m_nBitsPerPixel = channel->calibrationBits;
    // The chunk gives the solar and the thermal constants alike; the plane keeps its own.
    const bool solar = m_nPlaneKind == kVisible || m_nPlaneKind == kNearInfraRed;
    const bool thermal = m_nPlaneKind == kInfraRed || m_nPlaneKind == kWaterVapour;
    if (!solar) m_c.sunDistance = m_c.irradiance = 0;
    if (!thermal) m_c.a = m_c.b = m_c.c1 = m_c.c2 = m_c.wavenumber = 0;
    if (thermal) m_bInverted = 1;
    // A reflective plane needs the solar constants and a thermal one the conversion constants;
    // other kinds make do with the radiance coefficients. On false m_c is already filled, but the
    // caller leaves the object uncalibrated.
    return solar ? channel->hasSolar : thermal ? channel->hasThermal : true;
}

bool CMTGFCICalibration::ToRadiance(int count, double* out) const {
    if (!IsCalibrated() || !out) return false;
    // The threshold itself still belongs to the cold range: with a threshold of 4095, count 4095
    // uses scale and offset, count 4096 the warm pair.
    if (m_c.warm && count > m_c.warmThreshold)
        *out = static_cast<double>(m_c.warmScale) * count + static_cast<double>(m_c.warmOffset);
    else
        *out = static_cast<double>(m_c.scale) * count + static_cast<double>(m_c.offset);
    return true;
}

bool CMTGFCICalibration::BrightnessTemperature(double radiance, int temperatureUnit, double* out) const {
    // Written as a negation so that a NaN radiance is refused along with zero and negative ones.
    if (!(radiance > 0.0)) return false;
    const float v = m_c.wavenumber;
    // Planck's law inverted for the channel's wavenumber, then corrected by the linear pair a and
    // b. A zero a ends in an infinite or NaN result, which the finite check below refuses.
    const float c1v3 = m_c.c1 * v * v * v, c2v = m_c.c2 * v, ba = m_c.b / m_c.a;
    const double kelvin =
        static_cast<double>(c2v) / (m_c.a * std::log(static_cast<double>(c1v3) / radiance + 1.0)) - ba;
    if (!std::isfinite(kelvin)) return false;
    if (temperatureUnit == CTemperature::kKelvin) {
        *out = kelvin;
        return true;
    }
    // ConvertTemperature is handed degrees Celsius, so 300 K goes in as 26.85.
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
            // Reflectance is pi times radiance over the sunlight received, corrected for the sun's
            // distance. At distance 1, zenith angle 60, radiance 10 and irradiance 62.83 it is
            // 31.416 / (0.5 * 62.83), about 100 percent.
            const float dd = m_c.sunDistance * m_c.sunDistance;
            *out = static_cast<double>(dd) * (radiance * 3.141592653589793) / (cosine * m_c.irradiance) * 100.0;
            // A zero irradiance ends here as a non-finite value. The output has been written by
            // then, so callers must go by the return value.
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
