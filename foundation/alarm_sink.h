#pragma once
// One raised alarm, and what the logger needs of the application shell: the alarm sink (the
// main window, which hands each alarm to its alarms window) and the notification-area balloon.
#include <cstdint>
#include <string>

#include "foundation/time_ex.h"

namespace halvarn {

class CLoggerAlarm {
public:
    enum Level { kInformation = 0, kSignificant = 1, kCritical = 2 };

    CLoggerAlarm() { Reset(); }
    CLoggerAlarm(const std::string& source, const std::string& text, int level);
    virtual ~CLoggerAlarm() = default;
    CLoggerAlarm(const CLoggerAlarm& other) { CopyFrom(other); }
    CLoggerAlarm& operator=(const CLoggerAlarm& other) { return CopyFrom(other); }

    virtual CLoggerAlarm& CopyFrom(const CLoggerAlarm& other);
    // Time now, no source or text, level Significant.
    virtual void Reset();

    // "Information", "Significant", "Critical" or "(unknown)".
    static std::string GetLevelText(int level);

    CTimeEx time;
    std::string source;
    std::string text;
    int level = kSignificant;
};

// Receives every alarm a logger raises. Called on the raising thread (any worker) with the
// logger's alarm lock held, so that taking the sink away (SetAlarmWindow) waits for a delivery
// under way; an implementation copies the alarm and queues it to its own thread, never
// blocking on the window's thread and never calling back into the logger. Handing the alarm
// over is its delivery.
class IAlarmSink {
public:
    virtual ~IAlarmSink() = default;
    virtual void DeliverAlarm(const CLoggerAlarm& alarm) = 0;
};

// The notification-area icon of the application.
class ITrayNotifier {
public:
    enum : uint32_t { kInfoIcon = 1, kWarningIcon = 2, kErrorIcon = 3 };
    virtual ~ITrayNotifier() = default;
    // Shows a balloon (title up to 64 characters, text up to 256) on the icon with that
    // number; false when there is no such icon.
    virtual bool ShowBalloon(int icon, const std::string& title, const std::string& text, uint32_t infoFlags,
                             int timeoutSeconds) = 0;
    // The main window is visible and not minimised.
    virtual bool IsMainWindowShown() const = 0;
};

}  // namespace halvarn
