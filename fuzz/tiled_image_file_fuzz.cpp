// Tiled image files (".qzd", ".qzv") from outside: the input is written to a file that is opened
// read-only, its first tiles are read whole and by rows, and a small image is copied.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/image_tile.h"
#include "imaging/tiled_image_file.h"

namespace {

std::string TempPath(const char* name) {
    return std::string("/tmp/halvarn-fuzz-") + std::to_string(::getpid()) + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = TempPath("-in.qzd");
    static const std::string copy = TempPath("-copy.qzd");
    std::FILE* file = std::fopen(input.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    halvarn::CImageFile image;
    if (image.Open(input, false)) {
        halvarn::TScratchSlots scratch{};
        const int64_t tiles = std::min<int64_t>(image.GetTileCount(), 64);
        for (int32_t i = 0; i < tiles; ++i) {
            halvarn::CImageTile* tile = image.GetScratchTile(i, scratch, image.GetBitsPerPixel(),
                                                             image.GetPaletteArray(), 0);
            if (tile) image.ReadTile(i, tile);
            int32_t width = 0, height = 0;
            size_t stride = 0;
            if (image.GetBlockRows(i, width, height, stride) && stride <= (size_t{1} << 20)) {
                std::vector<uint8_t> rows(stride * 2);
                image.ReadBlockRows(i, 0, std::min(height, 2), rows.data());
                image.ReadBlockRows(i, height - 1, 1, rows.data());
                image.ReadBlockRows(i, height - 1, 2, rows.data());  // one past the end: refused
            }
        }
        halvarn::CImageFile::FreeScratchTiles(scratch);
        // Small in pixels too: a few tiles of a large image make a copy of hundreds of megabytes.
        const auto& header = image.GetHeader();
        if (image.GetTileCount() <= 64 && int64_t{header.width} * header.height <= (int64_t{1} << 22)) {
            ::unlink(copy.c_str());
            image.CopyTo(copy, nullptr);
        }
    }
    image.Close();
    ::unlink(copy.c_str());
    return 0;
}
