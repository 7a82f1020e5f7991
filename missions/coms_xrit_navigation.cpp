#include "missions/coms_xrit_navigation.h"

#include "navigation/pixel_arithmetic.h"
#include "platform/archive_stream.h"

namespace halvarn {

using navigation_detail::ToPixel;

CCOMSXRITNavigation::CCOMSXRITNavigation() : CXRITNavigation(kTypeCOMSXRIT) {}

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
    segmentation_ = {};
    if (!CXRITNavigation::Initialise(file, product, tree)) return false;
    if (auto* coms = dynamic_cast<CCOMSXRITFile*>(file)) coms->GetSegmentationHeader(&segmentation_);
    SetEarthModel(kEquatorialRadius, kPolarRadius, kSatelliteDistance);
    // The files count LFAC southwards; the xRIT navigation counts it the other way.
    MutableNavigationRecord().lfac = -MutableNavigationRecord().lfac;
    return true;
}

int64_t CCOMSXRITNavigation::LineShift() const {
    return segmentation_.recordLength != 0 ? int64_t{segmentation_.firstLine} - 1 : 0;
}

bool CCOMSXRITNavigation::DisplayToNative(int column, int line, int out[2]) const {
    int native[2];
    if (!out || !CXRITNavigation::DisplayToNative(column, line, native)) return false;
    if (!ToPixel(native[1] - LineShift(), &native[1])) return false;
    out[0] = native[0];
    out[1] = native[1];
    return true;
}

bool CCOMSXRITNavigation::NativeToDisplay(double column, double line, double* x, double* y) const {
    return CXRITNavigation::NativeToDisplay(column, line + static_cast<double>(LineShift()), x, y);
}

bool CCOMSXRITNavigation::NativeToDisplayInt(int column, int line, int out[2]) const {
    int shifted = 0;
    if (!ToPixel(line + LineShift(), &shifted)) return false;
    return CXRITNavigation::NativeToDisplayInt(column, shifted, out);
}

bool CCOMSXRITNavigation::PixelToIndex(int column, int line, int64_t* index) const {
    int shifted = 0;
    if (!ToPixel(line + LineShift(), &shifted)) return false;
    return CXRITNavigation::PixelToIndex(column, shifted, index);
}

bool CCOMSXRITNavigation::IndexToPixel(int64_t index, int out[2]) const {
    int native[2];
    if (!out || !CXRITNavigation::IndexToPixel(index, native)) return false;
    if (!ToPixel(native[1] - LineShift(), &native[1])) return false;
    out[0] = native[0];
    out[1] = native[1];
    return true;
}

}  // namespace halvarn
