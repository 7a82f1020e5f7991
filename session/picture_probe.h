#pragma once
// Measures a picture held in memory (JPEG, PNG, GIF or TIFF, told apart by their signatures):
// width, height and bits per pixel, from the picture's own header through its library. Bits
// per pixel are those of one stored pixel:
//   grey and palette pictures: the sample or index depth (PNG 1..16; GIF its colour table's
//   bits; TIFF bits per sample; JPEG 8 or 12);
//   colour pictures: the sum over the channels (RGB 24, RGB with alpha 32; grey with alpha
//   twice the depth; 16-bit PNG channels 48 and 64; JPEG and TIFF precision x components).
// JPEG 2000 and any other content is refused.
#include <cstddef>
#include <cstdint>

namespace halvarn {

struct TPictureInfo {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};

// False for content that is none of the four kinds or whose header the library refuses.
bool ProbePicture(const uint8_t* data, size_t size, TPictureInfo* info);

}  // namespace halvarn
