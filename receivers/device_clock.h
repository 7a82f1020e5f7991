#pragma once
// The one clock every wait of a receiver or downconverter goes through: reply time-outs,
// polls and the pauses between attempts. Tests put in a faster clock so that a sequence of
// many seconds of device time runs in a fraction of that.
#include <cstdint>

namespace halvarn {

class CDeviceClock {
public:
    virtual ~CDeviceClock() = default;
    // Milliseconds on a monotonic scale (the origin means nothing).
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int64_t ms) = 0;

    // The real monotonic clock.
    static CDeviceClock& System();
};

}  // namespace halvarn
