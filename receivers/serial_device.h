#pragma once
// The base of every device that is controlled by command and reply transactions (receivers and
// downconverters, whether or not a kind really uses its serial port). It adds to the port an
// enabled flag that keeps the port open between transactions, a send that drops left-over
// input before writing, and a polling reply reader with a time-out whose outcome callers test
// afterwards (IsTimedOut). Subclasses frame replies through three hooks: PrepareCommand,
// GetReplyBufferLength and IsReplyComplete.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/serial_port.h"
#include "receivers/device_clock.h"

namespace halvarn {

class CSerialDevice {
public:
    CSerialDevice();
    virtual ~CSerialDevice();
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;

    virtual void ResetDefaults() { ResetValues(true); }
    virtual bool Enable(bool on);
    virtual bool IsEnabled() const { return m_bEnabled; }
    virtual bool Open();
    virtual bool Close(bool force);
    virtual bool IsOpen() const;
    virtual bool PurgeTransmit();
    virtual bool PurgeReceive();
    virtual bool SendCommand(std::string command);
    // Reads a reply of the expected length (or framed by IsReplyComplete) within timeoutMs.
    virtual bool ReadReply(std::string* reply, int expected, int64_t timeoutMs);
    virtual bool PrepareCommand(std::string* command) { return command != nullptr; }
    virtual int GetReplyBufferLength(int expected) { return expected > 0 ? expected : 0; }
    virtual int ReadAvailable(char* into, int bufferSize, int used);
    virtual bool IsReplyComplete(int justRead, const char* buffer, int total, int expected);

    bool IsTimedOut() const { return m_bTimedOut; }
    void ClearTimedOut() { m_bTimedOut = false; }
    void ResetValues(bool serialPart);

    // Asked at every turn of a waiting reply read: true (the owner is stopping) ends the read at
    // once. The read then fails and counts as timed out, so that every sequence ends there;
    // IsStopped tells the two apart. An empty check never stops.
    virtual void SetStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }
    bool IsStopped() const { return m_stopCheck && m_stopCheck(); }

    // Every wait of the device (default: the system clock); the clock must outlive the device.
    virtual void SetClock(CDeviceClock* clock) { m_pClock = clock ? clock : &CDeviceClock::System(); }
    CDeviceClock& Clock() const { return *m_pClock; }

    CSerialPortConfig& GetPortConfig() { return m_config; }
    const CSerialPortConfig& GetPortConfig() const { return m_config; }
    void SetPortName(const std::string& name) { m_config.portName = name; }
    const std::string& GetPortName() const { return m_config.portName; }
    // Why the last open, write or read of the port failed.
    const std::string& GetPortError() const { return m_port.LastError(); }

protected:
    const std::function<bool()>& GetStopCheck() const { return m_stopCheck; }
    bool PortIsOpen() const { return m_port.IsOpen(); }
    int PollInterval() const { return m_nPollIntervalMs; }
    void SetPollInterval(int ms) { m_nPollIntervalMs = ms; }

    bool m_bEnabled = false;
    bool m_bOpen = false;
    CSerialPort m_port;
    CSerialPortConfig m_config;
    bool m_bTimedOut = false;
    int m_nPollIntervalMs = 10;

private:
    std::function<bool()> m_stopCheck;
    CDeviceClock* m_pClock = &CDeviceClock::System();
};

// The pause after a failed attempt of a command and reply transaction.
inline constexpr int kRetryPauseMs = 100;

// Runs attempt until it succeeds: retries 0 gives one attempt and no pause, retries n gives
// n attempts, each failed one followed by the pause. (The attempt itself decides whether a
// failure is worth another try by returning true for a refusal and reporting that apart.)
bool RunAttempts(CDeviceClock& clock, int retries, const std::function<bool()>& attempt);

}  // namespace halvarn
