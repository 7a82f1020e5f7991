#pragma once
// Packing of image samples into the layout of an uncompressed xRIT image data field: nb bits
// per sample (1..16), most significant bit first, back to back across line ends, the last
// byte padded with zero bits.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvarn {

// Packs `count` samples into `packed` (resized to ceil(count * nb / 8) bytes).
void PackSamples(const uint16_t* samples, size_t count, int nb, std::vector<uint8_t>& packed);

// The packing written for any x86-64 processor even where a faster one can run (for tests).
void UseBaselineSamplePacking(bool on);

// Packs an image piece by piece into a buffer sized for the whole image beforehand.
class SamplePacker {
public:
    // `out` must hold ceil(total samples * nb / 8) bytes.
    SamplePacker(uint8_t* out, int nb) : out_(out), nb_(nb), mask_((1u << nb) - 1) {}
    void Append(const uint16_t* samples, size_t count);
    // Writes the last partial byte, padded with zero bits.
    void Finish();

private:
    uint8_t* out_;
    const int nb_;
    const uint32_t mask_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

}  // namespace halvarn
