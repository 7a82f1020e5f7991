#pragma once
// Bitmaps to what Qt draws: one pixel's colour, and a top-down copy of part of a bitmap.
#include <cstdint>

#include <QImage>

#include "platform/image_kit/dib_bitmap.h"

namespace halvarn {

// Blue, green, red of pixel x of a row of an 8-, 24- or 32-bit bitmap (black otherwise).
TRgbQuad DibSourcePixel(const CDibBitmap& source, const uint8_t* row, int32_t x);

// A copy of the part (which must lie inside the bitmap) of a 1-, 8-, 24- or 32-bit bitmap;
// a null image for other depths.
QImage DibToQImage(const CDibBitmap& bitmap, int32_t left, int32_t top, int32_t width, int32_t height);

}  // namespace halvarn
