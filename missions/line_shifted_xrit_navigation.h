#pragma once
// CLineShiftedXRITNavigation: an xRIT navigation whose image navigation record describes the
// whole image while the file holds one segment of it. Lines passed between this class and the
// xRIT navigation are moved by the segment's first line (LineShift), in every direction.
#include <cstdint>

#include "navigation/xrit_navigation.h"

namespace halvarn {

class CLineShiftedXRITNavigation : public CXRITNavigation {
public:
    using CXRITNavigation::CXRITNavigation;

    bool DisplayToNative(int column, int line, int out[2]) const override;
    // Lines below the shift move their columns.
    bool HasIndependentDisplayAxes() const override { return false; }
    bool NativeToDisplay(double column, double line, double* x, double* y) const override;
    bool NativeToDisplayInt(int column, int line, int out[2]) const override;
    bool PixelToIndex(int column, int line, int64_t* index) const override;
    bool IndexToPixel(int64_t index, int out[2]) const override;

protected:
    // The segment's first line in the whole image - 1; 0 when the file says nothing of it.
    virtual int64_t LineShift() const = 0;
};

}  // namespace halvarn
