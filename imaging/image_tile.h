#pragma once
// One tile of a tiled image in memory: a bitmap of the tile's size, the tile's rectangle in
// image pixels and the index of the tile it holds (-1 while none). Writers reach the pixels
// through the bitmap's row pointers (row = y - top, column = x - left). The tile cache reads
// the dirty and in-use flags under the tile's own lock before it writes a tile back.
#include <cstdint>
#include <vector>

#include "foundation/timed_lock.h"
#include "platform/image_kit/dib_bitmap.h"
#include "imaging/image_rect.h"

class QPainter;

namespace halvarn {

class CImageTile {
public:
    CImageTile();
    ~CImageTile();
    CImageTile(const CImageTile&) = delete;
    CImageTile& operator=(const CImageTile&) = delete;

    // Frees the bitmap; keeps the index, so a cleared tile still names the tile it last held.
    void Clear();
    // A bitmap of width x height at the depth; at 8 bits per pixel a palette of exactly 256
    // 0x00BBGGRR values becomes the colour table (else the table stays grey). The tile is then
    // filled, which marks it dirty; false (and a free tile) when the bitmap can't be made.
    bool Create(int32_t width, int32_t height, int32_t bitsPerPixel, const std::vector<uint32_t>* palette,
                uint32_t fill);
    // Colour 0x00BBGGRR; at 8 bits per pixel the nearest colour-table entry (the first of equals).
    bool Fill(uint32_t colour);
    // Copies the source's area under this tile's rectangle moved by (-originX, -originY).
    bool CopyFromBitmap(const CDibBitmap* source, int32_t originX, int32_t originY);
    // Draws the part imageRect (image pixels) onto destination: copied at equal size, otherwise
    // stretched in the painter's own render mode.
    bool DrawToDC(const TImageRect& imageRect, QPainter* painter, const TImageRect& destination) const;
    bool SetPixel8(int32_t x, int32_t y, uint8_t value);
    // Writes a colour-table entry as given: blue, green, red, reserved from the low byte up.
    bool SetPaletteEntry(int32_t index, uint32_t value);

    CDibBitmap& GetBitmap() { return bitmap_; }
    const CDibBitmap& GetBitmap() const { return bitmap_; }
    bool IsCreated() const { return created_; }
    int32_t GetBitsPerPixel() const { return bitsPerPixel_; }
    int32_t GetIndex() const { return index_; }
    void SetIndex(int32_t index) { index_ = index; }
    const TImageRect& GetRect() const { return rect_; }
    void SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) { rect_ = {left, top, right, bottom}; }
    void MoveTo(int32_t x, int32_t y);
    void GetSize(int32_t& width, int32_t& height) const;
    int32_t GetWidth() const { return rect_.Width(); }
    void ToTileCoords(int32_t& x, int32_t& y) const;
    int32_t ToTileRow(int32_t line) const { return line - rect_.top; }
    bool IsInside(int32_t x, int32_t y) const;

    bool IsDirty() const { return created_ && dirty_; }
    bool IsInUse() const { return created_ && inUse_; }
    bool Lock(uint64_t timeoutMs);
    bool Unlock();

private:
    CTimedLock lock_;
    bool created_ = false;
    int32_t index_ = -1;
    TImageRect rect_;
    int32_t bitsPerPixel_ = 0;
    CDibBitmap bitmap_;
    bool inUse_ = false;
    bool dirty_ = false;
};

}  // namespace halvarn
