#pragma once
// A rectangle in image pixels: x to the right, y downwards, right and bottom exclusive.
#include <cstdint>

namespace halvarn {

struct TImageRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    // Held to the int32 range: a rectangle read from a damaged file may span more.
    int32_t Width() const { return Span(left, right); }
    int32_t Height() const { return Span(top, bottom); }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const TImageRect&) const = default;

private:
    static int32_t Span(int32_t from, int32_t to) {
        const int64_t span = int64_t{to} - from;
        return span > INT32_MAX ? INT32_MAX : span < INT32_MIN ? INT32_MIN : static_cast<int32_t>(span);
    }
};

}  // namespace halvarn
