#pragma once
// What the layers and the ingester need of a logger: dated lines in the ingester's log, alarms
// and the free-space watch. The ingester's logger stands behind it; tests record the lines.
#include <string>

namespace halvarn {

class CLayerLogger {
public:
    virtual ~CLayerLogger() = default;
    // One line under the logger's own name; an empty text only checks the daily roll-over.
    virtual bool Log(const std::string& text) = 0;
    // One line in the log file named logName (empty: the logger's name).
    virtual bool Write(const std::string& logName, const std::string& text) = 0;
    // An alarm with the logger's name as its source; level 0 Information, 1 Significant,
    // 2 Critical.
    virtual bool RaiseAlarm(const std::string& text, int level) = 0;
    virtual bool SendAlarm(const std::string& source, const std::string& text, int level) = 0;
    // True when the folder runs short of space; the texts then say so.
    virtual bool CheckDiskSpace(const std::string& path, const std::string& description,
                                std::string* logText, std::string* alarmText) = 0;
    // The minutes without data after which the transport layers raise their alarm; false when
    // the logger keeps none.
    virtual bool GetNoDataThreshold(int* /*minutes*/) { return false; }
    virtual void SetName(const std::string& name) = 0;
    virtual std::string GetName() const = 0;
};

}  // namespace halvarn
