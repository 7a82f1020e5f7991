#include "outputs/image_pixel_reader.h"

#include <algorithm>

namespace halvarn {

bool CImagePixelReader::Prepare(int bitsPerPixel, int significantBits, int outputBits, bool bigEndian, bool invert) {
    bitsPerPixel_ = 0;
    if (bitsPerPixel < 1 || bitsPerPixel > 16 || significantBits < 1 || significantBits > 16 || outputBits < 0 ||
        outputBits > 16)
        return false;
    // The pixel's bits start at the window's top bit; the shift drops the bits after the pixel
    // and the significant bits below the output depth.
    const int drop = std::max(0, significantBits - outputBits);
    // Up to 32 + 16: every bit dropped (more significant bits than stored ones) reads 0.
    shift_ = 32 - bitsPerPixel + drop;
    mask_ = static_cast<uint16_t>(0xFFFFu >> (16 - std::min(outputBits, significantBits)));
    bigEndian_ = bigEndian;
    invert_ = invert;
    bitsPerPixel_ = bitsPerPixel;
    return true;
}

bool CImagePixelReader::Read(const uint8_t* data, size_t size, uint64_t validBits, int64_t index,
                             uint16_t* value) const {
    if (!value || bitsPerPixel_ == 0 || index < 0 || !data) return false;
    const uint64_t bitOffset = static_cast<uint64_t>(bitsPerPixel_) * static_cast<uint64_t>(index);
    if (bitOffset >= validBits) return false;
    const uint64_t first = bitOffset / 8;
    // A little-endian field is a run of 16-bit words, low byte first: logical byte p of the
    // bit stream is stored at p ^ 1 (counted from the field's start, so every word stays whole).
    const uint64_t flip = bigEndian_ ? 0 : 1;
    uint32_t word = 0;
    for (uint64_t i = 0; i < 4; ++i) {
        const uint64_t at = (first + i) ^ flip;
        word = word << 8 | (at < size ? data[at] : 0u);
    }
    uint16_t v = static_cast<uint16_t>((uint64_t{uint32_t(word << (bitOffset % 8))} >> shift_) & mask_);
    if (invert_) v = static_cast<uint16_t>(~v) & mask_;
    *value = v;
    return true;
}

}  // namespace halvarn
