#pragma once
// An image of any size kept in a tiled image file (its working copy, a "TIM" temporary file in
// the owner's folder, readable by the user alone and deleted with the image) instead of in
// memory. Tiles come into memory through the tile cache: four scratch objects, one per tile
// shape, and during a run (BeginTileAccess ... EndTileAccess) a map of further tiles, so that a
// row-by-row writer keeps about one tile row in memory and writes each tile back once.
//
// One thread at a time uses an image, its cache and its tiles (the workers of a tile walk share
// the file only while the walk runs, each with tiles of its own). Tiles are dirty from the moment
// they are made and stay so, since writers change pixels through the row pointers unseen; so
// every tile that passed through the cache is written back by a flush with write-back.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "imaging/image_rect.h"
#include "imaging/tiled_image_file.h"

class QPainter;

namespace halvarn {

class CDibBitmap;
class CImageTile;
class PLIProgressNotification;

struct TTiledImageCache {
    TScratchSlots scratch{};  // full, last column, last row, bottom-right
    bool active = false;
    std::unordered_map<int32_t, CImageTile*> tiles;
    std::unordered_set<int32_t> used;  // tiles asked for during the current run
};

class CTiledImage {
public:
    // An empty folder stands for the system's temporary folder.
    explicit CTiledImage(const std::string& folder = std::string());
    ~CTiledImage();
    CTiledImage(const CTiledImage&) = delete;
    CTiledImage& operator=(const CTiledImage&) = delete;

    // A blank (black) image; at 8 bits per pixel the palette given as 0x??RRGGBB values
    // (exactly 256) or, without one, 256 greys.
    bool Create(int32_t width, int32_t height, int32_t bitsPerPixel, const uint32_t* paletteEntries,
                int32_t paletteCount, PLIProgressNotification* progress);
    // A blank image of the other's size, depth and palette; without another image, Close.
    bool CopyFrom(const CTiledImage* other);
    // A copy of the other's working copy as it is on disk.
    bool Duplicate(const CTiledImage* other, PLIProgressNotification* progress);
    // A tiled image file (".qzd", ".qzv", any case) is copied; any other picture is imported.
    bool Open(const std::string& path, PLIProgressNotification* progress);
    // An image made of a picture decoded already (8, 24 or 32 bits per pixel).
    bool OpenBitmap(const CDibBitmap& picture, PLIProgressNotification* progress);
    // Writes the working copy's disk state as a tiled image file: write changed tiles back first.
    bool SaveAs(const std::string& path, PLIProgressNotification* progress);
    bool Close();

    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    int32_t GetBitsPerPixel() const { return bitsPerPixel_; }
    const std::string& GetTemporaryPath() const { return tempPath_; }
    const CImageFile& GetFile() const { return file_; }
    const TTiledImageCache& GetCache() const { return cache_; }
    // Tiles of the last Open or Duplicate whose blocks could not be read (copied black).
    int32_t GetUnreadableTileCount() const { return unreadableTiles_; }

    int32_t GetTileIndex(int32_t x, int32_t y) const { return file_.GetTileIndexAt(x, y); }
    CImageTile* GetTile(int32_t index);
    CImageTile* GetFirstTile(bool rowMajor);
    CImageTile* GetNextTile(bool rowMajor);

    bool BeginTileAccess();
    bool EndTileAccess(bool writeBack, bool keepInUse);
    bool FlushCache(bool writeBack, bool keepInUse);
    void ReleaseCache();

    bool WriteTileData(const CImageTile* tile) { return file_.WriteTileData(tile); }
    // Shows every tile, row by row, to visit (which answers false to stop) for reading only:
    // changes held in the cache are written to the file first, then each tile is read into
    // objects of the call's own, so nothing is written back. False when a tile can't be read.
    bool ReadEachTile(const std::function<bool(const CImageTile&)>& visit);
    // The same on up to threads workers at once (the calling thread is worker 0), each tile
    // shown once to one of them with the worker's number; each worker holds at most one tile
    // of each shape. visit must be safe to call from several threads on different tiles.
    bool ReadEachTile(int32_t threads, const std::function<bool(const CImageTile&, int32_t worker)>& visit);
    // As the parallel ReadEachTile, but visit changes the tile's pixels and every tile it
    // accepts is written back; the tiles the cache holds are then read again from the file.
    bool UpdateEachTile(int32_t threads, const std::function<bool(CImageTile&, int32_t worker)>& visit);
    // Shows every tile's pixels to visit for reading only, a few rows at a time, on up to
    // threads workers as the parallel ReadEachTile: rows holds count rows of width pixels,
    // stride bytes apart, in no particular order. For statistics over all pixels: the pieces
    // are small enough to stay in the processor's cache while visit reads them.
    bool ScanEachTile(int32_t threads, const std::function<bool(const uint8_t* rows, int32_t count, int32_t width,
                                                                size_t stride, int32_t worker)>& visit);
    // Workers for a walk over every tile: a few, never more than the machine's cores.
    static int32_t GetTileWalkThreads();
    bool SetPixel8(int32_t x, int32_t y, uint8_t value);
    // value 0x00RRGGBB (the high byte is ignored).
    bool SetPaletteEntry(int32_t index, uint32_t value);
    // Draws the source part of the image scaled onto destination; parts of edge tiles may reach
    // beyond destination, which the painter's clipping removes.
    bool Draw(const TImageRect& source, QPainter* painter, const TImageRect& destination);
    // The same at a given scale (destination pixels per image pixel) from destination's
    // top-left corner: a view that draws different parts at one zoom gets the same pixels.
    bool Draw(const TImageRect& source, QPainter* painter, const TImageRect& destination, double scaleX,
              double scaleY);
    // Tiles the last Draw fetched (a paint should read only those under it).
    int32_t GetLastDrawTileCount() const { return lastDrawTiles_; }

private:
    bool CreateTemporaryFile();
    void DeleteTemporaryFile();
    void TakeGeometry();
    bool InSlot(const CImageTile* tile) const;
    // Reads the flags under the tile's lock; false when the lock can't be had.
    static bool ReadFlags(CImageTile* tile, bool& inUse, bool& dirty);
    bool WriteBackSlots(bool keepInUse, bool skipUsed);
    // Writes every changed tile of the cache to the file, so the file holds the image.
    bool WriteBackCache();
    // Reads the tiles the cache holds again from the file.
    bool RereadCache();
    bool WalkTiles(int32_t threads, bool writeBack, const std::function<bool(CImageTile&, int32_t)>& visit);
    // Runs job (tile index, worker) for every tile on up to threads workers, the caller being
    // worker 0, until a job answers false; failed tells a job that failed from one that
    // stopped the walk. False when one failed.
    bool ShareTiles(int32_t threads, const std::function<bool(int32_t index, int32_t worker, bool& failed)>& job);

    std::string tempFolder_;
    std::string tempPath_;
    CImageFile file_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bitsPerPixel_ = 0;
    TTiledImageCache cache_;
    int32_t cursor_ = -1;
    int32_t unreadableTiles_ = 0;
    int32_t lastDrawTiles_ = 0;
};

}  // namespace halvarn
