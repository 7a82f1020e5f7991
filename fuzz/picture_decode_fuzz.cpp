// Feeds arbitrary picture files (BMP, PNG, JPEG, GIF, TIFF by their leading bytes) to the
// image kit's decoder; a decoded picture is re-encoded as the preview PNG.
#include <cstddef>
#include <cstdint>

#include "platform/image_kit/image_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvarn::CDibBitmap bitmap;
    try {
        halvarn::image_kit::DecodePicture(data, size, bitmap);
        // Keep single runs fast: only small pictures go on to the encoder.
        if (int64_t{bitmap.Width()} * bitmap.Height() <= (1 << 16)) halvarn::image_kit::CPNGEncoder().Encode(bitmap);
    } catch (const halvarn::CImageKitError&) {
    }
    return 0;
}
