#pragma once
// The serial output ("Serial"): writes the data field of every segment of a product, byte for
// byte and in segment order, to a serial port. The port stays open from one production to the
// next and is reopened only when a job wants another port or other line settings. Each write
// is bounded by the port's write time-out plus the bytes' time at the baud rate.
#include <cstdint>
#include <string>

#include "platform/serial_port.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

// "None", "Odd", "Even", "Mark", "Space", else "(unknown)".
std::string SerialParityText(int parity);
// "1", "1.5", "2", else "(unknown)".
std::string SerialStopBitsText(int stopBits);
// "9600bps, No parity, 1 stop bit": the line as log lines give it.
std::string SerialLineLogText(uint32_t baudRate, int parity, int stopBits);

class CSerialOutputJob : public CDataOutputJob {
public:
    CSerialOutputJob() { CSerialOutputJob::SetDefaults(); }

    std::string GetDescription() const override;
    std::string DescribePath() const override { return {}; }
    std::string DescribeArchiving() const override { return {}; }

    bool useDefaultSettings;  // baud rate, parity and stop bits of the output settings
    std::string port;         // the port's device path
    uint32_t baudRate;
    uint32_t parity;
    uint32_t stopBits;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CSerialOutputSettings : public CDataOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 5100;
    CSerialOutputSettings() {
        SetKind(kOutputTypeId, "Serial", true);
        CSerialOutputSettings::SetDefaults();
    }
    CDataOutputJob* CreateJob() const override;

    uint32_t defaultBaudRate;
    uint32_t defaultParity;
    uint32_t defaultStopBits;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CSerialOutput : public CDataOutput {
public:
    explicit CSerialOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(CSerialOutputSettings::kOutputTypeId); }
    ~CSerialOutput() override;

    bool DestroyJobStates() override;
    bool AcceptJob(CDataOutputJob* job, bool allowIncomplete, bool freshSet, bool firstOfRun, bool endOfData) override;
    // Opens the port when it is closed or the job wants other line settings; true whether or
    // not it opened.
    bool SetCurrentJob(CDataOutputJob* job) override;
    bool Produce(CDataOutputJob* job) override;

    bool OpenPort();
    void ClosePort();
    // Writes and flushes the bytes; a failure is logged, raises the port alarm once and
    // answers false.
    bool WriteBuffer(const uint8_t* bytes, size_t count);

    bool IsPortOpen() const { return m_bPortOpen; }
    const CSerialPortConfig& GetCurrentConfig() const { return m_config; }

private:
    CSerialPortConfig m_config;
    CSerialPort m_port;
    bool m_bPortOpen = false;
    bool m_bAlarmRaised = false;
};

// Enters the serial output and its settings kind in the output factories.
void RegisterSerialOutputs();

}  // namespace halvarn
