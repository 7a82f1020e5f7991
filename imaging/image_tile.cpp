/*
 * Holds the pixels of one tile and moves them between source bitmaps, single-pixel edits and a
 * painter. Create makes the bitmap with its rectangle at (0, 0); MoveTo or SetRect then places it
 * in the image, and from there on the pixel methods take image coordinates and subtract the
 * rectangle's corner to reach a bitmap row and column. Successful pixel writes set the dirty flag.
 * No method takes the tile's lock for itself: callers that share a tile hold it through Lock and
 * Unlock.
 */
#include "imaging/image_tile.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/dib_qimage.h"

namespace halvarn {

CImageTile::CImageTile() { lock_.Initialise(); }

CImageTile::~CImageTile() {
    Clear();
    lock_.Delete();
}

// Leaves dirty_ as it was, which does no harm since IsDirty also asks for created_. The lock is
// untouched too, so a tile can be cleared and created again while it is held.
void CImageTile::Clear() {
    created_ = false;
    rect_ = TImageRect{};
    bitsPerPixel_ = 0;
    bitmap_.Free();
}

bool CImageTile::Create(int32_t width, int32_t height, int32_t bitsPerPixel,
                        const std::vector<uint32_t>* palette, uint32_t fill) {
    Clear();
    rect_ = TImageRect{0, 0, width, height};
    bitsPerPixel_ = bitsPerPixel;
    if (!bitmap_.Create(width, height, bitsPerPixel)) {
        Clear();
        return false;
    }
    auto& table = bitmap_.ColourTable();
    // The palette has red in its low byte: 0x00102030 becomes blue 0x10, green 0x20, red 0x30. A
    // palette of another size is ignored, not refused.
    if (bitsPerPixel == 8 && palette && palette->size() == table.size()) {
        for (size_t i = 0; i < table.size(); ++i) {
            const uint32_t v = (*palette)[i];
            table[i] = TRgbQuad{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v), 255};
        }
    }
    dirty_ = false;
    // Set before the fill, because Fill refuses a tile that is not created.
    created_ = true;
    if (!Fill(fill)) {
        Clear();
        return false;
    }
    return true;
}

