/*
 * Maps stored plane values of two FY-3 imagers to instrument counts, and counts to physical
 * values, through two linear scalings held together in m_scaling. The two concrete classes differ
 * only in type code, instrument name and whether stored values of 0 or less are refused. The
 * scaling arrives through SetScaling, CopyFrom or a load, and ToPhysical refuses to work until the
 * calibrated flag is set.
 */
#include "calibration/fy3_imager_calibration.h"

#include <cmath>
#include <limits>

#include "calibration/archive_field.h"
#include "calibration/load_into_blank.h"

namespace halvarn {

namespace {

constexpr int32_t kVersion = 1;
constexpr int kTypeMERSI = 36;
constexpr int kTypeVIRR = 37;

}  // namespace

CFY3ImagerCalibration::CFY3ImagerCalibration(int typeCode, const char* instrument, bool positiveValuesOnly)
    : m_bPositiveValuesOnly(positiveValuesOnly) {
    SetType(typeCode);
    SetInstrumentName(instrument);
    SetZenithCorrection(false);
}

CMERSICalibration::CMERSICalibration() : CFY3ImagerCalibration(kTypeMERSI, "MERSI", true) {}

CVIRRCalibration::CVIRRCalibration() : CFY3ImagerCalibration(kTypeVIRR, "VIRR", false) {}

void CFY3ImagerCalibration::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        SerializeFields(ar);
        return;
    }
    LoadIntoBlank<CFY3ImagerCalibration>(*this, ar, &CFY3ImagerCalibration::SerializeFields);
}

void CFY3ImagerCalibration::SerializeFields(CArchiveStream& ar) {
    CCalibration::Serialize(ar);
    ArchiveVersion(ar, kVersion);
    Scaling& s = m_scaling;
    ArchiveFields(ar, s.countOffset, s.countScale, s.physicalOffset, s.physicalScale);
}

CSettings& CFY3ImagerCalibration::CopyFrom(const CSettings& other) {
    CCalibration::CopyFrom(other);
    // The positive-values rule is not copied, nor is it stored: the constructor of each concrete
    // class fixes it.
    if (const auto* source = dynamic_cast<const CFY3ImagerCalibration*>(&other)) m_scaling = source->m_scaling;
    return *this;
}

void CFY3ImagerCalibration::SetDefaults() {
    CCalibration::SetDefaults();
    m_scaling = {};
}

void CFY3ImagerCalibration::SetScaling(const Scaling& scaling) {
    m_scaling = scaling;
    SetCalibrated(true);
}

int CFY3ImagerCalibration::UnitFromKind() {
    if (m_nPlaneKind == kInfraRed || m_nPlaneKind == kWaterVapour) {
        m_nUnit = kDimensionless;
        return m_nUnit;
    }
    return CCalibration::UnitFromKind();
}

bool CFY3ImagerCalibration::ValueToCount(int value, int* count) const {
    if (!count || (m_bPositiveValuesOnly && value <= 0)) return false;
    int base = 0;
    if (!CCalibration::ValueToCount(value, &base)) return false;
    // The fraction is cut toward zero: base 10 with scale 4 and offset 2.5 gives 42.5 and so count
    // 42. The range test below is written so that a NaN fails it too.
    const double scaled = std::trunc(base * m_scaling.countScale + m_scaling.countOffset);
    // Stored scalings come from outside: a count must fit before it is converted.
    if (!(scaled >= std::numeric_limits<int>::min() && scaled <= std::numeric_limits<int>::max())) return false;
    *count = static_cast<int>(scaled);
    return true;
}

bool CFY3ImagerCalibration::ToPhysical(int count, double* out, int) {
    // A count of 0 or less has no physical value, and *out is left as it was.
    if (!m_bCalibrated || !out || count <= 0) return false;
    *out = (count - m_scaling.physicalOffset) * m_scaling.physicalScale;
    return true;
}

}  // namespace halvarn
