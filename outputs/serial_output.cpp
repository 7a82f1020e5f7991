/*
 * Keeps one serial port open across productions and sends product data through it. SetCurrentJob
 * works out the line settings a job wants and reopens the port when they differ; Produce then
 * sends the segments through WriteBuffer, so it relies on SetCurrentJob having run first.
 * m_bPortOpen tells the two whether there is a port to write to, and m_bAlarmRaised, shared by
 * opening and writing, keeps a lasting fault to one alarm.
 */
#include "outputs/serial_output.h"

#include <filesystem>

#include "outputs/segment_data.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr int kAlarmCritical = 2;

// Milliseconds a byte takes on the line (start bit, 8 data bits, parity, stop bits), rounded up.
uint32_t ByteTimeMs(const CSerialPortConfig& config) {
    const uint32_t bits = 1 + 8 + (config.parity != CSerialPortConfig::kNoParity ? 1 : 0) +
                          (config.stopBits == CSerialPortConfig::kOneStopBit ? 1 : 2);
    // A rate of 0 would divide by zero and counts as 1. Example: 9600 baud, no parity and one stop
    // bit make 10 bits, (10000 + 9599) / 9600 = 2 ms; at 115200 baud it is 1 ms. One and a half
    // stop bits count as 2.
    const uint32_t baud = config.baudRate > 0 ? config.baudRate : 1;
    return (bits * 1000 + baud - 1) / baud;
}

}  // namespace

std::string SerialParityText(int parity) {
    static const char* const kTexts[] = {"None", "Odd", "Even", "Mark", "Space"};
    // The parity number is the index into the table, so a new text needs its place in the order
    // and a higher bound here.
    return parity >= 0 && parity < 5 ? kTexts[parity] : "(unknown)";
}

std::string SerialStopBitsText(int stopBits) {
    static const char* const kTexts[] = {"1", "1.5", "2"};
    return stopBits >= 0 && stopBits < 3 ? kTexts[stopBits] : "(unknown)";
}

std::string SerialLineLogText(uint32_t baudRate, int parity, int stopBits) {
    const std::string parityText = parity == 0 ? "No" : SerialParityText(parity);
    // Only stop bits 0, which reads "1", takes the singular; 1 gives "1.5 stop bits".
    return StrFormat("%ubps, %s parity, %s stop bit%s", baudRate, parityText.c_str(),
                     SerialStopBitsText(stopBits).c_str(), stopBits == 0 ? "" : "s");
}

// --- Job and settings ---------------------------------------------------------------------------

void CSerialOutputJob::DescribeValues(CSettingsValues& v) {
    CDataOutputJob::DescribeValues(v);
    v.Flag("Use default serial settings", useDefaultSettings, true);
    v.Text("Serial port", port, "");
    v.Dword("Serial baud rate", baudRate, 9600);
    v.Dword("Serial parity", parity, 0);
    // Parity and stop bits are table indexes, not counts: the defaults 9600, 0 and 0 mean 9600bps,
    // no parity, 1 stop bit.
    v.Dword("Serial stop bits", stopBits, 0);
}

std::string CSerialOutputJob::GetDescription() const {
    // Ports are named by their device paths; one that is not present is "(not available)".
    std::error_code ec;
    // With the error code given, a path that cannot be checked counts as not present instead of
    // throwing.
    const std::string portText = !port.empty() && std::filesystem::exists(port, ec) ? port : "(not available)";
    const std::string line = useDefaultSettings
                                 ? std::string("(default)")
                                 : StrFormat("%ubps, %s, %s", baudRate, SerialParityText(int(parity)).c_str(),
                                             SerialStopBitsText(int(stopBits)).c_str());
    return CDataOutputJob::GetDescription() + "\r\nSerial port: " + portText + "\r\nSerial settings: " + line;
}

void CSerialOutputSettings::DescribeValues(CSettingsValues& v) {
    CDataOutputSettings::DescribeValues(v);
    v.Dword("Default serial baud rate", defaultBaudRate, 9600);
    v.Dword("Default serial parity", defaultParity, 0);
    v.Dword("Default serial stop bits", defaultStopBits, 0);
}

CDataOutputJob* CSerialOutputSettings::CreateJob() const { return new CSerialOutputJob; }

// --- The output ---------------------------------------------------------------------------------

// Quietly: the layer's logger may already be gone while its outputs are deleted.
CSerialOutput::~CSerialOutput() { m_port.Close(); }

bool CSerialOutput::DestroyJobStates() {
    ClosePort();
    return CDataOutput::DestroyJobStates();
}

