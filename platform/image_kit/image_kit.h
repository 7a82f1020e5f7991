#pragma once
// The image kit: decoding picture files (BMP, TIFF, JPEG, PNG, GIF) into device-independent
// bitmaps, encoding bitmaps into those formats, and the bitmap filters the previews need
// (fills, pixel-format conversion, the two-pass bilinear resize).
//
// Every failure raises CImageKitError with a text fit for a log line. Decoders refuse a
// picture whose header claims more than kMaxSide pixels on a side or kMaxPixels in all
// before anything is allocated for its pixels.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/image_kit/dib_bitmap.h"

namespace halvarn {

class CImageKitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace image_kit {

inline constexpr int32_t kMaxSide = 65535;
inline constexpr int64_t kMaxPixels = int64_t{1} << 28;

enum class PictureFormat { kUnknown, kBMP, kTIFF, kJPEG, kPNG, kGIF };

// The format the leading bytes tell.
PictureFormat DetectFormat(const uint8_t* data, size_t size);
// Raises CImageKitError when width by height is not a picture the kit takes.
void CheckDimensions(int64_t width, int64_t height, const char* format);

// Decodes a whole picture file held in memory into bitmap, keeping the picture's own pixel
// format: palette and grey pictures at 8 bits per pixel with their colour table, colour
// pictures at 24, pictures with an alpha channel at 32 (blue, green, red, alpha).
void DecodePicture(const uint8_t* data, size_t size, CDibBitmap& bitmap);
void DecodePictureFile(const std::string& path, CDibBitmap& bitmap);

// What a picture's header tells, without decoding its pixels. Bits per pixel are those of one
// stored pixel: grey and palette pictures the sample or index depth (PNG 1..16, GIF its colour
// table's bits, BMP and TIFF their depth, JPEG 8 or 12); colour pictures the sum over the
// channels (RGB 24, with alpha 32, grey with alpha twice the depth, 16-bit PNG 48 and 64,
// JPEG and TIFF precision x components).
struct TPictureInfo {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};
// Raises CImageKitError like DecodePicture, for the same formats and size caps.
TPictureInfo ProbePicture(const uint8_t* data, size_t size);

// The codecs, one per format (used by DecodePicture, ProbePicture and the encoders).
void DecodeBMP(const uint8_t* data, size_t size, CDibBitmap& bitmap);
void DecodePNG(const uint8_t* data, size_t size, CDibBitmap& bitmap);
void DecodeJPEG(const uint8_t* data, size_t size, CDibBitmap& bitmap);
void DecodeTIFF(const uint8_t* data, size_t size, CDibBitmap& bitmap);
void DecodeGIF(const uint8_t* data, size_t size, CDibBitmap& bitmap);
TPictureInfo ProbeBMP(const uint8_t* data, size_t size);
TPictureInfo ProbePNG(const uint8_t* data, size_t size);
TPictureInfo ProbeJPEG(const uint8_t* data, size_t size);
TPictureInfo ProbeTIFF(const uint8_t* data, size_t size);
TPictureInfo ProbeGIF(const uint8_t* data, size_t size);

// An encoder of one format with its settings. Encode takes bitmaps of 8 (palette), 24 and
// 32 bits per pixel.
class CPictureEncoder {
public:
    virtual ~CPictureEncoder() = default;
    virtual std::vector<uint8_t> Encode(const CDibBitmap& bitmap) const = 0;
    // Writes the picture under a temporary name in path's folder and renames it into place,
    // so that a reader never sees half a picture.
    void MakeFile(const CDibBitmap& bitmap, const std::string& path) const;
};

class CBMPEncoder : public CPictureEncoder {
public:
    std::vector<uint8_t> Encode(const CDibBitmap& bitmap) const override;
};

class CPNGEncoder : public CPictureEncoder {
public:
    int compressionLevel = 6;  // zlib level, 0 to 9
    // Every row filtered with "Up" instead of trying each filter per row, and compressed as
    // runs only (zlib's RLE strategy): several times faster to write, for a somewhat larger
    // file (a valid PNG either way).
    bool fastFilter = false;
    std::vector<uint8_t> Encode(const CDibBitmap& bitmap) const override;
};

class CJPEGEncoder : public CPictureEncoder {
public:
    int quality = 75;
    bool optimizeCoding = false;
    int smoothing = 0;
    int densityX = 72;  // dots per inch
    int densityY = 72;
    std::vector<uint8_t> Encode(const CDibBitmap& bitmap) const override;
};

class CTIFFEncoder : public CPictureEncoder {
public:
    std::vector<uint8_t> Encode(const CDibBitmap& bitmap) const override;
};

class CGIFEncoder : public CPictureEncoder {
public:
    // 8-bit bitmaps keep their palette; colour bitmaps are reduced to 256 colours.
    std::vector<uint8_t> Encode(const CDibBitmap& bitmap) const override;
};

// --- Filters ----------------------------------------------------------------------------------
// The colour-table entry nearest to colour (squared distance); 0 for an empty table.
int NearestPaletteIndex(const std::vector<TRgbQuad>& table, TRgbQuad colour);
// Fills the whole bitmap with colour (8 bits and below: the nearest palette entry).
void Fill(CDibBitmap& bitmap, TRgbQuad colour);
// Fills the rectangle [left, right) x [top, bottom), clipped to the bitmap.
void FillRect(CDibBitmap& bitmap, int left, int top, int right, int bottom, TRgbQuad colour);
// A copy of source at bitsPerPixel (8, 24 or 32). To 8 bits the palette is palette when given
// (each pixel becomes its nearest entry), else a grey scale.
void ConvertBitmap(const CDibBitmap& source, CDibBitmap& target, int32_t bitsPerPixel,
                   const std::vector<TRgbQuad>* palette = nullptr);
// The colour of one pixel (palette pictures through their table).
TRgbQuad GetPixel(const CDibBitmap& bitmap, int x, int y);
// Resizes a 32-bit bitmap in place to width by height with a separable bilinear (triangle)
// filter, first along the rows, then along the columns; shrinking widens the filter so that
// every source pixel contributes.
void ResizeBilinear(CDibBitmap& bitmap, int32_t width, int32_t height);
// Copies the pixels of source (same bits per pixel) into target with source's top left at
// (x, y) of target, clipped.
void CopyPixels(const CDibBitmap& source, CDibBitmap& target, int x, int y);

}  // namespace image_kit
}  // namespace halvarn
