/*
 * Converts between seconds since 1970 UTC and calendar fields, in UTC or the process's local zone,
 * and formats both. A CTimeEx holds just the second count; its getters break it down afresh on
 * each call through UtcFields or LocalFields, which fall back to 1 January 1970 if the system
 * can't convert it. UTC dates become seconds by the arithmetic in UTCSecondsFromDate, while local
 * ones go through mktime, which knows the zone rules. The free functions deal with day numbers,
 * time of day and UTC offsets, and rest on GetDaysInMonth for month lengths.
 */
#include "foundation/time_ex.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <locale.h>

#include "platform/format.h"
#include "platform/platform_error.h"

namespace halvarn {

namespace {

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Includes the terminating null, so a formatted text can have at most 127 characters.
constexpr size_t kFormatBuffer = 128;

// C++ division rounds toward zero, so one is taken off when the signs differ and there is a
// remainder: -1 / 4 gives 0, but the floor is -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Leap years in 1..n (n may be negative, counting the proleptic calendar backwards).
int64_t LeapsThrough(int64_t n) { return FloorDiv(n, 4) - FloorDiv(n, 100) + FloorDiv(n, 400); }

// tm_mday counts from 1, so an all-zero struct would not be a valid date.
struct tm ZeroTm() {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_mday = 1;
    tm.tm_year = 70;
    return tm;
}

// Date texts are the system's own: month and day names in English whatever the process locale.
locale_t CLocale() {
    // Created once on first use and kept for the life of the process.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// The text is cleared first, so it is empty after a failure. A null format fails, while an empty
// one succeeds with an empty text.
bool FormatTm(const struct tm& tm, const char* format, std::string& text) {
    text.clear();
    if (!format) return false;
    if (!*format) return true;
    char buffer[kFormatBuffer];
    const size_t n = ::strftime_l(buffer, sizeof buffer, format, &tm, CLocale());
    if (n == 0) return false;  // too long (or a format that expands to nothing)
    text.assign(buffer, n);
    return true;
}

// Only sign, hours and minutes may be asked for by a UTC-offset format.
bool IsOffsetFormat(const char* format) {
    // The format reaches StrFormat with exactly three int arguments, so a conversion that takes
    // another type (%s, %ld) or a fourth one would read arguments that are not there. Fewer than
    // three is fine, as extra arguments are ignored.
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        // A lone % at the end stops here, before the loop can step past the terminator.
        if (!*p) return false;
        const bool sign = conversions == 0;
        // Only the first conversion may be %c, since the sign is passed first as a character code.
        if (sign ? *p != 'c' && !std::strchr("diuxX", *p) : !std::strchr("diuxX", *p)) return false;
        if (++conversions > 3) return false;
    }
    return true;
}

}  // namespace

CTimeEx::CTimeEx(int year, int month, int day, int hour, int minute, int second, int dst, bool local) {
    if (!local) {
        time_ = UTCSecondsFromDate(year, month, day, hour, minute, second);
        return;
    }
    // mktime would quietly carry such fields over into the next unit, so they are refused first. A
    // day of 31 passes for every month: 31 April becomes 1 May.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        throw CPlatformException(kE_FAIL, "local time fields out of range");
    struct tm tm = ZeroTm();
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Positive means summer time is in force, 0 that it is not, and a negative value lets mktime
    // decide.
    tm.tm_isdst = dst;
    // -1 is also a real time: 00:59:59 on 1 January 1970 in a zone one hour ahead of UTC. Clearing
    // errno first lets the check below tell that from a failure.
    errno = 0;
    const time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1) && errno != 0)
        throw CPlatformException(kE_INVALIDARG, "local time not representable");
    time_ = static_cast<int64_t>(t);
}

// Milliseconds are dropped. A local year below 1900 gives time 0, but 1900 to 1969 reaches the
// constructor above and throws.
CTimeEx::CTimeEx(const SYSTEMTIME& st, int dst, bool local) {
    if (!local) {
        time_ = UTCSecondsFromDate(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    } else if (st.wYear < 1900) {
        time_ = 0;
    } else {
        *this = CTimeEx(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, dst, true);
    }
}

CTimeEx CTimeEx::GetCurrentTime() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return CTimeEx(static_cast<int64_t>(ts.tv_sec));
}

struct tm CTimeEx::UtcFields() const {
    struct tm tm;
    const time_t t = static_cast<time_t>(time_);
    if (!::gmtime_r(&t, &tm)) tm = ZeroTm();
    return tm;
}

