/*
 * Turns a compressed field into packed samples, trying libjpeg first and falling back on DecodeT81
 * when that fails. Parameters are checked before either runs, so both get positive dimensions
 * within kMaxJpegPixels.
 */
#include "platform/jpeg/jpeg_decoder.h"

#include "platform/jpeg/libjpeg_reader.h"
#include "platform/jpeg/t81_decoder.h"
#include "platform/wavelet/sample_packing.h"

namespace halvarn {

JpegResult DecodeJpegField(const uint8_t* field, size_t bytes, int nb, int nc, int nl, std::vector<uint8_t>& packed,
                           JpegDecoderUsed* used) {
    packed.clear();
    if (used) *used = JpegDecoderUsed::kNone;
    // Both factors are widened first, so the product cannot wrap before the comparison.
    if ((nb != 8 && nb != 10 && nb != 12 && nb != 16) || nc <= 0 || nl <= 0 ||
        static_cast<uint64_t>(nc) * static_cast<uint64_t>(nl) > kMaxJpegPixels)
        return JpegResult::kBadParameters;
    if (field == nullptr || bytes == 0) return JpegResult::kTruncated;

    if (DecodeWithLibjpeg(field, bytes, nb, nc, nl, packed)) {
        if (used) *used = JpegDecoderUsed::kLibjpeg;
        return JpegResult::kOk;
    }
    JpegSamples image;
    const JpegResult r = DecodeT81(field, bytes, nc, nl, image);
    // Set before the result is checked, so failures also name this decoder.
    if (used) *used = JpegDecoderUsed::kOwn;
    if (r != JpegResult::kOk) return r;
    // Samples wider than the file's bits per pixel would lose their top bits.
    if (image.precision > nb) return JpegResult::kSizeMismatch;
    PackSamples(image.samples.data(), image.samples.size(), nb, packed);
    return JpegResult::kOk;
}

}  // namespace halvarn
