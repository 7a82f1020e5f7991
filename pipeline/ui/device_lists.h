#pragma once
// The devices a data link settings page offers: the system's serial ports (from
// /dev/serial/by-id and /sys/class/tty) and the attached USB ingest devices of a kind (from
// the USB stack). Each entry has the path that is stored and the name that is shown.
#include <functional>
#include <string>
#include <vector>

namespace halvarn {

class CIngestDeviceSettings;

struct TListedDevice {
    std::string path;
    std::string name;
    bool operator==(const TListedDevice&) const = default;
};
using DeviceList = std::vector<TListedDevice>;

// Serial ports: every /dev/serial/by-id link (named by its link name), then every terminal
// device of /sys/class/tty backed by hardware that no by-id link already names. The folders
// are parameters for tests.
DeviceList ListSerialPorts(const std::string& byIdFolder = "/dev/serial/by-id",
                           const std::string& ttyClassFolder = "/sys/class/tty", const std::string& devFolder = "/dev");
// The attached devices of the settings' USB kind (its vendor and product ids); empty for a
// kind without a device path or when the USB stack is not available.
DeviceList ListUsbIngestDevices(const CIngestDeviceSettings& settings);

}  // namespace halvarn
