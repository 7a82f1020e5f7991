/*
 * Maps the blue, green and red bytes of 4-byte pixels through a 256-entry table per channel, in
 * place, and sets the fourth byte to 255. MapPixels32 chooses at run time between an AVX-512
 * version taking 16 pixels a round and a portable loop. Both must give the same bytes, since the
 * wide version leaves its last pixels to the portable one.
 */
#include "imaging/pixel_lookup.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace halvarn {

void MapPixels32Portable(uint8_t* pixels, size_t count, const uint8_t* blue, const uint8_t* green,
                         const uint8_t* red) {
    // The entries are shifted to their channel's place beforehand, so a pixel needs three lookups
    // and two ORs. The red table also carries the 255 of the fourth byte, whatever that byte held.
    uint32_t blue32[256], green32[256], red32[256];
    for (uint32_t i = 0; i < 256; ++i) {
        blue32[i] = blue[i];
        green32[i] = uint32_t{green[i]} << 8;
        red32[i] = (uint32_t{red[i]} << 16) | 0xFF000000u;
    }
    for (size_t i = 0; i < count; ++i, pixels += 4) {
        uint32_t v;
        // Copied with memcpy because the pixels need not be aligned for 32-bit access.
        std::memcpy(&v, pixels, sizeof v);
        v = blue32[v & 0xFF] | green32[(v >> 8) & 0xFF] | red32[(v >> 16) & 0xFF];
        std::memcpy(pixels, &v, sizeof v);
    }
}

#if defined(__x86_64__)
namespace {

// Each byte looked up in all three tables at once (two 128-entry permutes a table, the byte's
// top bit choosing between them), then each byte takes the table of its place in the pixel.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapPixels32Vbmi(uint8_t* pixels, size_t count,
                                                                             const uint8_t* blue,
                                                                             const uint8_t* green,
                                                                             const uint8_t* red) {
    // Each table is loaded as four quarters of 64 bytes, so all 256 entries must be readable.
    const __m512i b0 = _mm512_loadu_si512(blue), b1 = _mm512_loadu_si512(blue + 64);
    const __m512i b2 = _mm512_loadu_si512(blue + 128), b3 = _mm512_loadu_si512(blue + 192);
    const __m512i g0 = _mm512_loadu_si512(green), g1 = _mm512_loadu_si512(green + 64);
    const __m512i g2 = _mm512_loadu_si512(green + 128), g3 = _mm512_loadu_si512(green + 192);
    const __m512i r0 = _mm512_loadu_si512(red), r1 = _mm512_loadu_si512(red + 64);
    const __m512i r2 = _mm512_loadu_si512(red + 128), r3 = _mm512_loadu_si512(red + 192);
    // Bit n stands for byte n, four bits a pixel: 2 selects byte 1, 4 byte 2 and 8 byte 3. Byte 0
    // keeps the blue result.
    constexpr __mmask64 kGreenBytes = 0x2222222222222222ull;
    constexpr __mmask64 kRedBytes = 0x4444444444444444ull;
    constexpr __mmask64 kUnusedBytes = 0x8888888888888888ull;
    const __m512i full = _mm512_set1_epi8(static_cast<char>(0xFF));
    size_t i = 0;
    for (; i + 16 <= count; i += 16, pixels += 64) {
        const __m512i v = _mm512_loadu_si512(pixels);
        // The permutes use the low 7 bits of a byte, so value 200 looks up entry 72 in both halves
        // of a table; its top bit then picks the upper half, entry 128 + 72 = 200.
        const __mmask64 high = _mm512_movepi8_mask(v);
        const __m512i b = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(b0, v, b1),
                                                 _mm512_permutex2var_epi8(b2, v, b3));
        const __m512i g = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(g0, v, g1),
                                                 _mm512_permutex2var_epi8(g2, v, g3));
        const __m512i r = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(r0, v, r1),
                                                 _mm512_permutex2var_epi8(r2, v, r3));
        __m512i out = _mm512_mask_blend_epi8(kGreenBytes, b, g);
        out = _mm512_mask_blend_epi8(kRedBytes, out, r);
        out = _mm512_mask_blend_epi8(kUnusedBytes, out, full);
        _mm512_storeu_si512(pixels, out);
    }
    // The 0 to 15 pixels left over: of 100, six rounds do 96 and this does 4.
    MapPixels32Portable(pixels, count - i, blue, green, red);
}

bool HaveVbmi() {
    // Tests the same three features as the target attribute above, since a processor lacking one
    // would stop on an illegal instruction. The answer is kept after the first call.
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    return have;
}

}  // namespace
#endif

void MapPixels32(uint8_t* pixels, size_t count, const uint8_t* blue, const uint8_t* green, const uint8_t* red) {
#if defined(__x86_64__)
    if (HaveVbmi()) return MapPixels32Vbmi(pixels, count, blue, green, red);
#endif
    MapPixels32Portable(pixels, count, blue, green, red);
}

}  // namespace halvarn
