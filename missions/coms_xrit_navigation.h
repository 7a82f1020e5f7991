#pragma once
// CCOMSXRITNavigation: the navigation of a COMS or GK-2A image segment. The segment's image
// navigation record describes the whole image (its LOFF is the same in every segment, LFAC
// counts lines northwards); the image segmentation record says where the segment's first
// line lies in the whole image (counted from 1). Lines passed between this class and the
// xRIT navigation are shifted by that first line, and LFAC is turned round once.
#include "missions/coms_xrit_file.h"
#include "missions/line_shifted_xrit_navigation.h"

namespace halvarn {

class CCOMSXRITNavigation : public CLineShiftedXRITNavigation {
public:
    static constexpr int32_t kVersion = 1;

    CCOMSXRITNavigation();

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    void Serialize(CArchiveStream& ar) override;
    bool Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) override;

    const TCOMSSegmentationHeader& GetSegmentation() const { return segmentation_; }
    void SetSegmentation(const TCOMSSegmentationHeader& segmentation) { segmentation_ = segmentation; }

protected:
    // First line - 1 with a segmentation record; 0 without.
    int64_t LineShift() const override;

private:
    TCOMSSegmentationHeader segmentation_;
};

}  // namespace halvarn
