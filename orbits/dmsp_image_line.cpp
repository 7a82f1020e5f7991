/*
 * Reads a stored line of one-byte samples at any step, so it can be enlarged, thinned out or
 * mirrored. The two pixel readers check their arguments and then hand Walk a small writer; Walk
 * chooses the samples and the writer decides where each goes. The sample readers and the
 * statistics need all 3072 bytes, while CopyTo needs only the bytes asked for.
 */
#include "orbits/dmsp_image_line.h"

#include <algorithm>
#include <cstring>

#include "foundation/image_statistics.h"

namespace halvarn {

CDMSPImageLine::CDMSPImageLine() : CDataUnit(kSamples) {}

CDMSPImageLine::~CDMSPImageLine() = default;

template <class Put>
bool CDMSPImageLine::Walk(int start, int count, double step, bool reverse, uint8_t subtract, Put put) const {
    // Nothing is checked here: callers must have passed IsLineFull, or line could be null or
    // short.
    const uint8_t* line = GetBuffer();
    // Starting at the middle of a sample, step 0.5 from start 0 visits 0.5, 1.0, 1.5 and so reads
    // samples 0, 1, 1. A mirrored full line starts at 3071 with reverse.
    double x = start + 0.5;
    for (int i = 0; i < count; ++i, x += reverse ? -step : step) {
        // Checked as a double, so NaN and huge steps never become positions.
        if (!(x > -1.0 && x < kSamples)) continue;
        put(i, static_cast<uint8_t>(line[static_cast<int>(x)] - subtract));
    }
    return true;
}

bool CDMSPImageLine::ReadToRGBA(uint8_t* pixels, int start, int count, int channel, double step, bool reverse,
                                uint8_t subtract) const {
    if (!IsLineFull() || !pixels || channel < 0) return false;
    // Channels above 2 succeed without writing, so byte 3 of a pixel is left to the caller.
    if (channel > 2) return true;
    const int byte = 2 - channel;
    return Walk(start, count, step, reverse, subtract,
                [&](int i, uint8_t value) { pixels[static_cast<size_t>(i) * 4 + static_cast<size_t>(byte)] = value; });
}

bool CDMSPImageLine::ReadSamples(uint8_t* bytes, int start, int count, double step, bool reverse, uint8_t subtract) const {
    if (!IsLineFull() || !bytes) return false;
    return Walk(start, count, step, reverse, subtract, [&](int i, uint8_t value) { bytes[i] = value; });
}

uint8_t CDMSPImageLine::GetPixel(int position) const {
    if (!IsLineFull() || position < 0 || position >= kSamples) return 0;
    return GetBuffer()[position];
}

bool CDMSPImageLine::AddToStatistics(CChannelStatistics* channel) const {
    if (!IsLineFull() || !channel) return false;
    const auto levels = static_cast<uint32_t>(channel->histogram.size());
    const uint8_t* line = GetBuffer();
    for (int i = 0; i < kSamples; ++i) {
        // With 64 levels a sample of 200 counts as 8. An empty histogram turns the mask into all
        // ones, and the test below then keeps the value from being used as an index.
        const auto value = static_cast<int32_t>((levels - 1) & line[i]);
        if (static_cast<uint32_t>(value) < levels) ++channel->histogram[static_cast<size_t>(value)];
        channel->minimum = std::min(channel->minimum, value);
        channel->maximum = std::max(channel->maximum, value);
    }
    channel->count += kSamples;
    return true;
}

bool CDMSPImageLine::CopyTo(void* buffer, uint64_t length) const {
    if (!buffer || !GetBuffer() || GetBytesHeld() < length) return false;
    std::memcpy(buffer, GetBuffer(), std::min(length, GetAllocatedSize()));
    return true;
}

}  // namespace halvarn
