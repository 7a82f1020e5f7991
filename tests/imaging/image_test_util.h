#pragma once
// Helpers of the image store tests: whole files as bytes, little-endian fields, and pixel
// patterns that differ per tile, position and byte.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvarn {
class CImageTile;
}

namespace halvarn::test {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset);
int64_t Le64(const std::vector<uint8_t>& bytes, size_t offset);
void PutLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void PutLe64(std::vector<uint8_t>& bytes, size_t offset, int64_t value);

// The byte that the pattern puts at byte column b of image row y in tile index.
uint8_t PatternByte(int32_t index, int32_t b, int32_t y);
// Fills every pixel byte of the tile (not the row padding) with the pattern.
void FillPattern(CImageTile& tile);
// True when every pixel byte of the tile holds the pattern.
bool HoldsPattern(const CImageTile& tile);

}  // namespace halvarn::test
