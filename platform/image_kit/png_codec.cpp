// PNG through libpng: the simplified reading interface, the full one for writing (which
// sets the compression level).
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/image_kit/image_kit.h"

namespace halvarn::image_kit {

namespace {

// Decides between a grey PNG and one with a palette: only a full ramp, entry i being (i, i, i),
// lets the palette be left out without changing the picture.
bool IsGreyTable(const std::vector<TRgbQuad>& table) {
    if (table.size() != 256) return false;
    for (size_t i = 0; i < 256; ++i) {
        if (table[i].red != i || table[i].green != i || table[i].blue != i) return false;
    }
    return true;
}

// One object serves as both the write pointer and the error pointer of libpng, so the two
// callbacks below reach the same state.
struct WriteState {
    std::vector<uint8_t>* out;
    char message[200];
};

void OnWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), data, data + length);
}

// Text longer than 199 characters is cut to fit. libpng does not allow this callback to return,
// hence the jump to the setjmp of the running function.
void OnError(png_structp png, png_const_charp text) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text);
    png_longjmp(png, 1);
}

// Passing a handler that does nothing keeps libpng from printing warnings to stderr.
void OnWarning(png_structp, png_const_charp) {}

// Plain C style: nothing with a destructor lives across setjmp.
bool WritePNG(const CDibBitmap& bitmap, int level, bool fastFilter, WriteState* state, const png_color* palette,
              bool grey) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnError, OnWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // If info is null, setjmp is not reached and only png is destroyed. Later errors jump back
    // here and destroy both.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, state, OnWrite, nullptr);
    png_set_compression_level(png, level);
    // The Up filter stores differences from the row above, so similar rows become runs of equal
    // bytes. Z_RLE searches only for such runs, which costs far less time than a full match
    // search.
    if (fastFilter) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        png_set_compression_strategy(png, Z_RLE);
    }
    const int bits = bitmap.BitsPerPixel();
    const int type = bits == 8 ? (grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE)
                               : (bits == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()), static_cast<png_uint_32>(bitmap.Height()), 8,
                 type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info writes it out. All 256 entries go in, and
    // those beyond the bitmap's own table are black.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    // The bitmap stores blue first while PNG stores red first. libpng swaps them as each row is
    // written.
    if (bits > 8) png_set_bgr(png);
    for (int32_t y = 0; y < bitmap.Height(); ++y) png_write_row(png, bitmap.Row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The position never passes size, because OnRead is the only code that moves it and it checks
// first.
struct ReadState {
    const uint8_t* data;
    size_t size;
    size_t position;
    char message[200];
};

void OnRead(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    // Compares with what is left rather than adding to position, so nothing can wrap. With 100
    // bytes and position 90, a request for 20 exceeds 10 and fails; png_error does not return.
    if (length > state->size - state->position) png_error(png, "truncated picture");
    std::memcpy(out, state->data + state->position, length);
    state->position += length;
}

void OnReadError(png_structp png, png_const_charp text) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text);
    png_longjmp(png, 1);
}

// Plain C style like WritePNG. The header's depth per channel, which the simplified
// interface does not tell.
bool ReadHeader(ReadState* state, TPictureInfo* picture) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, OnReadError, OnWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, state, OnRead);
    // Reads the chunks ahead of the image data; no pixels are decompressed.
    png_read_info(png, info);
    int channels = 1;  // grey, palette
    switch (png_get_color_type(png, info)) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        case PNG_COLOR_TYPE_RGB: channels = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
        default: break;
    }
    // The clamp keeps a large unsigned value from turning negative in the cast.
    picture->width = static_cast<int>(std::min<png_uint_32>(png_get_image_width(png, info), INT32_MAX));
    picture->height = static_cast<int>(std::min<png_uint_32>(png_get_image_height(png, info), INT32_MAX));
    // Depth as stored: 16-bit RGBA gives 16 * 4 = 64 and a two-colour palette can give 1, whereas
    // DecodePNG produces 8, 24 or 32 bits.
    picture->bitsPerPixel = png_get_bit_depth(png, info) * channels;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

