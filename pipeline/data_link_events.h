#pragma once
// What the data link layer's data source and receiver control report through their layer:
// log lines, alarms (level 0 Information, 1 Significant, 2 Critical) and the activity text.
#include <string>

namespace halvarn {

class CDataLinkEvents {
public:
    virtual void Log(const std::string& text) = 0;
    virtual void Alarm(const std::string& text, int level) = 0;
    virtual void SetActivity(const std::string& text) = 0;
    // "Idle".
    virtual void SetIdle() { SetActivity("Idle"); }
    // The layer is asked to stop: waits for a device end at once.
    virtual bool IsStopRequested() { return false; }

protected:
    ~CDataLinkEvents() = default;
};

}  // namespace halvarn
