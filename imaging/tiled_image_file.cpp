/*
 * Stores an image as a run of tile blocks and keeps their table, the geometry and the palette in
 * memory until WriteHeader puts them in the file. Open takes an flock against other openers, while
 * lock_ serialises file access among threads that share the object. Create, CopyTo and both
 * imports take one path: AppendTiles walks the grid, a callback fills a scratch tile for each
 * index and WriteTile appends it, so record numbers equal grid indices. Appending moves
 * prologue_.headerOffset, so a build is complete only after WriteHeader.
 */
#include "imaging/tiled_image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "platform/image_kit/dib_bitmap.h"
#include "imaging/image_progress.h"
#include "imaging/image_tile.h"
#include "imaging/picture_decoder.h"

namespace halvarn {

namespace {

constexpr uint64_t kLockTimeoutMs = 5000;
constexpr uint32_t kBlack = 0;

// 0x00RRGGBB <-> 0x00BBGGRR.
uint32_t SwapRedBlue(uint32_t value) {
    // Works in both directions, as swapping twice gives the colour back, and drops the top byte:
    // 0x00112233 becomes 0x330000 | 0x2200 | 0x11 = 0x00332211.
    return ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
}

int64_t FileSize(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Releases the file lock when a scope ends.
class CFileLockHolder {
public:
    // The lock is timed and may not be obtained, so callers that read or write ask Held() first;
    // the destructor unlocks only what was taken.
    explicit CFileLockHolder(CTimedLock& lock) : lock_(lock), held_(lock.Lock(kLockTimeoutMs, 5)) {}
    ~CFileLockHolder() {
        if (held_) lock_.Unlock();
    }
    CFileLockHolder(const CFileLockHolder&) = delete;
    CFileLockHolder& operator=(const CFileLockHolder&) = delete;
    bool Held() const { return held_; }

private:
    CTimedLock& lock_;
    bool held_;
};

}  // namespace

CImageFile::CImageFile() {
    lock_.Initialise();
    header_.Reset();
}

CImageFile::~CImageFile() {
    Close();
    lock_.Delete();
}

void CImageFile::ResetMembers() {
    if (fd_ >= 0) ::close(fd_);  // also releases the flock
    fd_ = -1;
    path_.clear();
    open_ = writable_ = false;
    prologue_ = TImageFilePrologue{};
    header_.Reset();
}

bool CImageFile::Close() {
    CFileLockHolder hold(lock_);
    ResetMembers();
    return hold.Held();
}

bool CImageFile::WriteBlankFile() {
    prologue_ = TImageFilePrologue{};
    std::vector<uint8_t> bytes;
    StorePrologue(prologue_, bytes);
    if (!WriteAt(fd_, 0, bytes.data(), bytes.size())) return false;
    prologue_.dataStart = prologue_.headerOffset = TImageFilePrologue::kSize;
    header_.Reset();
    // WriteHeader refuses a file that isn't open and writable, so the flags are set before Open
    // itself has finished. It also takes lock_ again while Open holds it, which relies on the lock
    // being re-entrant on one thread.
    open_ = writable_ = true;
    return WriteHeader();
}

bool CImageFile::Open(const std::string& path, bool writable) {
    // Drops a file opened earlier, with its flock, before this one is tried; after a failed Open
    // the object is therefore closed, not back on its old file.
    Close();
    CFileLockHolder hold(lock_);
    if (!hold.Held()) return false;
    const int flags = writable ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    fd_ = ::open(path.c_str(), flags, 0666);
    // LOCK_NB makes a conflicting holder fail the open at once instead of blocking while lock_ is
    // held.
    bool ok = fd_ >= 0 && ::flock(fd_, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
    if (ok) {
        const int64_t size = FileSize(fd_);
        // A read-only open goes to the loading branch even when the file is empty, since it
        // couldn't write a blank one.
        if (size > 0 || !writable) {
            ok = size >= 0 && LoadPrologue(fd_, size, prologue_) && header_.Load(fd_, size, prologue_);
        } else {
            ok = WriteBlankFile();
        }
    }
    if (!ok) {
        ResetMembers();
        return false;
    }
    path_ = path;
    open_ = true;
    writable_ = writable;
    return true;
}

void CImageFile::GetSize(int32_t& width, int32_t& height) const {
    width = open_ ? header_.width : 0;
    height = open_ ? header_.height : 0;
}

int32_t CImageFile::GetBitsPerPixel() const { return open_ ? header_.bitsPerPixel : -1; }
int64_t CImageFile::GetTileCount() const { return open_ ? header_.grid.count : -1; }
int64_t CImageFile::GetTotalTileLines() const { return open_ ? header_.grid.totalLines : -1; }

int32_t CImageFile::GetTileColumn(int32_t index) const {
    if (!open_ || header_.grid.columns <= 0) return -1;
    return index % header_.grid.columns;
}

int32_t CImageFile::GetTileRow(int32_t index) const {
    if (!open_ || header_.grid.columns <= 0) return -1;
    return index / header_.grid.columns;
}

int32_t CImageFile::GetTileIndex(int32_t column, int32_t row) const {
    const TImageTileGrid& grid = header_.grid;
    if (!open_ || column < 0 || column >= grid.columns || row < 0 || row >= grid.rows) return -1;
    // With 3 columns, column 2 of row 1 is tile 2 + 1 * 3 = 5.
    return column + row * grid.columns;
}

int32_t CImageFile::GetTileIndexAt(int32_t x, int32_t y) const {
    if (!open_ || x < 0 || x >= header_.width || y < 0 || y >= header_.height || header_.tileWidth <= 0 ||
        header_.tileHeight <= 0) {
        return -1;
    }
    return GetTileIndex(x / header_.tileWidth, y / header_.tileHeight);
}

bool CImageFile::HasRecord(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < header_.blocks.size();
}

bool CImageFile::GetTileOrigin(int32_t index, int32_t& x, int32_t& y) const {
    x = y = -1;
    if (!open_ || index < 0 || index >= header_.grid.count) return false;
    if (HasRecord(index)) {
        x = header_.blocks[static_cast<size_t>(index)].rect.left;
        y = header_.blocks[static_cast<size_t>(index)].rect.top;
    } else {
        GetGridOrigin(index, x, y);
    }
    return true;
}

bool CImageFile::LiesInData(const CImageData& block) const {
    // The size test matters because a negative size would put the end before the start and slip
    // under the header bound. With data from 20 and the header at 1000, a block at 20 of 980 bytes
    // just fits.
    return block.offset >= prologue_.dataStart && block.size >= 0 && block.End() <= prologue_.headerOffset;
}

void CImageFile::GetGridOrigin(int32_t index, int32_t& x, int32_t& y) const {
    x = header_.tileWidth * (index % header_.grid.columns);
    y = header_.tileHeight * (index / header_.grid.columns);
}

int32_t CImageFile::GetNextTileIndex(int32_t index, bool rowMajor) const {
    if (!open_ || header_.grid.columns <= 0 || index < 0) return -1;
    // Row by row there is no end marker: the last tile gives an index one past the grid, which the
    // caller must compare with the tile count.
    if (rowMajor) return index + 1;
    const int32_t column = index % header_.grid.columns;
    const int32_t row = index / header_.grid.columns;
    // Column by column, the walk goes down and then to the top of the next column: 3 columns and 2
    // rows give 0, 3, 1, 4, 2, 5 and then -1.
    if (row < header_.grid.lastRow) return index + header_.grid.columns;
    return column < header_.grid.lastColumn ? column + 1 : -1;
}

int32_t CImageFile::GetPaletteSize() const {
    return open_ && header_.bitsPerPixel == 8 ? static_cast<int32_t>(header_.palette.size()) : 0;
}

const std::vector<uint32_t>* CImageFile::GetPaletteArray() const {
    return open_ && header_.bitsPerPixel == 8 ? &header_.palette : nullptr;
}

bool CImageFile::GetPalette(uint32_t* values, int32_t count) const {
    const int32_t size = GetPaletteSize();
    if (!values || size == 0 || count != size) return false;
    for (int32_t i = 0; i < count; ++i) values[i] = 0xFF000000u | SwapRedBlue(header_.palette[static_cast<size_t>(i)]);
    return true;
}

bool CImageFile::SetDefaultPalette() {
    if (!open_ || header_.bitsPerPixel != 8) return false;
    header_.palette.resize(256);
    // A grey ramp: entry 128 is 128 * 0x010101 = 0x808080. Grey reads the same in either byte
    // order, so no swap is needed.
    for (uint32_t i = 0; i < 256; ++i) header_.palette[i] = i * 0x010101u;
    return true;
}

bool CImageFile::SetPalette(const uint32_t* entries, int32_t count) {
    if (!open_ || header_.bitsPerPixel != 8) return false;
    // Cleared before the arguments are checked, so a refused call leaves the palette empty rather
    // than as it was.
    header_.palette.clear();
    if (!entries || count != 256) return false;
    header_.palette.resize(256);
    for (size_t i = 0; i < 256; ++i) header_.palette[i] = SwapRedBlue(entries[i] & 0xFFFFFF);
    return true;
}

bool CImageFile::CopyPaletteFrom(const std::vector<uint32_t>& palette) {
    if (!open_ || header_.bitsPerPixel != 8) return false;
    header_.palette.clear();
    if (palette.size() != 256) return false;
    header_.palette = palette;
    return true;
}

bool CImageFile::SetPaletteEntry(int32_t index, uint32_t value) {
    if (!open_ || header_.bitsPerPixel != 8 || index < 0 || static_cast<size_t>(index) >= header_.palette.size()) {
        return false;
    }
    header_.palette[static_cast<size_t>(index)] = SwapRedBlue(value & 0xFFFFFF);
    return true;
}

void CImageFile::ResetBlocks() {
    header_.blocks.clear();
    // With the header's place back at the data start, the next WriteTile writes over the old
    // blocks. SetGeometry needs the empty table too, as it refuses to change a file that has
    // records.
    prologue_.headerOffset = prologue_.dataStart;
}

bool CImageFile::SetGeometry(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t tileWidth,
                             int32_t tileHeight) {
    if (!open_ || !header_.blocks.empty()) return false;
    // Beyond these sizes tile indices and block sizes would overflow.
    if (width > CImageFileHeader::kMaxSide || height > CImageFileHeader::kMaxSide ||
        (tileWidth > 0 && tileHeight > 0 && width > 0 && height > 0 &&
         (static_cast<int64_t>(width) / tileWidth + 1) * (static_cast<int64_t>(height) / tileHeight + 1) > INT32_MAX)) {
        return false;
    }
    header_.width = width;
    header_.height = height;
    header_.bitsPerPixel = bitsPerPixel;
    // A picture smaller than a tile gets a tile of its own size: 300 pixels wide with 512 asked
    // for gives tileWidth 300, and 300 % 300 = 0 makes ShapeOf treat the only column as full.
    header_.tileWidth = std::min(tileWidth, width);
    header_.tileHeight = std::min(tileHeight, height);
    header_.ComputeGrid();
    if (bitsPerPixel != 8) header_.palette.clear();
    return true;
}

bool CImageFile::SetGeometryFrom(const CImageFileHeader& header) {
    return SetGeometry(header.width, header.height, header.bitsPerPixel, header.tileWidth, header.tileHeight);
}

int32_t CImageFile::ShapeOf(int32_t index) const {
    const TImageTileGrid& grid = header_.grid;
    // Only a last column or row with a remainder has its own shape. A width of 1000 in tiles of
    // 512 leaves 488, so with 2 columns tile 1 is narrow; a height of 512 leaves 0 and its row
    // stays full, which gives shape 1.
    const bool narrow = index % grid.columns == grid.lastColumn && header_.width % header_.tileWidth > 0;
    const bool short_ = index / grid.columns == grid.lastRow && header_.height % header_.tileHeight > 0;
    return (narrow ? 1 : 0) + (short_ ? 2 : 0);
}

CImageTile* CImageFile::GetScratchTile(int32_t index, TScratchSlots& scratch, int32_t bitsPerPixel,
                                       const std::vector<uint32_t>* palette, uint32_t fill) const {
    if (!open_ || index < 0 || index >= header_.grid.count) return nullptr;
    const int32_t shape = ShapeOf(index);
    CImageTile*& slot = scratch[static_cast<size_t>(shape)];
    // A filled slot comes back as it is: bitsPerPixel, palette and fill count only when the tile
    // is made, and pixels from its previous use are still there.
    if (slot) return slot;
    const TImageTileGrid& grid = header_.grid;
    // Both arrays follow the order of ShapeOf's result: 0 full, 1 last column, 2 last row, 3
    // corner.
    const int32_t widths[4] = {header_.tileWidth, grid.lastColumnWidth, grid.lastRowWidth, grid.cornerWidth};
    const int32_t heights[4] = {header_.tileHeight, grid.lastColumnHeight, grid.lastRowHeight, grid.cornerHeight};
    slot = new (std::nothrow) CImageTile();
    if (!slot) return nullptr;
    // A tile whose bitmap can't be made stays in the slot; its pixel operations then fail.
    slot->Create(widths[shape], heights[shape], bitsPerPixel, palette, fill);
    return slot;
}

void CImageFile::FreeScratchTiles(TScratchSlots& scratch) {
    for (CImageTile*& slot : scratch) {
        delete slot;
        slot = nullptr;
    }
}

bool CImageFile::ReadTile(int32_t index, CImageTile* tile, bool unlocked) const {
    if (!tile || !open_) return false;
    // A tile that already carries this index counts as loaded, so a repeated read costs no file
    // access and doesn't overwrite pixels changed in memory. To force a fresh read, give the tile
    // another index first.
    if (tile->GetIndex() == index && index >= 0) return true;
    if (!HasRecord(index)) return false;
    const CImageData block = header_.blocks[static_cast<size_t>(index)];
    if (!LiesInData(block)) return false;
    const CDibBitmap& bitmap = tile->GetBitmap();
    if (!bitmap.IsCreated() || bitmap.BufferSize() != static_cast<size_t>(block.size)) return false;
    // The record's rectangle must match the bitmap, or pixel writes through it would stray.
    if (block.rect.Width() != bitmap.Width() || block.rect.Height() != bitmap.Height()) return false;
    {
        // The optional stays empty for an unlocked read; otherwise emplace builds the holder in
        // place, since it can't be copied, and the lock goes when the block ends.
        std::optional<CFileLockHolder> hold;
        if (!unlocked && !hold.emplace(lock_).Held()) return false;
        if (!ReadAt(fd_, block.offset, tile->GetBitmap().Buffer(), bitmap.BufferSize())) return false;
    }
    // Set only after the read, as an index set earlier would make the next ReadTile take a failed
    // read for loaded pixels.
    tile->SetIndex(index);
    tile->SetRect(block.rect.left, block.rect.top, block.rect.right, block.rect.bottom);
    return true;
}

bool CImageFile::GetBlockRows(int32_t index, int32_t& width, int32_t& height, size_t& stride) const {
    if (!open_ || !HasRecord(index)) return false;
    const CImageData& block = header_.blocks[static_cast<size_t>(index)];
    if (!LiesInData(block)) return false;
    // The size must be exactly the padded row length times the rows: 10 pixels at 24 bits are 30
    // bytes, padded to 32, so 4 rows need 128 bytes.
    const int64_t rowSize = CDibBitmap::RowSize(block.rect.Width(), header_.bitsPerPixel);
    if (block.rect.Width() <= 0 || block.rect.Height() <= 0 || rowSize <= 0 ||
        rowSize * block.rect.Height() != block.size) {
        return false;
    }
    width = block.rect.Width();
    height = block.rect.Height();
    stride = static_cast<size_t>(rowSize);
    return true;
}

bool CImageFile::ReadBlockRows(int32_t index, int32_t first, int32_t count, uint8_t* rows, bool unlocked) const {
    int32_t width = 0, height = 0;
    size_t stride = 0;
    // Subtracting first from height, rather than adding count to it, can't overflow, as first is
    // already known not to be negative.
    if (!rows || !GetBlockRows(index, width, height, stride) || first < 0 || count < 0 || count > height - first)
        return false;
    const int64_t offset = header_.blocks[static_cast<size_t>(index)].offset + static_cast<int64_t>(stride) * first;
    std::optional<CFileLockHolder> hold;
    if (!unlocked && !hold.emplace(lock_).Held()) return false;
    return ReadAt(fd_, offset, rows, stride * static_cast<size_t>(count));
}

int32_t CImageFile::WriteTile(const CImageTile* tile) {
    if (!tile || !IsWritable() || !tile->GetBitmap().IsCreated()) return -1;
    const size_t size = tile->GetBitmap().BufferSize();
    if (size == 0 || size > static_cast<size_t>(INT32_MAX) || header_.blocks.size() >= static_cast<size_t>(INT32_MAX)) {
        return -1;
    }
    CImageData block;
    int32_t index = -1;
    {
        CFileLockHolder hold(lock_);
        if (!hold.Held()) return -1;
        // The new block goes after the furthest end of the recorded blocks, or at the data start
        // when there are none. A header may already stand there, so appending overwrites it and
        // WriteHeader must follow.
        int64_t end = prologue_.dataStart;
        for (const CImageData& b : header_.blocks) end = std::max(end, b.End());
        block.offset = end;
        block.size = static_cast<int32_t>(size);
        block.rect = tile->GetRect();
        try {
            header_.blocks.push_back(block);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        // The index is the place in the table, not the tile's own, so tiles must be appended in
        // grid order for the two to agree.
        index = static_cast<int32_t>(header_.blocks.size() - 1);
        // Moving the header's place past the block keeps LiesInData true for it: a first block of
        // 786432 bytes at 20 puts headerOffset at 786452.
        prologue_.headerOffset = block.End();
    }
    CFileLockHolder hold(lock_);
    if (!hold.Held() || !WriteAt(fd_, block.offset, tile->GetBitmap().Buffer(), size)) return -1;
    return index;
}

bool CImageFile::WriteTileData(const CImageTile* tile, bool unlocked) {
    if (!tile || tile->GetIndex() < 0 || !IsWritable() || !tile->GetBitmap().IsCreated() ||
        !HasRecord(tile->GetIndex())) {
        return false;
    }
    const CImageData& block = header_.blocks[static_cast<size_t>(tile->GetIndex())];
    // An equal size is what lets the block be rewritten in place, with the neighbouring blocks and
    // the table of records untouched.
    if (!LiesInData(block) || static_cast<size_t>(block.size) != tile->GetBitmap().BufferSize()) return false;
    std::optional<CFileLockHolder> hold;
    if (!unlocked && !hold.emplace(lock_).Held()) return false;
    return WriteAt(fd_, block.offset, tile->GetBitmap().Buffer(), static_cast<size_t>(block.size));
}

bool CImageFile::WriteHeader() {
    if (!IsWritable()) return false;
    std::vector<uint8_t> header;
    std::vector<uint8_t> prologue;
    try {
        // Both are turned into bytes before the file is touched, so a failure here leaves it as it
        // was.
        header_.Store(header);
        StorePrologue(prologue_, prologue);
    } catch (const std::exception&) {
        return false;
    }
    CFileLockHolder hold(lock_);
    // Truncating at headerOffset drops an old header and stale blocks past the last tile. The
    // prologue goes last, so it names the new header only once that has been written.
    return hold.Held() && ::ftruncate(fd_, static_cast<off_t>(prologue_.headerOffset)) == 0 &&
           WriteAt(fd_, prologue_.headerOffset, header.data(), header.size()) &&
           WriteAt(fd_, 0, prologue.data(), prologue.size());
}

bool CImageFile::AppendTiles(CImageFile& target, const std::function<bool(int32_t, CImageTile*)>& make,
                             PLIProgressNotification* progress, double progressBase) const {
    TScratchSlots scratch{};
    const int64_t count = header_.grid.count;
    int64_t appended = 0;
    bool ok = count > 0 && count <= INT32_MAX;
    for (int32_t index = 0; ok && index < count; ++index) {
        CImageTile* tile = GetScratchTile(index, scratch, header_.bitsPerPixel, GetPaletteArray(), kBlack);
        ok = tile && make(index, tile) && target.WriteTile(tile) >= 0;
        if (!ok) break;
        ++appended;
        if (progress) {
            // With 4 tiles and a base of 1.0, the third tile reports 1.0 + 3 / 4 = 1.75. A cancel
            // counts as failure, even after the last tile.
            progress->OnProgress(progressBase + static_cast<double>(appended) / static_cast<double>(count));
            ok = !progress->IsCancelled();
        }
    }
    FreeScratchTiles(scratch);
    return ok && appended > 0;
}

bool CImageFile::PlaceTile(int32_t index, CImageTile* tile) const {
    if (!open_ || index < 0 || index >= header_.grid.count) return false;
    // From the grid, not the record: a damaged record's rectangle may be anywhere.
    int32_t x = 0;
    int32_t y = 0;
    GetGridOrigin(index, x, y);
    tile->SetIndex(index);
    // WriteTile copies the tile's rectangle into the record, so this place is what the file keeps.
    tile->MoveTo(x, y);
    return true;
}

bool CImageFile::Create(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                        const uint32_t* paletteEntries, int32_t paletteCount, PLIProgressNotification* progress) {
    if (!BuildBlankFile(path, width, height, bitsPerPixel, paletteEntries, paletteCount, progress)) {
        Close();  // incomplete: the caller deletes it
        return false;
    }
    return true;
}

bool CImageFile::BuildBlankFile(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                                const uint32_t* paletteEntries, int32_t paletteCount,
                                PLIProgressNotification* progress) {
    if (!Open(path, true)) return false;
    ResetBlocks();
    SetGeometry(width, height, bitsPerPixel, kMaxTileSize, kMaxTileSize);
    if (bitsPerPixel == 8) {
        // Null entries or a count of 0 ask for the grey ramp; given entries must number 256 or the
        // build fails.
        const bool paletteSet = paletteEntries && paletteCount != 0 ? SetPalette(paletteEntries, paletteCount)
                                                                    : SetDefaultPalette();
        if (!paletteSet) return false;
    }
    // Every scratch tile is black from its making.
    const auto blank = [this](int32_t index, CImageTile* tile) { return PlaceTile(index, tile); };
    if (!AppendTiles(*this, blank, progress, 0.0) || !WriteHeader()) return false;
    if (progress) progress->OnProgress(1.0);
    return true;
}

bool CImageFile::CopyTo(const std::string& path, PLIProgressNotification* progress, int32_t* unreadable) const {
    if (unreadable) *unreadable = 0;
    if (!open_) return false;
    auto copy = std::make_unique<CImageFile>();
    // The path can't be the file this object has open: the flock held here makes the second open
    // fail.
    if (!copy->Open(path, true)) return false;
    copy->ResetBlocks();
    copy->SetGeometryFrom(header_);
    if (header_.bitsPerPixel == 8 && !copy->CopyPaletteFrom(header_.palette)) return false;

    // A block that can't be read is copied black, in its grid place, and counted.
    const auto read = [this, unreadable](int32_t index, CImageTile* tile) {
        if (ReadTile(index, tile)) return true;
        if (unreadable) ++*unreadable;
        // The scratch tile may still hold an earlier tile's pixels, hence the fill.
        return PlaceTile(index, tile) && tile->Fill(kBlack);
    };
    if (!AppendTiles(*copy, read, progress, 0.0) || !copy->WriteHeader()) return false;
    copy.reset();
    if (progress) progress->OnProgress(1.0);
    return true;
}

bool CImageFile::ImportPicture(const std::string& picturePath, const std::string& path,
                               PLIProgressNotification* progress) {
    if (!BuildFromPicture(picturePath, path, progress)) {
        Close();  // incomplete: the caller deletes it
        return false;
    }
    return true;
}

bool CImageFile::ImportBitmap(const CDibBitmap& picture, const std::string& path, PLIProgressNotification* progress) {
    if (!BuildFromBitmap(picture, path, progress)) {
        Close();  // incomplete: the caller deletes it
        return false;
    }
    return true;
}

bool CImageFile::BuildFromPicture(const std::string& picturePath, const std::string& path,
                                  PLIProgressNotification* progress) {
    CDibBitmap picture;
    if (!DecodePicture(picturePath, picture, progress)) return false;
    // Checked here so that a cancel during decoding leaves the file at path untouched.
    if (progress && progress->IsCancelled()) return false;
    return BuildFromBitmap(picture, path, progress);
}

bool CImageFile::BuildFromBitmap(const CDibBitmap& picture, const std::string& path,
                                 PLIProgressNotification* progress) {
    if (!Open(path, true)) return false;
    if (picture.Width() <= 16 || picture.Height() <= 16 || picture.BitsPerPixel() == 0) return false;
    ResetBlocks();
    SetGeometry(picture.Width(), picture.Height(), picture.BitsPerPixel(), kMaxTileSize, kMaxTileSize);

    // The picture's colour table as blue, green, red, ignored values.
    std::vector<uint32_t> colours;
    for (const TRgbQuad& c : picture.ColourTable()) colours.push_back(c.blue | (c.green << 8) | (c.red << 16));
    const auto colourCount = static_cast<int32_t>(colours.size());
    // An 8-bit picture with a colour table therefore needs all 256 entries, and its palette must
    // be in place before AppendTiles makes the scratch tiles with it.
    if (!colours.empty() && !SetPalette(colours.data(), colourCount)) return false;

    const auto cut = [this, &picture](int32_t index, CImageTile* tile) {
        // A tile that can't be cut from the picture becomes black instead of ending the import.
        return PlaceTile(index, tile) && (tile->CopyFromBitmap(&picture, 0, 0) || tile->Fill(kBlack));
    };
    if (!AppendTiles(*this, cut, progress, 1.0)) return false;
    if (colourCount >= 1 && colourCount <= 256 && !SetPalette(colours.data(), colourCount)) return false;
    if (!WriteHeader()) return false;
    if (progress) progress->OnProgress(2.0);
    return true;
}

}  // namespace halvarn
