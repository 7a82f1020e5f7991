#pragma once
// Decodes a picture file into a bitmap through the image kit (its formats, size caps and pixel
// formats: palette and grey pictures at 8 bits per pixel with their colour table, colour
// pictures at 24, pictures with an alpha channel at 32).
#include <string>

namespace halvarn {

class CDibBitmap;
class PLIProgressNotification;

// The decoder reports 1.0 when done; false for an unreadable file or a cancel.
bool DecodePicture(const std::string& path, CDibBitmap& bitmap, PLIProgressNotification* progress);

}  // namespace halvarn
