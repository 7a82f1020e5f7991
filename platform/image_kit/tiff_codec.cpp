// TIFF through libtiff on a memory stream: any picture libtiff reads as RGBA is decoded to
// 24 bits (32 with an alpha channel), 8-bit grey and palette pictures keep 8 bits.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/image_kit/image_kit.h"

namespace halvarn::image_kit {

namespace {

// Stands in for a file in one of two modes: reading borrows the caller's bytes through data and
// size, writing grows its own bytes. The stream must outlive the TIFF handle that uses it.
struct MemoryStream {
    std::vector<uint8_t> bytes;
    const uint8_t* data = nullptr;  // reading: the caller's bytes
    uint64_t size = 0;
    uint64_t position = 0;
    bool writing = false;
};

// Serves both modes, as libtiff may read back what it has written. With 100 bytes and position 90,
// a request for 20 copies 10 and returns 10; at or past the end it returns 0.
tmsize_t OnRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* s = static_cast<MemoryStream*>(handle);
    const uint64_t total = s->writing ? s->bytes.size() : s->size;
    const uint8_t* data = s->writing ? s->bytes.data() : s->data;
    if (size < 0 || s->position >= total) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), total - s->position);
    std::memcpy(buffer, data + s->position, n);
    s->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t OnWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto* s = static_cast<MemoryStream*>(handle);
    if (!s->writing || size < 0) return 0;
    const uint64_t end = s->position + static_cast<uint64_t>(size);
    // Grows only when the write passes the end. libtiff also seeks back to patch offsets, and
    // those writes overwrite in place. A gap left by a seek past the end is filled with zeros.
    if (end > s->bytes.size()) s->bytes.resize(end);
    std::memcpy(s->bytes.data() + s->position, buffer, static_cast<size_t>(size));
    s->position = end;
    return size;
}

toff_t OnSeek(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<MemoryStream*>(handle);
    const uint64_t total = s->writing ? s->bytes.size() : s->size;
    uint64_t base = whence == SEEK_CUR ? s->position : (whence == SEEK_END ? total : 0);
    // The offset is unsigned, so a negative one arrives as a huge value and wraps to the right
    // place. Going past the end is allowed: reads then give 0 and writes extend the buffer.
    s->position = base + offset;
    return s->position;
}

// Nothing to close: the stream belongs to the function that opened the handle.
int OnClose(thandle_t) { return 0; }
toff_t OnSize(thandle_t handle) {
    auto* s = static_cast<MemoryStream*>(handle);
    return s->writing ? s->bytes.size() : s->size;
}
// Zero means the data cannot be mapped, so libtiff goes through OnRead instead.
int OnMap(thandle_t, void**, toff_t*) { return 0; }
void OnUnmap(thandle_t, void*, toff_t) {}

// TIFFClose also flushes pending output when writing, so destroying the pointer is what completes
// a file.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenStream(MemoryStream& stream, const char* mode) {
    // These handlers are global to the process: null silences libtiff for other users too, and
    // stays in force after the call.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return TiffPtr(TIFFClientOpen("memory", mode, &stream, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap));
}

// Returning 1 marks the message as handled, so libtiff does not pass it on to the global handlers.
int OnQuietMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages go to this handle's own handlers, which drop them: a probe leaves the library's
// global handlers as others set them.
TiffPtr OpenQuiet(MemoryStream& stream) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnQuietMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnQuietMessage, nullptr);
    TiffPtr tiff(TIFFClientOpenExt("memory", "rm", &stream, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap,
                                   options));
    // The handle has taken over the settings by now, so the options can go whether or not opening
    // succeeded.
    TIFFOpenOptionsFree(options);
    return tiff;
}

