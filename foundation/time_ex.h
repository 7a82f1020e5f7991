#pragma once
// Time values: CTimeEx is a signed 64-bit count of seconds since 1970-01-01 00:00:00 UTC whose
// calendar fields are read in UTC or in local time, and which is built from UTC or local
// calendar fields. Local fields follow the zone rules in force at the value's own instant
// (a July value in a zone with summer time reads summer time even when asked in January).
// Around it: calendar helpers (leap years, month lengths, day of year), the time-zone bias,
// UTC-offset texts and the Sun-Earth distance factor.
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/system_time.h"

namespace halvarn {

class CTimeEx {
public:
    CTimeEx() = default;
    explicit CTimeEx(int64_t seconds) : time_(seconds) {}
    // Local true: the fields are local time, converted by mktime with dst as its daylight-saving
    // indicator (-1 let the zone rules decide, 0 standard, 1 daylight). They must satisfy
    // year >= 1970, month 1-12, day 1-31, hour <= 23, minute <= 59, second <= 59, else
    // CPlatformException(kE_FAIL) is raised; a time mktime cannot represent raises
    // CPlatformException(kE_INVALIDARG). Local false: the fields are UTC (UTCSecondsFromDate,
    // no range checks).
    CTimeEx(int year, int month, int day, int hour, int minute, int second, int dst, bool local);
    // Local true: a year before 1900 gives 0, else as above. Local false: UTCSecondsFromDate
    // of the fields (milliseconds dropped).
    CTimeEx(const SYSTEMTIME& st, int dst, bool local);

    static CTimeEx GetCurrentTime();

    int64_t GetTime() const { return time_; }

    // UTC calendar fields.
    int GetYear() const;
    int GetMonth() const;  // 1-12
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1 Sunday .. 7 Saturday

    // Local calendar fields, at the zone rules of the value's own instant.
    int GetLocalYear() const;
    int GetLocalMonth() const;
    int GetLocalDay() const;
    int GetLocalHour() const;
    int GetLocalMinute() const;
    int GetLocalSecond() const;
    int GetLocalDayOfWeek() const;  // 1 Sunday .. 7 Saturday

    // The UTC breakdown into *out; null when the value cannot be broken down (before 1970).
    // A null out raises CPlatformException(kE_POINTER).
    struct tm* GetUTCTm(struct tm* out) const;
    // UTC fields, day of week 0 Sunday, milliseconds 0.
    bool GetAsSystemTime(SYSTEMTIME& out) const;

    // strftime-style formatting (C locale) of the UTC breakdown into at most 127 characters.
    // The empty text when the format is absent, the result does not fit, or the value cannot
    // be broken down (before 1970); the bool forms then answer false. Never throws.
    std::string FormatUTC(const char* format) const;
    bool FormatUTC(const char* format, std::string& text) const;
    // The same of the local breakdown at the value's own instant.
    std::string FormatLocal(const char* format) const;
    bool FormatLocal(const char* format, std::string& text) const;

    bool operator<(const CTimeEx& other) const { return time_ < other.time_; }
    bool operator>(const CTimeEx& other) const { return time_ > other.time_; }
    bool operator<=(const CTimeEx& other) const { return time_ <= other.time_; }
    bool operator>=(const CTimeEx& other) const { return time_ >= other.time_; }
    bool operator==(const CTimeEx& other) const { return time_ == other.time_; }
    bool operator!=(const CTimeEx& other) const { return time_ != other.time_; }
    CTimeEx operator+(int64_t seconds) const { return CTimeEx(time_ + seconds); }
    CTimeEx operator-(int64_t seconds) const { return CTimeEx(time_ - seconds); }
    int64_t operator-(const CTimeEx& other) const { return time_ - other.time_; }
    CTimeEx& operator+=(int64_t seconds) { time_ += seconds; return *this; }
    CTimeEx& operator-=(int64_t seconds) { time_ -= seconds; return *this; }

private:
    struct tm UtcFields() const;
    struct tm LocalFields() const;

    int64_t time_ = 0;
};

// Seconds since 1970-01-01 00:00:00 UTC of UTC calendar fields, in signed 64-bit arithmetic.
// No field is checked: a month above 12 counts as 12, a month of 1 or less adds nothing, an
// hour of 25 adds 25 hours.
int64_t UTCSecondsFromDate(int year, int month, int day, int hour, int minute, int second);

// Seconds to add to UTC to obtain local time: the zone's offset now (the zone is looked up
// afresh on every call), or at the given instant.
int64_t GetTimeZoneBias();
int64_t GetTimeZoneBias(const CTimeEx& at);

bool IsLeapYear(int year);
// 0 for a month outside 1-12; February 29 only when leapAware and the year is a leap year.
int GetDaysInMonth(int month, int year, bool leapAware);

int GetDayOfYear(int day, int month, int year);
int GetDayOfYear(const SYSTEMTIME& st);
int GetDayOfYear(const CTimeEx& time, bool local);

// Month (1-12) and day of a day of the year; false for a day of year <= 0, or beyond the
// year's last day (month 13, day 0).
bool DayOfYearToMonthDay(int dayOfYear, int year, int& month, int& day);

// True only when a is strictly later than b (year, then day of year, then millisecond of day).
bool IsSystemTimeLater(const SYSTEMTIME& a, const SYSTEMTIME& b);

uint32_t GetMillisecondOfDay(const SYSTEMTIME& st);
uint32_t GetMillisecondOfDay(const CTimeEx& time, bool local);
int GetMinuteOfDay(const CTimeEx& time, bool local);
// Sets hour, minute, second and milliseconds of out (the date is left); true when the hour is
// below 24.
bool MillisecondsToTimeOfDay(uint32_t milliseconds, SYSTEMTIME& out);

// "UTC" for offset 0 and an empty format; else the format (empty: "UTC%c%d:%02d") given the
// sign character, the whole hours and the minutes (both without sign). A format may use only
// the three conversions %c, %d/%i/%u/%x/%X (flags and widths allowed) and "%%"; any other
// format gives the empty text.
std::string FormatUTCOffset(int64_t offset, const char* format);

// 1 - 0.0167 * cos(2 pi (day - 3) / 365).
double SunEarthDistanceFactor(int dayOfYear);
double SunEarthDistanceFactor(const CTimeEx& time);

}  // namespace halvarn
