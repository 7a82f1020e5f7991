/*
 * Keeps one calibration object per plane number in an ordered map, and copies, stores and loads
 * the whole set. Copying goes through CCalibration's factory, blank object first and content
 * second. In a stream the version and entry count come first, then each plane number followed by
 * what the calibration writes for itself, which opens with the type code that loading hands to
 * CreateFromArchive.
 */
#include "calibration/calibration_array.h"

#include "calibration/calibration.h"
#include "platform/archive_stream.h"

namespace halvarn {

namespace {

constexpr int32_t kArrayVersion = 1;
// The least an entry takes in a stream: its plane number and a type code.
constexpr size_t kMinEntryBytes = 4 + 4;

}  // namespace

CCalibrationArray::CCalibrationArray() { SetDefaults(); }

// Defined here because deleting the owned objects needs the complete CCalibration, which the
// header only declares.
CCalibrationArray::~CCalibrationArray() = default;

void CCalibrationArray::RemoveAll() { m_planes.clear(); }

CSettings& CCalibrationArray::CopyFrom(const CSettings& other) {
    const auto* source = dynamic_cast<const CCalibrationArray*>(&other);
    // The self test must come before RemoveAll, which would otherwise empty the source as well.
    if (!source || source == this) return *this;
    RemoveAll();
    for (const auto& [plane, calibration] : source->m_planes) {
        std::unique_ptr<CCalibration> copy(CCalibration::Clone(calibration.get()));
        if (!copy) continue;
        copy->CopyFrom(*calibration);
        m_planes[plane] = std::move(copy);
    }
    return *this;
}

void CCalibrationArray::SetAt(int plane, CCalibration* calibration) {
    if (!calibration) return;
    m_planes[plane].reset(calibration);
}

CCalibration* CCalibrationArray::GetAt(int plane) const {
    // Uses find rather than operator[], which would insert a null entry that the loops here would
    // then dereference.
    const auto it = m_planes.find(plane);
    return it == m_planes.end() ? nullptr : it->second.get();
}

bool CCalibrationArray::IsCalibrated(int plane) const {
    if (plane >= 0) {
        const CCalibration* calibration = GetAt(plane);
        return calibration && calibration->IsCalibrated();
    }
    for (const auto& entry : m_planes)
        if (entry.second->IsCalibrated()) return true;
    return false;
}

void CCalibrationArray::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        ar << kArrayVersion << static_cast<int32_t>(m_planes.size());
        for (const auto& [plane, calibration] : m_planes) {
            ar << static_cast<int32_t>(plane);
            calibration->Serialize(ar);
        }
        return;
    }
    int32_t version = 0;
    int32_t entries = 0;
    ar >> version >> entries;
    // Dividing the remaining bytes by the least entry size avoids an overflowing product: with 40
    // bytes left, 5 entries pass and 6 raise.
    if (entries < 0 || static_cast<size_t>(entries) > ar.Remaining() / kMinEntryBytes)
        throw CArchiveException(CArchiveException::kBadFormat, "calibration array: bad number of entries");
    std::map<int, std::unique_ptr<CCalibration>> loaded;
    for (int32_t i = 0; i < entries; ++i) {
        int32_t plane = 0;
        ar >> plane;
        // Entries carry no length: behind one that cannot be read nothing can be found again.
        std::unique_ptr<CCalibration> calibration(CCalibration::CreateFromArchive(ar));
        if (!calibration) throw CArchiveException(CArchiveException::kBadFormat, "calibration array: unreadable calibration");
        loaded[plane] = std::move(calibration);
    }
    m_planes = std::move(loaded);
}

}  // namespace halvarn
