#include "platform/serial_port.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_env.h"

extern char** environ;

namespace halvarn {
namespace {

// A pseudo-terminal whose far end nobody reads: what the port writes stays in the terminal.
class UnreadPty {
public:
    UnreadPty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0 &&
            ptsname_r(m_master, name, sizeof name) == 0)
            m_name = name;
    }
    ~UnreadPty() {
        if (m_master >= 0) close(m_master);
    }
    const std::string& Name() const { return m_name; }
private:
    int m_master = -1;
    std::string m_name;
};

CSerialPortConfig ConfigFor(const std::string& name) {
    CSerialPortConfig c;
    c.portName = name;
    return c;
}

TEST(SerialPort, LineParametersThatLinuxLacksAreRefusedClearly) {
    UnreadPty pty;
    ASSERT_FALSE(pty.Name().empty());
    struct Case {
        uint32_t baud;
        int dataBits, parity, stopBits, flow;
        bool opens;
        const char* error;
    };
    const Case cases[] = {
        {9600, 8, 0, 0, 0, true, ""},
        {14400, 7, 2, 2, 2, true, ""},   // no termios constant: set through termios2
        {256000, 8, 3, 0, 1, true, ""},
        {9600, 8, 0, 1, 0, false, "1.5 stop bits are not supported"},
        {9600, 9, 0, 0, 0, false, "9 data bits are not supported"},
        {9600, 8, 7, 0, 0, false, "unknown parity 7"},
    };
    for (const Case& c : cases) {
        CSerialPortConfig config = ConfigFor(pty.Name());
        config.baudRate = c.baud;
        config.dataBits = c.dataBits;
        config.parity = c.parity;
        config.stopBits = c.stopBits;
        config.flowControl = c.flow;
        CSerialPort port;
        EXPECT_EQ(port.Open(config), c.opens) << c.baud << " " << port.LastError();
        EXPECT_EQ(port.IsOpen(), c.opens);
        EXPECT_NE(port.LastError().find(c.error), std::string::npos) << port.LastError();
    }
    CSerialPort port;
    EXPECT_FALSE(port.Open(ConfigFor("")));
    EXPECT_FALSE(port.Open(ConfigFor("/nonexistent/tty")));
    EXPECT_FALSE(port.Open(ConfigFor("/dev/null")));
    EXPECT_NE(port.LastError().find("is not a serial port"), std::string::npos);
}

TEST(SerialPort, AShortWriteIsAFailure) {
    UnreadPty pty;
    CSerialPortConfig config = ConfigFor(pty.Name());
    config.writeTotalTimeoutMs = 200;
    config.writeTotalTimeoutMultiplier = 0;
    CSerialPort port;
    ASSERT_TRUE(port.Open(config)) << port.LastError();
    EXPECT_TRUE(port.Write("hello", 5));
    // Far more than a terminal holds while its other end reads nothing.
    const std::string big(1 << 20, 'x');
    EXPECT_FALSE(port.Write(big.data(), big.size()));
    EXPECT_NE(port.LastError().find("bytes written"), std::string::npos) << port.LastError();
}

TEST(SerialPort, APortHeldByAnotherProgramIsRefused) {
    if (!test::HaveProgram("flock")) GTEST_SKIP() << "flock(1) not installed";
    UnreadPty pty;
    test::TempDir dir;
    const std::string marker = (dir / "locked").string();
    const std::string script = "touch '" + marker + "'; sleep 60";
    const char* argv[] = {"flock", "-x", pty.Name().c_str(), "sh", "-c", script.c_str(), nullptr};
    // In a process group of its own, so that the holder and its shell go together.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "flock", nullptr, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    ASSERT_EQ(spawned, 0);
    // However the test ends, the holder goes: its sleep would keep the test's output open.
    struct GroupKiller {
        pid_t group;
        ~GroupKiller() {
            if (group > 0 && kill(-group, SIGKILL) == 0) waitpid(group, nullptr, 0);
        }
    } killer{pid};
    // A loaded machine may take seconds to start the holder.
    for (int i = 0; i < 6000 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(marker));

    CSerialPort port;
    EXPECT_FALSE(port.Open(ConfigFor(pty.Name())));
    EXPECT_NE(port.LastError().find("is in use by another program"), std::string::npos) << port.LastError();

    kill(-pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // The lock goes with the holder (its shell and sleep hold it too, and may end a little later).
    for (int i = 0; i < 2000 && !port.Open(ConfigFor(pty.Name())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(port.IsOpen()) << port.LastError();
}

}  // namespace
}  // namespace halvarn
