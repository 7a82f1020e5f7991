/*
 * Drives a terminal device as a serial port through one non-blocking descriptor; a negative m_fd
 * means closed. Open claims the device, has ApplyLine set the line parameters and stores the write
 * time-outs that Write and Flush turn into deadlines. Failures that carry a message go through
 * Fail, which keeps the text in m_strLastError until the next such failure or the next Open. Close
 * drops unsent output and then runs CloseAfterSending, which drops only received bytes.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/format.h"

namespace halvarn {
namespace {

int64_t NowMs() {
    using namespace std::chrono;
    // The steady clock keeps the deadlines of Write and Flush from shifting when the system time
    // is set.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The termios constant of a standard rate; 0 for a rate that needs termios2.
speed_t StandardSpeed(uint32_t baud) {
    // A rate missing from this list, such as 250000, gives 0, which makes ApplyLine call
    // SetCustomBaudRate.
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return 0;
    }
}

}  // namespace

bool CSerialPort::Fail(const std::string& what) {
    m_strLastError = what;
    return false;
}

bool CSerialPort::Open(const CSerialPortConfig& config) {
    // A port still open on this object goes first, along with its unsent output, so a failed Open
    // leaves the object closed. Calling CloseAfterSending beforehand keeps that output.
    Close();
    m_strLastError.clear();
    if (config.portName.empty()) return Fail("No serial port name");
    m_strName = config.portName;
    // Checked before the device is touched: opening a terminal may already toggle its lines.
    if (config.stopBits == CSerialPortConfig::kOneAndHalfStopBits)
        return Fail(StrFormat("Serial port \"%s\": 1.5 stop bits are not supported on this system",
                              m_strName.c_str()));
    // O_NOCTTY keeps the device from becoming the controlling terminal, O_NONBLOCK keeps open from
    // waiting for a carrier and lets read and write return at once, and O_CLOEXEC keeps the
    // descriptor, and the lock tied to it, out of executed programs.
    const int fd = open(m_strName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // EBUSY is the kernel's answer when another process has set TIOCEXCL on the terminal.
        if (errno == EBUSY) return Fail(StrFormat("Serial port \"%s\" is in use by another program", m_strName.c_str()));
        return Fail(StrFormat("Serial port \"%s\" could not be opened: %s", m_strName.c_str(), strerror(errno)));
    }
    if (!isatty(fd)) {
        close(fd);
        return Fail(StrFormat("\"%s\" is not a serial port", m_strName.c_str()));
    }
    // TIOCEXCL alone does not keep out root; the advisory lock is what other well-behaved
    // programs (and other instances of this one) honour.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return Fail(StrFormat("Serial port \"%s\" is in use by another program", m_strName.c_str()));
    }
    ioctl(fd, TIOCEXCL);
    // Set only once the lock is held: the exits above close the local fd themselves, while from
    // here on Close does the cleanup.
    m_fd = fd;
    if (!ApplyLine(config)) {
        const std::string why = m_strLastError;
        Close();
        return Fail(why);
    }
    m_nWriteTimeoutMs = config.writeTotalTimeoutMs;
    m_nWriteTimeoutPerByteMs = config.writeTotalTimeoutMultiplier;
    // Stale input goes; output is left alone: a reopen for other line settings must not take
    // back what the last open wrote and its peer has not read yet.
    PurgeReceive();
    return true;
}

bool CSerialPort::ApplyLine(const CSerialPortConfig& config) {
    termios t{};
    if (tcgetattr(m_fd, &t) != 0) return Fail(StrFormat("Serial port \"%s\": %s", m_strName.c_str(), strerror(errno)));
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // The character size is a field of several bits, so it must be cleared before one of the CS
    // values is or-ed in. Until tcsetattr only the local copy changes, so a refused parameter
    // leaves the device's settings as they were.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (config.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return Fail(StrFormat("Serial port \"%s\": %d data bits are not supported", m_strName.c_str(), config.dataBits));
    }
    switch (config.parity) {
    case CSerialPortConfig::kNoParity: break;
    case CSerialPortConfig::kOddParity: t.c_cflag |= PARENB | PARODD; break;
    case CSerialPortConfig::kEvenParity: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant, and PARODD then selects its value: set for mark, clear
    // for space.
    case CSerialPortConfig::kMarkParity: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case CSerialPortConfig::kSpaceParity: t.c_cflag |= PARENB | CMSPAR; break;
    default: return Fail(StrFormat("Serial port \"%s\": unknown parity %d", m_strName.c_str(), config.parity));
    }
    if (config.stopBits == CSerialPortConfig::kTwoStopBits)
        t.c_cflag |= CSTOPB;
    else if (config.stopBits != CSerialPortConfig::kOneStopBit)
        return Fail(StrFormat("Serial port \"%s\": stop bits code %d is not supported", m_strName.c_str(), config.stopBits));
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    switch (config.flowControl) {
    case CSerialPortConfig::kNoFlowControl: break;
    case CSerialPortConfig::kHardwareFlowControl: t.c_cflag |= CRTSCTS; break;
    case CSerialPortConfig::kXonXoffFlowControl: t.c_iflag |= IXON | IXOFF; break;
    default: return Fail(StrFormat("Serial port \"%s\": unknown flow control %d", m_strName.c_str(), config.flowControl));
    }
    // With both at 0 a read returns at once with whatever is waiting, even nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t speed = StandardSpeed(config.baudRate);
    if (speed) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    if (tcsetattr(m_fd, TCSANOW, &t) != 0)
        return Fail(StrFormat("Serial port \"%s\": line settings refused: %s", m_strName.c_str(), strerror(errno)));
    // Must follow tcsetattr: SetCustomBaudRate reads the settings back from the device and
    // replaces only the speeds, so the framing applied above is kept.
    if (!speed && !SetCustomBaudRate(m_fd, config.baudRate))
        return Fail(StrFormat("Serial port \"%s\": %u baud not supported: %s", m_strName.c_str(), config.baudRate,
                              strerror(errno)));
    return true;
}

void CSerialPort::Close() {
    if (m_fd < 0) return;
    // Without this purge the close below could wait for unsent output to drain.
    PurgeTransmit();
    CloseAfterSending();
}

void CSerialPort::CloseAfterSending() {
    if (m_fd < 0) return;
    PurgeReceive();
    close(m_fd);  // also releases the lock
    // Marks the port closed, so a later Close, including the destructor's, does not close a
    // descriptor number that may have been reused.
    m_fd = -1;
}

bool CSerialPort::PurgeReceive() { return m_fd >= 0 && tcflush(m_fd, TCIFLUSH) == 0; }

bool CSerialPort::PurgeTransmit() { return m_fd >= 0 && tcflush(m_fd, TCOFLUSH) == 0; }

int CSerialPort::BytesWaiting() const {
    int n = 0;
    if (m_fd < 0 || ioctl(m_fd, FIONREAD, &n) != 0) return -1;
    return n;
}

int CSerialPort::Read(char* into, size_t size) {
    if (m_fd < 0 || !into) return -1;
    if (size == 0) return 0;
    const ssize_t n = read(m_fd, into, size);
    if (n >= 0) return int(n);
    // Nothing waiting or an interrupted call counts as zero bytes, not as a failure, and leaves
    // m_strLastError alone.
    if (errno == EAGAIN || errno == EINTR) return 0;
    Fail(StrFormat("Serial port \"%s\": read failed: %s", m_strName.c_str(), strerror(errno)));
    return -1;
}

bool CSerialPort::Write(const char* data, size_t size) {
    if (m_fd < 0) return Fail("Serial port not open");
    // As the configuration says: a constant plus a time per byte.
    const int64_t deadline = NowMs() + m_nWriteTimeoutMs + int64_t(m_nWriteTimeoutPerByteMs) * int64_t(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(m_fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return Fail(StrFormat("Serial port \"%s\": write failed: %s", m_strName.c_str(), strerror(errno)));
        // The deadline is checked only when write took nothing, so progress is never cut off and
        // even a zero time-out gets one attempt.
        const int64_t left = deadline - NowMs();
        if (left <= 0) break;
        pollfd p{m_fd, POLLOUT, 0};
        // Waits in slices of at most 100 ms: with 250 ms left, up to 100, 100 and 50. The result
        // is not needed, since the loop tries write again either way.
        poll(&p, 1, int(left > 100 ? 100 : left));
    }
    if (done < size)
        return Fail(StrFormat("Serial port \"%s\": only %zu of %zu bytes written", m_strName.c_str(), done, size));
    return true;
}

bool CSerialPort::Flush() {
    if (m_fd < 0) return false;
    // Only the constant part of the time-out applies here, as no byte count is known.
    const int64_t deadline = NowMs() + m_nWriteTimeoutMs;
    for (;;) {
        int pending = 0;
        if (ioctl(m_fd, TIOCOUTQ, &pending) != 0 || pending <= 0) return true;
        if (NowMs() >= deadline) return Fail(StrFormat("Serial port \"%s\": output not sent in time", m_strName.c_str()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace halvarn
