#pragma once
// The change stamp of a layer's status and settings records: a UTC time whose unset value is
// 1970-01-01 00:00:00.000. Holders compare stamps to decide whether to copy a record again.
#include "layers/layer_clock.h"

namespace halvarn {

void UnsetStamp(SYSTEMTIME& stamp);
bool IsStampUnset(const SYSTEMTIME& stamp);
// a is later than b: by year, then day of the year, then time of day (day of week ignored).
bool IsStampLater(const SYSTEMTIME& a, const SYSTEMTIME& b);
// Both set and equal in every field but the day of the week.
bool IsSameStamp(const SYSTEMTIME& a, const SYSTEMTIME& b);

}  // namespace halvarn
