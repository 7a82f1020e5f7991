#pragma once
// Decoder of wavelet-compressed xRIT image data fields (data field representation 3).
//
// The input is the data field exactly as it follows the header records of the xRIT file, with
// its length in bits from the primary header and NB, NC, NL from the image structure record.
// The output is the uncompressed data field: NC x NL samples of NB bits, line by line, packed
// most significant bit first and back to back across line ends, the last byte padded with zero
// bits (NB = 8: one byte per sample, 10: four samples in five bytes, 12: two in three bytes,
// 16: two bytes, most significant first).
//
// The data field is outside input. Every read stays inside its length, every write inside the
// NC x NL image, and allocations are bounded by the image size (at most kMaxWaveletPixels). A
// damaged field is never half-trusted: any inconsistency gives a failure and no image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/wavelet/sample_packing.h"

namespace halvarn {

enum class WaveletResult {
    kOk = 0,
    kBadParameters,   // NB not 8, 10, 12 or 16 (or 1..16 for samples), NC or NL out of range
    kBadHeader,       // markers or header fields of the data field are not valid
    kSizeMismatch,    // the field's own columns/lines differ from NC/NL
    kCorruptData,     // the coded data are inconsistent (damaged)
    kTruncated,       // the field ends before the image is complete
};

// Short English text for a result ("Successful", "Corrupt data", ...).
const char* WaveletResultText(WaveletResult result);

// Largest image (NC x NL, and the padded whole-image block) the decoder accepts.
inline constexpr uint64_t kMaxWaveletPixels = uint64_t{1} << 26;

// Decodes into the packed uncompressed data field (see above). NB must be 8, 10, 12 or 16.
// On success `packed` holds ceil(NB * NC * NL / 8) bytes; on failure it is empty.
WaveletResult DecodeWaveletField(const uint8_t* field, uint64_t field_bits, int nb, int nc, int nl,
                                 std::vector<uint8_t>& packed);

// Decodes into one 16-bit sample per pixel, NC x NL, line by line (NB 1..16). On failure
// `samples` is empty.
WaveletResult DecodeWaveletSamples(const uint8_t* field, uint64_t field_bits, int nb, int nc, int nl,
                                   std::vector<uint16_t>& samples);

// Tests: decode (and pack the samples) with the code for any x86-64 processor even where a
// faster one could run.
void UseWaveletBaselineCode(bool on);

}  // namespace halvarn
