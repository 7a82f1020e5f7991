/*
 * Measures a picture without decoding its pixels. ProbePicture picks a probe by the leading bytes;
 * the probe lets the format's library parse the header from memory and fills in the size and
 * depth. PNG, GIF and TIFF read through callbacks over a shared MemoryReader, while JPEG uses the
 * library's own memory source. Library errors end as a plain false: JPEG and PNG jump back to a
 * setjmp point, GIF and TIFF return codes. The caller's result is written after the final check
 * and not before.
 */
#include "session/picture_probe.h"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace halvarn {

namespace {

// --- JPEG ---------------------------------------------------------------------------------

struct JpegError {
    // Has to stay the first member: JpegExit gets a pointer to this part and casts it to the whole
    // JpegError to find the jump buffer.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default ends the process. The jump goes back
// to RunJpeg, which then returns false.
void JpegExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegSilent(j_common_ptr) {}

// Kept apart from ProbeJpeg so that cinfo and err live in the caller's frame. They remain valid
// after a jump, and the caller can destroy the decoder on both paths.
bool RunJpeg(jpeg_decompress_struct& cinfo, JpegError& err, const uint8_t* data, size_t size, TPictureInfo& info) {
    if (setjmp(err.jump)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    info.width = static_cast<int>(cinfo.image_width);
    info.height = static_cast<int>(cinfo.image_height);
    // Precision times components: 8 bits with 3 components give 24, a grey picture of 8 bits gives
    // 8.
    info.bitsPerPixel = cinfo.data_precision * cinfo.num_components;
    return true;
}

bool ProbeJpeg(const uint8_t* data, size_t size, TPictureInfo& info) {
    // Zeroed because the decoder is destroyed even when its creation failed; libjpeg's destroy
    // call skips a memory manager that is null.
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegExit;
    err.mgr.output_message = JpegSilent;
    const bool ok = RunJpeg(cinfo, err, data, size, info);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

// --- PNG ----------------------------------------------------------------------------------

struct MemoryReader {
    // Borrowed from the caller, not owned. The callbacks keep "at" no greater than "size", so
    // "size - at" cannot wrap below zero.
    const uint8_t* data;
    size_t size;
    size_t at;
};

void PngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // libpng has no short read: the callback delivers the full length or reports an error.
    // png_error does not return but jumps to the setjmp in ProbePng.
    if (length > r->size - r->at) png_error(png, "truncated");
    std::memcpy(out, r->data + r->at, length);
    r->at += length;
}

void PngWarning(png_structp, png_const_charp) {}

bool ProbePng(const uint8_t* data, size_t size, TPictureInfo& info) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, PngWarning);
    if (!png) return false;
    png_infop pinfo = png_create_info_struct(png);
    MemoryReader reader{data, size, 0};
    bool ok = false;
    // The jump buffer must be set before the first call that can fail. After an error control
    // comes back here with a nonzero value, the block is skipped and ok is still false.
    if (pinfo && !setjmp(png_jmpbuf(png))) {
        png_set_read_fn(png, &reader, PngRead);
        png_read_info(png, pinfo);
        // For a palette picture this is the depth of the index, so such a picture counts one
        // channel. With 16 bits and RGB with alpha the product below is 16 x 4 = 64.
        const int depth = png_get_bit_depth(png, pinfo);
        int channels = 1;
        switch (png_get_color_type(png, pinfo)) {
            case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
            case PNG_COLOR_TYPE_RGB: channels = 3; break;
            case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
            default: break;  // grey, palette
        }
        info.width = static_cast<int>(png_get_image_width(png, pinfo));
        info.height = static_cast<int>(png_get_image_height(png, pinfo));
        info.bitsPerPixel = depth * channels;
        ok = true;
    }
    png_destroy_read_struct(&png, pinfo ? &pinfo : nullptr, nullptr);
    return ok;
}

// --- GIF ----------------------------------------------------------------------------------

int GifRead(GifFileType* gif, GifByteType* out, int length) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    // Near the end of the data fewer bytes than asked for are returned, which giflib treats as a
    // read error. A negative length counts as zero.
    const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), r->size - r->at);
    std::memcpy(out, r->data + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

bool ProbeGif(const uint8_t* data, size_t size, TPictureInfo& info) {
    MemoryReader reader{data, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, GifRead, &error);
    if (!gif) return false;
    bool ok = gif->SWidth > 0 && gif->SHeight > 0;
    int bits = gif->SColorMap ? gif->SColorMap->BitsPerPixel : 0;
    // Without a global colour table the first image's own table tells.
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    // Walks the records up to the first image descriptor, which settles the matter: its table
    // gives the depth, or the probe fails. Reaching the terminator first fails as well. A table of
    // 256 colours gives 8.
    while (ok && bits == 0) {
        if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) {
            ok = false;
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK || !gif->Image.ColorMap) ok = false;
            else bits = gif->Image.ColorMap->BitsPerPixel;
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) ok = false;
            // The sub-blocks of an extension have to be read to their end, marked by a null block;
            // otherwise the next record type would be taken from the middle of the extension.
            while (ok && block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) ok = false;
        }
    }
    if (ok) {
        info.width = gif->SWidth;
        info.height = gif->SHeight;
        info.bitsPerPixel = bits;
    }
    DGifCloseFile(gif, &error);
    return ok;
}

