#pragma once
// A serial port on a POSIX terminal device (/dev/ttyS*, /dev/ttyUSB*, /dev/serial/by-id/...):
// opened exclusively (an advisory flock, which also holds against root, and TIOCEXCL), raw,
// non-blocking, with the line parameters of its configuration. Every call answers false (or
// 0 bytes) on failure and leaves the reason in LastError(); nothing is thrown.
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvarn {

struct CSerialPortConfig {
    enum Parity : int { kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4 };
    enum StopBits : int { kOneStopBit = 0, kOneAndHalfStopBits = 1, kTwoStopBits = 2 };
    enum FlowControl : int { kNoFlowControl = 0, kHardwareFlowControl = 1, kXonXoffFlowControl = 2 };

    // 255: the port is addressed by its name (the only way on this system).
    uint8_t portNumber = 255;
    std::string portName;
    uint32_t baudRate = 9600;
    int dataBits = 8;
    int parity = kNoParity;
    int stopBits = kOneStopBit;
    int flowControl = kNoFlowControl;
    uint32_t receiveQueueSize = 4096;
    uint32_t transmitQueueSize = 4096;
    uint32_t readIntervalTimeoutMs = 5000;
    uint32_t readTotalTimeoutMs = 5000;

    // The line a device speaks: rate, character size, parity, stop bits and flow control.
    void SetLine(uint32_t baud, int bits, int parityMode, int stops, int flow) {
        baudRate = baud;
        dataBits = bits;
        parity = parityMode;
        stopBits = stops;
        flowControl = flow;
    }
    uint32_t readTotalTimeoutMultiplier = 1;
    uint32_t writeTotalTimeoutMs = 5000;
    uint32_t writeTotalTimeoutMultiplier = 1;
};

class CSerialPort {
public:
    CSerialPort() = default;
    ~CSerialPort() { Close(); }
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens the named port with the configuration; received bytes are purged afterwards. A port
    // that another process holds, an unknown line parameter or 1.5 stop bits are refused.
    bool Open(const CSerialPortConfig& config);
    // Purges both queues, then closes. Closing a closed port does nothing.
    void Close();
    // Closes without discarding what was written and not yet sent (the kernel's close waits
    // for it to go, bounded by the port's closing wait); received bytes are still dropped.
    void CloseAfterSending();
    bool IsOpen() const { return m_fd >= 0; }

    bool PurgeReceive();
    bool PurgeTransmit();
    // Bytes waiting in the receive queue; -1 on failure.
    int BytesWaiting() const;
    // Reads what is waiting, at most size bytes, without blocking; -1 on failure.
    int Read(char* into, size_t size);
    // Writes all bytes within the configuration's write time-out; false on a short write.
    bool Write(const char* data, size_t size);
    // Waits until the output has left the port (bounded by the write time-out).
    bool Flush();

    const std::string& LastError() const { return m_strLastError; }
    const std::string& GetPortName() const { return m_strName; }

private:
    bool Fail(const std::string& what);
    bool ApplyLine(const CSerialPortConfig& config);

    int m_fd = -1;
    std::string m_strName;
    uint32_t m_nWriteTimeoutMs = 5000;
    uint32_t m_nWriteTimeoutPerByteMs = 1;
    std::string m_strLastError;
};

// Sets a baud rate that the termios speed constants lack (termios2 with BOTHER); kept in a file
// of its own because the kernel's termbits header cannot meet <termios.h>.
bool SetCustomBaudRate(int fd, uint32_t baud);

}  // namespace halvarn
