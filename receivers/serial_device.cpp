/*
 * Runs command and reply exchanges over a serial port. SendCommand opens the port if needed,
 * clears old input and writes; ReadReply then polls through ReadAvailable until IsReplyComplete is
 * satisfied, the time runs out or the stop check fires. The enabled flag decides whether an open
 * port is kept or opened afresh, and the time-out flag is cleared by each send and read, so it has
 * to be tested before the next exchange. RunAttempts repeats such an exchange with pauses.
 */
#include "receivers/serial_device.h"

#include <new>

namespace halvarn {

CSerialDevice::CSerialDevice() { ResetValues(true); }

// The call is qualified because overrides in derived classes are no longer reachable during
// destruction.
CSerialDevice::~CSerialDevice() { CSerialDevice::Close(true); }

void CSerialDevice::ResetValues(bool serialPart) {
    if (!serialPart) return;
    m_config.portNumber = 255;
    m_bEnabled = false;
    m_bOpen = false;
    m_nPollIntervalMs = 10;
    m_bTimedOut = false;
}

bool CSerialDevice::Enable(bool on) {
    // Set before the calls below: Close(false) refuses while the device is enabled, and Open keeps
    // an already open port only when it is.
    m_bEnabled = on;
    if (!on) {
        Close(false);
        return true;
    }
    if (!Open()) {
        m_bEnabled = false;
        return false;
    }
    return true;
}

bool CSerialDevice::Open() {
    // A changed port name or line setting takes no effect on an enabled, open device, since it
    // returns here; otherwise the port is closed and opened again from m_config.
    if (m_bEnabled && IsOpen()) return true;
    Close(true);
    if (!m_config.portName.empty()) {
        if (m_port.Open(m_config))
            m_bOpen = true;
        else
            Close(true);
    }
    m_bTimedOut = false;
    return IsOpen();
}

bool CSerialDevice::Close(bool force) {
    if (m_bEnabled && !force) return false;
    // Asks the port itself and not m_bOpen, which ResetValues clears without closing the port.
    if (m_port.IsOpen()) m_port.Close();
    m_bOpen = false;
    m_bTimedOut = false;
    return true;
}

bool CSerialDevice::IsOpen() const { return m_bOpen && m_port.IsOpen(); }

bool CSerialDevice::PurgeTransmit() { return IsOpen() && m_port.PurgeTransmit(); }

bool CSerialDevice::PurgeReceive() { return IsOpen() && m_port.PurgeReceive(); }

bool CSerialDevice::SendCommand(std::string command) {
    m_bTimedOut = false;
    if (!IsOpen() && !Open()) return false;
    if (!PrepareCommand(&command)) return false;
    // Whatever an earlier exchange left in the input is not the answer to this command.
    PurgeReceive();
    // A short write is a failed transaction: the device has not received the command.
    if (!m_port.Write(command.data(), command.size())) return false;
    return m_port.Flush();
}

int CSerialDevice::ReadAvailable(char* into, int bufferSize, int used) {
    if (!into) return 0;
    if (!IsOpen() && !Open()) return 0;
    int n = m_port.BytesWaiting();
    // into already points past the bytes read so far, so only the room left may be filled: 4096
    // less 4000 used allows 96.
    if (n > bufferSize - used) n = bufferSize - used;
    if (n <= 0) return 0;
    const int k = m_port.Read(into, size_t(n));
    return k > 0 ? k : 0;
}

bool CSerialDevice::IsReplyComplete(int, const char* buffer, int total, int expected) {
    return buffer && expected > 0 && total >= expected;
}

bool CSerialDevice::ReadReply(std::string* reply, int expected, int64_t timeoutMs) {
    m_bTimedOut = false;
    if (!reply) return false;
    const int n = GetReplyBufferLength(expected);
    if (n <= 0) return false;
    std::string buffer;
    try {
        buffer.assign(size_t(n), '\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Bytes still arriving past the time-out are read on (a reply may be slow to finish), but
    // for no longer than the time-out again (at least a second): a peer that sends without end
    // cannot hold us.
    const int64_t lateLimit = timeoutMs + (timeoutMs > 1000 ? timeoutMs : 1000);
    const int64_t start = Clock().NowMs();
    int used = 0;
    bool complete = false;
    bool stopped = false;
    int64_t elapsed = 0;
    for (;;) {
        // The wait precedes the first look, so even an immediate reply costs one poll interval.
        Clock().SleepMs(m_nPollIntervalMs);
        if (IsStopped()) {
            stopped = true;
            break;
        }
        const int k = ReadAvailable(buffer.data() + used, n, used);
        if (k > 0) used += k;
        // Also asked when nothing new arrived, with the whole text gathered so far.
        complete = IsReplyComplete(k, buffer.data(), used, expected);
        if (complete) break;
        elapsed = Clock().NowMs() - start;
        if (elapsed < timeoutMs) continue;
        // With a time-out of 2000 ms the late limit is 4000, and with 300 it is 1300. Past the
        // time-out a single poll without bytes ends the read.
        if (k > 0 && elapsed < lateLimit) continue;
        break;
    }
    elapsed = Clock().NowMs() - start;
    // A reply completed late is still returned as true, but with the flag set. A partial reply is
    // handed out too, so callers have to go by the result and not by the text.
    if (stopped || elapsed >= timeoutMs) m_bTimedOut = true;
    buffer.resize(size_t(used));
    *reply = std::move(buffer);
    return complete && !stopped;
}

}  // namespace halvarn

namespace halvarn {

bool RunAttempts(CDeviceClock& clock, int retries, const std::function<bool()>& attempt) {
    for (int count = 1;; ++count) {
        if (attempt()) return true;
        // Reached with retries 0 after the single attempt, before any pause.
        if (count > retries) return false;
        clock.SleepMs(kRetryPauseMs);
        if (count >= retries) return false;
    }
}

}  // namespace halvarn
