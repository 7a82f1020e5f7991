#pragma once
// Inverse S+P transform of one block of wavelet coefficients (internal).
#include <cstdint>
#include <vector>

namespace halvarn::wavelet {

enum class Predictor { kNone = 0, kA = 1, kB = 2, kC = 3 };

// Undoes `levels` levels of the transform on the width x height block at `c` (line stride
// `width`), coarsest level first, columns before lines at each level. Width and height are
// multiples of 2^levels. `scratch` is working memory the caller keeps between blocks.
// The arithmetic wraps modulo 2^32 rather than overflowing: valid data never come near that,
// damaged data only give wrong samples.
void InverseTransform(int32_t* c, int width, int height, int levels, Predictor predictor,
                      std::vector<int32_t>& scratch);

}  // namespace halvarn::wavelet