TPictureInfo ProbePNG(const uint8_t* data, size_t size) {
    // The message is filled in advance for failures that come without a text from libpng.
    ReadState state{data, size, 0, "not a readable PNG picture"};
    TPictureInfo picture;
    if (!ReadHeader(&state, &picture)) throw CImageKitError(std::string("PNG: ") + state.message);
    CheckDimensions(picture.width, picture.height, "PNG");
    return picture;
}

void DecodePNG(const uint8_t* data, size_t size, CDibBitmap& bitmap) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        throw CImageKitError(std::string("PNG: ") + image.message);
    // Needed for the throws between here and the final read. The read releases the image itself,
    // after which png_image_free has nothing to do.
    struct Guard {
        png_image* image;
        ~Guard() { png_image_free(image); }
    } guard{&image};
    CheckDimensions(image.width, image.height, "PNG");
    // These describe the file and must be taken before image.format is overwritten with the wanted
    // output layout.
    const bool alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
    const bool colour = image.format & PNG_FORMAT_FLAG_COLOR;
    const bool mapped = image.format & PNG_FORMAT_FLAG_COLORMAP;
    int bits = 24;
    // Alpha is tested first, so a palette with transparency becomes 32 bits rather than an 8-bit
    // picture that would lose it.
    if (alpha) {
        image.format = PNG_FORMAT_BGRA;
        bits = 32;
    } else if (mapped && colour) {
        image.format = PNG_FORMAT_BGR_COLORMAP;
        bits = 8;
    } else if (!colour) {
        image.format = PNG_FORMAT_GRAY;
        bits = 8;
    } else {
        image.format = PNG_FORMAT_BGR;
    }
    if (!bitmap.Create(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), bits))
        throw CImageKitError("Out of memory for PNG picture");
    // image.format now means the output, so only the palette case gets a colour map.
    std::vector<uint8_t> colourMap(image.format & PNG_FORMAT_FLAG_COLORMAP ? PNG_IMAGE_COLORMAP_SIZE(image) : 0);
    // A negative row stride: the buffer holds the bottom row first.
    const auto stride = static_cast<png_int_32>(bitmap.Stride());
    // No background colour is passed, since pictures with alpha keep it and nothing has to be
    // blended.
    if (!png_image_finish_read(&image, nullptr, bitmap.Buffer(), -stride, colourMap.empty() ? nullptr : colourMap.data()))
        throw CImageKitError(std::string("PNG: ") + image.message);
    if (!colourMap.empty()) {
        auto& table = bitmap.ColourTable();
        // A file with 16 colours fills entries 0 to 15 and leaves the rest black. Each map entry
        // is three bytes, blue first.
        table.assign(256, TRgbQuad{});
        for (uint32_t i = 0; i < image.colormap_entries && i < 256; ++i)
            table[i] = TRgbQuad{colourMap[i * 3], colourMap[i * 3 + 1], colourMap[i * 3 + 2], 0};
    }
}

std::vector<uint8_t> CPNGEncoder::Encode(const CDibBitmap& bitmap) const {
    const int bits = bitmap.BitsPerPixel();
    if (!bitmap.IsCreated() || (bits != 8 && bits != 24 && bits != 32))
        throw CImageKitError("PNG encoder: bitmap not supported");
    png_color palette[256] = {};
    for (size_t i = 0; i < 256 && i < bitmap.ColourTable().size(); ++i) {
        const TRgbQuad c = bitmap.ColourTable()[i];
        palette[i] = png_color{c.red, c.green, c.blue};
    }
    // Lives here and not in WritePNG, so a libpng jump does not pass over its destructor.
    std::vector<uint8_t> out;
    WriteState state{&out, {}};
    if (!WritePNG(bitmap, compressionLevel, fastFilter, &state, palette, bits == 8 && IsGreyTable(bitmap.ColourTable())))
        throw CImageKitError(std::string("PNG encoder: ") + state.message);
    return out;
}

}  // namespace halvarn::image_kit
