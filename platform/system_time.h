#pragma once
// The broken-down time record that the system passes around (UTC unless said otherwise), and
// the current UTC time in it.
#include <cstdint>

struct tm;

namespace halvarn {

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;      // 1-12
    uint16_t wDayOfWeek = 0;  // 0 Sunday .. 6 Saturday
    uint16_t wDay = 0;        // 1-31
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// The current UTC time, from CLOCK_REALTIME.
void GetSystemTime(SYSTEMTIME& out);

// Fills the record from broken-down calendar fields (as gmtime_r gives them).
void SystemTimeFromTm(const struct tm& tm, uint16_t milliseconds, SYSTEMTIME& out);

}  // namespace halvarn