// Returns false when the picture is not in this form, so that the caller tries the next reader,
// and throws when it is but cannot be read.
bool ReadPalette(TIFF* tiff, CDibBitmap& bitmap) {
    uint16_t photometric = 0, bits = 0, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // Only one 8-bit sample per pixel in strips will do, because scanline reading does not work on
    // tiled pictures.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || bits != 8 || samples != 1 ||
        TIFFIsTiled(tiff) || (photometric != PHOTOMETRIC_PALETTE && photometric != PHOTOMETRIC_MINISBLACK))
        return false;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    if (!bitmap.Create(static_cast<int32_t>(width), static_cast<int32_t>(height), 8))
        throw CImageKitError("Out of memory for TIFF picture");
    // Set only for palette pictures. TIFF colour maps hold 16 bits per channel, so the high byte
    // is kept: 51400 >> 8 gives 200. The arrays belong to libtiff.
    if (red) {
        auto& table = bitmap.ColourTable();
        for (size_t i = 0; i < 256; ++i)
            table[i] = TRgbQuad{static_cast<uint8_t>(blue[i] >> 8), static_cast<uint8_t>(green[i] >> 8),
                                static_cast<uint8_t>(red[i] >> 8), 0};
    }
    // TIFFReadScanline writes as many bytes as this size, so it has to match one byte per pixel.
    // On a mismatch the bitmap created above is simply created anew by a later reader.
    if (TIFFScanlineSize(tiff) != static_cast<tmsize_t>(width)) return false;
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, bitmap.Row(static_cast<int32_t>(y)), y, 0) < 0)
            throw CImageKitError("TIFF: cannot read the picture");
    }
    return true;
}

// 8-bit RGB and RGBA strips read as stored: the RGBA interface would premultiply an
// unassociated alpha channel.
bool ReadColour(TIFF* tiff, CDibBitmap& bitmap) {
    // Absent tags take their TIFF defaults, one bit and one sample, which the test below then
    // turns down.
    uint16_t photometric = 0, bits = 0, samples = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB || bits != 8 ||
        (samples != 3 && samples != 4) || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tiff))
        return false;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // A row must hold exactly width * samples bytes, 300 for 100 RGB pixels, because it is read
    // straight into the bitmap row.
    if (TIFFScanlineSize(tiff) != static_cast<tmsize_t>(width) * samples) return false;
    if (!bitmap.Create(static_cast<int32_t>(width), static_cast<int32_t>(height), samples * 8))
        throw CImageKitError("Out of memory for TIFF picture");
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = bitmap.Row(static_cast<int32_t>(y));
        if (TIFFReadScanline(tiff, row, y, 0) < 0) throw CImageKitError("TIFF: cannot read the picture");
        // TIFF stores red first and the bitmap blue first. For pixel 2 with 3 samples, bytes 6 and
        // 8 change places; a fourth sample stays where it is.
        for (uint32_t x = 0; x < width; ++x) std::swap(row[x * samples], row[x * samples + 2]);
    }
    return true;
}

}  // namespace

TPictureInfo ProbeTIFF(const uint8_t* data, size_t size) {
    MemoryStream stream;
    stream.data = data;
    stream.size = size;
    // Declared after stream, so it is destroyed first and closes while the stream still exists.
    TiffPtr tiff = OpenQuiet(stream);
    if (!tiff) throw CImageKitError("TIFF: not a readable TIFF picture");
    // A missing size tag leaves zero here, which CheckDimensions refuses.
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    CheckDimensions(width, height, "TIFF");
    // Depth as stored, so 16-bit RGB gives 48 although DecodeTIFF never creates more than 32 bits.
    return TPictureInfo{static_cast<int>(width), static_cast<int>(height), bits * samples};
}

