/*
 * Recognises a picture by its leading bytes and passes it to the matching codec, either to decode
 * it or to probe its size and depth. Files are read whole into memory and then take the same path
 * as byte buffers. CheckDimensions is the shared size limit, which the JPEG, PNG and TIFF codecs
 * call before they allocate pixels. Failures are reported by throwing CImageKitError.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/file_helpers.h"
#include "platform/image_kit/image_kit.h"

namespace halvarn::image_kit {

PictureFormat DetectFormat(const uint8_t* data, size_t size) {
    // The length is tested first, so short input is never read past its end. Lengths are passed
    // explicitly because the TIFF marks contain a zero byte, where strlen would stop.
    auto starts = [&](const char* magic, size_t n) { return size >= n && std::memcmp(data, magic, n) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return PictureFormat::kPNG;
    if (starts("\xff\xd8\xff", 3)) return PictureFormat::kJPEG;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return PictureFormat::kGIF;
    if (starts("BM", 2)) return PictureFormat::kBMP;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return PictureFormat::kTIFF;
    return PictureFormat::kUnknown;
}

void CheckDimensions(int64_t width, int64_t height, const char* format) {
    // Both sides are bounded before the product is evaluated, and the product is 64-bit. Zero
    // counts as refused.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
        throw CImageKitError(std::string(format) + " picture of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels refused (too large or empty)");
    }
}

void DecodePicture(const uint8_t* data, size_t size, CDibBitmap& bitmap) {
    // The old picture goes first, so even empty input leaves the bitmap freed.
    bitmap.Free();
    if (!data || size == 0) throw CImageKitError("Empty picture");
    try {
        switch (DetectFormat(data, size)) {
        case PictureFormat::kPNG: DecodePNG(data, size, bitmap); break;
        case PictureFormat::kJPEG: DecodeJPEG(data, size, bitmap); break;
        case PictureFormat::kGIF: DecodeGIF(data, size, bitmap); break;
        case PictureFormat::kBMP: DecodeBMP(data, size, bitmap); break;
        case PictureFormat::kTIFF: DecodeTIFF(data, size, bitmap); break;
        default: throw CImageKitError("Unknown picture format");
        }
    } catch (...) {
        // A codec may fail after it has created the bitmap, so half-filled pixels are dropped
        // before the exception goes on.
        bitmap.Free();
        throw;
    }
}

TPictureInfo ProbePicture(const uint8_t* data, size_t size) {
    if (!data || size == 0) throw CImageKitError("Empty picture");
    TPictureInfo info;
    switch (DetectFormat(data, size)) {
    case PictureFormat::kPNG: info = ProbePNG(data, size); break;
    case PictureFormat::kJPEG: info = ProbeJPEG(data, size); break;
    case PictureFormat::kGIF: info = ProbeGIF(data, size); break;
    case PictureFormat::kBMP: info = ProbeBMP(data, size); break;
    case PictureFormat::kTIFF: info = ProbeTIFF(data, size); break;
    default: throw CImageKitError("Unknown picture format");
    }
    if (info.bitsPerPixel <= 0) throw CImageKitError("Picture depth not supported");
    return info;
}

void DecodePictureFile(const std::string& path, CDibBitmap& bitmap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CImageKitError("Cannot open picture \"" + path + "\"");
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // gives an empty vector, which DecodePicture rejects.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CImageKitError("Cannot read picture \"" + path + "\"");
    DecodePicture(data.data(), data.size(), bitmap);
}

void CPictureEncoder::MakeFile(const CDibBitmap& bitmap, const std::string& path) const {
    // Encoding comes first, so an encoder that throws does so before the target file is touched.
    const std::vector<uint8_t> bytes = Encode(bitmap);
    const bool written = WriteFileReplacing(path, "IMG", [&](std::FILE* file) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    });
    if (!written) throw CImageKitError("Cannot write picture \"" + path + "\"");
}

}  // namespace halvarn::image_kit
