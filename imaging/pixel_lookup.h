#pragma once
// Maps 32-bit pixels (blue, green, red and an unused byte, from the low byte up) in place
// through one 256-entry table per colour, and sets the unused byte to 255.
#include <cstddef>
#include <cstdint>

namespace halvarn {

// Sixteen pixels at a time with byte permutes where the processor has them (AVX-512 VBMI).
void MapPixels32(uint8_t* pixels, size_t count, const uint8_t* blue, const uint8_t* green, const uint8_t* red);
// A word at a time, on any processor; the same bytes.
void MapPixels32Portable(uint8_t* pixels, size_t count, const uint8_t* blue, const uint8_t* green,
                         const uint8_t* red);

}  // namespace halvarn
