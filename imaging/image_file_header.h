#pragma once
// The parts of a tiled image file other than the tile blocks: the 20-byte prologue at the
// start, the block records, and the header (geometry, palette, block table) that ends the
// file, with the tile grid derived from the geometry. All numbers are little-endian.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/image_rect.h"

namespace halvarn {

// One block record: where tile i's pixels lie in the file and the tile's rectangle.
struct CImageData {
    int64_t offset = 0;
    int32_t size = 0;
    TImageRect rect;

    // Held to the int64 range: a damaged record's offset may be anything.
    int64_t End() const {
        int64_t end = 0;
        if (__builtin_add_overflow(offset, int64_t{size}, &end)) return size > 0 ? INT64_MAX : INT64_MIN;
        return end;
    }
    bool operator==(const CImageData&) const = default;
};

struct TImageFilePrologue {
    static constexpr int64_t kSize = 20;
    int64_t dataStart = 0;
    int64_t headerOffset = 0;
};

// The tile grid of a geometry; empty (counts 0, last indices -1) unless both tile sizes are
// positive.
struct TImageTileGrid {
    int64_t count = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t lastRow = -1;
    int32_t lastColumn = -1;
    int32_t lastColumnWidth = 0;
    int32_t lastColumnHeight = 0;
    int32_t lastRowWidth = 0;
    int32_t lastRowHeight = 0;
    int32_t cornerWidth = 0;
    int32_t cornerHeight = 0;
    int64_t totalLines = 0;
};

class CImageFileHeader {
public:
    // Sane limits on what a file may claim before anything is allocated for it.
    static constexpr int32_t kMaxSide = 1 << 20;
    static constexpr int32_t kMaxTileSide = 4096;  // the system's own tiles are at most 512
    static constexpr int32_t kMaxPaletteEntries = 256;
    static constexpr int64_t kFixedSize = 28;  // version, five dimensions, palette count
    static constexpr int64_t kRecordSize = 32;

    void Reset();
    void ComputeGrid();

    // The header as stored: version 1, dimensions, palette, block records.
    void Store(std::vector<uint8_t>& out) const;
    // Reads the header that starts at the prologue's header offset of the open file of
    // fileSize bytes. Every count is checked against the bytes the file really holds and the
    // limits above before memory is taken for it. False on a short or implausible header.
    bool Load(int fd, int64_t fileSize, const TImageFilePrologue& prologue);

    int32_t width = 0;
    int32_t height = 0;
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    int32_t bitsPerPixel = 0;
    std::vector<uint32_t> palette;  // 0x00BBGGRR
    std::vector<CImageData> blocks;
    TImageTileGrid grid;
};

void StorePrologue(const TImageFilePrologue& prologue, std::vector<uint8_t>& out);
bool LoadPrologue(int fd, int64_t fileSize, TImageFilePrologue& prologue);

// Whole reads and writes at an offset, retried on interruption; false on error or short read.
bool ReadAt(int fd, int64_t offset, void* data, size_t size);
bool WriteAt(int fd, int64_t offset, const void* data, size_t size);

}  // namespace halvarn
