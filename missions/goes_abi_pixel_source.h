#pragma once
// The pixels of a GOES-R ABI level 1b file: the counts of its "Rad" array (line 1 is its first
// row, column 1 the first of a row), calibrated by the file's band coefficients and navigated
// on the ABI fixed grid.
#include "presentation/pixel_source.h"

namespace halvarn {

PixelSourceOpener ABILevel1bPixelSourceOpener();

}  // namespace halvarn
