#pragma once
// Decoder of JPEG-compressed xRIT image data fields (data field representation 1).
//
// The input is the data field as it follows the header records of the xRIT file, with NB, NC
// and NL from the image structure record. The output is the uncompressed data field: NC x NL
// samples of NB bits (8: one byte each, 10: four samples in five bytes, 12: two in three, 16:
// two bytes, most significant first), line by line, most significant bit first and back to
// back across line ends, the last byte padded with zero bits.
//
// 8-bit streams go to libjpeg-turbo first. Streams it refuses (12-bit, lossless, or the
// Huffman tables with an all-ones code word that xRIT encoders write) or finds damaged go to
// our own decoder (t81_decoder.h), whose result then stands.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/jpeg/jpeg_result.h"

namespace halvarn {

enum class JpegDecoderUsed { kNone, kLibjpeg, kOwn };

// On success `packed` holds ceil(NB * NC * NL * components / 8) bytes (components is 1 for
// every stream but an 8-bit colour one); on failure it is empty.
JpegResult DecodeJpegField(const uint8_t* field, size_t bytes, int nb, int nc, int nl, std::vector<uint8_t>& packed,
                           JpegDecoderUsed* used = nullptr);

}  // namespace halvarn
