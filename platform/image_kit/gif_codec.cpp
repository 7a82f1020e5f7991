// GIF through giflib: the first image of the file, drawn onto its logical screen, at
// 8 bits per pixel with the image's (or the global) colour table.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "platform/image_kit/image_kit.h"

namespace halvarn::image_kit {

namespace {

// A read position over memory owned by the caller. giflib keeps a pointer to this object, so it
// must outlive the GifPtr opened on it.
struct ReadStream {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int OnRead(GifFileType* gif, GifByteType* buffer, int length) {
    auto* s = static_cast<ReadStream*>(gif->UserData);
    // position never passes size, so the subtraction cannot wrap. At the end of the data fewer
    // bytes than asked for are returned, which giflib reports as a read error.
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max(length, 0)), s->size - s->position);
    std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    return static_cast<int>(n);
}

// UserData is the output vector given to EGifOpen. Returning the full length tells giflib that
// everything was written.
int OnWrite(GifFileType* gif, const GifByteType* buffer, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), buffer, buffer + length);
    return length;
}

// Lets GifPtr close the decoder on every way out, exceptions included. The close error is dropped,
// as a deleter has no caller to report it to.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

std::string Error(int code) {
    // giflib returns null for a code it has no text for, and a null must not reach std::string.
    const char* text = GifErrorString(code);
    return std::string("GIF: ") + (text ? text : "error");
}

}  // namespace

namespace {

using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

GifPtr OpenGIF(ReadStream& stream) {
    int error = 0;
    GifPtr gif(DGifOpen(&stream, OnRead, &error));
    if (!gif) throw CImageKitError(Error(error));
    // Checks the logical screen, which sets the size of the decoded bitmap. If this raises, the
    // GifPtr still closes the file.
    CheckDimensions(gif->SWidth, gif->SHeight, "GIF");
    return gif;
}

// Reads on to the first image's descriptor, over the extensions before it.
void ReadToFirstImage(GifFileType* gif) {
    GifRecordType record;
    do {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) throw CImageKitError(Error(gif->Error));
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif, &code, &extension) == GIF_ERROR) throw CImageKitError(Error(gif->Error));
            // An extension is a chain of sub-blocks ended by a null pointer. All of them must be
            // read before the next record type can be asked for.
            while (extension) {
                if (DGifGetExtensionNext(gif, &extension) == GIF_ERROR) throw CImageKitError(Error(gif->Error));
            }
        }
    } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
    if (record != IMAGE_DESC_RECORD_TYPE) throw CImageKitError("GIF: no image");
    // Fills gif->Image and leaves the decoder at the pixel data, so DGifGetLine can follow
    // directly.
    if (DGifGetImageDesc(gif) == GIF_ERROR) throw CImageKitError(Error(gif->Error));
}

}  // namespace

// Reports the size of the logical screen rather than that of the first image, in line with the
// bitmap DecodeGIF creates.
TPictureInfo ProbeGIF(const uint8_t* data, size_t size) {
    ReadStream stream{data, size, 0};
    GifPtr gif = OpenGIF(stream);
    int bits = gif->SColorMap ? gif->SColorMap->BitsPerPixel : 0;
    // Without a global colour table the first image's own table tells.
    if (bits == 0) {
        ReadToFirstImage(gif.get());
        if (!gif->Image.ColorMap) throw CImageKitError("GIF: no colour table");
        bits = gif->Image.ColorMap->BitsPerPixel;
    }
    return TPictureInfo{gif->SWidth, gif->SHeight, bits};
}

