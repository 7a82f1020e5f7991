/*
 * Packs and unpacks HDF5 chunks as JPEG-LS through CharLS. ShapeOf turns the filter's parameters
 * into a ChunkShape, and both directions are held to it: OpenStream refuses a stream whose frame
 * differs, and the encoder refuses input of another size. DecodeJPEGLSChunk and EncodeJPEGLSChunk
 * work on vectors; FilterChunk does the same for HDF5 on C heap buffers. SetLocal writes the
 * parameters when a dataset is created, and JPEGLSFilterClass ties SetLocal and FilterChunk into
 * the record that HDF5 is given.
 */
#include "platform/jpegls_filter/jpegls_filter.h"

#include <charls/charls.h>
#include <hdf5.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/jpegls_filter/jpegls_filter_class.h"

namespace halvarn {

namespace {

constexpr charls_jpegls_errc kSuccess{};

// What the parameters say one chunk holds.
struct ChunkShape {
    uint32_t elementSize = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint32_t bits = 0;
    size_t bytes = 0;
};

// Reads only the first five parameters. {2, 1, 464, 928, 16} gives 464 rows of 928 two-byte
// elements, 861184 bytes; shape is usable only when the result is true.
bool ShapeOf(const unsigned int* params, size_t count, ChunkShape& shape) {
    if (!params || count < 5) return false;
    shape.elementSize = params[0];
    shape.rows = params[2];
    shape.columns = params[3];
    shape.bits = params[4];
    if (params[1] != 1) return false;  // one component
    if (shape.elementSize != 1 && shape.elementSize != 2) return false;
    if (shape.bits < 2 || shape.bits > 8 * shape.elementSize) return false;
    if (shape.rows == 0 || shape.columns == 0 || shape.rows > 65535 || shape.columns > 65535) return false;
    // Widened first: 65535 x 65535 x 2 does not fit in 32 bits.
    shape.bytes = size_t{shape.rows} * shape.columns * shape.elementSize;
    return true;
}

struct DecoderDeleter {
    void operator()(charls_jpegls_decoder* d) const { charls_jpegls_decoder_destroy(d); }
};
struct EncoderDeleter {
    void operator()(charls_jpegls_encoder* e) const { charls_jpegls_encoder_destroy(e); }
};

}  // namespace

namespace {

using DecoderPtr = std::unique_ptr<charls_jpegls_decoder, DecoderDeleter>;

// A decoder past the stream's header when the stream describes exactly the chunk the dataset
// expects; null otherwise.
DecoderPtr OpenStream(const uint8_t* data, size_t size, const ChunkShape& shape) {
    DecoderPtr decoder(charls_jpegls_decoder_create());
    if (!decoder || !data || size == 0) return nullptr;
    if (charls_jpegls_decoder_set_source_buffer(decoder.get(), data, size) != kSuccess ||
        charls_jpegls_decoder_read_header(decoder.get()) != kSuccess)
        return nullptr;
    charls_frame_info frame{};
    if (charls_jpegls_decoder_get_frame_info(decoder.get(), &frame) != kSuccess) return nullptr;
    // Samples of 9 to 16 bits take two bytes, so a 12-bit stream suits a chunk of 2-byte elements;
    // shape.bits is not compared.
    const uint32_t sampleBytes = frame.bits_per_sample > 8 ? 2 : 1;
    if (frame.component_count != 1 || frame.width != shape.columns || frame.height != shape.rows ||
        sampleBytes != shape.elementSize)
        return nullptr;
    size_t needed = 0;
    // Stride 0 means rows without padding. The equal size is what lets the callers decode into a
    // buffer of shape.bytes.
    if (charls_jpegls_decoder_get_destination_size(decoder.get(), 0, &needed) != kSuccess || needed != shape.bytes)
        return nullptr;
    return decoder;
}

}  // namespace

bool DecodeJPEGLSChunk(const uint8_t* data, size_t size, const unsigned int* params, size_t paramCount,
                       std::vector<uint8_t>& out) {
    out.clear();
    ChunkShape shape;
    if (!ShapeOf(params, paramCount, shape)) return false;
    DecoderPtr decoder = OpenStream(data, size, shape);
    if (!decoder) return false;
    try {
        out.resize(shape.bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (charls_jpegls_decoder_decode_to_buffer(decoder.get(), out.data(), out.size(), 0) != kSuccess) {
        out.clear();
        return false;
    }
    return true;
}

bool EncodeJPEGLSChunk(const uint8_t* data, size_t size, const unsigned int* params, size_t paramCount,
                       std::vector<uint8_t>& out) {
    out.clear();
    ChunkShape shape;
    if (!data || !ShapeOf(params, paramCount, shape) || size != shape.bytes) return false;
    // Width comes first here, so columns go before rows.
    const charls_frame_info frame{shape.columns, shape.rows, static_cast<int32_t>(shape.bits), 1};
    size_t estimate = 0, written = 0;
    // CharLS's estimate is the raw size and a little more; samples that code badly (noise
    // across odd widths) can need more, so the chunk is coded again into a larger buffer.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::unique_ptr<charls_jpegls_encoder, EncoderDeleter> encoder(charls_jpegls_encoder_create());
        if (!encoder || charls_jpegls_encoder_set_frame_info(encoder.get(), &frame) != kSuccess) break;
        if (attempt == 0 &&
            charls_jpegls_encoder_get_estimated_destination_size(encoder.get(), &estimate) != kSuccess)
            break;
        try {
            out.resize(estimate);
        } catch (const std::bad_alloc&) {
            break;
        }
        if (charls_jpegls_encoder_set_destination_buffer(encoder.get(), out.data(), out.size()) != kSuccess) break;
        const charls_jpegls_errc result = charls_jpegls_encoder_encode_from_buffer(encoder.get(), data, size, 0);
        if (result == kSuccess && charls_jpegls_encoder_get_bytes_written(encoder.get(), &written) == kSuccess) break;
        written = 0;
        if (result != charls_jpegls_errc::destination_buffer_too_small) break;
        estimate = estimate * 2 + 4096;
    }
    // written is above 0 only when the encoding and the size query both succeeded, so this catches
    // each way out of the loop that failed.
    if (written == 0) {
        out.clear();
        return false;
    }
    out.resize(written);
    return true;
}

namespace {

// HDF5's side: the chunk in *buf (nbytes used of *bufSize) is replaced by its result in a
// buffer from the C heap, as HDF5 frees it. 0 is HDF5's failure.
size_t FilterChunk(unsigned int flags, size_t paramCount, const unsigned int params[], size_t nbytes,
                   size_t* bufSize, void** buf) {
    // Each failure returns before *buf is freed, so HDF5 still owns the chunk it passed in.
    const auto* in = static_cast<const uint8_t*>(*buf);
    if (flags & H5Z_FLAG_REVERSE) {
        // Decoded straight into the chunk's buffer: a whole disc passes here in gigabytes.
        ChunkShape shape;
        if (!ShapeOf(params, paramCount, shape)) return 0;
        DecoderPtr decoder = OpenStream(in, nbytes, shape);
        if (!decoder) return 0;
        void* chunk = std::malloc(shape.bytes);
        if (!chunk) return 0;
        if (charls_jpegls_decoder_decode_to_buffer(decoder.get(), chunk, shape.bytes, 0) != kSuccess) {
            std::free(chunk);
            return 0;
        }
        // The decoder reads from this buffer, so it is freed only after the decode.
        std::free(*buf);
        *buf = chunk;
        *bufSize = shape.bytes;
        return shape.bytes;
    }
    // The coded size is known only afterwards, so the vector's result is copied into a heap block
    // of just that size.
    std::vector<uint8_t> result;
    if (!EncodeJPEGLSChunk(in, nbytes, params, paramCount, result) || result.empty()) return 0;
    void* copy = std::malloc(result.size());
    if (!copy) return 0;
    std::memcpy(copy, result.data(), result.size());
    std::free(*buf);
    *buf = copy;
    *bufSize = result.size();
    return result.size();
}

// Fills the parameters from the dataset's type and chunk shape: a two-dimensional chunk
// (leading dimensions of 1 allowed) of 8- or 16-bit integers.
herr_t SetLocal(hid_t dcpl, hid_t type, hid_t) {
    const size_t elementSize = H5Tget_size(type);
    if (H5Tget_class(type) != H5T_INTEGER || (elementSize != 1 && elementSize != 2)) return -1;
    hsize_t dims[32] = {};
    const int rank = H5Pget_chunk(dcpl, 32, dims);
    if (rank < 1) return -1;
    // Looks at all but the last two dimensions: {1, 1, 464, 928} passes, {2, 464, 928} does not.
    for (int i = 0; i + 2 < rank; ++i)
        if (dims[i] != 1) return -1;
    // A one-dimensional chunk counts as a single row.
    const hsize_t rows = rank >= 2 ? dims[rank - 2] : 1, columns = dims[rank - 1];
    if (rows > 65535 || columns > 65535) return -1;
    unsigned int flags = 0;
    size_t count = kJPEGLSFilterParams;
    unsigned int params[kJPEGLSFilterParams] = {};
    // Only flags is used from here, so that the modified filter keeps the optional or mandatory
    // setting it was added with.
    if (H5Pget_filter_by_id2(dcpl, kJPEGLSFilterId, &flags, &count, params, 0, nullptr, nullptr) < 0) return -1;
    unsigned int local[kJPEGLSFilterParams] = {};
    local[0] = static_cast<unsigned int>(elementSize);
    local[1] = 1;
    local[2] = static_cast<unsigned int>(rows);
    local[3] = static_cast<unsigned int>(columns);
    // The full width of the element, even when the type's precision is smaller.
    local[4] = static_cast<unsigned int>(8 * elementSize);
    local[5] = 1;
    return H5Pmodify_filter(dcpl, kJPEGLSFilterId, flags, kJPEGLSFilterParams, local);
}

}  // namespace

// The record is static, so the pointer stays valid for HDF5 and the plugin as long as the code is
// loaded. The two 1s say that both encoder and decoder are present.
const H5Z_class2_t* JPEGLSFilterClass() {
    static const H5Z_class2_t cls = {
        H5Z_CLASS_T_VERS, static_cast<H5Z_filter_t>(kJPEGLSFilterId), 1, 1, "HDF5 JPEG-LS filter",
        nullptr, &SetLocal, &FilterChunk,
    };
    return &cls;
}

bool RegisterJPEGLSFilter() {
    if (H5Zregister(JPEGLSFilterClass()) < 0) return false;
    return H5Zfilter_avail(kJPEGLSFilterId) > 0;
}

}  // namespace halvarn
