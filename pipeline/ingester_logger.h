/*
 * Adapts a CLogger to the CLayerLogger interface by forwarding calls to one logger held by value.
 * Logger() gives out that same object, so whatever is changed through it acts on the logger the
 * layers write through.
 */
#pragma once
// The ingester's own logger (its log file and alarms), as the layers write through it.
#include <string>

#include "foundation/logger.h"
#include "layers/layer_logger.h"

namespace halvarn {

class CIngesterLogger : public CLayerLogger {
public:
    bool Log(const std::string& text) override { return logger_.Log(text); }
    bool Write(const std::string& logName, const std::string& text) override { return logger_.Write(logName, text); }
    bool RaiseAlarm(const std::string& text, int level) override { return logger_.RaiseAlarm(text, level); }
    bool SendAlarm(const std::string& source, const std::string& text, int level) override {
        return logger_.SendAlarm(source, text, level);
    }
    bool CheckDiskSpace(const std::string& path, const std::string& description, std::string* logText,
                        std::string* alarmText) override {
        return logger_.CheckDiskSpace(path, description, logText, alarmText);
    }
    bool GetNoDataThreshold(int* minutes) override {
        // The threshold is the twelfth of nineteen arguments; the other places are null because
        // only this value is wanted. A null minutes gives false before the logger is asked.
        return minutes && logger_.GetSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, minutes, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
    }
    void SetName(const std::string& name) override { logger_.SetName(name); }
    std::string GetName() const override {
        std::string name;
        // The cast lets this const method call the logger's GetName, which fills a string by
        // pointer.
        const_cast<CLogger&>(logger_).GetName(&name);
        return name;
    }

    CLogger& Logger() { return logger_; }

private:
    CLogger logger_;
};

}  // namespace halvarn
