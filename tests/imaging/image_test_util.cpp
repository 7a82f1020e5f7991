/*
 * Loads and stores whole files as byte vectors, reads and patches little-endian fields in them,
 * and paints tiles with a byte pattern that can be computed again. FillPattern and HoldsPattern
 * both go through PatternByte, so a tile that was painted, stored and read back is checked without
 * keeping a copy. Both take the index and the top edge from the tile itself, so these must be the
 * same at filling and at checking.
 */
#include "image_test_util.h"

#include <fstream>

#include "imaging/image_tile.h"

namespace halvarn::test {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opened at its end, the stream's position is the file size. A file that cannot be opened
    // gives an empty vector, not an error.
    std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v = 0;
    // Goes from the highest byte down: 78 56 34 12 gives 0x12345678. at() throws when the field
    // runs past the end.
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes.at(offset + static_cast<size_t>(i));
    return v;
}

int64_t Le64(const std::vector<uint8_t>& bytes, size_t offset) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes.at(offset + static_cast<size_t>(i));
    return static_cast<int64_t>(v);
}

void PutLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void PutLe64(std::vector<uint8_t>& bytes, size_t offset, int64_t value) {
    // Shifting the unsigned form keeps the two's complement bits: -5 becomes FB followed by seven
    // FF.
    for (size_t i = 0; i < 8; ++i) bytes.at(offset + i) = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

uint8_t PatternByte(int32_t index, int32_t b, int32_t y) {
    // The sum wraps to one byte; index 1, b 4, y 4 gives 37 + 28 + 52 + 2 = 119.
    return static_cast<uint8_t>(index * 37 + b * 7 + y * 13 + ((b * y) >> 3));
}

namespace {
int32_t RowBytes(const CImageTile& tile) { return tile.GetBitmap().Width() * tile.GetBitmap().BitsPerPixel() / 8; }
}  // namespace

void FillPattern(CImageTile& tile) {
    CDibBitmap& bitmap = tile.GetBitmap();
    const int32_t bytes = RowBytes(tile);
    const int32_t index = tile.GetIndex();
    const int32_t top = tile.GetRect().top;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.Row(y);
        // Rows count from the top of the image but b from the tile's left edge, so the index is
        // what tells tiles side by side apart.
        for (int32_t b = 0; b < bytes; ++b) row[b] = PatternByte(index, b, top + y);
    }
}

bool HoldsPattern(const CImageTile& tile) {
    const CDibBitmap& bitmap = tile.GetBitmap();
    const int32_t bytes = RowBytes(tile);
    const int32_t index = tile.GetIndex();
    const int32_t top = tile.GetRect().top;
    bool same = true;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.Row(y);
        for (int32_t b = 0; b < bytes; ++b) same &= row[b] == PatternByte(index, b, top + y);
    }
    return same;
}

}  // namespace halvarn::test
