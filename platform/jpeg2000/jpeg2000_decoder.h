#pragma once
// Decoder of JPEG 2000 xRIT image data fields through OpenJPEG.
//
// The input is the data field (a JP2 file or a bare codestream) with NB, NC, NL from the image
// structure record. Only 16 bits per pixel are produced: each sample of the first component
// becomes two bytes, least significant first, line by line.
//
// The data field is outside input: its image must be NC x NL, only the first component is
// decoded, and a truncated or damaged codestream fails (OpenJPEG's strict mode) rather than
// giving a partly decoded image.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvarn {

enum class Jpeg2000Result {
    kOk = 0,
    kBadParameters,  // NB not 16, NC or NL out of range
    kBadHeader,      // not a JP2 file or codestream, or its header is refused
    kSizeMismatch,   // the image is not NC x NL, or its samples are wider than 16 bits
    kCorruptData,    // the codestream does not decode (damaged or truncated)
    kTruncated,      // no data
};

// Short English text for a result ("Successful", "Corrupt data", ...).
const char* Jpeg2000ResultText(Jpeg2000Result result);

// Largest image (NC x NL) the decoder accepts.
inline constexpr uint64_t kMaxJpeg2000Pixels = uint64_t{1} << 26;

// On success `out` holds 2 * NC * NL bytes; on failure it is empty.
Jpeg2000Result DecodeJpeg2000Field(const uint8_t* field, size_t bytes, int nb, int nc, int nl,
                                   std::vector<uint8_t>& out);

}  // namespace halvarn
