#include "platform/wavelet/sample_packing.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace halvarn {
namespace {

bool g_baselinePacking = false;

#if defined(__x86_64__) && defined(__GNUC__)
// 10-bit samples sixteen at a time into twenty bytes: pairs joined into 20-bit values, those
// pairs into 40-bit values, whose five bytes each are put in order by a byte shuffle. Each
// half writes 16 bytes of which 10 count: the rest is rewritten by what follows, so eight more
// samples must follow. Answers how many samples it packed.
__attribute__((target("avx2"))) size_t Pack10Avx2(const uint16_t* samples, size_t count, uint8_t*& out) {
    const __m256i ten_bits = _mm256_set1_epi16(0x3FF);
    const __m256i first_high = _mm256_set1_epi32(0x00010400);  // even sample x 1024 + odd sample
    const __m256i low_half = _mm256_set1_epi64x(0xFFFFFFFF);
    const __m256i order = _mm256_setr_epi8(4, 3, 2, 1, 0, 12, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1,  //
                                           4, 3, 2, 1, 0, 12, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1);
    size_t i = 0;
    for (; i + 24 <= count; i += 16, out += 20) {
        const __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i)), ten_bits);
        const __m256i pairs = _mm256_madd_epi16(v, first_high);
        const __m256i fours = _mm256_or_si256(_mm256_slli_epi64(_mm256_and_si256(pairs, low_half), 20),
                                              _mm256_srli_epi64(pairs, 32));
        const __m256i bytes = _mm256_shuffle_epi8(fours, order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 10), _mm256_extracti128_si256(bytes, 1));
    }
    return i;
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

void UseBaselineSamplePacking(bool on) { g_baselinePacking = on; }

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
#if defined(__x86_64__) && defined(__GNUC__)
                if (!g_baselinePacking && HaveAvx2()) i = Pack10Avx2(samples, count, out_);
#endif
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
