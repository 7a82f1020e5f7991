/*
 * Keeps the segment identification record with the navigation, through copying, resetting and
 * archiving, and derives from it the line shift that the base class applies.
 */
#include "missions/jma_xrit_navigation.h"

#include "platform/archive_stream.h"

namespace halvarn {

CJMAXRITNavigation::CJMAXRITNavigation() : CLineShiftedXRITNavigation(kTypeJMAXRIT) {}

// A source of another navigation class has no such record, so segment_ then keeps its present
// value.
void CJMAXRITNavigation::CopyFrom(const CNavigation& other) {
    CXRITNavigation::CopyFrom(other);
    if (const auto* jma = dynamic_cast<const CJMAXRITNavigation*>(&other)) segment_ = jma->segment_;
}

void CJMAXRITNavigation::Reset() {
    CXRITNavigation::Reset();
    segment_ = {};
}

void CJMAXRITNavigation::Serialize(CArchiveStream& ar) {
    CXRITNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        ar << kVersion << segment_.headerType << segment_.recordLength << segment_.sequenceNumber
           << segment_.segmentCount << segment_.firstLine;
        return;
    }
    // Fields must be read in exactly the order they are stored above.
    int32_t version = 0;
    ar >> version >> segment_.headerType >> segment_.recordLength >> segment_.sequenceNumber >>
        segment_.segmentCount >> segment_.firstLine;
}

bool CJMAXRITNavigation::Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) {
    // Cleared first, so that a failed initialisation or a file of another class leaves no shift
    // from an earlier segment.
    segment_ = {};
    if (!CXRITNavigation::Initialise(file, product, tree)) return false;
    UseCGMSEarth();
    if (auto* jma = dynamic_cast<CJMAXRITFile*>(file)) jma->GetSegmentIdentification(&segment_);
    return true;
}

int64_t CJMAXRITNavigation::LineShift() const {
    return segment_.recordLength != 0 ? int64_t{segment_.firstLine} - 1 : 0;
}

}  // namespace halvarn
