/*
 * Turns a channel index and a scan line count into a plane kind, a unit and a lookup table with
 * one physical value per count. Both ways of initialising let the base class set the plane's
 * format while the held table is put aside, then meet in CompleteInitialisation, which asks the
 * derived class for the channel's kind and has BuildTable fill the table through its virtual
 * conversions. The channel and the scan line count must therefore be set before initialising.
 * Storing and loading share SerializeFields, so its order is the stored format.
 */
#include "calibration/avhrr_calibration.h"

#include <new>
#include <utility>

#include "calibration/archive_field.h"
#include "calibration/load_into_blank.h"
#include "platform/archive_stream.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr int32_t kBaseVersion = 1;
constexpr int32_t kSeaWiFSVersion = 1;
constexpr int kTypeSeaWiFS = 22;

}  // namespace

void CBaseAVHRRCalibration::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        SerializeFields(ar);
        return;
    }
    // Loading goes through a blank object so that a record that breaks off can't leave this one
    // half changed.
    LoadIntoBlank<CBaseAVHRRCalibration>(*this, ar, &CBaseAVHRRCalibration::SerializeFields);
}

void CBaseAVHRRCalibration::SerializeFields(CArchiveStream& ar) {
    CTabularCalibration::Serialize(ar);
    ArchiveVersion(ar, kBaseVersion);
    ArchiveFields(ar, m_nChannel, m_nScanLines);
}

CSettings& CBaseAVHRRCalibration::CopyFrom(const CSettings& other) {
    CTabularCalibration::CopyFrom(other);
    // A source of another calibration class still gives its tabular part; the channel and scan
    // lines then stay as they were.
    if (const auto* source = dynamic_cast<const CBaseAVHRRCalibration*>(&other)) {
        m_nChannel = source->m_nChannel;
        m_nScanLines = source->m_nScanLines;
    }
    return *this;
}

void CBaseAVHRRCalibration::SetDefaults() {
    CTabularCalibration::SetDefaults();
    m_nChannel = -1;
    m_nScanLines = 0;
    ResetCoefficients();
}

std::string CBaseAVHRRCalibration::GetChannelText() const { return StrFormat("%d", m_nChannel + 1); }

std::string CBaseAVHRRCalibration::GetPlaneName() const { return StrFormat("Channel %d", m_nChannel + 1); }

double CBaseAVHRRCalibration::GetCentralWavelength() const {
    static constexpr double kMicrometres[] = {0.63, 0.86, 1.61, 10.8, 12.0};
    // Index 2 gives 1.61; an unset channel or an index above 4 is left to the base class.
    if (m_nChannel >= 0 && m_nChannel < 5) return kMicrometres[m_nChannel];
    return CTabularCalibration::GetCentralWavelength();
}

bool CBaseAVHRRCalibration::InitialiseFromFile(CAcquiredFile* file) {
    // The base initialisation starts from a blank plane; a stored table stays held.
    std::vector<double> held = std::move(m_table);
    const bool known = CTabularCalibration::InitialiseFromFile(file);
    // The table goes back before the result is looked at, so it survives a file that couldn't be
    // read for its format.
    m_table = std::move(held);
    return known && CompleteInitialisation();
}

bool CBaseAVHRRCalibration::InitialiseFromPlane(CAvailableDataProduct*, CAcquiredFile* file, CAvailableData*) {
    return InitialiseFromFile(file);
}

bool CBaseAVHRRCalibration::InitialiseChannel(int bitsPerPixel, bool inverted) {
    std::vector<double> held = std::move(m_table);
    // The kind is passed as unset because CompleteInitialisation takes it from the channel.
    InitialiseFromFormat(kKindUnset, bitsPerPixel, inverted);
    m_table = std::move(held);
    return CompleteInitialisation();
}

bool CBaseAVHRRCalibration::CompleteInitialisation() {
    if (m_nChannel < 0) return false;
    m_nPlaneKind = GetChannelKind(m_nChannel);
    UnitFromKind();
    // With 299 lines the kind and unit are already set but the held table and the calibrated flag
    // aren't touched here; from 300 on the table is rebuilt.
    if (m_nScanLines < kMinScanLines) return false;
    return BuildTable();
}

int CBaseAVHRRCalibration::GetChannelKind(int) const { return kKindUnset; }

double CBaseAVHRRCalibration::CountToAlbedo(int) const { return 0.0; }

double CBaseAVHRRCalibration::CountToTemperature(int) const { return 0.0; }

bool CBaseAVHRRCalibration::BuildTable() {
    // Cleared first, so each early return below leaves the plane marked as not calibrated, even
    // though old table entries may remain.
    SetCalibrated(false);
    double (CBaseAVHRRCalibration::*convert)(int) const = nullptr;
    if (m_nPlaneKind == kVisible)
        convert = &CBaseAVHRRCalibration::CountToAlbedo;
    else if (m_nPlaneKind == kInfraRed)
        convert = &CBaseAVHRRCalibration::CountToTemperature;
    else
        return false;
    try {
        m_table.resize(kTableEntries);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The calls through the member pointer are still virtual, so a derived class's own conversion
    // fills the table.
    for (int count = 0; count < kTableEntries; ++count) m_table[static_cast<size_t>(count)] = (this->*convert)(count);
    SetCalibrated(true);
    return true;
}

CSeaWiFSCalibration::CSeaWiFSCalibration() {
    SetType(kTypeSeaWiFS);
    SetInstrumentName("SeaWiFS");
}

int CSeaWiFSCalibration::GetChannelKind(int channel) const {
    if (channel == 0 || channel == 1) return kVisible;
    if (channel >= 2 && channel <= 4) return kInfraRed;
    // With an unset kind BuildTable has no conversion to choose and returns false.
    return kKindUnset;
}

void CSeaWiFSCalibration::SerializeFields(CArchiveStream& ar) {
    CBaseAVHRRCalibration::SerializeFields(ar);
    ArchiveVersion(ar, kSeaWiFSVersion);
}

}  // namespace halvarn
