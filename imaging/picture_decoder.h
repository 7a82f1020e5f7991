#pragma once
// Decodes a picture file (PNG, JPEG, BMP, GIF and whatever else Qt Gui reads) into a bitmap in
// the picture's own pixel format: indexed and grey pictures at 8 bits per pixel with a
// 256-entry colour table, two-colour pictures at 1 bit with two entries, pictures with an
// alpha channel at 32 bits, all others at 24 bits.
#include <string>

namespace halvarn {

class CDibBitmap;
class PLIProgressNotification;

// The decoder reports 1.0 when done; false for an unreadable file or a cancel.
bool DecodePicture(const std::string& path, CDibBitmap& bitmap, PLIProgressNotification* progress);

}  // namespace halvarn
