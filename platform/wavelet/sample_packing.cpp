#include "platform/wavelet/wavelet_decoder.h"

namespace halvarn {

void PackSamples(const uint16_t* samples, size_t count, int nb, std::vector<uint8_t>& packed) {
    packed.assign((count * static_cast<size_t>(nb) + 7) / 8, 0);
    uint8_t* out = packed.data();
    const uint32_t mask = (1u << nb) - 1;
    size_t i = 0;
    switch (nb) {
        case 8:
            for (; i < count; ++i) out[i] = static_cast<uint8_t>(samples[i]);
            return;
        case 16:
            for (; i < count; ++i) {
                out[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
                out[2 * i + 1] = static_cast<uint8_t>(samples[i]);
            }
            return;
        case 10:
            // Four samples fill five bytes exactly.
            for (; i + 4 <= count; i += 4, out += 5) {
                const uint64_t v = (uint64_t{samples[i] & mask} << 30) | (uint64_t{samples[i + 1] & mask} << 20) |
                                   (uint64_t{samples[i + 2] & mask} << 10) | (samples[i + 3] & mask);
                for (int b = 0; b < 5; ++b) out[b] = static_cast<uint8_t>(v >> (32 - 8 * b));
            }
            break;
        case 12:
            for (; i + 2 <= count; i += 2, out += 3) {
                const uint32_t v = ((samples[i] & mask) << 12) | (samples[i + 1] & mask);
                out[0] = static_cast<uint8_t>(v >> 16);
                out[1] = static_cast<uint8_t>(v >> 8);
                out[2] = static_cast<uint8_t>(v);
            }
            break;
        default:
            break;
    }
    // The rest (or every sample of other depths) goes through a bit accumulator.
    uint64_t acc = 0;
    int bits = 0;
    for (; i < count; ++i) {
        acc = (acc << nb) | (samples[i] & mask);
        bits += nb;
        while (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<uint8_t>(acc >> bits);
        }
    }
    if (bits > 0) *out = static_cast<uint8_t>(acc << (8 - bits));
}

}  // namespace halvarn
