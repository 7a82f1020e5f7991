#pragma once
// A rectangle on the screen with grab handles along its edges: which of nine zones a point is
// in picks the cursor and what dragging does (corners and edges resize, the inside moves).
#include <cstdint>

#include "imaging/image_rect.h"

namespace halvarn {

enum ETrackerZone : int32_t {
    kZoneOutside = 0,
    kZoneTopLeft = 1,
    kZoneTop = 2,
    kZoneTopRight = 3,
    kZoneRight = 4,
    kZoneBottomRight = 5,
    kZoneBottom = 6,
    kZoneBottomLeft = 7,
    kZoneLeft = 8,
    kZoneInside = 9,
};

struct TTrackerRect {
    TImageRect rect;  // client pixels, right and bottom exclusive
    int32_t handleWidth = 6;

    // Top is tested before bottom and left before right, so handles of a rectangle narrower
    // than two handles favour the top and the left.
    int32_t HitTest(int32_t x, int32_t y) const;
    void SetHandleWidth(int32_t width) { handleWidth = width; }
};

}  // namespace halvarn
