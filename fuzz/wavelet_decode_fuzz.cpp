// Feeds arbitrary data fields to the wavelet decoder. The first input byte picks NB (low two
// bits), drops up to seven bits from the field length (bits 4-6), with bit 3 set gives an
// image size one column off the field's own, and with bit 7 set asks for 16-bit samples in
// place of the packed field; the rest is the data field. The image size
// is otherwise taken from the field's header so that the coded data are reached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/wavelet/wavelet_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int kDepth[4] = {8, 10, 12, 16};
    const int nb = kDepth[data[0] & 3];
    const uint64_t drop = (data[0] >> 4) & 7;
    const bool off_by_one = (data[0] & 8) != 0;
    const uint8_t* field = data + 1;
    const size_t bytes = size - 1;
    int nc = 1;
    int nl = 1;
    if (bytes >= 10) {
        uint64_t w = 0;
        for (int i = 2; i < 10; ++i) w = (w << 8) | field[i];
        nc = static_cast<int>((w >> 44) & 0xFFFF);
        nl = static_cast<int>((w >> 28) & 0xFFFF);
    }
    if (off_by_one) ++nc;
    // Keep single runs fast; the decoder's own limit is far larger.
    if (static_cast<uint64_t>(nc) * static_cast<uint64_t>(nl) > (uint64_t{1} << 20)) return 0;
    const uint64_t bits = bytes * 8 > drop ? bytes * 8 - drop : 0;
    if (data[0] & 0x80) {
        std::vector<uint16_t> samples;
        const halvarn::WaveletResult r =
            halvarn::DecodeWaveletSamples(bytes ? field : nullptr, bits, nb, nc, nl, samples);
        const size_t expected = r == halvarn::WaveletResult::kOk ? static_cast<size_t>(nc) * nl : 0;
        if (samples.size() != expected) __builtin_trap();
        for (uint16_t v : samples)
            if (v >> nb) __builtin_trap();
        return 0;
    }
    std::vector<uint8_t> packed;
    const halvarn::WaveletResult r = halvarn::DecodeWaveletField(bytes ? field : nullptr, bits, nb, nc, nl, packed);
    if (r == halvarn::WaveletResult::kOk && packed.size() != (static_cast<uint64_t>(nb) * nc * nl + 7) / 8)
        __builtin_trap();
    if (r != halvarn::WaveletResult::kOk && !packed.empty()) __builtin_trap();
    return 0;
}
