#pragma once
// The marker segments of a JPEG stream up to its first scan, checked and turned into the
// tables and parameters a one-component decoder needs.
#include <cstddef>
#include <cstdint>

#include "platform/jpeg/jpeg_result.h"
#include "platform/jpeg/t81_huffman.h"

namespace halvarn::t81 {

// Natural (row-major) index of each zig-zag position.
extern const uint8_t kZigzag[64];

struct Stream {
    bool lossless = false;
    int precision = 0;
    int width = 0;
    int height = 0;
    int component_id = 0;
    int quant_id = 0;
    uint16_t quant[4][64] = {};  // natural order, entries of 0 replaced by 1
    bool quant_defined[4] = {};
    HuffmanTable dc[4];
    HuffmanTable ac[4];
    int restart_interval = 0;  // in MCUs (lossless: samples); 0 = none
    // The scan.
    int dc_table = 0;
    int ac_table = 0;
    int predictor = 0;        // lossless: 1..7
    int point_transform = 0;  // lossless
    size_t scan_begin = 0;    // offset of the entropy-coded data
};

// Reads everything from SOI to the first SOS. Only frames with one component, Huffman coding
// and the baseline, extended sequential or lossless process pass.
JpegResult ReadStream(const uint8_t* data, size_t size, Stream& stream);

}  // namespace halvarn::t81
