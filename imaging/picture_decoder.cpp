/*
 * Wraps the image kit's decoder, turning its errors and a lack of memory into false.
 */
#include "imaging/picture_decoder.h"

#include <new>

#include "imaging/image_progress.h"
#include "platform/image_kit/image_kit.h"

namespace halvarn {

bool DecodePicture(const std::string& path, CDibBitmap& bitmap, PLIProgressNotification* progress) {
    try {
        image_kit::DecodePictureFile(path, bitmap);
    } catch (const CImageKitError&) {
        return false;
    } catch (const std::bad_alloc&) {
        bitmap.Free();
        return false;
    }
    // Progress is reported once, after decoding, so a cancel can't shorten the work; it discards
    // the finished bitmap.
    if (progress) {
        progress->OnProgress(1.0);
        if (progress->IsCancelled()) {
            bitmap.Free();
            return false;
        }
    }
    return true;
}

}  // namespace halvarn
