#include "platform/wavelet/sample_packing.h"

#include <cstring>

namespace halvarn {

void SamplePacker::Append(const uint16_t* samples, size_t count) {
    size_t i = 0;
    if (bits_ == 0) {
        // Whole groups of samples that fill whole bytes, while the output is byte aligned.
        switch (nb_) {
            case 8:
                for (; i < count; ++i) out_[i] = static_cast<uint8_t>(samples[i]);
                out_ += count;
                return;
            case 16:
                for (; i < count; ++i) {
                    out_[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
                    out_[2 * i + 1] = static_cast<uint8_t>(samples[i]);
                }
                out_ += 2 * count;
                return;
            case 10:
                // Five bytes per four samples, stored as eight: the three extra bytes are
                // rewritten by the next group, which exists while four more samples follow.
                for (; i + 8 <= count; i += 4, out_ += 5) {
                    const uint64_t v = (uint64_t{samples[i] & mask_} << 54) | (uint64_t{samples[i + 1] & mask_} << 44) |
                                       (uint64_t{samples[i + 2] & mask_} << 34) |
                                       (uint64_t{samples[i + 3] & mask_} << 24);
                    const uint64_t bytes = __builtin_bswap64(v);
                    std::memcpy(out_, &bytes, 8);
                }
                for (; i + 4 <= count; i += 4, out_ += 5) {
                    const uint64_t v = (uint64_t{samples[i] & mask_} << 30) | (uint64_t{samples[i + 1] & mask_} << 20) |
                                       (uint64_t{samples[i + 2] & mask_} << 10) | (samples[i + 3] & mask_);
                    for (int b = 0; b < 5; ++b) out_[b] = static_cast<uint8_t>(v >> (32 - 8 * b));
                }
                break;
            case 12:
                for (; i + 2 <= count; i += 2, out_ += 3) {
                    const uint32_t v = ((samples[i] & mask_) << 12) | (samples[i + 1] & mask_);
                    out_[0] = static_cast<uint8_t>(v >> 16);
                    out_[1] = static_cast<uint8_t>(v >> 8);
                    out_[2] = static_cast<uint8_t>(v);
                }
                break;
            default:
                break;
        }
    }
    // The rest (and every sample of other depths) goes through the bit accumulator.
    for (; i < count; ++i) {
        acc_ = (acc_ << nb_) | (samples[i] & mask_);
        bits_ += nb_;
        while (bits_ >= 8) {
            bits_ -= 8;
            *out_++ = static_cast<uint8_t>(acc_ >> bits_);
        }
    }
}

void SamplePacker::Finish() {
    if (bits_ > 0) *out_++ = static_cast<uint8_t>(acc_ << (8 - bits_));
    bits_ = 0;
}

void PackSamples(const uint16_t* samples, size_t count, int nb, std::vector<uint8_t>& packed) {
    packed.assign((count * static_cast<size_t>(nb) + 7) / 8, 0);
    SamplePacker packer(packed.data(), nb);
    packer.Append(samples, count);
    packer.Finish();
}

}  // namespace halvarn
