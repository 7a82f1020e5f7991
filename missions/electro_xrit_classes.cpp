/*
 * Supplies the calibration, navigation and data tree for Electro-L files. The tree creates the
 * file objects and, for image files, makes a navigation by its type number and initialises it from
 * the file's records. That step works out the line offset once, and LineShift hands out the stored
 * value from then on. Calibration and navigation archive their base's state first, then their own
 * version and fields, and load in the same order.
 */
#include "missions/electro_xrit_classes.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "platform/archive_stream.h"

namespace halvarn {

CElectroXRITCalibration::CElectroXRITCalibration() {
    SetType(kTypeCode);
    SetInstrumentName("MSU-GS radiometer");
}

bool CElectroXRITCalibration::InitialiseFromPlane(CAvailableDataProduct*, CAcquiredFile* file, CAvailableData*) {
    return InitialiseFromFile(file);
}

void CElectroXRITCalibration::Serialize(CArchiveStream& ar) {
    CTabularCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << kVersion;
        return;
    }
    int32_t version = 0;
    ar >> version;
}

CElectroXRITNavigation::CElectroXRITNavigation() : CLineShiftedXRITNavigation(kTypeElectroXRIT) {}

void CElectroXRITNavigation::CopyFrom(const CNavigation& other) {
    CXRITNavigation::CopyFrom(other);
    if (const auto* electro = dynamic_cast<const CElectroXRITNavigation*>(&other)) {
        segment_ = electro->segment_;
        lineOffset_ = electro->lineOffset_;
    }
}

void CElectroXRITNavigation::Reset() {
    CXRITNavigation::Reset();
    segment_ = {};
    lineOffset_ = 0;
}

void CElectroXRITNavigation::Serialize(CArchiveStream& ar) {
    CXRITNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        ar << kVersion << segment_.headerType << segment_.recordLength << segment_.spacecraftId
           << segment_.spectralChannelId << segment_.segmentSequenceNumber << segment_.plannedStartSegment
           << segment_.plannedEndSegment << segment_.dataFieldRepresentation << lineOffset_;
        return;
    }
    int32_t version = 0;
    ar >> version >> segment_.headerType >> segment_.recordLength >> segment_.spacecraftId >>
        segment_.spectralChannelId >> segment_.segmentSequenceNumber >> segment_.plannedStartSegment >>
        segment_.plannedEndSegment >> segment_.dataFieldRepresentation >> lineOffset_;
}

bool CElectroXRITNavigation::Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) {
    segment_ = {};
    lineOffset_ = 0;
    if (!CXRITNavigation::Initialise(file, product, tree)) return false;
    UseCGMSEarth();
    auto* electro = dynamic_cast<CElectroXRITFile*>(file);
    if (electro && electro->GetSegmentIdentification(&segment_)) {
        // With 464 lines per segment, segment 3, LOFF 1400 and 2784 image lines this gives 464 x 2
        // + 1400 - 1392 = 936. The sum is formed in 64 bits and clamped, so the cast to 32 bits
        // cannot change it.
        const int64_t offset = int64_t{GetStructureRecord().lines} * (int64_t{segment_.segmentSequenceNumber} - 1) +
                               GetNavigationRecord().loff - file->GetImageLines(std::string(), true) / 2;
        lineOffset_ = static_cast<int32_t>(std::clamp<int64_t>(offset, INT32_MIN / 2, INT32_MAX / 2));
    }
    return true;
}

// The offset is built from both records, so without either of them lines pass unshifted.
int64_t CElectroXRITNavigation::LineShift() const {
    return GetStructureRecord().recordLength != 0 && segment_.recordLength != 0 ? lineOffset_ : 0;
}

CElectroXRITAvailableData::CElectroXRITAvailableData(const std::string& folder)
    : CXRITAvailableData("Electro", folder) {
    m_fileMasks = {"L-?\?\?-GOMS*.", "H-?\?\?-GOMS*."};
}

CAcquiredFile* CElectroXRITAvailableData::CreateFileObject() {
    try {
        return new CElectroXRITFile();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CNavigation* CElectroXRITAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    // Prologues and epilogues report 128 and 129 as their type, so they end here.
    if (!file || !product || file->GetTypeCode(true) != 0) return nullptr;
    std::unique_ptr<CNavigation> navigation = CNavigation::CreateByType(CNavigation::kTypeElectroXRIT);
    // The object is freed when Initialise fails; on success release hands it to the caller, who
    // owns it.
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    return navigation.release();
}

}  // namespace halvarn
