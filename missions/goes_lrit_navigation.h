#pragma once
// CGOESLRITNavigation: the xRIT navigation of GOES LRIT and HRIT image files. Some NOAA
// products have lines 1.748 times as far apart as columns and are stretched in the display;
// segmented HRIT relays (product 43) carry a segment identification record whose start line
// (counted from 1 in the full image) moves the segment's lines into the full image's frame.
#include "missions/goes_lrit_file.h"
#include "navigation/xrit_navigation.h"

namespace halvarn {

class CGOESLRITNavigation : public CXRITNavigation {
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
    bool DisplayToNative(int column, int line, int out[2]) const override;
    bool NativeToDisplay(double column, double line, double* x, double* y) const override;
    bool NativeToDisplayInt(int column, int line, int out[2]) const override;
    bool PixelToIndex(int column, int line, int64_t* index) const override;
    bool IndexToPixel(int64_t index, int out[2]) const override;

    const TGOESSegmentHeader& GetSegmentRecord() const { return segment_; }
    uint16_t GetSegmentRecordLength() const { return recordLength_; }
    void SetSegmentRecord(const TGOESSegmentHeader& segment, uint16_t recordLength) {
        segment_ = segment;
        recordLength_ = recordLength;
    }

private:
    // Start line - 1 with a segment record; 0 without.
    int64_t LineShift() const;

    uint16_t recordLength_ = 0;
    TGOESSegmentHeader segment_;
};

}  // namespace halvarn