// --- TIFF ---------------------------------------------------------------------------------

tsize_t TiffRead(thandle_t h, tdata_t out, tsize_t length) {
    auto* r = static_cast<MemoryReader*>(h);
    const size_t n = std::min(static_cast<size_t>(std::max<tsize_t>(length, 0)), r->size - r->at);
    std::memcpy(out, r->data + r->at, n);
    r->at += n;
    return static_cast<tsize_t>(n);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(h);
    uint64_t base = whence == SEEK_CUR ? r->at : whence == SEEK_END ? r->size : 0;
    // The offset is unsigned, so a backward seek arrives as a huge number and the sum wraps to the
    // right place: at 10, an offset of -4 gives 6. A target past the end is refused and the
    // position stays.
    const uint64_t to = base + offset;
    if (to > r->size) return static_cast<toff_t>(-1);
    r->at = static_cast<size_t>(to);
    return to;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<MemoryReader*>(h)->size; }
// Returning 0 tells libtiff that there is no mapping, so it goes through TiffRead; the "m" in the
// open mode asks for the same.
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}
// A nonzero return marks the message as handled, which keeps libtiff from passing it on to the
// global handlers.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool ProbeTiff(const uint8_t* data, size_t size, TPictureInfo& info) {
    // Messages go to handlers of this handle, which drop them: the probe answers with its
    // result only, and the library's global handlers stay as others set them.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
    MemoryReader reader{data, size, 0};
    TIFF* tif = TIFFClientOpenExt("picture", "rm", &reader, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                  TiffMap, TiffUnmap, options);
    // The open call has taken over the handlers, so the options can go whether or not it
    // succeeded.
    TIFFOpenOptionsFree(options);
    if (!tif) return false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1;
    const bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1;
    // Files may omit these two tags; the defaulted getter then supplies the standard value of 1
    // for each. Both are read before the handle is closed.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFClose(tif);
    // The sizes are unsigned 32-bit values and are checked before the casts, so none turns into a
    // negative int.
    if (!ok || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    info.bitsPerPixel = bits * samples;
    return true;
}

bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length) {
    // The length is passed in because the TIFF signatures contain a zero byte. Testing the size
    // first keeps memcmp inside the buffer.
    return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

bool ProbePicture(const uint8_t* data, size_t size, TPictureInfo* info) {
    if (!data || !info) return false;
    // Probes fill this local, so on a failure the caller's structure keeps what it held.
    TPictureInfo found;
    bool ok = false;
    if (StartsWith(data, size, "\xFF\xD8\xFF", 3)) ok = ProbeJpeg(data, size, found);
    else if (StartsWith(data, size, "\x89PNG\r\n\x1A\n", 8)) ok = ProbePng(data, size, found);
    else if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6)) ok = ProbeGif(data, size, found);
    else if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4)) ok = ProbeTiff(data, size, found);
    if (!ok || found.width <= 0 || found.height <= 0 || found.bitsPerPixel <= 0) return false;
    *info = found;
    return true;
}

}  // namespace halvarn
