#pragma once
// Whole-pixel results of the display mapping. Stored navigations come from files, so their
// offsets, factors and scales may be anything: a result that is not a number or does not
// fit an int is refused instead of being cast (or overflowing) silently.
#include <climits>
#include <cstdint>

namespace halvarn::navigation_detail {

inline bool ToPixel(double value, int* out) {
    if (!(value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX))) return false;
    *out = static_cast<int>(value);
    return true;
}

inline bool ToPixel(int64_t value, int* out) {
    if (value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

}  // namespace halvarn::navigation_detail
