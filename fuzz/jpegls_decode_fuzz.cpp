// Feeds arbitrary chunks to the JPEG-LS filter's decoder. The first input byte picks the
// element size (bit 0: 16-bit), whether the rest is a stream to decode (bit 7 clear) or
// samples to encode and decode again (bit 7 set, which must give them back unchanged), and
// with bit 6 a chunk shape one row off the stream's own; the next two bytes are the chunk's
// rows and columns (1 to 256). Decoding must fail or fill exactly the chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/jpegls_filter/jpegls_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned int element = (data[0] & 1) ? 2 : 1;
    const bool roundTrip = (data[0] & 0x80) != 0;
    const unsigned int rows = data[1] + 1u, columns = data[2] + 1u;
    unsigned int params[halvarn::kJPEGLSFilterParams] = {element, 1, rows, columns, 8 * element, 1};
    const uint8_t* body = data + 3;
    const size_t length = size - 3;
    std::vector<uint8_t> out;
    if (!roundTrip) {
        if ((data[0] & 0x40) != 0) params[2] = rows + 1;
        if (halvarn::DecodeJPEGLSChunk(body, length, params, halvarn::kJPEGLSFilterParams, out) &&
            out.size() != size_t{params[2]} * columns * element)
            std::abort();
        return 0;
    }
    // Samples: the body repeated to fill the chunk.
    std::vector<uint8_t> samples(size_t{rows} * columns * element);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = length ? body[i % length] : 0;
    std::vector<uint8_t> stream;
    if (!halvarn::EncodeJPEGLSChunk(samples.data(), samples.size(), params, halvarn::kJPEGLSFilterParams, stream))
        std::abort();
    if (!halvarn::DecodeJPEGLSChunk(stream.data(), stream.size(), params, halvarn::kJPEGLSFilterParams, out) ||
        out != samples)
        std::abort();
    return 0;
}
