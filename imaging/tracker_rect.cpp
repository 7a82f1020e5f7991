/*
 * Finds a point's zone by testing it against bands of handleWidth pixels inside each edge.
 */
#include "imaging/tracker_rect.h"

namespace halvarn {

int32_t TTrackerRect::HitTest(int32_t x, int32_t y) const {
    if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) return kZoneOutside;
    const bool top = y < rect.top + handleWidth;
    // With bottom 100 and handles of 6, rows 94 to 99 belong to the bottom band.
    const bool bottom = y >= rect.bottom - handleWidth;
    const bool left = x < rect.left + handleWidth;
    const bool right = x >= rect.right - handleWidth;
    if (top) return left ? kZoneTopLeft : right ? kZoneTopRight : kZoneTop;
    if (bottom) return left ? kZoneBottomLeft : right ? kZoneBottomRight : kZoneBottom;
    if (left) return kZoneLeft;
    if (right) return kZoneRight;
    return kZoneInside;
}

}  // namespace halvarn