void DecodeGIF(const uint8_t* data, size_t size, CDibBitmap& bitmap) {
    ReadStream stream{data, size, 0};
    GifPtr gif = OpenGIF(stream);
    ReadToFirstImage(gif.get());
    const GifImageDesc& desc = gif->Image;
    // The image has its own size, which may exceed the screen's. It sets the length of the line
    // buffer, so it is checked separately.
    CheckDimensions(desc.Width, desc.Height, "GIF");
    // The image's own table goes before the global one. With neither, the grey table from Create
    // stays in place.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!bitmap.Create(gif->SWidth, gif->SHeight, 8)) throw CImageKitError("Out of memory for GIF picture");
    if (map) {
        auto& table = bitmap.ColourTable();
        table.assign(256, TRgbQuad{});
        for (int i = 0; i < map->ColorCount && i < 256; ++i)
            table[i] = TRgbQuad{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
    }
    const int background = std::clamp(gif->SBackGroundColor, 0, 255);
    // The image may cover only part of the screen; the rest keeps the background index.
    for (int32_t y = 0; y < bitmap.Height(); ++y) std::memset(bitmap.Row(y), background, static_cast<size_t>(bitmap.Width()));
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    // Places one decoded line at the image's offset and drops whatever falls outside the screen.
    // With Left = -2, for example, the first two pixels are skipped.
    auto put = [&](int row) {
        const int y = desc.Top + row;
        if (y < 0 || y >= bitmap.Height()) return;
        uint8_t* out = bitmap.Row(y);
        for (int x = 0; x < desc.Width; ++x) {
            const int column = desc.Left + x;
            if (column >= 0 && column < bitmap.Width()) out[column] = line[static_cast<size_t>(x)];
        }
    };
    // Lines come out of the compressed stream strictly in order, so each one has to be read even
    // if put then discards it.
    auto read = [&](int row) {
        if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) throw CImageKitError(Error(gif->Error));
        put(row);
    };
    if (desc.Interlace) {
        // Interlaced rows are stored in four passes. For a height of 10 they arrive as 0, 8, then
        // 4, then 2, 6, then 1, 3, 5, 7, 9, so each row is read exactly once.
        static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = start[pass]; row < desc.Height; row += step[pass]) read(row);
    } else {
        for (int row = 0; row < desc.Height; ++row) read(row);
    }
}

std::vector<uint8_t> CGIFEncoder::Encode(const CDibBitmap& source) const {
    const int bits = source.BitsPerPixel();
    if (!source.IsCreated() || (bits != 8 && bits != 24 && bits != 32))
        throw CImageKitError("GIF encoder: bitmap not supported");
    const int width = source.Width(), height = source.Height();
    // GIF stores width and height in 16-bit fields.
    if (width > 65535 || height > 65535) throw CImageKitError("GIF encoder: picture too large");
    CDibBitmap indexed;
    const CDibBitmap* bitmap = &source;
    std::vector<TRgbQuad> table = source.ColourTable();
    if (bits != 8) {
        // A 3-3-2 colour cube: fixed and quick; good enough for a preview.
        table.resize(256);
        // Blue has the low two bits, green the next three and red the top three, each stretched to
        // 0..255. Entry 227 has blue 3, green 0 and red 7, which gives full magenta.
        for (int i = 0; i < 256; ++i)
            table[static_cast<size_t>(i)] = TRgbQuad{static_cast<uint8_t>((i & 3) * 85), static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7),
                                                     static_cast<uint8_t>((i >> 5) * 255 / 7), 0};
        // Each pixel becomes the nearest cube colour, without dithering. indexed owns the result
        // and has to live until the last line is written.
        ConvertBitmap(source, indexed, 8, &table);
        bitmap = &indexed;
    }
    // An 8-bit source may have a shorter table; the colour loop below reads 256 entries.
    table.resize(256);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = GifColorType{table[static_cast<size_t>(i)].red, table[static_cast<size_t>(i)].green,
                                  table[static_cast<size_t>(i)].blue};
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, OnWrite, &error);
    if (!gif) throw CImageKitError(Error(error));
    ColorMapObject* map = GifMakeMapObject(256, colours);
    // The first failing call stops the chain, and the line loop is then skipped because it tests
    // ok as well.
    bool ok = map && EGifPutScreenDesc(gif, width, height, 8, 0, map) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(bitmap->Row(y)), width) != GIF_ERROR;
    // Taken now because EGifCloseFile releases gif.
    const int code = gif->Error;
    // EGifPutScreenDesc makes its own copy of the map, so this one is still ours to free. A null
    // map is accepted.
    GifFreeMapObject(map);
    int closeError = 0;
    // Runs after a failure too, since it releases the encoder. On success it also writes the GIF
    // trailer, so out is complete only after this call.
    if (EGifCloseFile(gif, &closeError) == GIF_ERROR) ok = false;
    // The first error is the one reported; the close error counts only when none was recorded
    // earlier.
    if (!ok) throw CImageKitError(Error(code ? code : closeError));
    return out;
}

}  // namespace halvarn::image_kit
