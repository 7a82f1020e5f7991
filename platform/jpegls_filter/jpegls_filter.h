#pragma once
// The HDF5 filter of JPEG-LS compressed chunks (filter id 32018), over CharLS. Every chunk is
// one JPEG-LS stream of a single component. The filter's parameters, as the files in use
// carry them: element size in bytes, component count (1), chunk rows, chunk columns, bits per
// sample, 1, then seven zeros. Encoding fills them from the dataset.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvarn {

constexpr int kJPEGLSFilterId = 32018;
constexpr size_t kJPEGLSFilterParams = 13;

// Registers the filter with the HDF5 library of this process (again after HDF5 was closed and
// reopened); true when HDF5 has it afterwards.
bool RegisterJPEGLSFilter();

// The filter's work on one chunk, without HDF5. Decoding checks the stream's frame against
// the chunk the parameters describe and never writes past the chunk; a cut, damaged or
// differently sized stream fails (false) and leaves out empty.
bool DecodeJPEGLSChunk(const uint8_t* data, size_t size, const unsigned int* params, size_t paramCount,
                       std::vector<uint8_t>& out);
bool EncodeJPEGLSChunk(const uint8_t* data, size_t size, const unsigned int* params, size_t paramCount,
                       std::vector<uint8_t>& out);

}  // namespace halvarn