struct tm CTimeEx::LocalFields() const {
    struct tm tm;
    const time_t t = static_cast<time_t>(time_);
    if (!::localtime_r(&t, &tm)) tm = ZeroTm();
    return tm;
}

int CTimeEx::GetYear() const { return UtcFields().tm_year + 1900; }
int CTimeEx::GetMonth() const { return UtcFields().tm_mon + 1; }
int CTimeEx::GetDay() const { return UtcFields().tm_mday; }
int CTimeEx::GetHour() const { return UtcFields().tm_hour; }
int CTimeEx::GetMinute() const { return UtcFields().tm_min; }
int CTimeEx::GetSecond() const { return UtcFields().tm_sec; }
// tm_wday counts from Sunday as 0, so the result runs from 1 for Sunday to 7 for Saturday.
int CTimeEx::GetDayOfWeek() const { return UtcFields().tm_wday + 1; }

int CTimeEx::GetLocalYear() const { return LocalFields().tm_year + 1900; }
int CTimeEx::GetLocalMonth() const { return LocalFields().tm_mon + 1; }
int CTimeEx::GetLocalDay() const { return LocalFields().tm_mday; }
int CTimeEx::GetLocalHour() const { return LocalFields().tm_hour; }
int CTimeEx::GetLocalMinute() const { return LocalFields().tm_min; }
int CTimeEx::GetLocalSecond() const { return LocalFields().tm_sec; }
int CTimeEx::GetLocalDayOfWeek() const { return LocalFields().tm_wday + 1; }

// Times before 1970 return null here, and so fail in FormatUTC, although the single getters still
// give fields for them.
struct tm* CTimeEx::GetUTCTm(struct tm* out) const {
    if (!out) throw CPlatformException(kE_POINTER, "missing output");
    if (time_ < 0) return nullptr;
    const time_t t = static_cast<time_t>(time_);
    return ::gmtime_r(&t, out);
}

bool CTimeEx::GetAsSystemTime(SYSTEMTIME& out) const {
    SystemTimeFromTm(UtcFields(), 0, out);
    return true;
}

bool CTimeEx::FormatUTC(const char* format, std::string& text) const {
    struct tm tm;
    if (!GetUTCTm(&tm)) {
        text.clear();
        return false;
    }
    return FormatTm(tm, format, text);
}

// A failure can't be told from an empty result here; use the overload with a bool when that
// matters.
std::string CTimeEx::FormatUTC(const char* format) const {
    std::string text;
    FormatUTC(format, text);
    return text;
}

bool CTimeEx::FormatLocal(const char* format, std::string& text) const {
    struct tm tm;
    const time_t t = static_cast<time_t>(time_);
    if (time_ < 0 || !::localtime_r(&t, &tm)) {
        text.clear();
        return false;
    }
    return FormatTm(tm, format, text);
}

std::string CTimeEx::FormatLocal(const char* format) const {
    std::string text;
    FormatLocal(format, text);
    return text;
}

// Counts whole days since 1970, then adds the time. For 1 March 2000: 365 * 30 = 10950, plus 484 -
// 477 = 7 leap days, plus 31 + 29 for the months, gives 11017 days or 951868800 seconds. Days and
// times outside their range simply carry over, but a month above 12 counts as December and one
// below 1 as January.
int64_t UTCSecondsFromDate(int year, int month, int day, int hour, int minute, int second) {
    const int64_t y = year;
    int64_t days = 365 * (y - 1970) + LeapsThrough(y - 1) - LeapsThrough(1969);
    const int lastMonth = month > 12 ? 12 : month;
    for (int m = 1; m < lastMonth; ++m) days += GetDaysInMonth(m, year, true);
    return (days + day - 1) * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 +
           second;
}

// localtime_r need not look at TZ again by itself, so tzset picks up a changed zone first.
int64_t GetTimeZoneBias() {
    ::tzset();
    return GetTimeZoneBias(CTimeEx::GetCurrentTime());
}