bool CSerialOutput::AcceptJob(CDataOutputJob* job, bool allowIncomplete, bool freshSet, bool, bool) {
    return AcceptFreshSet(job, allowIncomplete, freshSet);
}

bool CSerialOutput::SetCurrentJob(CDataOutputJob* baseJob) {
    if (!CDataOutput::SetCurrentJob(baseJob)) return false;
    const auto* job = dynamic_cast<const CSerialOutputJob*>(baseJob);
    const auto* settings = dynamic_cast<const CSerialOutputSettings*>(m_pSettings);
    if (!job || !settings) return false;
    CSerialPortConfig wanted;
    wanted.portName = job->port;
    wanted.baudRate = job->useDefaultSettings ? settings->defaultBaudRate : job->baudRate;
    wanted.parity = static_cast<int>(job->useDefaultSettings ? settings->defaultParity : job->parity);
    wanted.stopBits = static_cast<int>(job->useDefaultSettings ? settings->defaultStopBits : job->stopBits);
    // While the port is closed each job set here tries to open it again, even with unchanged
    // settings. The time-out multiplier is not compared, as it follows from baud rate, parity and
    // stop bits alone.
    if (!m_bPortOpen || wanted.portName != m_config.portName || wanted.baudRate != m_config.baudRate ||
        wanted.parity != m_config.parity || wanted.stopBits != m_config.stopBits) {
        m_config = wanted;
        m_config.writeTotalTimeoutMultiplier = ByteTimeMs(m_config);
        OpenPort();
    }
    return true;
}

bool CSerialOutput::OpenPort() {
    // The alarm flag survives: a port that keeps failing to open is alarmed once.
    const bool alarmRaised = m_bAlarmRaised;
    ClosePort();
    m_bAlarmRaised = alarmRaised;
    // A job without a port is neither logged nor alarmed here; Produce fails later because the
    // port is closed.
    if (m_config.portName.empty()) return false;
    if (m_port.Open(m_config)) {
        m_bAlarmRaised = false;
        m_bPortOpen = true;
        Log("Opened serial port \"" + m_config.portName + "\" with settings " +
            SerialLineLogText(m_config.baudRate, m_config.parity, m_config.stopBits));
        return true;
    }
    Log("!!! Could not open serial port \"" + m_config.portName + "\" - " + m_port.LastError());
    if (!m_bAlarmRaised) {
        RaiseAlarm("The serial port could not be opened.", kAlarmCritical);
        m_bAlarmRaised = true;
    }
    m_port.Close();
    return false;
}

void CSerialOutput::ClosePort() {
    if (m_bPortOpen) {
        // A reopen for another job's line settings must not drop the bytes of the one before.
        m_port.CloseAfterSending();
        Log("Closed serial port \"" + m_config.portName + "\"");
    }
    m_bPortOpen = false;
    m_bAlarmRaised = false;
}

bool CSerialOutput::WriteBuffer(const uint8_t* bytes, size_t count) {
    if (!m_bPortOpen) return false;
    // Bytes count as written only once the flush succeeded too. The port stays open after a
    // failure, so the next segment is tried on it.
    if (!m_port.Write(reinterpret_cast<const char*>(bytes), count) || !m_port.Flush()) {
        const std::string why = m_port.LastError();
        Log("!!! Failed to write data to serial port - " + why);
        if (!m_bAlarmRaised) {
            RaiseAlarm("Data could not be written to the serial port - " + why, kAlarmCritical);
            m_bAlarmRaised = true;
        }
        return false;
    }
    Log(StrFormat("Wrote %zu bytes to serial port", count));
    // A success arms the alarm again, so a later fault is reported as a new one.
    m_bAlarmRaised = false;
    return true;
}

bool CSerialOutput::Produce(CDataOutputJob* job) {
    if (!CDataOutput::Produce(job) || !m_bPortOpen) return false;
    // With false a failed write does not end the walk: the remaining segments are still sent, and
    // the production as a whole returns false.
    return DeliverSegmentData(*this, [this](const uint8_t* bytes, uint64_t size) { return WriteBuffer(bytes, size); },
                              false);
}

void RegisterSerialOutputs() {
    RegisterDataOutputSettings({CSerialOutputSettings::kOutputTypeId}, [] { return new CSerialOutputSettings; });
    RegisterDataOutput({CSerialOutputSettings::kOutputTypeId}, [](CLayer* layer) { return new CSerialOutput(layer); });
}

}  // namespace halvarn
