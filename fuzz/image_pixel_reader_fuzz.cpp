// Reads every pixel of a data field with the image outputs' pixel reader: the first four bytes
// choose the pixel width, significant bits, output bits, byte order and inversion, the rest is
// the field. Each value is checked against a bit-by-bit reading of the same field.
#include <cstddef>
#include <cstdint>

#include "outputs/image_pixel_reader.h"

namespace {

// Bit b of the field's bit stream, most significant first; a little-endian field swaps the
// bytes of each 16-bit word.
unsigned Bit(const uint8_t* data, size_t size, bool bigEndian, uint64_t b) {
    const uint64_t at = (b / 8) ^ (bigEndian ? 0 : 1);
    return at < size ? (data[at] >> (7 - b % 8)) & 1u : 0u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 4) return 0;
    const int bits = bytes[0] % 17;
    const int significant = bytes[1] % 18;
    const int output = bytes[2] % 18;
    const bool bigEndian = bytes[3] & 1, invert = bytes[3] & 2;
    const uint8_t* data = bytes + 4;
    const size_t length = size - 4;
    halvarn::CImagePixelReader reader;
    const bool prepared = reader.Prepare(bits, significant, output, bigEndian, invert);
    const bool valid = bits >= 1 && significant >= 1 && significant <= 16 && output <= 16;
    if (prepared != valid) __builtin_trap();
    if (!prepared) return 0;
    const uint64_t trim = bytes[3] >> 4;
    const uint64_t validBits = 8 * uint64_t(length) > trim ? 8 * uint64_t(length) - trim : 0;
    const int keep = output < significant ? output : significant;
    const int drop = significant > output ? significant - output : 0;
    for (int64_t index = 0;; ++index) {
        uint16_t value = 0;
        const bool read = reader.Read(data, length, validBits, index, &value);
        if (read != (uint64_t(index) * bits < validBits)) __builtin_trap();
        if (!read) break;
        uint32_t pixel = 0;
        for (int i = 0; i < bits; ++i) pixel = pixel << 1 | Bit(data, length, bigEndian, uint64_t(index) * bits + i);
        const uint32_t mask = (1u << keep) - 1;
        uint32_t want = (pixel >> drop) & mask;
        if (invert) want = ~want & mask;
        if (value != want) __builtin_trap();
    }
    return 0;
}
