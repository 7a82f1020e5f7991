/*
 * Adds a line stretch and a line shift to the xRIT navigation, depending on the product.
 * Initialise chooses between them by the NOAA product number, and LineShift derives the shift from
 * the stored segment record. recordLength_ doubles as the flag that a record is present, so it and
 * segment_ must change together.
 */
#include "missions/goes_lrit_navigation.h"

#include "platform/archive_stream.h"

namespace halvarn {

CGOESLRITNavigation::CGOESLRITNavigation() : CLineShiftedXRITNavigation(kTypeGOESLRIT) {}

void CGOESLRITNavigation::CopyFrom(const CNavigation& other) {
    CXRITNavigation::CopyFrom(other);
    if (const auto* goes = dynamic_cast<const CGOESLRITNavigation*>(&other)) {
        segment_ = goes->segment_;
        recordLength_ = goes->recordLength_;
    }
}

void CGOESLRITNavigation::Reset() {
    CXRITNavigation::Reset();
    segment_ = {};
    recordLength_ = 0;
}

void CGOESLRITNavigation::Serialize(CArchiveStream& ar) {
    CXRITNavigation::Serialize(ar);
    // Older formats carry no segment record in either direction; loading one clears whatever the
    // object held before.
    if (GetFormatVersion() < 5) {
        if (ar.IsLoading()) SetSegmentRecord({}, 0);
        return;
    }
    uint8_t type = TGOESSegmentHeader::kType;
    if (ar.IsStoring()) {
        ar << kVersion << type << recordLength_ << segment_.imageId << segment_.sequenceNumber << segment_.firstColumn
           << segment_.firstLine << segment_.segmentCount << segment_.maxColumn << segment_.maxLine;
        return;
    }
    int32_t version = 0;
    ar >> version >> type >> recordLength_ >> segment_.imageId >> segment_.sequenceNumber >> segment_.firstColumn >>
        segment_.firstLine >> segment_.segmentCount >> segment_.maxColumn >> segment_.maxLine;
    // The fields are read before they are dropped, so the archive still ends up behind the record.
    if (version < 2) SetSegmentRecord({}, 0);
}

bool CGOESLRITNavigation::Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) {
    // Cleared before the base class can fail, so a reused object never keeps the shift of an
    // earlier file.
    SetSegmentRecord({}, 0);
    if (!CXRITNavigation::Initialise(file, product, tree)) return false;
    UseCGMSEarth();
    auto* goes = dynamic_cast<CGOESLRITFile*>(file);
    TGOESProductHeader header;
    if (!goes || !goes->GetProductHeader(&header)) return true;
    switch (header.productId) {
    case 7:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        yScale = kImagerAspect;
        break;
    case 43: {
        TGOESSegmentHeader segment;
        if (goes->GetServiceCode(true) == 1 && goes->GetSegmentHeader(&segment))
            SetSegmentRecord(segment, TGOESSegmentHeader::kLength);
        break;
    }
    default:
        break;
    }
    return true;
}

// A start line of 465 shifts by 464, and a start line of 1 by nothing.
int64_t CGOESLRITNavigation::LineShift() const { return recordLength_ != 0 ? int64_t{segment_.firstLine} - 1 : 0; }

}  // namespace halvarn
