// The serial port list from a by-id folder and a tty class folder laid out as the kernel does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pipeline/ui/device_lists.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

TEST(DeviceLists, SerialPortsFromByIdLinksThenOtherHardwareTerminals) {
    test::TempDir dir;
    const fs::path dev = dir / "dev", byId = dir / "by-id", tty = dir / "tty";
    fs::create_directories(dev);
    fs::create_directories(byId);
    for (const char* name : {"ttyUSB0", "ttyS0", "ttyS1", "tty1", "ttyACM0"}) {
        std::ofstream(dev / name);
        fs::create_directories(tty / name);
    }
    // Hardware behind ttyUSB0, ttyS0, ttyS1 (no UART: type 0) and ttyACM0; tty1 is a console.
    for (const char* name : {"ttyUSB0", "ttyS0", "ttyS1", "ttyACM0"}) fs::create_directories(tty / name / "device");
    std::ofstream(tty / "ttyS0" / "type") << "4\n";
    std::ofstream(tty / "ttyS1" / "type") << "0\n";
    fs::create_symlink(dev / "ttyUSB0", byId / "usb-FTDI_FT232R_A1B2C3-if00-port0");

    const DeviceList ports = ListSerialPorts(byId.string(), tty.string(), dev.string());
    const DeviceList expected = {
        {(byId / "usb-FTDI_FT232R_A1B2C3-if00-port0").string(), "usb-FTDI_FT232R_A1B2C3-if00-port0"},
        {(dev / "ttyACM0").string(), (dev / "ttyACM0").string()},
        {(dev / "ttyS0").string(), (dev / "ttyS0").string()},
    };
    EXPECT_EQ(ports, expected);
    EXPECT_TRUE(ListSerialPorts((dir / "none").string(), (dir / "none").string(), dev.string()).empty());
}

}  // namespace
}  // namespace halvarn
