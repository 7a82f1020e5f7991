#pragma once
// Decoder of T.4-compressed xRIT image data fields (data field representation 2): 1-bit
// images coded with the one-dimensional Modified Huffman code of ITU-T T.4, an EOL before the
// first line and after every line, the last followed by five more (RTC).
//
// The input is the data field with its length in bits from the primary header (usually not a
// whole number of bytes) and NB, NC, NL from the image structure record. The output is the
// uncompressed data field: NC x NL pixels of one bit (1 = black), most significant bit first,
// back to back across line ends, the last byte padded with zero bits.
//
// The data field is outside input: every read stays inside its length, every write inside the
// image. A line whose runs do not add up to NC before its EOL, an unknown code word or a
// field that ends before the last line is complete gives a failure and no image.
#include <cstdint>
#include <vector>

namespace halvarn {

enum class T4Result {
    kOk = 0,
    kBadParameters,  // NB not 1, NC or NL out of range
    kCorruptData,    // unknown code word, runs overshooting the line, EOL inside a line
    kTruncated,      // the field ends before the image is complete
};

// Short English text for a result ("Successful", "Corrupt data", ...).
const char* T4ResultText(T4Result result);

// Largest image (NC x NL) the decoder accepts.
inline constexpr uint64_t kMaxT4Pixels = uint64_t{1} << 28;

// `field` holds at least ceil(field_bits / 8) bytes. On success `packed` holds
// ceil(NC * NL / 8) bytes; on failure it is empty.
T4Result DecodeT4Field(const uint8_t* field, uint64_t field_bits, int nb, int nc, int nl, std::vector<uint8_t>& packed);

}  // namespace halvarn
