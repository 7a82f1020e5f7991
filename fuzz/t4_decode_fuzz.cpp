// Feeds arbitrary data fields to the T.4 decoder. The first three input bytes give the image
// size (NC: 12 bits, 1..4096; NL: 12 bits, 1..4096, both kept small enough for quick runs) and
// the fourth how many bits to drop from the field length (low 3 bits); the rest is the field.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/t4/t4_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int nc = (((data[0] << 4) | (data[1] >> 4)) & 0xFFF) + 1;
    const int nl = (((data[1] & 0x0F) << 8) | data[2]) + 1;
    if (static_cast<uint64_t>(nc) * static_cast<uint64_t>(nl) > (uint64_t{1} << 22)) return 0;
    const uint64_t drop = data[3] & 7;
    const uint8_t* field = data + 4;
    const uint64_t bits = (size - 4) * 8;
    std::vector<uint8_t> packed;
    const halvarn::T4Result r =
        halvarn::DecodeT4Field(size > 4 ? field : nullptr, bits > drop ? bits - drop : 0, 1, nc, nl, packed);
    const size_t expected = r == halvarn::T4Result::kOk ? (static_cast<size_t>(nc) * nl + 7) / 8 : 0;
    if (packed.size() != expected) __builtin_trap();
    return 0;
}
