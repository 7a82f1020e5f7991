#pragma once
// A minimal lossless JPEG encoder (one component, fixed 5-bit Huffman codes for every
// difference category) for test streams of any size, precision, predictor, point transform
// and restart interval.
#include <cstdint>
#include <vector>

namespace halvarn::test {

struct LosslessJpegParams {
    int width = 0;
    int height = 0;
    int precision = 8;
    int predictor = 1;
    int point_transform = 0;
    int restart_lines = 0;
};

// samples: width x height values below 2^precision (their low point_transform bits are dropped).
std::vector<uint8_t> EncodeLosslessJpeg(const std::vector<uint16_t>& samples, const LosslessJpegParams& p);

}  // namespace halvarn::test
