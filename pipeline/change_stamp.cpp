/*
 * Compares and clears time stamps without regard to the day of the week. Equality goes field by
 * field, order by year, then day of the year, then milliseconds of the day.
 */
#include "pipeline/change_stamp.h"

#include <cstdint>

namespace halvarn {
namespace {

int DayOfYear(const TSystemTime& t) {
    static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int m = (t.month >= 1 && t.month <= 12) ? t.month : 1;
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    // In a leap year 1 March gives 59 + 1 + 1 = 61, since 29 February already took 31 + 29 = 60.
    return kBefore[m - 1] + t.day + ((leap && m > 2) ? 1 : 0);
}

int64_t TimeOfDayMs(const TSystemTime& t) {
    return t.hour * 3600000LL + t.minute * 60000LL + t.second * 1000LL + t.milliseconds;
}

bool SameFields(const TSystemTime& a, const TSystemTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.milliseconds == b.milliseconds;
}

}  // namespace

void UnsetStamp(TSystemTime& stamp) {
    const uint16_t dow = stamp.dayOfWeek;  // not part of the stamp
    stamp = TSystemTime{};
    stamp.dayOfWeek = dow;
}

bool IsStampUnset(const TSystemTime& stamp) { return SameFields(stamp, TSystemTime{}); }

bool IsStampLater(const TSystemTime& a, const TSystemTime& b) {
    if (a.year != b.year) return a.year > b.year;
    const int da = DayOfYear(a), db = DayOfYear(b);
    if (da != db) return da > db;
    return TimeOfDayMs(a) > TimeOfDayMs(b);
}

bool IsSameStamp(const TSystemTime& a, const TSystemTime& b) {
    // Two unset stamps do not count as the same, so a missing stamp cannot pass for an unchanged
    // one.
    if (IsStampUnset(a) && IsStampUnset(b)) return false;
    return SameFields(a, b);
}

}  // namespace halvarn
