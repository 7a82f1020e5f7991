/*
 * Fills, copies and resets one raised alarm and names its level; the constructor runs Reset first,
 * so an alarm carries the moment it was built.
 */
#include "foundation/alarm_sink.h"

namespace halvarn {

CLoggerAlarm::CLoggerAlarm(const std::string& alarmSource, const std::string& alarmText, int alarmLevel) {
    Reset();
    source = alarmSource;
    text = alarmText;
    level = alarmLevel;
}

CLoggerAlarm& CLoggerAlarm::CopyFrom(const CLoggerAlarm& other) {
    time = other.time;
    source = other.source;
    text = other.text;
    level = other.level;
    return *this;
}

void CLoggerAlarm::Reset() {
    time = CTimeEx::GetCurrentTime();
    source.clear();
    text.clear();
    level = kSignificant;
}

std::string CLoggerAlarm::GetLevelText(int level) {
    switch (level) {
    case kInformation: return "Information";
    case kSignificant: return "Significant";
    case kCritical: return "Critical";
    // The level is stored unchecked, so a value such as 3 or -1 ends up here.
    default: return "(unknown)";
    }
}

}  // namespace halvarn
