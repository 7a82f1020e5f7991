/*
 * Places one image segment's lines in the whole image: Initialise keeps the file's segmentation
 * record beside the base's navigation records, and LineShift turns its first line into the shift
 * for the base class.
 */
#include "missions/coms_xrit_navigation.h"

#include "platform/archive_stream.h"

namespace halvarn {

CCOMSXRITNavigation::CCOMSXRITNavigation() : CLineShiftedXRITNavigation(kTypeCOMSXRIT) {}

void CCOMSXRITNavigation::CopyFrom(const CNavigation& other) {
    CXRITNavigation::CopyFrom(other);
    if (const auto* coms = dynamic_cast<const CCOMSXRITNavigation*>(&other)) segmentation_ = coms->segmentation_;
}

void CCOMSXRITNavigation::Reset() {
    CXRITNavigation::Reset();
    segmentation_ = {};
}

void CCOMSXRITNavigation::Serialize(CArchiveStream& ar) {
    CXRITNavigation::Serialize(ar);
    // The stored type byte is a constant; loading reads it back only to keep the stream in step.
    uint8_t type = TCOMSSegmentationHeader::kType;
    if (ar.IsStoring()) {
        ar << kVersion << type << segmentation_.recordLength << segmentation_.sequenceNumber
           << segmentation_.segmentCount << segmentation_.firstLine;
        return;
    }
    int32_t version = 0;
    ar >> version >> type >> segmentation_.recordLength >> segmentation_.sequenceNumber >>
        segmentation_.segmentCount >> segmentation_.firstLine;
}

bool CCOMSXRITNavigation::Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) {
    // Cleared before the base runs, so a failed call leaves no earlier file's segment behind.
    segmentation_ = {};
    if (!CXRITNavigation::Initialise(file, product, tree)) return false;
    if (auto* coms = dynamic_cast<CCOMSXRITFile*>(file)) coms->GetSegmentationHeader(&segmentation_);
    UseCGMSEarth();
    // The files count LFAC southwards; the xRIT navigation counts it the other way.
    MutableNavigationRecord().lfac = -MutableNavigationRecord().lfac;
    return true;
}

int64_t CCOMSXRITNavigation::LineShift() const {
    return segmentation_.recordLength != 0 ? int64_t{segmentation_.firstLine} - 1 : 0;
}

}  // namespace halvarn
