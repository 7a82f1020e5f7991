#pragma once
// Rice-compressed image lines made with libaec's encoder (the test's independent side).
// libaec's header declares C functions without C linkage of its own.
extern "C" {
#include <szlib.h>
}

#include <cstdint>
#include <vector>

namespace halvarn::test {

// A smooth test line of `pixels` samples of `bits` bits, stored as the decoder delivers it
// (one byte per sample up to 8 bits, two bytes big-endian above).
inline std::vector<uint8_t> RiceTestLine(int pixels, int bits, int seed) {
    const int bytes = bits > 8 ? 2 : 1;
    std::vector<uint8_t> line(size_t(pixels) * bytes);
    const uint32_t max = (1u << bits) - 1;
    uint32_t v = uint32_t(seed * 37) & max;
    for (int i = 0; i < pixels; ++i) {
        v = (v + uint32_t((i * 7 + seed) % 5) - 2) & max;
        if (bytes == 1) {
            line[i] = uint8_t(v);
        } else {
            line[2 * i] = uint8_t(v >> 8);
            line[2 * i + 1] = uint8_t(v);
        }
    }
    return line;
}

// libaec's SZIP-compatible encoder; empty on failure.
inline std::vector<uint8_t> RiceEncode(const std::vector<uint8_t>& samples, int options, int bits,
                                       int pixelsPerBlock, int pixelsPerLine) {
    SZ_com_t params{options, bits, pixelsPerBlock, pixelsPerLine};
    std::vector<uint8_t> out(samples.size() * 2 + 256);
    size_t length = out.size();
    if (SZ_BufftoBuffCompress(out.data(), &length, samples.data(), samples.size(), &params) != SZ_OK) return {};
    out.resize(length);
    return out;
}

}  // namespace halvarn::test
