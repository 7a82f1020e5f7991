#pragma once
// 8-bit JPEG decoding through libjpeg-turbo (floating-point inverse DCT).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvarn {

// Decodes a stream of nc x nl pixels with 8-bit samples and packs its samples by nb bits
// (see SamplePacker); several components are interleaved per pixel. False, with `packed`
// empty, when the library refuses the stream, finds it damaged (even where it would only warn
// and carry on), or when its size differs from nc x nl; the caller then has other means.
bool DecodeWithLibjpeg(const uint8_t* data, size_t size, int nb, int nc, int nl, std::vector<uint8_t>& packed);

}  // namespace halvarn
