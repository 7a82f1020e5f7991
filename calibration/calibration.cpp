/*
 * Holds what is known about one image plane: its kind, its unit and how stored values map to
 * counts. The initialisers first blank the plane and then pass through InitialiseFromFormat, which
 * sets the kind, derives the unit and marks the format as known; ValueToCount refuses to work
 * before that. The conversions to radiance and physical values fail here and are left to derived
 * classes, while the zenith correction and the temperature units are shared helpers. Serialize
 * also reads two older record versions and fills in what they lack.
 */
#include "calibration/calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/measurement.h"
#include "platform/archive_stream.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

constexpr int32_t kFormatVersion = 3;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kMaxZenith = 80.0;

}  // namespace

// The CSettings part has just been constructed, so it needn't be reset again.
CCalibration::CCalibration() { ResetValues(false); }

CSettings& CCalibration::CopyFrom(const CSettings& other) {
    const auto* source = dynamic_cast<const CCalibration*>(&other);
    // A source that isn't a calibration changes nothing. The type is not among the fields copied
    // below, so this object keeps its own.
    if (!source || source == this) return *this;
    m_nPlaneKind = source->m_nPlaneKind;
    m_nCountOffset = source->m_nCountOffset;
    m_nCountScale = source->m_nCountScale;
    m_nBitsPerPixel = source->m_nBitsPerPixel;
    m_bInverted = source->m_bInverted;
    m_bFormatKnown = source->m_bFormatKnown;
    m_bCalibrated = source->m_bCalibrated;
    m_nUnit = source->m_nUnit;
    m_strValueFormat = source->m_strValueFormat;
    m_strUnitName = source->m_strUnitName;
    return *this;
}

void CCalibration::ResetValues(bool includeBase) {
    if (includeBase) CSettings::SetDefaults();
    m_nPlaneKind = kKindUnset;
    m_nUnit = kUnitUnset;
    m_nCountOffset = 0;
    // Scale 1 with offset 0 makes ValueToCount pass the value through unscaled.
    m_nCountScale = 1;
    m_nBitsPerPixel = 0;
    m_bInverted = 0;
    m_bFormatKnown = 0;
    m_bCalibrated = 0;
    m_strValueFormat.clear();
    m_strUnitName.clear();
    ResetOwnValues();
}

void CCalibration::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        // The type is written first but not read back below: on loading it must already have been
        // taken off the stream, and reading starts at the version.
        ar << m_nType << kFormatVersion << m_nPlaneKind << m_nCountOffset << m_nCountScale << m_nBitsPerPixel
           << m_bInverted << m_bFormatKnown << m_bCalibrated << m_nUnit << m_strValueFormat << m_strUnitName;
        return;
    }
    int32_t version = 0;
    ar >> version >> m_nPlaneKind >> m_nCountOffset >> m_nCountScale >> m_nBitsPerPixel >> m_bInverted >>
        m_bFormatKnown;
    // Version 1 has no calibrated flag; there a known format counts as calibrated.
    if (version >= 2)
        ar >> m_bCalibrated;
    else
        m_bCalibrated = m_bFormatKnown;
    if (version >= 3) {
        ar >> m_nUnit >> m_strValueFormat >> m_strUnitName;
    } else {
        m_nUnit = kUnitUnset;
        m_strValueFormat.clear();
        m_strUnitName.clear();
    }
    // Covers records before version 3 as well as newer ones stored without a unit. The kind has
    // been read by now, which the derivation needs.
    if (m_nUnit == kUnitUnset) UnitFromKind();
}

std::string CCalibration::GetPlaneName() const {
    switch (m_nPlaneKind) {
    case kVisible: return "Visible";
    case kInfraRed: return "Infra-red";
    case kNearInfraRed: return "Near infra-red";
    case kWaterVapour: return "Water vapour";
    case kClassification: return "Classification";
    case kChart: return "Chart";
    case kProduct: return "Product";
    default: return "(unknown)";
    }
}

bool CCalibration::InitialiseFromFormat(int planeKind, int bitsPerPixel, bool inverted) {
    // The reset has to come first, since it would wipe the values set below. It also leaves the
    // plane uncalibrated: a known format doesn't set that flag.
    ResetValues(false);
    m_nPlaneKind = planeKind;
    UnitFromKind();
    m_nBitsPerPixel = bitsPerPixel;
    m_bInverted = inverted ? 1 : 0;
    m_bFormatKnown = 1;
    return true;
}

// The received file's channel: its kind, significant bits and thermal flag.
bool CCalibration::InitialiseFromFile(CAcquiredFile* file) {
    ResetValues(false);
    // Without a file the plane stays blank rather than keeping its former format.
    if (!file) return false;
    return InitialiseFromFormat(file->GetChannelKind(std::string(), true), file->GetSignificantBits(std::string(), true),
                                file->IsThermalChannel(std::string(), true));
}

