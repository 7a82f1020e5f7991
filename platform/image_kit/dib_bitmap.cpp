/*
 * Holds the storage side of CDibBitmap: row size arithmetic, allocation and release. Create drops
 * the old contents, has RowSize validate width and depth, and sets the fields only once the pixels
 * are allocated. Free returns every field to the empty state, and Create uses it to undo a
 * half-finished allocation.
 */
#include "platform/image_kit/dib_bitmap.h"

#include <cstring>
#include <new>

namespace halvarn {

bool CDibBitmap::IsSupportedDepth(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: case 8: case 16: case 24: case 32:
        return true;
    default:
        return false;
    }
}

int64_t CDibBitmap::RowSize(int32_t width, int32_t bitsPerPixel) {
    if (width < 0 || width > kMaxSide || !IsSupportedDepth(bitsPerPixel)) return -1;
    const int64_t bits = static_cast<int64_t>(width) * bitsPerPixel;
    return ((bits + 31) / 32) * 4;
}

bool CDibBitmap::Create(int32_t width, int32_t height, int32_t bitsPerPixel) {
    Free();
    const int64_t stride = RowSize(width, bitsPerPixel);
    // RowSize gives -1 for a bad width or depth and 0 for width 0, so one test refuses both.
    if (stride <= 0 || height <= 0 || height > kMaxSide) return false;
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    uint8_t* pixels = new (std::nothrow) uint8_t[size];
    if (!pixels) return false;
    std::memset(pixels, 0, size);
    buffer_.reset(pixels);
    width_ = width;
    height_ = height;
    bitsPerPixel_ = bitsPerPixel;
    stride_ = static_cast<size_t>(stride);
    if (bitsPerPixel <= 8) {
        const int count = 1 << bitsPerPixel;
        try {
            colours_.resize(static_cast<size_t>(count));
        } catch (const std::bad_alloc&) {
            Free();
            return false;
        }
        for (int i = 0; i < count; ++i) {
            // Spreads the levels evenly: 0 and 255 at 1 bit, and level i at index i at 8 bits,
            // which ConvertBitmap relies on for grey.
            const auto level = static_cast<uint8_t>(i * 255 / (count - 1));
            colours_[static_cast<size_t>(i)] = TRgbQuad{level, level, level, 0};
        }
    }
    return true;
}

void CDibBitmap::Free() {
    buffer_.reset();
    colours_.clear();
    colours_.shrink_to_fit();
    width_ = height_ = bitsPerPixel_ = 0;
    stride_ = 0;
}

}  // namespace halvarn
