#pragma once
// A downconverter between the antenna and a receiver: it shifts the received band down by its
// local-oscillator frequency, which the receiver must know as its offset (GetOffset). Models
// 0 to 12 have a fixed plan and no control line; models 13 to 18 are serially controlled and
// are also programmed (Configure) after their receiver and report a status text.
#include <string>

#include "receivers/serial_device.h"

namespace halvarn {

class CReceiverSettings;

class CDownconverter : public CSerialDevice {
public:
    explicit CDownconverter(int modelType);
    ~CDownconverter() override;

    void ResetDefaults() override { ResetValues(true); }
    bool Enable(bool on) override;
    bool Open() override;
    bool Close(bool force) override;
    bool IsOpen() const override;
    bool PurgeTransmit() override;
    bool PurgeReceive() override;
    bool SendCommand(std::string command) override;
    bool ReadReply(std::string* reply, int expected, int64_t timeoutMs) override;
    int ReadAvailable(char* into, int bufferSize, int used) override;

    // The local-oscillator frequency (MHz) for the mode and RF frequency; 0 for other modes.
    virtual double GetOffset(int mode, double rfMHz) const;
    virtual bool IsControllable() const { return false; }
    virtual bool CanReadBack() const { return false; }
    virtual double GetMinimumFrequency(int mode) const;
    virtual double GetMaximumFrequency(int mode) const;
    virtual double GetFrequencyStep(int) const { return 0.001; }
    virtual bool CanSetOffset(int) const { return false; }
    virtual bool CanGetOffset() const { return false; }
    virtual bool CanSetFrequency(int) const { return false; }
    virtual bool CanGetFrequency() const { return false; }
    virtual bool CanSetPolarisation(int) const { return false; }
    virtual bool CanGetPolarisation() const { return false; }
    virtual bool BeginConfiguration(int mode, CReceiverSettings* settings, int retries);
    virtual bool ConfigureBeforeFrequency(int mode, CReceiverSettings* settings, bool readBack, int retries);
    virtual bool EndConfiguration(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries);
    virtual bool AppendProductStatus(std::string* text, int retries);
    virtual bool AppendStatusBeforeOffset(std::string* text, int retries);
    virtual bool AppendStatusBeforePolarisation(std::string* text, int retries);
    virtual bool AppendSignalStatus(std::string* text, int retries);
    virtual std::string GetUnavailableText() const { return "(unavailable)"; }
    virtual bool SetOffset(double mhz, int retries);
    virtual bool ReadOffset(double* mhz, int retries);
    virtual bool SetFrequency(double mhz, int retries);
    virtual bool GetFrequency(double* mhz, int retries);
    virtual bool SetPolarisation(int mode, int value, int retries);
    virtual bool GetPolarisation(int* value, int retries);

    // Programs frequency, offset and polarisation as the settings say; a fixed-plan model has
    // nothing to program and succeeds without opening anything.
    bool Configure(int mode, CReceiverSettings* settings, bool readBackFirst, int retries);
    bool GetStatusText(std::string* text, int retries);
    void SetSerialPort(const std::string& name) { SetPortName(name); }
    double QuantiseFrequency(double f, int mode, bool clamp) const;

    bool IsSerialControlled() const { return m_nModelType >= 13 && m_nModelType <= 18; }
    bool GetModelType(int* type) const;
    bool GetModelText(std::string* text) const;
    bool IsModelType(int type) const { return m_nModelType == type; }
    int GetModelType() const { return m_nModelType; }
    bool HasDeviceAddress() const { return m_nModelType == 18; }
    void SetDeviceAddress(int address) { m_nDeviceAddress = address; }
    int GetDeviceAddress() const { return m_nDeviceAddress; }

    bool GetFrequencyText(std::string* text, int retries);
    bool GetOffsetText(std::string* text, int retries);
    bool GetPolarisationText(std::string* text, int retries);

    // "(unknown)" for a type not in the model table.
    static std::string GetModelName(int type);

protected:
    int m_nModelType;
    int m_nDeviceAddress = 0;
};

// A new downconverter of the model type; null for a type without a class.
CDownconverter* CreateDownconverter(int type);

}  // namespace halvarn
