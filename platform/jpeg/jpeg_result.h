#pragma once
// Outcome of decoding a JPEG image data field.

namespace halvarn {

enum class JpegResult {
    kOk = 0,
    kBadParameters,  // NB, NC or NL out of range, or no data at all
    kBadHeader,      // markers or marker segments of the stream are not valid
    kUnsupported,    // a valid JPEG process this decoder does not handle (progressive, arithmetic, ...)
    kSizeMismatch,   // the frame's lines, columns or precision do not fit NC, NL, NB
    kCorruptData,    // the coded data are inconsistent (damaged)
    kTruncated,      // the field ends before the image is complete
};

// Short English text for a result ("Successful", "Corrupt data", ...).
const char* JpegResultText(JpegResult result);

}  // namespace halvarn
