/*
 * Gives the data link tests an event receiver that keeps reports in public members, which a test
 * reads, clears or sets directly, and a time value that stands still between a test's own changes.
 */
#pragma once
// Records what the data link code reports, and a clock the test moves by hand.
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/data_link_events.h"

namespace halvarn::test {

class RecordingEvents : public CDataLinkEvents {
public:
    void Log(const std::string& text) override { lines.push_back(text); }
    // The level goes in front of the text, so one string comparison checks both.
    void Alarm(const std::string& text, int level) override { alarms.push_back(std::to_string(level) + " " + text); }
    void SetActivity(const std::string& text) override { activity = text; }
    bool IsStopRequested() override { return stopRequested; }
    bool Logged(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
    bool LoggedStarting(const std::string& start) const {
        for (const auto& l : lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
    // Counts lines, not alarms; the marker has to stand at the very start.
    size_t Failures() const {
        size_t n = 0;
        for (const auto& l : lines) n += l.rfind("!!! ", 0) == 0;
        return n;
    }
    std::vector<std::string> lines, alarms;
    std::string activity;
    bool stopRequested = false;
};

struct ManualClock {
    int64_t ms = 1'000'000;
    void Advance(int64_t by) { ms += by; }
};

}  // namespace halvarn::test
