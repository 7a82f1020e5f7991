#pragma once
// Samples the planes of an image output job, line by line, into a tiled image: one product
// state per plane (one grey plane of 8 bits, or three planes of a 32-bit colour image: red,
// green, blue in bytes 2, 1, 0). Each output line visits every tile it crosses once. Lines
// that no plane reads (a missing segment, a segment whose data is still compressed) keep the
// image's creation value.
#include <cstdint>
#include <vector>

#include "outputs/image_output.h"

namespace halvarn {

class CTiledImage;

// What the first plane read says about the image, for the document.
struct TSampledImageFacts {
    bool anyRead = false;
    int32_t spacecraftCode = 0;
    int32_t dataType = 0;
    int32_t imageType = 0;  // 5 for a colour image, else the plane kind of the product's channel
};

// Samples states (one per plane, in plane order) through output; false when the image's tiles
// cannot be had (the remaining lines are then not produced) or states is empty.
bool SampleImageOutput(CImageOutput& output, const std::vector<CImageOutputProductState*>& states, bool colour,
                       CTiledImage& image, TSampledImageFacts* facts);

// Writes output line y of the image from the planes (in plane order; a null plane is left as
// it is) through output.ReadPixel, each tile the line crosses visited once; false when a tile
// cannot be had.
bool WriteImageLine(CImageOutput& output, const std::vector<CImageOutputProductState*>& planes, bool colour,
                    CTiledImage& image, int32_t y);

}  // namespace halvarn
