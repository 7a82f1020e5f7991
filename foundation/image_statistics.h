#pragma once
// Per-channel statistics of an image or a pass: a histogram over the channel's levels, the
// pixel count, and the lowest and highest value seen. Scan-line readers (HRPT frames, AHRPT
// packets) count their samples into it, and polar-orbiter files store it.
//
// It lives in foundation because the frame and packet readers below the image store need it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvarn {

class CArchiveStream;

struct CChannelStatistics {
    std::vector<uint32_t> histogram;  // one count per level
    uint32_t count = 0;
    int32_t minimum = INT32_MAX;
    int32_t maximum = INT32_MIN;

    // Counts one value; values outside the histogram still move minimum, maximum and count.
    void Add(int32_t value) {
        if (value >= 0 && static_cast<size_t>(value) < histogram.size()) ++histogram[value];
        if (value < minimum) minimum = value;
        if (value > maximum) maximum = value;
        ++count;
    }
};

class CImageStatistics {
public:
    CImageStatistics() = default;
    void Copy(const CImageStatistics& other) { channels_ = other.channels_; }
    void Clear() { channels_.clear(); }
    // False when memory runs out (the channels stay as they were).
    bool SetChannelCount(int count);
    // Every channel gets a cleared histogram of that many levels; false when memory runs out.
    bool Accumulate(int levels, bool clear = true);
    // Channel count, then per channel: levels, counts, pixel count, minimum, maximum. A load
    // sizes nothing beyond what the stream holds; a short stream raises CArchiveException.
    void Serialize(CArchiveStream& ar);

    int GetChannelCount() const { return static_cast<int>(channels_.size()); }
    CChannelStatistics* GetChannels() { return channels_.data(); }
    const CChannelStatistics* GetChannels() const { return channels_.data(); }
    CChannelStatistics& operator[](int channel) { return channels_[channel]; }
    const CChannelStatistics& operator[](int channel) const { return channels_[channel]; }

private:
    std::vector<CChannelStatistics> channels_;
};

}  // namespace halvarn
