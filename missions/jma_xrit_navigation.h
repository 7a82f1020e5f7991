#pragma once
// CJMAXRITNavigation: the navigation of a JMA image segment. Its image navigation record
// describes the whole image; the segment identification record's LNS says which image line
// the segment's first line is (from 1). Native lines count within the segment.
#include "missions/jma_xrit_file.h"
#include "missions/line_shifted_xrit_navigation.h"

namespace halvarn {

class CJMAXRITNavigation : public CLineShiftedXRITNavigation {
public:
    static constexpr int32_t kVersion = 1;

    CJMAXRITNavigation();

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    void Serialize(CArchiveStream& ar) override;
    bool Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) override;

    const TJMASegmentIdentification& GetSegmentIdentification() const { return segment_; }
    void SetSegmentIdentification(const TJMASegmentIdentification& segment) { segment_ = segment; }

protected:
    // LNS - 1 with a segment identification record; 0 without.
    int64_t LineShift() const override;

private:
    TJMASegmentIdentification segment_;
};

}  // namespace halvarn
