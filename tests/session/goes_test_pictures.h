#pragma once
// Small pictures written with the picture libraries themselves (giflib, libpng), for the GOES
// session tests and the picture probe.
#include <cstdint>
#include <vector>

namespace halvarn::test {

// A GIF of w x h pixels with a global colour table of 2^bits colours.
std::vector<uint8_t> MakeGif(int w, int h, int bits);
// A PNG of w x h pixels: 8-bit grey, or RGB with colour set.
std::vector<uint8_t> MakePng(int w, int h, bool colour);

}  // namespace halvarn::test
