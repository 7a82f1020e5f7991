#pragma once
// The workload of the tiled image's memory test and benchmark: an 8-bit image written row by
// row, one run of tile accesses per row, as the image outputs write, and read back tile by
// tile in any order. Checksums add a hash of every pixel with its position, so the order in
// which tiles are read doesn't matter.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"

namespace halvarn::test {

inline uint8_t WorkloadPixel(int32_t x, int32_t y) {
    return static_cast<uint8_t>((x * 7) ^ (y * 13) ^ ((x * y) >> 5));
}

inline uint64_t PixelHash(int32_t x, int32_t y, uint8_t value) {
    uint64_t z = ((static_cast<uint64_t>(y) << 40) | (static_cast<uint64_t>(x) << 8) | value) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Tile objects the cache holds now: its scratch and the map's tiles in no slot.
inline size_t CachedTiles(const CTiledImage& image) {
    const TTiledImageCache& cache = image.GetCache();
    size_t count = 0;
    for (const CImageTile* slot : cache.scratch) count += slot ? 1 : 0;
    for (const auto& [index, tile] : cache.tiles) {
        count += std::find(cache.scratch.begin(), cache.scratch.end(), tile) == cache.scratch.end() ? 1 : 0;
    }
    return count;
}

// Writes every row; false on any failure. peakTiles (optional) gets the most tile objects held.
inline bool WriteRows(CTiledImage& image, size_t* peakTiles) {
    std::vector<uint8_t> row(static_cast<size_t>(image.GetWidth()));
    for (int32_t y = 0; y < image.GetHeight(); ++y) {
        for (int32_t x = 0; x < image.GetWidth(); ++x) row[static_cast<size_t>(x)] = WorkloadPixel(x, y);
        if (!image.BeginTileAccess()) return false;
        for (int32_t x = 0; x < image.GetWidth();) {
            CImageTile* tile = image.GetTile(image.GetTileIndex(x, y));
            if (!tile) return false;
            const TImageRect& rect = tile->GetRect();
            std::memcpy(tile->GetBitmap().Row(tile->ToTileRow(y)) + (x - rect.left), row.data() + x,
                        static_cast<size_t>(rect.right - x));
            x = rect.right;
        }
        if (!image.EndTileAccess(true, true)) return false;
        if (peakTiles) *peakTiles = std::max(*peakTiles, CachedTiles(image));
    }
    return image.FlushCache(true, true);
}

// Reads the tiles in the order given and sums the pixel hashes; false when a tile is missing.
inline bool ChecksumTiles(CTiledImage& image, const std::vector<int32_t>& order, uint64_t& sum) {
    sum = 0;
    for (int32_t index : order) {
        const CImageTile* tile = image.GetTile(index);
        if (!tile) return false;
        const TImageRect& rect = tile->GetRect();
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            const uint8_t* pixels = tile->GetBitmap().Row(y - rect.top);
            for (int32_t x = rect.left; x < rect.right; ++x) sum += PixelHash(x, y, pixels[x - rect.left]);
        }
    }
    return true;
}

}  // namespace halvarn::test