int64_t GetTimeZoneBias(const CTimeEx& at) {
    struct tm tm;
    const time_t t = static_cast<time_t>(at.GetTime());
    if (!::localtime_r(&t, &tm)) return 0;
    // Seconds east of UTC, with summer time included if it applies at that moment: 3600 for UTC+1.
    // FormatUTCOffset expects the same sign.
    return static_cast<int64_t>(tm.tm_gmtoff);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int GetDaysInMonth(int month, int year, bool leapAware) {
    if (month < 1 || month > 12) return 0;
    if (month == 2 && leapAware && IsLeapYear(year)) return 29;
    return kMonthDays[month - 1];
}

// Day 1 is 1 January. 1 March gives 1 + 31 + 29 = 61 in 2024 and 60 in 2023.
int GetDayOfYear(int day, int month, int year) {
    int result = day;
    for (int m = 1; m < month && m <= 12; ++m) result += GetDaysInMonth(m, year, true);
    return result;
}

int GetDayOfYear(const SYSTEMTIME& st) { return GetDayOfYear(st.wDay, st.wMonth, st.wYear); }

int GetDayOfYear(const CTimeEx& time, bool local) {
    return local ? GetDayOfYear(time.GetLocalDay(), time.GetLocalMonth(), time.GetLocalYear())
                 : GetDayOfYear(time.GetDay(), time.GetMonth(), time.GetYear());
}

// The reverse of GetDayOfYear. Day 61 of 2024 loses 31 and then 29, leaving 1 March; day 60 stops
// in February with 29. A day of 0 or less leaves month and day untouched, and one past the year's
// end returns false with month at 13 and day at 0.
bool DayOfYearToMonthDay(int dayOfYear, int year, int& month, int& day) {
    if (dayOfYear <= 0) return false;
    month = 1;
    day = 0;
    int remainder = dayOfYear;
    while (month < 13) {
        const int length = GetDaysInMonth(month, year, true);
        if (remainder - length > 0) {
            remainder -= length;
            ++month;
        } else {
            day = remainder;
            return true;
        }
    }
    return false;
}

// Strictly later, so equal times give false. Each step decides only when the larger units are
// equal.
bool IsSystemTimeLater(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    if (a.wYear != b.wYear) return a.wYear > b.wYear;
    const int dayA = GetDayOfYear(a), dayB = GetDayOfYear(b);
    if (dayA != dayB) return dayA > dayB;
    return GetMillisecondOfDay(a) > GetMillisecondOfDay(b);
}

uint32_t GetMillisecondOfDay(const SYSTEMTIME& st) {
    return (static_cast<uint32_t>(st.wHour) * 3600 + st.wMinute * 60u + st.wSecond) * 1000u + st.wMilliseconds;
}

uint32_t GetMillisecondOfDay(const CTimeEx& time, bool local) {
    const int h = local ? time.GetLocalHour() : time.GetHour();
    const int m = local ? time.GetLocalMinute() : time.GetMinute();
    const int s = local ? time.GetLocalSecond() : time.GetSecond();
    return static_cast<uint32_t>(h * 3600000 + m * 60000 + s * 1000);
}

int GetMinuteOfDay(const CTimeEx& time, bool local) {
    return local ? time.GetLocalHour() * 60 + time.GetLocalMinute() : time.GetHour() * 60 + time.GetMinute();
}

// Splits 3723004 into 1 h, 2 min, 3 s and 4 ms. The date fields are not touched, and the time is
// filled in even when the result is false for 24 hours or more.
bool MillisecondsToTimeOfDay(uint32_t milliseconds, SYSTEMTIME& out) {
    const uint32_t hour = milliseconds / 3600000;
    out.wHour = static_cast<uint16_t>(hour);
    out.wMinute = static_cast<uint16_t>(milliseconds / 60000 % 60);
    out.wSecond = static_cast<uint16_t>(milliseconds / 1000 % 60);
    out.wMilliseconds = static_cast<uint16_t>(milliseconds % 1000);
    return hour < 24;
}

std::string FormatUTCOffset(int64_t offset, const char* format) {
    if (offset == 0 && (!format || !*format)) return "UTC";
    if (!format || !*format) format = "UTC%c%d:%02d";
    if (!IsOffsetFormat(format)) return std::string();
    // The sign is kept apart from the hours, since -1800 has 0 hours and would lose it. -12600
    // gives '-', 3 and 30, so the default format reads "UTC-3:30".
    const int sign = offset < 0 ? '-' : '+';
    const int hours = static_cast<int>(std::llabs(offset / 3600));
    const int minutes = static_cast<int>(std::llabs(offset / 60 % 60));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The compiler can't check a format known only at run time; IsOffsetFormat has done that
    // above.
    return StrFormat(format, sign, hours, minutes);
#pragma GCC diagnostic pop
}

double SunEarthDistanceFactor(int dayOfYear) {
    // The factor is smallest on day 3, at 1 - 0.0167 = 0.9833, and peaks near 1.0167 half a year
    // later.
    return 1.0 - 0.0167 * std::cos(2.0 * M_PI * (dayOfYear - 3) / 365.0);
}

// Uses the UTC day, so the result doesn't depend on the local zone.
double SunEarthDistanceFactor(const CTimeEx& time) { return SunEarthDistanceFactor(GetDayOfYear(time, false)); }

}  // namespace halvarn
