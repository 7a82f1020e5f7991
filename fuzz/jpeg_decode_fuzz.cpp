// Feeds arbitrary JPEG streams to our own JPEG decoder (the one for what libjpeg-turbo
// refuses). The image size is taken from the stream's first frame header, so that the coded
// data are reached; with the low bit of the first byte set, the size is one column off, and
// the packed data field is made as well (NB from bits 1-2 of the first byte).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/jpeg/jpeg_decoder.h"
#include "platform/jpeg/t81_decoder.h"
#include "platform/wavelet/sample_packing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const uint8_t* stream = data + 1;
    const size_t bytes = size - 1;
    int nc = 1;
    int nl = 1;
    for (size_t i = 0; i + 8 < bytes; ++i) {
        if (stream[i] == 0xFF && (stream[i + 1] == 0xC0 || stream[i + 1] == 0xC1 || stream[i + 1] == 0xC3)) {
            nl = (stream[i + 5] << 8) | stream[i + 6];
            nc = (stream[i + 7] << 8) | stream[i + 8];
            break;
        }
    }
    if (selector & 1) ++nc;
    // Keep single runs fast; the decoder's own limit is far larger.
    if (nc <= 0 || nl <= 0 || static_cast<uint64_t>(nc) * static_cast<uint64_t>(nl) > (uint64_t{1} << 20)) return 0;

    halvarn::JpegSamples image;
    const halvarn::JpegResult r = halvarn::DecodeT81(bytes ? stream : nullptr, bytes, nc, nl, image);
    const size_t expected = r == halvarn::JpegResult::kOk ? static_cast<size_t>(nc) * nl : 0;
    if (image.samples.size() != expected) __builtin_trap();
    if (r == halvarn::JpegResult::kOk) {
        for (uint16_t v : image.samples)
            if (image.precision < 16 && (v >> image.precision)) __builtin_trap();
        static const int kDepth[4] = {8, 10, 12, 16};
        const int nb = kDepth[(selector >> 1) & 3];
        std::vector<uint8_t> packed;
        halvarn::PackSamples(image.samples.data(), image.samples.size(), nb, packed);
        if (packed.size() != (static_cast<uint64_t>(nb) * nc * nl + 7) / 8) __builtin_trap();
    }
    return 0;
}
