#pragma once
// The clock the layers read: wall-clock UTC time, the local time-zone bias and a steady tick.
// One process-wide instance; tests install their own to drive timers without waiting.
#include <cstdint>

namespace halvarn {

// A broken-down time with millisecond resolution, as the layers stamp their records.
struct TSystemTime {
    uint16_t year = 1970;
    uint16_t month = 1;      // 1..12
    uint16_t dayOfWeek = 4;  // 0 Sunday; neither set on purpose nor compared in stamps
    uint16_t day = 1;        // 1..31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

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

TSystemTime SystemTimeFromMilliseconds(int64_t ms);
int64_t MillisecondsFromSystemTime(const TSystemTime& t);  // fields read as UTC
TSystemTime UtcNow();
TSystemTime LocalNow();
int64_t UtcSecondsNow();
// The local day of the month of a UTC second, under the clock's bias.
int LocalDayOfMonth(int64_t utcSeconds);

}  // namespace halvarn
