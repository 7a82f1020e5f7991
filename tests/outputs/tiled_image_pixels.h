#pragma once
// Every pixel of a tiled image file (".qzd", ".qzv") row by row, for the image output tests:
// bytes per pixel as the file holds them (1 grey, 4 colour).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"

namespace halvarn::test {

struct TImagePixels {
    int width = 0, height = 0, bytesPerPixel = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* At(int x, int y) const { return bytes.data() + (size_t(y) * width + x) * bytesPerPixel; }
};

// scratch: the folder of the image's working copy.
inline bool ReadTiledImage(const std::string& path, const std::string& scratch, TImagePixels* out) {
    CTiledImage image(scratch);
    if (!image.Open(path, nullptr) || image.GetBitsPerPixel() % 8 != 0) return false;
    out->width = image.GetWidth(), out->height = image.GetHeight(), out->bytesPerPixel = image.GetBitsPerPixel() / 8;
    out->bytes.assign(size_t(out->width) * out->height * out->bytesPerPixel, 0);
    return image.ReadEachTile([out](const CImageTile& tile) {
        const TImageRect& r = tile.GetRect();
        const size_t rowBytes = size_t(r.right - r.left) * out->bytesPerPixel;
        for (int y = r.top; y < r.bottom; ++y) {
            const uint8_t* row = tile.GetBitmap().Row(tile.ToTileRow(y));
            std::copy(row, row + rowBytes, out->bytes.begin() + (size_t(y) * out->width + r.left) * out->bytesPerPixel);
        }
        return true;
    });
}

}  // namespace halvarn::test
