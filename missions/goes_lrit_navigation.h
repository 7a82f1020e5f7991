#pragma once
// CGOESLRITNavigation: the xRIT navigation of GOES LRIT and HRIT image files. Some NOAA
// products have lines 1.748 times as far apart as columns and are stretched in the display;
// segmented HRIT relays (product 43) carry a segment identification record whose start line
// (counted from 1 in the full image) moves the segment's lines into the full image's frame.
#include "missions/goes_lrit_file.h"
#include "missions/line_shifted_xrit_navigation.h"

namespace halvarn {

class CGOESLRITNavigation : public CLineShiftedXRITNavigation {
public:
    static constexpr int32_t kVersion = 2;
    // The ratio of the N-S to the E-W sampling of the GOES imager.
    static constexpr double kImagerAspect = 1.748;

    CGOESLRITNavigation();

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    // The segment record follows the xRIT part from xRIT format version 5 on.
    void Serialize(CArchiveStream& ar) override;
    bool Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) override;

    const TGOESSegmentHeader& GetSegmentRecord() const { return segment_; }
    uint16_t GetSegmentRecordLength() const { return recordLength_; }
    void SetSegmentRecord(const TGOESSegmentHeader& segment, uint16_t recordLength) {
        segment_ = segment;
        recordLength_ = recordLength;
    }

protected:
    // Start line - 1 with a segment record; 0 without.
    int64_t LineShift() const override;

private:
    uint16_t recordLength_ = 0;
    TGOESSegmentHeader segment_;
};

}  // namespace halvarn
