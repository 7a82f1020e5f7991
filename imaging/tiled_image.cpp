/*
 * Keeps an image's pixels in a temporary tiled file and brings single tiles into memory on
 * request. Each way of filling the image builds that file and then takes over its size and depth;
 * when building it fails, the image ends up closed. GetTile loads tiles into the scratch slots,
 * and during a run the tiles they displace move to a map, where EndTileAccess or a flush later
 * writes and frees them. SaveAs and Duplicate copy what is on disk, so cached changes must be
 * written back before them. Walks over all tiles write the cache back themselves, then deal tile
 * numbers out to threads that use tiles of their own.
 */
#include "imaging/tiled_image.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/path_utils.h"
#include "imaging/image_progress.h"
#include "imaging/image_tile.h"
#include "layers/crash_note.h"

namespace halvarn {

namespace {

// The longest ReadFlags waits for one tile's lock: five seconds.
constexpr uint64_t kTileLockTimeoutMs = 5000;
constexpr uint32_t kBlack = 0;

bool IsTiledImageExtension(const std::string& extension) {
    return strcasecmp(extension.c_str(), ".qzd") == 0 || strcasecmp(extension.c_str(), ".qzv") == 0;
}

}  // namespace

CTiledImage::CTiledImage(const std::string& folder) : tempFolder_(folder) {
    if (tempFolder_.empty()) GetTempFolder(tempFolder_);
}

CTiledImage::~CTiledImage() { Close(); }

bool CTiledImage::CreateTemporaryFile() {
    // Made exclusively (no file of the name may exist) and readable by the user alone.
    if (MakeTempFileName(tempFolder_, "TIM", tempPath_)) return true;
    // A path is kept only for a file that was really made, because DeleteTemporaryFile unlinks
    // whatever the path names.
    tempPath_.clear();
    return false;
}

// The path is cleared after the unlink, so a repeated call removes nothing and Duplicate knows
// that it needs a new file.
void CTiledImage::DeleteTemporaryFile() {
    file_.Close();
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

void CTiledImage::TakeGeometry() {
    file_.GetSize(width_, height_);
    bitsPerPixel_ = file_.GetBitsPerPixel();
    // A tile walk begun on the earlier contents must not go on with the new ones, so GetNextTile
    // answers null until GetFirstTile is called.
    cursor_ = -1;
}

bool CTiledImage::Close() {
    cursor_ = -1;
    width_ = height_ = bitsPerPixel_ = 0;
    DeleteTemporaryFile();
    // The cache is dropped without writing, so it needs no open file, and changes not yet saved
    // are lost with the working copy.
    ReleaseCache();
    return true;
}

bool CTiledImage::Create(int32_t width, int32_t height, int32_t bitsPerPixel, const uint32_t* paletteEntries,
                         int32_t paletteCount, PLIProgressNotification* progress) {
    Close();
    if (!CreateTemporaryFile() ||
        !file_.Create(tempPath_, width, height, bitsPerPixel, paletteEntries, paletteCount, progress)) {
        Close();
        return false;
    }
    TakeGeometry();
    return true;
}

bool CTiledImage::CopyFrom(const CTiledImage* other) {
    if (!other) return Close();
    std::vector<uint32_t> palette;
    const int32_t count = other->file_.GetPaletteSize();
    if (count > 0) {
        palette.resize(static_cast<size_t>(count));
        // The palette is gathered before Create closes this image, so an image can be passed to
        // itself and becomes blank with the same size, depth and palette. If the palette can't be
        // read, Create is called without one.
        if (!other->file_.GetPalette(palette.data(), count)) palette.clear();
    }
    return Create(other->width_, other->height_, other->bitsPerPixel_, palette.empty() ? nullptr : palette.data(),
                  static_cast<int32_t>(palette.size()), nullptr);
}

bool CTiledImage::Duplicate(const CTiledImage* other, PLIProgressNotification* progress) {
    if (!other) return false;
    if (other == this) return file_.IsOpen();
    ReleaseCache();
    // An image that already has a working file closes it but keeps its path, and the copy then
    // goes to the same name. Only an image without a path makes a new file. The cache was released
    // unwritten above because its tiles belong to the contents being replaced.
    if (file_.IsOpen()) {
        if (!file_.Close()) {
            Close();
            return false;
        }
    } else if (tempPath_.empty() && !CreateTemporaryFile()) {
        Close();
        return false;
    }
    // CopyTo needs the other's file open; a closed one fails here.
    if (!other->file_.CopyTo(tempPath_, progress, &unreadableTiles_) ||
        !file_.Open(tempPath_, true)) {
        Close();
        return false;
    }
    TakeGeometry();
    return true;
}

bool CTiledImage::Open(const std::string& path, PLIProgressNotification* progress) {
    Close();
    unreadableTiles_ = 0;
    std::string extension;
    // A path without an extension fails here, since the extension decides between copying a tiled
    // file and importing a picture.
    bool ok = CreateTemporaryFile() && GetFileExtension(path, extension, 1, true) && !extension.empty();
    if (ok && IsTiledImageExtension(extension)) {
        // The user's file is opened through an object of its own and closed again after the copy,
        // so later tile writes go to the working copy alone.
        CImageFile source;
        ok = source.Open(path, false) && source.CopyTo(tempPath_, progress, &unreadableTiles_);
        source.Close();
        ok = ok && file_.Open(tempPath_, true);
        if (ok && progress) progress->OnProgress(1.0);
    } else if (ok) {
        ok = file_.ImportPicture(path, tempPath_, progress);
    }
    if (!ok) {
        Close();  // deletes the working copy
        return false;
    }
    TakeGeometry();
    return true;
}

bool CTiledImage::OpenBitmap(const CDibBitmap& picture, PLIProgressNotification* progress) {
    Close();
    unreadableTiles_ = 0;
    if (!CreateTemporaryFile() || !file_.ImportBitmap(picture, tempPath_, progress)) {
        Close();  // deletes the working copy
        return false;
    }
    TakeGeometry();
    return true;
}

bool CTiledImage::SaveAs(const std::string& path, PLIProgressNotification* progress) {
    return file_.CopyTo(path, progress);
}

// During a run one tile object can be in a slot and in the map at once. Callers ask here so that
// such a tile is neither written twice nor deleted while its slot still points to it.
bool CTiledImage::InSlot(const CImageTile* tile) const {
    for (const CImageTile* slot : cache_.scratch) {
        if (slot == tile) return true;
    }
    return false;
}

// Returns the tile from its slot, reading it from the file only if neither the slot nor, during a
// run, the map has it. Outside a run the next request for a tile of the same shape reuses the
// object, so a pointer must not be kept across calls. Null means that a tile object could not be
// had, a read failed, or a displaced tile could not be written back.
CImageTile* CTiledImage::GetTile(int32_t index) {
    CImageTile* tile = file_.GetScratchTile(index, cache_.scratch, bitsPerPixel_, file_.GetPaletteArray(), kBlack);
    if (!tile) return nullptr;
    const int32_t held = tile->GetIndex();
    if (held != index) {
        if (!cache_.active || held < 0) {
            // The slot's tile may carry changes made through its row pointers: keep them on disk
            // before the object takes another tile.
            if (held >= 0 && tile->IsDirty() && !file_.WriteTileData(tile)) return nullptr;
            if (!file_.ReadTile(index, tile)) return nullptr;
        } else {
            // Inside a run the object's tile j stays in the map, so nothing changed in it is lost.
            size_t slot = 0;
            while (slot + 1 < cache_.scratch.size() && cache_.scratch[slot] != tile) ++slot;
            bool kept = false;
            try {
                const auto placed = cache_.tiles.emplace(held, tile);
                // A tile fetched back from the map stays listed there, so emplace may find it
                // already present. That counts as kept as long as the entry is this same object.
                kept = placed.second || placed.first->second == tile;
            } catch (const std::bad_alloc&) {
            }
            // Without a place in the map, the object is about to be deleted or reused, so its
            // changes have to reach the file first.
            if (!kept && tile->IsDirty() && !file_.WriteTileData(tile)) return nullptr;
            const auto found = cache_.tiles.find(index);
            if (found != cache_.tiles.end() && found->second) {
                if (!kept) delete tile;  // written back just above
                cache_.scratch[slot] = found->second;
                tile = found->second;
            } else if (!kept) {
                if (!file_.ReadTile(index, tile)) return nullptr;
            } else {
                // The map now owns the displaced object, so the slot is emptied to get a fresh
                // one. For example, with tile 3 in the slot, a request for tile 4 of the same
                // shape moves 3 to the map and reads 4 into a new object. Asking for 3 again moves
                // 4 to the map and puts 3 back in the slot without reading the file.
                cache_.scratch[slot] = nullptr;
                tile = file_.GetScratchTile(index, cache_.scratch, bitsPerPixel_, file_.GetPaletteArray(), kBlack);
                if (!tile || !file_.ReadTile(index, tile)) return nullptr;
            }
        }
    }
    // The mark is set even when the tile was already in its slot, because EndTileAccess decides by
    // it which tiles to keep. If memory runs out only the mark is lost, and the tile is still
    // returned.
    if (cache_.active && index >= 0 && index < file_.GetTileCount()) {
        try {
            cache_.used.insert(index);
        } catch (const std::bad_alloc&) {
        }
    }
    return tile;
}

CImageTile* CTiledImage::GetFirstTile(bool rowMajor) {
    cursor_ = 0;
    return GetNextTile(rowMajor);
}

CImageTile* CTiledImage::GetNextTile(bool rowMajor) {
    if (cursor_ < 0) return nullptr;
    CImageTile* tile = GetTile(cursor_);
    // The cursor moves on even if the tile could not be fetched, so a null answer may mean a
    // failed tile as well as the end of the walk.
    cursor_ = file_.GetNextTileIndex(cursor_, rowMajor);
    return tile;
}

bool CTiledImage::BeginTileAccess() {
    // Runs don't nest: a second call during a run keeps the marks made so far, and one successful
    // EndTileAccess ends the run.
    if (!cache_.active) {
        cache_.used.clear();
        cache_.active = true;
    }
    return true;
}

bool CTiledImage::ReadFlags(CImageTile* tile, bool& inUse, bool& dirty) {
    inUse = dirty = false;
    if (!tile->Lock(kTileLockTimeoutMs)) return false;
    inUse = tile->IsInUse();
    dirty = tile->IsDirty();
    tile->Unlock();
    return true;
}

// Writes changed slot tiles but frees none. keepInUse passes over tiles in use, and skipUsed
// passes over those asked for in the current run. After a failed write the remaining slots are
// still tried.
bool CTiledImage::WriteBackSlots(bool keepInUse, bool skipUsed) {
    bool ok = true;
    for (CImageTile* tile : cache_.scratch) {
        // A slot tile that never held a tile (its read failed) has nothing to write back.
        if (!tile || tile->GetIndex() < 0) continue;
        bool inUse = false;
        bool dirty = false;
        if (!ReadFlags(tile, inUse, dirty) || !dirty || (inUse && keepInUse)) continue;
        if (skipUsed && cache_.used.count(tile->GetIndex())) continue;
        if (!file_.WriteTileData(tile)) ok = false;
    }
    return ok;
}

// Frees the map's tiles that this run did not ask for and keeps the others for the next run.
// Suppose a writer makes one run per pixel row and each tile row holds tiles 0 to 9, then 10 to
// 19. Tiles 0 to 9 stay in memory while their rows are written, and the first run that asks only
// for 10 to 19 writes and frees them at its end. The last tiles therefore need a FlushCache with
// write-back.
bool CTiledImage::EndTileAccess(bool writeBack, bool keepInUse) {
    if (!cache_.active) return true;
    bool ok = true;
    for (auto it = cache_.tiles.begin(); it != cache_.tiles.end();) {
        CImageTile* tile = it->second;
        if (!tile) {
            it = cache_.tiles.erase(it);
            continue;
        }
        bool inUse = false;
        bool dirty = false;
        const bool locked = ReadFlags(tile, inUse, dirty);
        if ((keepInUse && (inUse || !locked)) || cache_.used.count(it->first)) {
            ++it;
            continue;
        }
        // A tile that is also in a slot only leaves the map here. The slot keeps the object, and
        // WriteBackSlots takes care of its changes.
        if (!InSlot(tile)) {
            if (writeBack && dirty && !file_.WriteTileData(tile)) ok = false;
            delete tile;
        }
        it = cache_.tiles.erase(it);
    }
    if (writeBack && !WriteBackSlots(keepInUse, true)) ok = false;
    // After a failed write the run stays active, so another call makes the pass again instead of
    // returning at once.
    if (ok) cache_.active = false;
    return ok;
}

// Unlike EndTileAccess, this also empties the map of tiles used in the current run, and it ends
// the run even when a write fails. With keepInUse, tiles that are in use or can't be locked stay
// in the map. Without writeBack, changes are dropped.
bool CTiledImage::FlushCache(bool writeBack, bool keepInUse) {
    bool ok = true;
    for (auto it = cache_.tiles.begin(); it != cache_.tiles.end();) {
        CImageTile* tile = it->second;
        if (!tile) {
            cache_.used.erase(it->first);
            it = cache_.tiles.erase(it);
            continue;
        }
        bool inUse = false;
        bool dirty = false;
        const bool locked = ReadFlags(tile, inUse, dirty);
        if (keepInUse && (inUse || !locked)) {
            ++it;
            continue;
        }
        if (!InSlot(tile)) {
            if (writeBack && dirty && !file_.WriteTileData(tile)) ok = false;
            delete tile;
        }
        cache_.used.erase(it->first);
        it = cache_.tiles.erase(it);
    }
    if (writeBack && !WriteBackSlots(keepInUse, false)) ok = false;
    cache_.active = false;
    return ok;
}

// The map goes first because FlushCache compares its tiles with the slots. If the slots were freed
// before it, the pass would reach tiles that no longer exist.
void CTiledImage::ReleaseCache() {
    FlushCache(false, false);
    CImageFile::FreeScratchTiles(cache_.scratch);
}

bool CTiledImage::SetPixel8(int32_t x, int32_t y, uint8_t value) {
    if (bitsPerPixel_ != 8) return false;
    CImageTile* tile = GetTile(GetTileIndex(x, y));
    // The tile takes image coordinates, not ones counted from its own corner. The change stays in
    // memory until the tile is written back.
    return tile && tile->SetPixel8(x, y, value);
}

// Nothing is freed and no run is ended, so pointers held by callers stay valid. Tiles in use are
// written too.
bool CTiledImage::WriteBackCache() {
    bool ok = WriteBackSlots(false, false);
    for (const auto& [index, tile] : cache_.tiles) {
        bool inUse = false;
        bool dirty = false;
        if (tile && !InSlot(tile) && ReadFlags(tile, inUse, dirty) && dirty && !file_.WriteTileData(tile)) ok = false;
    }
    return ok;
}

bool CTiledImage::RereadCache() {
    bool ok = true;
    auto reread = [&](CImageTile* tile) {
        const int32_t index = tile ? tile->GetIndex() : -1;
        if (index < 0) return;
        tile->SetIndex(-1);  // else ReadTile takes the tile as current
        if (!file_.ReadTile(index, tile)) ok = false;
        // The index is put back even after a failed read, so that the tile still agrees with its
        // key in the map.
        tile->SetIndex(index);
    };
    for (CImageTile* tile : cache_.scratch) reread(tile);
    for (const auto& [index, tile] : cache_.tiles) {
        if (!InSlot(tile)) reread(tile);
    }
    return ok;
}

int32_t CTiledImage::GetTileWalkThreads() {
    // hardware_concurrency may answer 0 when the number is unknown, which becomes 1 worker; 16
    // cores give 4.
    return static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

bool CTiledImage::ShareTiles(int32_t threads,
                             const std::function<bool(int32_t index, int32_t worker, bool& failed)>& job) {
    const int32_t count = static_cast<int32_t>(file_.GetTileCount());
    std::atomic<int32_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    // The helpers work for the caller: a crash in one counts against the files it has under way.
    const long caller = ThisWorker();
    auto work = [&](int32_t worker) {
        const WorkingFor part(caller);
        while (!stop.load(std::memory_order_relaxed)) {
            // Each fetch_add hands out a different number, so no two workers get the same tile.
            // Relaxed order is enough, as the joins below make the workers' results visible to the
            // caller.
            const int32_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count) break;
            bool jobFailed = false;
            if (!job(index, worker, jobFailed)) {
                if (jobFailed) failed = true;
                // The other workers finish the tile they have and then stop. When a visitor merely
                // wanted to end the walk, failed stays false and the walk counts as successful.
                stop = true;
                break;
            }
        }
    };
    std::vector<std::thread> workers;
    // The caller is worker 0, so helpers are numbered from 1 and there are never more workers than
    // tiles: 4 threads for 2 tiles start one helper. With threads at 0 or below the caller works
    // alone.
    for (int32_t worker = 1; worker < std::min(threads, count); ++worker) {
        try {
            workers.emplace_back(work, worker);
        } catch (const std::system_error&) {
            break;  // fewer workers do the same walk
        }
    }
    work(0);
    // The workers use this call's local variables by reference, so all must have ended before it
    // returns.
    for (std::thread& worker : workers) worker.join();
    return !failed.load();
}

bool CTiledImage::WalkTiles(int32_t threads, bool writeBack,
                            const std::function<bool(CImageTile&, int32_t)>& visit) {
    if (!file_.IsOpen()) return false;
    // The walk reads the file itself: changes held in the cache go there first.
    if (!WriteBackCache()) return false;
    // Nothing changes the header during the walk and tiles never overlap, so the workers read
    // and write their own tiles without the file lock (whose waits poll).
    std::vector<TScratchSlots> own(static_cast<size_t>(std::max(threads, 1)), TScratchSlots{});
    bool ok = ShareTiles(threads, [&](int32_t index, int32_t worker, bool& failed) {
        TScratchSlots& slots = own[static_cast<size_t>(worker)];
        CImageTile* tile = file_.GetScratchTile(index, slots, bitsPerPixel_, file_.GetPaletteArray(), kBlack);
        failed = !tile || !file_.ReadTile(index, tile, true);
        // A tile the visitor refuses is not written back, and failed is false at this point, so
        // the stop is not reported as an error.
        if (failed || !visit(*tile, worker)) return false;
        failed = writeBack && !file_.WriteTileData(tile, true);
        return !failed;
    });
    for (TScratchSlots& slots : own) CImageFile::FreeScratchTiles(slots);
    // Cached tiles still hold the pixels from before the walk, and a later flush would write those
    // over the new ones. This is done after a failed walk too, because some tiles may have been
    // written by then.
    if (writeBack && !RereadCache()) ok = false;
    return ok;
}

bool CTiledImage::ScanEachTile(int32_t threads, const std::function<bool(const uint8_t* rows, int32_t count,
                                                                         int32_t width, size_t stride,
                                                                         int32_t worker)>& visit) {
    if (!file_.IsOpen()) return false;
    if (!WriteBackCache()) return false;
    // Large enough to make the reads few, small enough to stay in the processor's cache.
    constexpr size_t kPieceBytes = 256 * 1024;
    std::vector<std::vector<uint8_t>> pieces(static_cast<size_t>(std::max(threads, 1)));
    return ShareTiles(threads, [&](int32_t index, int32_t worker, bool& failed) {
        int32_t width = 0, height = 0;
        size_t stride = 0;
        failed = !file_.GetBlockRows(index, width, height, stride);
        if (failed) return false;
        // With a stride of 4096 bytes a piece has 262144 / 4096 = 64 rows, so a tile 100 rows high
        // is shown as 64 and then 36 rows. A row longer than a whole piece is still read, one at a
        // time.
        const int32_t rowsPerPiece = static_cast<int32_t>(std::max<size_t>(1, kPieceBytes / stride));
        std::vector<uint8_t>& piece = pieces[static_cast<size_t>(worker)];
        // An exception leaving a helper thread would end the program, so running out of memory is
        // turned into an ordinary failure.
        try {
            piece.resize(stride * static_cast<size_t>(std::min(rowsPerPiece, height)));
        } catch (const std::bad_alloc&) {
            failed = true;
            return false;
        }
        for (int32_t first = 0; first < height; first += rowsPerPiece) {
            const int32_t count = std::min(rowsPerPiece, height - first);
            failed = !file_.ReadBlockRows(index, first, count, piece.data(), true);
            if (failed || !visit(piece.data(), count, width, stride, worker)) return false;
        }
        return true;
    });
}

bool CTiledImage::ReadEachTile(const std::function<bool(const CImageTile&)>& visit) {
    return WalkTiles(1, false, [&visit](CImageTile& tile, int32_t) { return visit(tile); });
}

bool CTiledImage::ReadEachTile(int32_t threads, const std::function<bool(const CImageTile&, int32_t)>& visit) {
    return WalkTiles(threads, false, [&visit](CImageTile& tile, int32_t worker) { return visit(tile, worker); });
}

bool CTiledImage::UpdateEachTile(int32_t threads, const std::function<bool(CImageTile&, int32_t)>& visit) {
    return WalkTiles(threads, true, visit);
}

bool CTiledImage::SetPaletteEntry(int32_t index, uint32_t value) {
    // The file goes first, so an entry it refuses leaves the slot tiles unchanged.
    if (!file_.SetPaletteEntry(index, value)) return false;
    for (CImageTile* tile : cache_.scratch) {
        if (tile) tile->SetPaletteEntry(index, value & 0xFFFFFF);
    }
    return true;
}

bool CTiledImage::Draw(const TImageRect& source, QPainter* painter, const TImageRect& destination) {
    // An empty source would make the scale a division by zero; the other overload draws nothing
    // for it and answers true.
    if (source.IsEmpty()) return Draw(source, painter, destination, 1.0, 1.0);
    return Draw(source, painter, destination, static_cast<double>(destination.Width()) / source.Width(),
                static_cast<double>(destination.Height()) / source.Height());
}

bool CTiledImage::Draw(const TImageRect& source, QPainter* painter, const TImageRect& destination, double sx,
                       double sy) {
    lastDrawTiles_ = 0;
    if (!painter || !file_.IsOpen() || source.IsEmpty()) return true;
    // ox and oy count image pixels from the source's top-left corner to the next tile part to
    // draw. They move by the size of the part just drawn, along a row and then down.
    int32_t ox = 0;
    int32_t oy = 0;
    for (;;) {
        const int32_t index = GetTileIndex(source.left + ox, source.top + oy);
        if (index < 0) return false;
        CImageTile* tile = GetTile(index);
        if (!tile) return false;
        ++lastDrawTiles_;
        // Only the left and top are cut to the source. The right and bottom run to the tile's
        // edge, so that the next step starts exactly at the neighbouring tile.
        TImageRect part = tile->GetRect();
        part.left = std::max(part.left, source.left + ox);
        part.top = std::max(part.top, source.top + oy);
        TImageRect target;
        // Positions are rounded down and sizes up, so neighbouring parts may overlap but leave no
        // gap. With tiles 256 wide, source.left 100 and a scale of 0.3, the first part is 156 wide
        // and covers ceil(46.8) = 47 pixels, while the next one starts at trunc(46.8) = 46.
        target.left = static_cast<int32_t>(std::trunc(ox * sx)) + destination.left;
        target.top = static_cast<int32_t>(std::trunc(oy * sy)) + destination.top;
        target.right = target.left + static_cast<int32_t>(std::ceil(part.Width() * sx));
        target.bottom = target.top + static_cast<int32_t>(std::ceil(part.Height() * sy));
        tile->DrawToDC(part, painter, target);
        // A part without width would leave ox where it is and the loop would never end; the height
        // test below guards oy in the same way.
        if (part.Width() <= 0) return false;
        ox += part.Width();
        if (ox >= source.Width()) {
            ox = 0;
            if (part.Height() <= 0) return false;
            // The height of the row's last part moves the walk down, which relies on all tiles of
            // a row ending at the same line.
            oy += part.Height();
        }
        if (oy >= source.Height()) return true;
    }
}

}  // namespace halvarn
