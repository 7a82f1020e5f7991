#pragma once
// The tiled image file: an image of any size stored as tiles of at most 512 x 512 pixels, each
// one block of bottom-up bitmap rows, followed by a header with the geometry, the palette and
// the table of blocks; a 20-byte prologue at the start points at the header. It is both the
// working copy behind a tiled image and the saved data and view image.
//
// CImageFile holds one open file, its prologue and its header; every file access happens under
// the file lock. Build a file with Open, ResetBlocks, SetGeometry, the palette, WriteTile for
// tile 0, 1, 2 ... and WriteHeader; change a working copy with ReadTile and WriteTileData.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/timed_lock.h"
#include "imaging/image_file_header.h"

namespace halvarn {

class CDibBitmap;
class CImageTile;
class PLIProgressNotification;

// The caller's four tile objects, one per tile shape: full, last column, last row, corner.
using TScratchSlots = std::array<CImageTile*, 4>;

class CImageFile {
public:
    static constexpr int32_t kMaxTileSize = 512;

    CImageFile();
    ~CImageFile();  // closes without writing
    CImageFile(const CImageFile&) = delete;
    CImageFile& operator=(const CImageFile&) = delete;

    // Writable: creates a missing file (an empty one gets a blank prologue and header, 52
    // bytes), keeps the contents and holds the file exclusively. Read-only: shared with readers.
    bool Open(const std::string& path, bool writable);
    bool Close();

    bool IsOpen() const { return open_; }
    bool IsWritable() const { return open_ && writable_; }
    const std::string& GetPath() const { return path_; }
    void GetSize(int32_t& width, int32_t& height) const;
    int32_t GetBitsPerPixel() const;
    int64_t GetTileCount() const;
    int64_t GetTotalTileLines() const;
    int32_t GetTileColumn(int32_t index) const;
    int32_t GetTileRow(int32_t index) const;
    int32_t GetTileIndex(int32_t column, int32_t row) const;
    int32_t GetTileIndexAt(int32_t x, int32_t y) const;
    bool GetTileOrigin(int32_t index, int32_t& x, int32_t& y) const;
    int32_t GetNextTileIndex(int32_t index, bool rowMajor) const;
    const CImageFileHeader& GetHeader() const { return header_; }
    const TImageFilePrologue& GetPrologue() const { return prologue_; }

    int32_t GetPaletteSize() const;
    const std::vector<uint32_t>* GetPaletteArray() const;
    // count values 0xFFRRGGBB.
    bool GetPalette(uint32_t* values, int32_t count) const;
    bool SetDefaultPalette();
    // entries: blue, green, red and an ignored byte each (0x??RRGGBB); exactly 256.
    bool SetPalette(const uint32_t* entries, int32_t count);
    bool CopyPaletteFrom(const std::vector<uint32_t>& palette);
    // value 0x00RRGGBB.
    bool SetPaletteEntry(int32_t index, uint32_t value);

    void ResetBlocks();
    bool SetGeometry(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t tileWidth, int32_t tileHeight);
    bool SetGeometryFrom(const CImageFileHeader& header);

    // The slot's tile object for the shape of tile index (made when the slot is empty), or
    // null outside the grid. The slots stay the caller's: free them with FreeScratchTiles.
    CImageTile* GetScratchTile(int32_t index, TScratchSlots& scratch, int32_t bitsPerPixel,
                               const std::vector<uint32_t>* palette, uint32_t fill) const;
    static void FreeScratchTiles(TScratchSlots& scratch);

    // Fills the tile from block index; false (tile unchanged) when the record, its place or
    // its size doesn't fit the file and the tile, or the read fails. Unlocked, the read skips
    // the file lock: for the workers of one tile walk, while nothing changes the header.
    bool ReadTile(int32_t index, CImageTile* tile, bool unlocked = false) const;
    // A block's pixel rows as the file stores them: bottom-up rows of width pixels, stride
    // bytes apart (padded to 4 bytes). False when the record, its place or its size doesn't
    // fit the file.
    bool GetBlockRows(int32_t index, int32_t& width, int32_t& height, size_t& stride) const;
    // Reads count rows of block index from row first (counted as stored) into rows; unlocked
    // as ReadTile.
    bool ReadBlockRows(int32_t index, int32_t first, int32_t count, uint8_t* rows, bool unlocked = false) const;
    // Appends the tile as a new block; the record's index, or -1.
    int32_t WriteTile(const CImageTile* tile);
    // Rewrites the block of the tile's index in place; unlocked as ReadTile (tiles don't overlap).
    bool WriteTileData(const CImageTile* tile, bool unlocked = false);
    bool WriteHeader();

    // Whole files, each written at path with Open (path, writable).
    bool Create(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                const uint32_t* paletteEntries, int32_t paletteCount, PLIProgressNotification* progress);
    // Tiles that can't be read are copied black; unreadable (optional) counts them.
    bool CopyTo(const std::string& path, PLIProgressNotification* progress, int32_t* unreadable = nullptr) const;
    bool ImportPicture(const std::string& picturePath, const std::string& path, PLIProgressNotification* progress);
    // The same from a picture decoded already (8, 24 or 32 bits per pixel).
    bool ImportBitmap(const CDibBitmap& picture, const std::string& path, PLIProgressNotification* progress);

private:
    void ResetMembers();
    bool WriteBlankFile();
    bool HasRecord(int32_t index) const;
    int32_t ShapeOf(int32_t index) const;
    bool BuildBlankFile(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                        const uint32_t* paletteEntries, int32_t paletteCount, PLIProgressNotification* progress);
    bool BuildFromPicture(const std::string& picturePath, const std::string& path, PLIProgressNotification* progress);
    bool BuildFromBitmap(const CDibBitmap& picture, const std::string& path, PLIProgressNotification* progress);
    // Appends tile 0, 1, 2 ... of this file's grid to target, each made by make (index, tile) in
    // a scratch tile of this file; progress runs from progressBase to progressBase + 1.
    bool AppendTiles(CImageFile& target, const std::function<bool(int32_t, CImageTile*)>& make,
                     PLIProgressNotification* progress, double progressBase) const;
    // Moves tile to the grid place of index; false for an index outside the grid.
    bool PlaceTile(int32_t index, CImageTile* tile) const;
    void GetGridOrigin(int32_t index, int32_t& x, int32_t& y) const;
    // True when the block lies between the prologue and the header, whatever its record says.
    bool LiesInData(const CImageData& block) const;

    std::string path_;
    int fd_ = -1;
    mutable CTimedLock lock_;  // reads of a const file take it too
    bool open_ = false;
    bool writable_ = false;
    TImageFilePrologue prologue_;
    CImageFileHeader header_;
};

}  // namespace halvarn