namespace {
// One reader serves all calibration objects; until it is set, planes initialised from a product
// get the unset kind.
CCalibration::ProductKindReader g_productKindReader = nullptr;
}  // namespace

void CCalibration::SetProductKindReader(ProductKindReader reader) { g_productKindReader = reader; }

bool CCalibration::InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData*) {
    ResetValues(false);
    if (!product || !file) return false;
    // The kind comes from the product here, while the bit depth and the thermal flag still come
    // from the file.
    const int kind = g_productKindReader ? g_productKindReader(product) : kKindUnset;
    return InitialiseFromFormat(kind, file->GetSignificantBits(std::string(), true),
                                file->IsThermalChannel(std::string(), true));
}

// Not the exact reverse of UnitFromKind: near infra-red gives percent, which leads back to
// visible, and water vapour comes back as infra-red. A unit without a case leaves the kind alone.
int CCalibration::KindFromUnit() {
    switch (m_nUnit) {
    case kPercent: m_nPlaneKind = kVisible; break;
    case kTemperatureUnit:
    case kDimensionless: m_nPlaneKind = kInfraRed; break;
    case kClassUnit: m_nPlaneKind = kClassification; break;
    case kProductUnit: m_nPlaneKind = kProduct; break;
    default: break;
    }
    return m_nPlaneKind;
}

int CCalibration::UnitFromKind() {
    switch (m_nPlaneKind) {
    case kVisible:
    case kNearInfraRed: m_nUnit = kPercent; break;
    case kInfraRed:
    case kWaterVapour: m_nUnit = kTemperatureUnit; break;
    case kClassification: m_nUnit = kClassUnit; break;
    case kProduct: m_nUnit = kProductUnit; break;
    // A chart or unset kind keeps whatever unit was there.
    default: break;
    }
    return m_nUnit;
}

bool CCalibration::ToRadiance(int, double*) const { return false; }

bool CCalibration::ToPhysical(int, double*, int) { return false; }

bool CCalibration::ToPhysicalWithZenith(int count, double zenithDegrees, double* out, int temperatureUnit) {
    if (!ToPhysical(count, out, temperatureUnit)) return false;
    return ApplyZenithCorrection(zenithDegrees, out);
}

bool CCalibration::ApplyZenithCorrection(double zenithDegrees, double* value) const {
    if (!value) return false;
    // A correction that is switched off counts as success and leaves the value as it is.
    if (!m_bZenithCorrection) return true;
    if (m_nPlaneKind == kVisible || m_nPlaneKind == kNearInfraRed) {
        // Near the terminator the cosine runs to zero: the angle is limited on both sides.
        const double z = std::clamp(zenithDegrees, -kMaxZenith, kMaxZenith);
        *value /= std::cos(z / kDegreesPerRadian);
    }
    return true;
}

// Scales and shifts the value, caps it at the highest count and then mirrors it for an inverted
// plane. With 10 bits, scale 4 and offset 0, a value of 200 becomes 800, or 1023 - 800 = 223 when
// inverted.
bool CCalibration::ValueToCount(int value, int* count) const {
    if (!m_bFormatKnown || !count) return false;
    // A damaged stored depth would make the count range meaningless.
    if (m_nBitsPerPixel < 0 || m_nBitsPerPixel > 31) return false;
    // Computed in 64 bits because a depth of 31 shifts past the range of a 32-bit int.
    const int64_t highest = (int64_t{1} << m_nBitsPerPixel) - 1;
    int64_t stored = value;
    // For one-bit planes 0 and 1 both become 0 and anything larger becomes 255, which the cap
    // below brings down to 1 at scale 1 and offset 0.
    if (m_nBitsPerPixel == 1) stored = value > 1 ? 255 : 0;
    int64_t c = stored * m_nCountScale + m_nCountOffset;
    if (c > highest) c = highest;
    if (m_bInverted) c = highest - c;
    // Keeps the narrowing to int in range after a large scale or offset.
    c = std::clamp<int64_t>(c, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    *count = static_cast<int>(c);
    return true;
}

bool CCalibration::ConvertTemperature(double celsius, int temperatureUnit, double* out) {
    // The range test relies on Celsius having the lowest unit number and Kelvin the highest. An
    // unknown unit leaves the output untouched.
    if (temperatureUnit < CTemperature::kCelsius || temperatureUnit > CTemperature::kKelvin) return false;
    *out = temperatureUnit == CTemperature::kCelsius ? celsius : CTemperature(celsius, CTemperature::kCelsius).GetValue(temperatureUnit);
    return true;
}

}  // namespace halvarn
