// JPEG through libjpeg-turbo: grey pictures to 8 bits, colour ones to 24 (blue, green, red).
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "platform/image_kit/image_kit.h"

namespace halvarn::image_kit {

namespace {

// The libjpeg error block comes first so that the pointer libjpeg keeps to it can be cast back to
// the whole struct. The jump target and the message text travel with it.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted first, because the
// caller only sees error->message after the jump lands in the latest setjmp.
void OnError(j_common_ptr info) {
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Replaces the default handler, which prints and counts warnings. Damage that libjpeg reports only
// as a warning therefore does not fail a decode.
void OnMessage(j_common_ptr, int) {}

// Plain C style: nothing with a destructor lives across setjmp. Stage 1 reads the header
// (dimensions checked by the caller between the two calls).
bool ReadHeader(jpeg_decompress_struct* info, ErrorManager* error, const uint8_t* data, size_t size) {
    info->err = jpeg_std_error(&error->base);
    error->base.error_exit = OnError;
    error->base.emit_message = OnMessage;
    // Armed before jpeg_create_decompress, so a failure there comes back here too. The caller owns
    // info and destroys it in its guard.
    if (setjmp(error->jump)) return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);
    // Must follow jpeg_read_header, which fills in a default output colour space. With BGR chosen
    // here, libjpeg can write its rows straight into the bitmap.
    info->out_color_space = info->num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    return true;
}

bool ReadPixels(jpeg_decompress_struct* info, ErrorManager* error, CDibBitmap* bitmap) {
    // Set again because the jump target from ReadHeader died when that function returned.
    if (setjmp(error->jump)) return false;
    jpeg_start_decompress(info);
    // jpeg_read_scanlines advances output_scanline itself, so the loop has no counter of its own.
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = bitmap->Row(static_cast<int32_t>(info->output_scanline));
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

bool WriteJPEG(const CDibBitmap* bitmap, const CJPEGEncoder* settings, ErrorManager* error, unsigned char** buffer,
               unsigned long* length) {
    jpeg_compress_struct info{};
    info.err = jpeg_std_error(&error->base);
    error->base.error_exit = OnError;
    error->base.emit_message = OnMessage;
    // info starts zeroed, so destroying it is valid even if the jump came from
    // jpeg_create_compress.
    if (setjmp(error->jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, length);
    info.image_width = static_cast<JDIMENSION>(bitmap->Width());
    info.image_height = static_cast<JDIMENSION>(bitmap->Height());
    const int bits = bitmap->BitsPerPixel();
    // 24 bits give 3 components and 32 bits give 4. In the BGRX layout the fourth byte is skipped,
    // so alpha is not stored.
    info.input_components = bits == 8 ? 1 : bits / 8;
    info.in_color_space = bits == 8 ? JCS_GRAYSCALE : (bits == 32 ? JCS_EXT_BGRX : JCS_EXT_BGR);
    // Needs the input colour space set above, and resets the other parameters, so quality,
    // smoothing and density have to come after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, settings->quality, TRUE);
    info.optimize_coding = settings->optimizeCoding ? TRUE : FALSE;
    info.smoothing_factor = settings->smoothing;
    info.write_JFIF_header = TRUE;
    info.density_unit = 1;  // dots per inch
    info.X_density = static_cast<UINT16>(settings->densityX);
    info.Y_density = static_cast<UINT16>(settings->densityY);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // The cast is needed only because JSAMPROW is not const; libjpeg just reads the row.
        JSAMPROW row = const_cast<uint8_t*>(bitmap->Row(static_cast<int32_t>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// True only for 256 entries where entry i is (i, i, i), so that an index equals its grey level. An
// inverted ramp fails at entry 0.
bool IsGrey(const std::vector<TRgbQuad>& table) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].red != i || table[i].green != i || table[i].blue != i) return false;
    }
    return table.size() == 256;
}

}  // namespace

TPictureInfo ProbeJPEG(const uint8_t* data, size_t size) {
    jpeg_decompress_struct info{};
    ErrorManager error{};
    // Releases the decoder on the normal return and on each throw below. It only holds a pointer,
    // so info must be declared before it.
    struct Guard {
        jpeg_decompress_struct* info;
        ~Guard() { jpeg_destroy_decompress(info); }
    } guard{&info};
    if (!ReadHeader(&info, &error, data, size)) throw CImageKitError(std::string("JPEG: ") + error.message);
    CheckDimensions(info.image_width, info.image_height, "JPEG");
    // This is the depth in the file: 8 bits times 3 components gives 24, while a four-component
    // picture gives 32 here although DecodeJPEG refuses it.
    return TPictureInfo{static_cast<int>(info.image_width), static_cast<int>(info.image_height),
                        info.data_precision * info.num_components};
}

void DecodeJPEG(const uint8_t* data, size_t size, CDibBitmap& bitmap) {
    jpeg_decompress_struct info{};
    ErrorManager error{};
    struct Guard {
        jpeg_decompress_struct* info;
        ~Guard() { jpeg_destroy_decompress(info); }
    } guard{&info};
    if (!ReadHeader(&info, &error, data, size)) throw CImageKitError(std::string("JPEG: ") + error.message);
    CheckDimensions(info.image_width, info.image_height, "JPEG");
    if (info.num_components != 1 && info.num_components != 3)
        throw CImageKitError("JPEG: only grey and colour pictures are supported");
    const int bits = info.num_components == 1 ? 8 : 24;
    if (!bitmap.Create(static_cast<int32_t>(info.image_width), static_cast<int32_t>(info.image_height), bits))
        throw CImageKitError("Out of memory for JPEG picture");
    if (!ReadPixels(&info, &error, &bitmap)) throw CImageKitError(std::string("JPEG: ") + error.message);
}

std::vector<uint8_t> CJPEGEncoder::Encode(const CDibBitmap& bitmap) const {
    const int bits = bitmap.BitsPerPixel();
    if (!bitmap.IsCreated() || (bits != 8 && bits != 24 && bits != 32))
        throw CImageKitError("JPEG encoder: bitmap not supported");
    // JPEG has no palette, so indices are only written as grey levels when the table is a plain
    // ramp. Otherwise the call repeats once with a 24-bit copy, which skips this branch.
    if (bits == 8 && !IsGrey(bitmap.ColourTable())) {
        CDibBitmap colour;
        ConvertBitmap(bitmap, colour, 24);
        return Encode(colour);
    }
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    ErrorManager error{};
    const bool ok = WriteJPEG(&bitmap, this, &error, &buffer, &length);
    std::vector<uint8_t> out;
    // Copy before the free below: the buffer was allocated by jpeg_mem_dest with malloc, not by
    // the vector.
    if (ok) out.assign(buffer, buffer + length);
    std::free(buffer);
    if (!ok) throw CImageKitError(std::string("JPEG encoder: ") + error.message);
    return out;
}

}  // namespace halvarn::image_kit
