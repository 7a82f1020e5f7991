/*
 * Adds one formatted value to a status text, using the device's time-out flag to tell a silent
 * device from one that only lacks the value.
 */
#include "receivers/status_line.h"

#include "platform/format.h"

namespace halvarn {

bool AppendStatusLine(const CSerialDevice& device, std::string* text, const char* format,
                      const std::function<bool(std::string*)>& get, const std::string& unavailable) {
    if (!text) return false;
    std::string value;
    if (!get(&value)) {
        // The flag belongs to the latest exchange, so get has to query this same device.
        if (device.IsTimedOut()) return false;
        value = unavailable;
    }
    *text += StrFormat(format, value.c_str());
    return true;
}

}  // namespace halvarn