void DecodeTIFF(const uint8_t* data, size_t size, CDibBitmap& bitmap) {
    MemoryStream stream;
    stream.data = data;
    stream.size = size;
    TiffPtr tiff = OpenStream(stream, "rm");
    if (!tiff) throw CImageKitError("TIFF: not a readable TIFF picture");
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    CheckDimensions(width, height, "TIFF");
    // The two direct readers come first because they keep the stored samples. Everything else,
    // such as tiles, separate planes or other depths, is converted by libtiff below.
    if (ReadPalette(tiff.get(), bitmap) || ReadColour(tiff.get(), bitmap)) return;
    uint16_t extra = 0;
    uint16_t* kinds = nullptr;
    // The tag returns a count and an array; only the count matters here, so an extra sample of
    // whatever kind selects 32 bits.
    const bool alpha = TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra, &kinds) && extra > 0;
    std::vector<uint32_t> pixels;
    // Widened before multiplying, so the product is not limited to 32 bits.
    pixels.resize(size_t{width} * height);
    // Top-left orientation puts the top row first, matching Row(0). The final 0 lets libtiff carry
    // on past errors and decode what it can.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, pixels.data(), ORIENTATION_TOPLEFT, 0))
        throw CImageKitError("TIFF: cannot read the picture");
    if (!bitmap.Create(static_cast<int32_t>(width), static_cast<int32_t>(height), alpha ? 32 : 24))
        throw CImageKitError("Out of memory for TIFF picture");
    const int step = alpha ? 4 : 3;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = bitmap.Row(static_cast<int32_t>(y));
        const uint32_t* in = pixels.data() + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x) {
            // The macros take channels out of the packed 32-bit value, so this does not depend on
            // the machine's byte order.
            out[x * step] = static_cast<uint8_t>(TIFFGetB(in[x]));
            out[x * step + 1] = static_cast<uint8_t>(TIFFGetG(in[x]));
            out[x * step + 2] = static_cast<uint8_t>(TIFFGetR(in[x]));
            if (alpha) out[x * step + 3] = static_cast<uint8_t>(TIFFGetA(in[x]));
        }
    }
}

std::vector<uint8_t> CTIFFEncoder::Encode(const CDibBitmap& bitmap) const {
    const int bits = bitmap.BitsPerPixel();
    if (!bitmap.IsCreated() || (bits != 8 && bits != 24 && bits != 32))
        throw CImageKitError("TIFF encoder: bitmap not supported");
    MemoryStream stream;
    stream.writing = true;
    {
        // The handle sits in an inner scope because closing it writes the last strip and the
        // directory. stream.bytes is complete only after that.
        TiffPtr tiff = OpenStream(stream, "w");
        if (!tiff) throw CImageKitError("TIFF encoder: cannot start the picture");
        TIFF* t = tiff.get();
        const uint16_t samples = static_cast<uint16_t>(bits == 8 ? 1 : bits / 8);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bitmap.Width()));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bitmap.Height()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // The suggested strip height is worked out from the row size, so width, depth and samples
        // must already be set.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        std::vector<uint16_t> red(256), green(256), blue(256);
        if (bits == 8) {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            for (size_t i = 0; i < 256 && i < bitmap.ColourTable().size(); ++i) {
                const TRgbQuad c = bitmap.ColourTable()[i];
                // Multiplying by 257 spreads 0..255 over the full 16 bits: 255 becomes 65535 and
                // 200 becomes 51400, whose high byte is 200 again in ReadPalette.
                red[i] = static_cast<uint16_t>(c.red * 257);
                green[i] = static_cast<uint16_t>(c.green * 257);
                blue[i] = static_cast<uint16_t>(c.blue * 257);
            }
            TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        } else {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            if (bits == 32) {
                // Declares that colours are not multiplied by alpha. ReadColour relies on the same
                // meaning and returns them as stored.
                const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
            }
        }
        // The bitmap is const, so channels are swapped in this copy. It holds the pixels only,
        // without row padding.
        std::vector<uint8_t> row(static_cast<size_t>(bitmap.Width()) * samples);
        for (int32_t y = 0; y < bitmap.Height(); ++y) {
            const uint8_t* in = bitmap.Row(y);
            if (bits == 8) {
                std::memcpy(row.data(), in, row.size());
            } else {
                for (int32_t x = 0; x < bitmap.Width(); ++x) {
                    row[x * samples] = in[x * samples + 2];
                    row[x * samples + 1] = in[x * samples + 1];
                    row[x * samples + 2] = in[x * samples];
                    if (samples == 4) row[x * 4 + 3] = in[x * 4 + 3];
                }
            }
            if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0)
                throw CImageKitError("TIFF encoder: cannot write the picture");
        }
    }
    // A member of a local is not moved automatically on return; without std::move the whole file
    // would be copied.
    return std::move(stream.bytes);
}

}  // namespace halvarn::image_kit
