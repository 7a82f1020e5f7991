#pragma once
// The pixels of xRIT image segments, for every mission class: the segment is filed in a tree
// of its mission's kind together with the files of its cycle found beside it (the MSG
// prologue that holds the calibration and the HRV windows), then calibrated from its plane and
// navigated by the tree as the program does.
#include <functional>
#include <string>
#include <vector>

#include "presentation/pixel_source.h"

namespace halvarn {

class CAvailableData;
class CXRITFile;

struct TXRITPixelClass {
    // A new empty file object of the class.
    std::function<CXRITFile*()> makeFile;
    // Whether an opened file is the class's own (its name or records say so).
    std::function<bool(CXRITFile& file)> claims;
    // A new tree of the mission's kind.
    std::function<CAvailableData*()> makeTree;
    // The samples of a segment the class stores compressed, decompressed: true when it gave
    // them, false with problem set when it failed, false with problem empty for a segment
    // stored as it is. Unset for classes whose files are filed decompressed.
    std::function<bool(CXRITFile& file, std::vector<uint8_t>* data, std::string* problem)> decompress;
};

PixelSourceOpener XRITPixelSourceOpener(TXRITPixelClass pixelClass);

}  // namespace halvarn
