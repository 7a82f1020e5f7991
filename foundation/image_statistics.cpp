/*
 * Keeps a histogram, count, minimum and maximum for each channel and moves them to and from an
 * archive stream. SetChannelCount comes before Accumulate, which prepares only the channels that
 * exist by then.
 */
#include "foundation/image_statistics.h"

#include <new>
#include <utility>

#include "platform/archive_stream.h"

namespace halvarn {

// Channels that remain keep their values.
bool CImageStatistics::SetChannelCount(int count) {
    if (count < 0) return false;
    try {
        channels_.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Empties each channel to levels zero counts; no pixel is read here. If memory runs out midway,
// earlier channels are already emptied.
bool CImageStatistics::Accumulate(int levels, bool /*clear*/) {
    if (levels < 0) return false;
    try {
        for (CChannelStatistics& channel : channels_) {
            channel.histogram.assign(static_cast<size_t>(levels), 0);
            channel.count = 0;
            // Inverted limits, so the first value compared replaces both.
            channel.minimum = INT32_MAX;
            channel.maximum = INT32_MIN;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Writing and reading must keep the same field order.
void CImageStatistics::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<int32_t>(channels_.size());
        for (const CChannelStatistics& channel : channels_) {
            ar << static_cast<int32_t>(channel.histogram.size());
            for (uint32_t n : channel.histogram) ar << n;
            ar << channel.count << channel.minimum << channel.maximum;
        }
        return;
    }
    int32_t channelCount = 0;
    ar >> channelCount;
    // Each channel takes at least 16 bytes: never size more than the stream could fill.
    if (channelCount < 0 || static_cast<size_t>(channelCount) > ar.Remaining() / 16)
        throw CArchiveException(CArchiveException::kBadFormat, "channel count out of range");
    // Read into a local list, so an exception leaves channels_ untouched.
    std::vector<CChannelStatistics> channels(static_cast<size_t>(channelCount));
    for (CChannelStatistics& channel : channels) {
        int32_t levels = 0;
        ar >> levels;
        // Each level takes 4 bytes, so 256 levels need 1024 remaining. Dividing avoids an
        // overflowing product.
        if (levels < 0 || static_cast<size_t>(levels) > ar.Remaining() / 4)
            throw CArchiveException(CArchiveException::kBadFormat, "histogram size out of range");
        channel.histogram.resize(static_cast<size_t>(levels));
        for (uint32_t& n : channel.histogram) ar >> n;
        ar >> channel.count >> channel.minimum >> channel.maximum;
    }
    channels_ = std::move(channels);
}

}  // namespace halvarn
