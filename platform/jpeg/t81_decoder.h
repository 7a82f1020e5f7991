#pragma once
// Our own JPEG decoder, written from ITU-T T.81, for the streams of xRIT image data: one
// component, Huffman coding, either the sequential DCT process (8- and 12-bit samples, frame
// markers SOF0 and SOF1) or the lossless process (SOF3, predictors 1 to 7, point transform,
// 2- to 16-bit samples). It accepts what xRIT encoders write beyond the standard: Huffman codes
// with an all-ones code word, 16-bit quantisation tables for 8-bit samples and an undefined
// Ah/Al byte in sequential scans. Lossy output equals that of the encoders' own decoder bit
// for bit (floating-point inverse DCT).
//
// The stream is outside input: every read stays inside it, every write inside the image, and
// the image is allocated only after its size was checked against the caller's NC x NL and
// against what the stream can possibly hold. Damaged data give a failure, never a partial image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/jpeg/jpeg_result.h"

namespace halvarn {

// Largest image (NC x NL) the JPEG decoders accept.
inline constexpr uint64_t kMaxJpegPixels = uint64_t{1} << 26;

struct JpegSamples {
    int precision = 0;  // bits per sample of the stream
    bool lossless = false;
    int width = 0;
    int height = 0;
    std::vector<uint16_t> samples;  // width x height, line by line
};

// Decodes a stream whose frame must be nc columns by nl lines. On failure `image.samples` is
// empty.
JpegResult DecodeT81(const uint8_t* data, size_t size, int nc, int nl, JpegSamples& image);

}  // namespace halvarn
