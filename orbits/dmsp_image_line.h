#pragma once
// CDMSPImageLine: one stored DMSP image line, 3072 samples of one byte.
#include <cstdint>

#include "foundation/data_unit.h"

namespace halvarn {

struct CChannelStatistics;

class CDMSPImageLine : public CDataUnit {
public:
    static constexpr int kSamples = 3072;

    CDMSPImageLine();
    ~CDMSPImageLine() override;

    // For each of count pixels, the sample at the integer part of x (start + 0.5, moving by
    // step, backwards with reverse) minus subtract goes into byte 2 (channel 0), 1 (channel 1)
    // or 0 (channel 2) of the 4-byte pixel; positions outside the line leave the pixel as it
    // is. False when the line is not full, without pixels or for a negative channel.
    bool ReadToRGBA(uint8_t* pixels, int start, int count, int channel, double step, bool reverse, uint8_t subtract) const;
    // The same into consecutive bytes.
    bool ReadSamples(uint8_t* bytes, int start, int count, double step, bool reverse, uint8_t subtract) const;
    // The sample; 0 outside the line or when the line is not full.
    uint8_t GetPixel(int position) const;
    // Adds every sample, masked to the channel's levels, to its histogram, minimum and maximum.
    bool AddToStatistics(CChannelStatistics* channel) const;
    bool SetLine(const void* bytes, uint64_t length) { return Set(bytes, length, true); }
    bool CopyTo(void* buffer, uint64_t length) const;

private:
    bool IsLineFull() const { return GetBuffer() && GetBytesHeld() >= kSamples; }
    template <class Put>
    bool Walk(int start, int count, double step, bool reverse, uint8_t subtract, Put put) const;
};

}  // namespace halvarn
