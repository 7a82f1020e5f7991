#pragma once
// The clock the layers read: wall-clock UTC time, the local time-zone bias and a steady tick.
// One process-wide instance; tests install their own to drive timers without waiting.
#include <cstdint>

#include "platform/system_time.h"

namespace halvarn {

class CLayerClock {
public:
    virtual ~CLayerClock() = default;
    // Wall-clock time in milliseconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t UtcMilliseconds() const = 0;
    // Local time minus UTC, in seconds, in force at the given UTC second.
    virtual int32_t LocalBiasSeconds(int64_t utcSeconds) const = 0;
    // A monotonic tick in milliseconds (never set back).
    virtual int64_t SteadyMilliseconds() const = 0;
};

// The clock in use; the system clock unless a test installed another.
const CLayerClock& LayerClock();
// Installs a clock (null restores the system clock). Set it before any layer runs.
void SetLayerClock(const CLayerClock* clock);

SYSTEMTIME SystemTimeFromMilliseconds(int64_t ms);
int64_t MillisecondsFromSystemTime(const SYSTEMTIME& t);  // fields read as UTC
SYSTEMTIME UtcNow();
SYSTEMTIME LocalNow();
int64_t UtcSecondsNow();
// The local day of the month of a UTC second, under the clock's bias.
int LocalDayOfMonth(int64_t utcSeconds);

}  // namespace halvarn
