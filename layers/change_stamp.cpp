/*
 * Compares stamps field by field, with each other or with a fixed unset value, leaving the day of
 * the week out of equality.
 */
#include "layers/change_stamp.h"

#include "foundation/time_ex.h"

namespace halvarn {
namespace {

SYSTEMTIME UnsetValue() {
    SYSTEMTIME t;
    t.wYear = 1970;
    t.wMonth = 1;
    t.wDay = 1;
    return t;
}

bool SameFields(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

}  // namespace

void UnsetStamp(SYSTEMTIME& stamp) {
    // The assignment replaces the whole struct, so the day of the week is put back afterwards.
    const uint16_t dow = stamp.wDayOfWeek;  // not part of the stamp
    stamp = UnsetValue();
    stamp.wDayOfWeek = dow;
}

bool IsStampUnset(const SYSTEMTIME& stamp) { return SameFields(stamp, UnsetValue()); }

bool IsStampLater(const SYSTEMTIME& a, const SYSTEMTIME& b) { return IsSystemTimeLater(a, b); }

bool IsSameStamp(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    // Two unset stamps count as different; with only one unset, SameFields already returns false.
    if (IsStampUnset(a) && IsStampUnset(b)) return false;
    return SameFields(a, b);
}

}  // namespace halvarn
