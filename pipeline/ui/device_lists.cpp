/*
 * Finds the devices a settings page can offer, as pairs of stored path and shown name. Serial
 * ports come from two folder scans, where the first records the device nodes it has covered so
 * that the second can leave them out. USB devices come from a transport created for the one call.
 * Failures shorten or empty the list and are not reported to the caller.
 */
#include "pipeline/ui/device_lists.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "pipeline/ingest_device_settings.h"
#include "pipeline/usb_device_settings.h"
#include "pipeline/usb_transport.h"

namespace halvarn {

namespace fs = std::filesystem;

namespace {

// A legacy 8250 port is listed by the kernel whether or not a UART answers: its "type" is 0
// then.
bool IsAbsentLegacyPort(const fs::path& ttyEntry) {
    // If the file is missing or unreadable the extraction fails and the port counts as present.
    std::ifstream type(ttyEntry / "type");
    int value = -1;
    return type >> value && value == 0;
}

}  // namespace

DeviceList ListSerialPorts(const std::string& byIdFolder, const std::string& ttyClassFolder,
                           const std::string& devFolder) {
    DeviceList ports;
    std::set<std::string> named;  // device nodes a by-id link already stands for
    std::error_code ec;
    std::vector<fs::path> links;
    // The error_code forms do not throw, so a missing folder simply gives no links.
    for (fs::directory_iterator it(byIdFolder, ec), end; !ec && it != end; it.increment(ec)) links.push_back(it->path());
    // Directory order is unspecified; sorting makes two scans of the same devices compare equal.
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        std::error_code e;
        // Resolves a link to its node, for example one to ../../ttyUSB0 gives /dev/ttyUSB0, and
        // "ttyUSB0" is remembered. A dangling link is skipped.
        const fs::path target = fs::canonical(link, e);
        if (e) continue;
        named.insert(target.filename().string());
        // The link itself is stored, not its target, because the ttyUSB number can change when the
        // device is plugged in again.
        ports.push_back({link.string(), link.filename().string()});
    }
    std::vector<std::string> ttys;
    for (fs::directory_iterator it(ttyClassFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        // Only terminals with a hardware device behind them (not the virtual consoles).
        if (!fs::exists(it->path() / "device", e)) continue;
        const std::string name = it->path().filename().string();
        if (named.count(name) || IsAbsentLegacyPort(it->path())) continue;
        ttys.push_back(name);
    }
    std::sort(ttys.begin(), ttys.end());
    for (const std::string& name : ttys) {
        const std::string path = (fs::path(devFolder) / name).string();
        ports.push_back({path, path});
    }
    return ports;
}

DeviceList ListUsbIngestDevices(const CIngestDeviceSettings& settings) {
    DeviceList devices;
    const auto* usb = dynamic_cast<const CUSBIngestDeviceSettings*>(&settings);
    if (!usb || !settings.UsesDevicePath()) return devices;
    std::unique_ptr<IUsbTransport> transport = CreateUsbTransport();
    std::vector<TUsbDeviceInfo> found;
    std::string error;
    // A failed listing looks the same to the caller as no device attached, as the error text is
    // not passed on.
    if (!transport || !transport->ListDevices(static_cast<uint16_t>(usb->m_nUSBVendorId),
                                              static_cast<uint16_t>(usb->m_nUSBProductId), &found, &error))
        return devices;
    // The path in the name tells two devices of the same type apart.
    for (const TUsbDeviceInfo& d : found) devices.push_back({d.path, settings.GetTypeName() + " (USB " + d.path + ")"});
    return devices;
}

}  // namespace halvarn
