#pragma once
// A rectangle in image pixels: x to the right, y downwards, right and bottom exclusive.
#include <cstdint>

namespace halvarn {

struct TImageRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const TImageRect&) const = default;
};

}  // namespace halvarn
