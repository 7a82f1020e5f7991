/*
 * Encodes small synthetic GIF and PNG pictures in memory and returns their file bytes, or an empty
 * vector when encoding fails. The GIF encoder pushes its output through a callback into the result
 * vector, while the PNG encoder is run twice, first for the size and then for the data.
 */
#include "goes_test_pictures.h"

#include <gif_lib.h>
#include <png.h>

#include <cstring>

namespace halvarn::test {

namespace {

int Append(GifFileType* gif, const GifByteType* data, int length) {
    // UserData is the address of MakeGif's result vector, which must stay alive until
    // EGifCloseFile has run.
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

}  // namespace

std::vector<uint8_t> MakeGif(int w, int h, int bits) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Append, &error);
    if (!gif) return {};
    const int colours = 1 << bits;
    std::vector<GifColorType> table(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i)
        table[size_t(i)] = {static_cast<GifByteType>(i * 255 / colours), static_cast<GifByteType>(i), 0};
    ColorMapObject* map = GifMakeMapObject(colours, table.data());
    bool ok = EGifPutScreenDesc(gif, w, h, bits, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = 0; ok && y < h; ++y) {
        // The modulo keeps each index inside the colour table: with bits = 2, row 1 starts 1, 2,
        // 3, 0.
        for (int x = 0; x < w; ++x) line[size_t(x)] = static_cast<GifPixelType>((x + y) % colours);
        ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
    }
    GifFreeMapObject(map);
    // Closing writes the GIF trailer through Append, so it has to come before out is returned.
    EGifCloseFile(gif, &error);
    return ok ? out : std::vector<uint8_t>{};
}

std::vector<uint8_t> MakePng(int w, int h, bool colour) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    const size_t stride = static_cast<size_t>(w) * (colour ? 3 : 1);
    std::vector<uint8_t> pixels(stride * static_cast<size_t>(h));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    png_alloc_size_t size = 0;
    // Without a buffer the call only reports the size to allocate.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

}  // namespace halvarn::test
