#pragma once
// One line of a device's status text: the value, "(unavailable)" when the device could not
// give it, or the end of the status (false) when it did not answer in time.
#include <functional>
#include <string>

#include "receivers/serial_device.h"

namespace halvarn {

// format holds one %s for the value.
bool AppendStatusLine(const CSerialDevice& device, std::string* text, const char* format,
                      const std::function<bool(std::string*)>& get, const std::string& unavailable);

}  // namespace halvarn
