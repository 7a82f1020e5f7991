/*
 * Stores and loads the parts of a tiled image file that surround its tile blocks, passing the
 * numbers through an archive stream over a byte vector. Loading goes in order: LoadPrologue yields
 * the header offset, and CImageFileHeader::Load starts there, taking the fixed part, then the
 * palette with the block count, then the records. The tile grid is not stored but derived by
 * ComputeGrid, so code that changes the dimensions must call it again. The two store functions
 * fill a vector and leave writing it to the caller, for which WriteAt serves.
 */
#include "imaging/image_file_header.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/archive_stream.h"

namespace halvarn {

namespace {

constexpr int32_t kVersion = 1;

// Depth 0 is accepted because Reset leaves it so: the stored header of an empty image loads again.
bool IsStoredDepth(int32_t bitsPerPixel) {
    return bitsPerPixel == 0 || bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

}  // namespace

// pread may deliver less than asked, so the loop goes on from where it stopped. On failure the
// front of data may already be overwritten.
bool ReadAt(int fd, int64_t offset, void* data, size_t size) {
    auto* out = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the file. Without this test the loop would never finish on a file
        // that is too short.
        if (n <= 0) return false;
        out += n;
        offset += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A failure part way leaves the bytes already written in the file.
bool WriteAt(int fd, int64_t offset, const void* data, size_t size) {
    const auto* in = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, in, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        in += n;
        offset += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void StorePrologue(const TImageFilePrologue& prologue, std::vector<uint8_t>& out) {
    CArchiveStream ar(&out, CArchiveStream::kStore);
    // 4 + 8 + 8 bytes make up TImageFilePrologue::kSize; a change here must change that constant
    // too.
    ar << kVersion << prologue.dataStart << prologue.headerOffset;
}

bool LoadPrologue(int fd, int64_t fileSize, TImageFilePrologue& prologue) {
    if (fileSize < TImageFilePrologue::kSize) return false;
    std::vector<uint8_t> bytes(TImageFilePrologue::kSize);
    if (!ReadAt(fd, 0, bytes.data(), bytes.size())) return false;
    CArchiveStream ar(&bytes, CArchiveStream::kLoad);
    int32_t version = 0;
    // Filled and checked apart from the caller's prologue, which keeps its old values on failure.
    // In a file of 100 bytes the header may start at 20 to 72, as its 28 fixed bytes must follow.
    TImageFilePrologue loaded;
    ar >> version >> loaded.dataStart >> loaded.headerOffset;
    // Blocks lie between the prologue and the header, and the header's fixed part must fit.
    if (loaded.dataStart < TImageFilePrologue::kSize || loaded.headerOffset < loaded.dataStart ||
        loaded.headerOffset > fileSize - CImageFileHeader::kFixedSize) {
        return false;
    }
    prologue = loaded;
    return true;
}

void CImageFileHeader::Reset() {
    width = height = tileWidth = tileHeight = bitsPerPixel = 0;
    palette.clear();
    blocks.clear();
    ComputeGrid();
}

// A partial tile at the right or bottom edge counts as a whole column or row. Width 1000 with
// tiles of 256 gives 3 + 1 = 4 columns, the last 232 wide; width 1024 also gives 4, the last a
// full 256.
void CImageFileHeader::ComputeGrid() {
    grid = TImageTileGrid{};
    if (tileWidth <= 0 || tileHeight <= 0) return;
    const int32_t restX = width % tileWidth;
    const int32_t restY = height % tileHeight;
    grid.columns = width / tileWidth + (restX > 0 ? 1 : 0);
    grid.rows = height / tileHeight + (restY > 0 ? 1 : 0);
    // Widened before the multiplication: a side of 1 << 20 with tiles one pixel wide and high
    // gives 1 << 40 tiles, too many for 32 bits.
    grid.count = static_cast<int64_t>(grid.rows) * grid.columns;
    grid.lastRow = grid.rows - 1;
    grid.lastColumn = grid.columns - 1;
    grid.lastColumnWidth = restX > 0 ? restX : tileWidth;
    grid.lastColumnHeight = tileHeight;
    grid.lastRowWidth = tileWidth;
    grid.lastRowHeight = restY > 0 ? restY : tileHeight;
    grid.cornerWidth = grid.lastColumnWidth;
    grid.cornerHeight = grid.lastRowHeight;
    grid.totalLines = static_cast<int64_t>(height) * grid.columns;
}

void CImageFileHeader::Store(std::vector<uint8_t>& out) const {
    CArchiveStream ar(&out, CArchiveStream::kStore);
    // Seven 32-bit numbers with the palette count, the 28 bytes of kFixedSize that Load reads in
    // one piece.
    ar << kVersion << width << height << tileWidth << tileHeight << bitsPerPixel;
    ar << static_cast<int32_t>(palette.size());
    for (uint32_t entry : palette) ar << entry;
    ar << static_cast<int32_t>(blocks.size());
    for (const CImageData& block : blocks) {
        // 4 + 8 + 4 + 4 x 4 = 32 bytes, which must stay equal to kRecordSize.
        ar << kVersion << block.offset << block.size << block.rect.left << block.rect.top << block.rect.right
           << block.rect.bottom;
    }
}

// The header is reset first and again on later failures, so false leaves it empty and never half
// loaded. The prologue must have passed LoadPrologue for the same file size, which keeps the
// header offset inside the file.
bool CImageFileHeader::Load(int fd, int64_t fileSize, const TImageFilePrologue& prologue) {
    Reset();
    try {
        int64_t position = prologue.headerOffset;
        auto readPart = [&](int64_t size, std::vector<uint8_t>& bytes) {
            // Compared by subtraction, so a large size can't overflow the sum, and tested before
            // resize takes the memory.
            if (size < 0 || size > fileSize - position) return false;
            bytes.resize(static_cast<size_t>(size));
            if (!ReadAt(fd, position, bytes.data(), bytes.size())) return false;
            position += size;
            return true;
        };

        std::vector<uint8_t> bytes;
        if (!readPart(kFixedSize, bytes)) return false;
        int32_t version = 0;
        int32_t paletteCount = 0;
        {
            CArchiveStream ar(&bytes, CArchiveStream::kLoad);
            ar >> version >> width >> height >> tileWidth >> tileHeight >> bitsPerPixel >> paletteCount;
        }
        const bool sane = width >= 0 && width <= kMaxSide && height >= 0 && height <= kMaxSide && tileWidth >= 0 &&
                          tileWidth <= kMaxTileSide && tileHeight >= 0 && tileHeight <= kMaxTileSide &&
                          IsStoredDepth(bitsPerPixel) && paletteCount >= 0 && paletteCount <= kMaxPaletteEntries;
        if (!sane) {
            Reset();
            return false;
        }

        // The palette and the block count that follows it.
        if (!readPart(4 * static_cast<int64_t>(paletteCount) + 4, bytes)) {
            Reset();
            return false;
        }
        int32_t blockCount = 0;
        {
            CArchiveStream ar(&bytes, CArchiveStream::kLoad);
            palette.resize(static_cast<size_t>(paletteCount));
            for (uint32_t& entry : palette) ar >> entry;
            ar >> blockCount;
        }
        // The division bounds the count before it is multiplied: with 100 bytes left, at most 3
        // records are accepted.
        if (blockCount < 0 || blockCount > (fileSize - position) / kRecordSize ||
            !readPart(kRecordSize * blockCount, bytes)) {
            Reset();
            return false;
        }
        // Every record keeps its index, a bad one too: that tile alone then fails to read.
        blocks.resize(static_cast<size_t>(blockCount));
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        for (CImageData& block : blocks) {
            ar >> version >> block.offset >> block.size >> block.rect.left >> block.rect.top >> block.rect.right >>
                block.rect.bottom;
        }
    } catch (const std::exception&) {
        Reset();
        return false;
    }
    ComputeGrid();
    if (grid.count > INT32_MAX) {  // tile indices are 32-bit
        Reset();
        return false;
    }
    return true;
}

}  // namespace halvarn
