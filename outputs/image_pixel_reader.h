#pragma once
// Reads one stored pixel out of a segment's data field, reduced to an output bit depth: the top
// min(output bits, significant bits) of the pixel's significant bits, inverted for infra-red
// and water-vapour channels. Pixels are packed most significant bit first; a little-endian
// field is a run of 16-bit words (counted from the field's start) whose two bytes are swapped
// before the bits are taken.
//
// The pixel is taken through a 32-bit window at its first byte, so every width up to 16 bits
// at every bit offset reads exactly (a 16-bit window does not hold an odd width above 9 bits
// at some offsets). Bytes past the end of the data field count as zero.
#include <cstddef>
#include <cstdint>

namespace halvarn {

class CImagePixelReader {
public:
    // bitsPerPixel 1 to 16; significantBits 1 to bitsPerPixel as a rule (more reads the top
    // bits as the file describes them); outputBits 0 to 16 (0 reads every value as 0).
    // False (and nothing prepared) for values outside those ranges.
    bool Prepare(int bitsPerPixel, int significantBits, int outputBits, bool bigEndian, bool invert);

    // The value of pixel index of data (size bytes, validBits of them holding data); false when
    // the pixel's bit offset is not below validBits or nothing was prepared. Allocates nothing.
    bool Read(const uint8_t* data, size_t size, uint64_t validBits, int64_t index, uint16_t* value) const;

    uint16_t GetMask() const { return mask_; }
    bool IsPrepared() const { return bitsPerPixel_ > 0; }

private:
    int bitsPerPixel_ = 0;
    int shift_ = 0;  // right shift of the 32-bit window for a pixel starting at bit 0 of its byte
    uint16_t mask_ = 0xFFFF;
    bool bigEndian_ = false;
    bool invert_ = false;
};

}  // namespace halvarn
