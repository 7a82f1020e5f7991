/*
 * Converts the real-time clock to UTC calendar fields, with SystemTimeFromTm doing the field
 * mapping for GetSystemTime.
 */
#include "platform/system_time.h"

#include <ctime>

namespace halvarn {

void GetSystemTime(SYSTEMTIME& out) {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    const time_t seconds = ts.tv_sec;
    ::gmtime_r(&seconds, &tm);
    // Nanoseconds stay below one billion, so the quotient is 0 to 999.
    SystemTimeFromTm(tm, static_cast<uint16_t>(ts.tv_nsec / 1000000), out);
}

void SystemTimeFromTm(const struct tm& tm, uint16_t milliseconds, SYSTEMTIME& out) {
    // Years count from 1900 and months from 0: 124 and 0 become 2024 and 1.
    out.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    out.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    out.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    out.wDay = static_cast<uint16_t>(tm.tm_mday);
    out.wHour = static_cast<uint16_t>(tm.tm_hour);
    out.wMinute = static_cast<uint16_t>(tm.tm_min);
    out.wSecond = static_cast<uint16_t>(tm.tm_sec);
    out.wMilliseconds = milliseconds;
}

}  // namespace halvarn