bool CImageTile::Fill(uint32_t colour) {
    if (!created_) return false;
    const auto red = static_cast<uint8_t>(colour);
    const auto green = static_cast<uint8_t>(colour >> 8);
    const auto blue = static_cast<uint8_t>(colour >> 16);
    const int32_t width = bitmap_.Width();
    switch (bitmap_.BitsPerPixel()) {
    case 8: {
        const auto& table = bitmap_.ColourTable();
        size_t best = 0;
        int bestDistance = 1 << 30;
        for (size_t i = 0; i < table.size(); ++i) {
            // The distance is the sum of the three channel differences, at most 765, so the first
            // entry always beats the starting value. With a table whose entry i is grey i, pure
            // red is 255 + i away from entry i, and the tile is filled with entry 0, black.
            const int d = std::abs(table[i].red - red) + std::abs(table[i].green - green) +
                          std::abs(table[i].blue - blue);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        for (int32_t y = 0; y < bitmap_.Height(); ++y) {
            std::memset(bitmap_.Row(y), static_cast<int>(best), static_cast<size_t>(width));
        }
        break;
    }
    case 24:
    case 32: {
        const int step = bitmap_.BitsPerPixel() / 8;
        // In the bitmap's byte order; at 24 bits the copy takes the first three bytes and drops
        // the 255.
        const uint8_t pixel[4] = {blue, green, red, 255};
        for (int32_t y = 0; y < bitmap_.Height(); ++y) {
            uint8_t* row = bitmap_.Row(y);
            for (int32_t x = 0; x < width; ++x) std::memcpy(row + x * step, pixel, static_cast<size_t>(step));
        }
        break;
    }
    default:
        break;
    }
    dirty_ = true;
    return true;
}

// Image pixel (originX, originY) is the source's top left pixel. With a tile from 512 to 768,
// originX 600 and a source 100 wide, source columns 0 to 99 land in tile columns 88 to 187. Tile
// pixels outside the source keep their values; no overlap at all gives false.
bool CImageTile::CopyFromBitmap(const CDibBitmap* source, int32_t originX, int32_t originY) {
    if (!created_ || !source || !source->IsCreated()) return false;
    // The tile's area in source pixels, clipped to the source.
    const int32_t srcLeft = std::max(rect_.left - originX, 0);
    const int32_t srcTop = std::max(rect_.top - originY, 0);
    const int32_t srcRight = std::min(rect_.right - originX, source->Width());
    const int32_t srcBottom = std::min(rect_.bottom - originY, source->Height());
    if (srcRight <= srcLeft || srcBottom <= srcTop) return false;
    const int32_t toX = srcLeft - (rect_.left - originX);
    const int32_t toY = srcTop - (rect_.top - originY);
    const int32_t width = srcRight - srcLeft;
    const int32_t depth = bitmap_.BitsPerPixel();
    const int32_t sourceDepth = source->BitsPerPixel();

    if (depth == sourceDepth && depth % 8 == 0) {
        // The indices are copied as they are, so they need the source's colours. The new table
        // also applies to tile pixels outside the copied area.
        if (!source->ColourTable().empty() && depth == 8) bitmap_.ColourTable() = source->ColourTable();
        const size_t bytes = static_cast<size_t>(depth / 8);
        for (int32_t y = srcTop; y < srcBottom; ++y) {
            std::memcpy(bitmap_.Row(toY + y - srcTop) + static_cast<size_t>(toX) * bytes,
                        source->Row(y) + static_cast<size_t>(srcLeft) * bytes, static_cast<size_t>(width) * bytes);
        }
    } else if ((depth == 24 || depth == 32) && (sourceDepth == 8 || sourceDepth == 24 || sourceDepth == 32)) {
        // Converts through the source's colours and makes the fourth byte 255, whereas a copy from
        // 32 to 32 bits above keeps the source's own. An 8-bit tile accepts an 8-bit source alone,
        // as nothing here searches for palette colours.
        const int step = depth / 8;
        for (int32_t y = srcTop; y < srcBottom; ++y) {
            const uint8_t* in = source->Row(y);
            uint8_t* out = bitmap_.Row(toY + y - srcTop) + static_cast<size_t>(toX) * step;
            for (int32_t x = 0; x < width; ++x) {
                const TRgbQuad c = DibSourcePixel(*source, in, srcLeft + x);
                out[x * step] = c.blue;
                out[x * step + 1] = c.green;
                out[x * step + 2] = c.red;
                if (step == 4) out[x * step + 3] = 255;
            }
        }
    } else {
        return false;
    }
    dirty_ = true;
    return true;
}

// Having nothing to draw counts as success. The destination is not reduced when the part is
// clipped, so imageRect has to lie within the tile for pixels to land in place.
bool CImageTile::DrawToDC(const TImageRect& imageRect, QPainter* painter, const TImageRect& destination) const {
    if (!created_ || !painter) return false;
    // The part relative to the tile, clipped to the bitmap.
    const int32_t left = std::max(imageRect.left - rect_.left, 0);
    const int32_t top = std::max(imageRect.top - rect_.top, 0);
    const int32_t right = std::min(imageRect.right - rect_.left, bitmap_.Width());
    const int32_t bottom = std::min(imageRect.bottom - rect_.top, bitmap_.Height());
    if (right <= left || bottom <= top) return true;
    try {
        const QImage part = DibToQImage(bitmap_, left, top, right - left, bottom - top);
        if (part.isNull()) return true;
        if (destination.Width() == imageRect.Width() && destination.Height() == imageRect.Height()) {
            painter->drawImage(QPoint(destination.left, destination.top), part);
        } else {
            painter->drawImage(QRect(destination.left, destination.top, destination.Width(), destination.Height()),
                               part);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CImageTile::SetPixel8(int32_t x, int32_t y, uint8_t value) {
    if (!created_ || bitmap_.BitsPerPixel() != 8 || !IsInside(x, y)) return false;
    bitmap_.Row(y - rect_.top)[x - rect_.left] = value;
    dirty_ = true;
    return true;
}

// Here the low byte is blue, the reverse of the palette given to Create: 0x000000FF is blue here
// and red there. The dirty flag stays as it was, since no pixel changes.
bool CImageTile::SetPaletteEntry(int32_t index, uint32_t value) {
    auto& table = bitmap_.ColourTable();
    if (index < 0 || static_cast<size_t>(index) >= table.size()) return false;
    table[static_cast<size_t>(index)] =
        TRgbQuad{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                 static_cast<uint8_t>(value >> 24)};
    return true;
}

void CImageTile::MoveTo(int32_t x, int32_t y) {
    // The new rectangle is complete before it is assigned, so both sizes still come from the old
    // one.
    rect_ = TImageRect{x, y, x + rect_.Width(), y + rect_.Height()};
}

void CImageTile::GetSize(int32_t& width, int32_t& height) const {
    width = rect_.Width();
    height = rect_.Height();
}

// Nothing is clipped: a point left of or above the tile gives negative values, so test IsInside
// first, with the image coordinates.
void CImageTile::ToTileCoords(int32_t& x, int32_t& y) const {
    x -= rect_.left;
    y -= rect_.top;
}

bool CImageTile::IsInside(int32_t x, int32_t y) const {
    // Right and bottom are exclusive, so a pixel on the border of two adjoining tiles belongs to
    // one of them.
    return x >= rect_.left && x < rect_.right && y >= rect_.top && y < rect_.bottom;
}

bool CImageTile::Lock(uint64_t timeoutMs) { return lock_.Lock(timeoutMs, 5); }

bool CImageTile::Unlock() {
    lock_.Unlock();
    return true;
}

}  // namespace halvarn
