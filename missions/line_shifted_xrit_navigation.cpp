/*
 * Translates between lines of a segment and lines of the whole image around the xRIT navigation:
 * the shift is added on the way in and subtracted on the way out.
 */
#include "missions/line_shifted_xrit_navigation.h"

#include "navigation/pixel_arithmetic.h"

namespace halvarn {

using navigation_detail::ToPixel;

bool CLineShiftedXRITNavigation::DisplayToNative(int column, int line, int out[2]) const {
    int native[2];
    if (!out || !CXRITNavigation::DisplayToNative(column, line, native)) return false;
    if (!ToPixel(native[1] - LineShift(), &native[1])) return false;
    out[0] = native[0];
    out[1] = native[1];
    return true;
}

bool CLineShiftedXRITNavigation::NativeToDisplay(double column, double line, double* x, double* y) const {
    return CXRITNavigation::NativeToDisplay(column, line + static_cast<double>(LineShift()), x, y);
}

bool CLineShiftedXRITNavigation::NativeToDisplayInt(int column, int line, int out[2]) const {
    int shifted = 0;
    // LineShift is 64 bits wide, so the sum is formed without int overflow before ToPixel narrows
    // it.
    if (!ToPixel(line + LineShift(), &shifted)) return false;
    return CXRITNavigation::NativeToDisplayInt(column, shifted, out);
}

bool CLineShiftedXRITNavigation::PixelToIndex(int column, int line, int64_t* index) const {
    int shifted = 0;
    if (!ToPixel(line + LineShift(), &shifted)) return false;
    return CXRITNavigation::PixelToIndex(column, shifted, index);
}

// The inverse of PixelToIndex: the index belongs to the whole image, the returned line to the
// segment.
bool CLineShiftedXRITNavigation::IndexToPixel(int64_t index, int out[2]) const {
    int native[2];
    if (!out || !CXRITNavigation::IndexToPixel(index, native)) return false;
    if (!ToPixel(native[1] - LineShift(), &native[1])) return false;
    out[0] = native[0];
    out[1] = native[1];
    return true;
}

}  // namespace halvarn
