#pragma once
// The radio front end of a data link layer: a receiver of one kind, created for one mode (the
// link's data type number) from its settings, enabled, given the layer's ingest device and
// programmed before and during ingest. The base holds every value any kind can program and
// runs the fixed configuration and status sequences; a kind says through its capability
// queries what it can set and read back, and overrides the matching setters and getters to
// talk to its device (the base ones only keep the value). A receiver owns at most one
// downconverter, whose local-oscillator frequency for the mode becomes its offset.
#include <memory>
#include <string>

#include "receivers/serial_device.h"

namespace halvarn {

class CDownconverter;
class CIngestDevice;
class CLayer;
class CReceiverIngestLink;
class CReceiverSettings;

class CReceiver : public CSerialDevice {
public:
    explicit CReceiver(int kind);
    // Takes what the settings say for the mode. The frequency is rounded with the base step
    // here (a kind's own step is not yet in reach): kinds with another step round it again.
    CReceiver(int kind, const CReceiverSettings* settings, int mode);
    ~CReceiver() override;

    // --- Control, by the kind's way: serial port, network, or none ---
    void ResetDefaults() override;
    // Serial: keeps the port open (on) or closes it. Network: on connects. None: the flag.
    bool Enable(bool on) override;
    bool Open() override;
    bool Close(bool force) override;
    bool IsOpen() const override;
    bool PurgeTransmit() override;
    bool PurgeReceive() override;
    bool SendCommand(std::string command) override;
    bool ReadReply(std::string* reply, int expected, int64_t timeoutMs) override;
    int ReadAvailable(char* into, int bufferSize, int used) override;

    // --- Sequences ---
    // Programs receiver and downconverter for the mode; IsReceiverConfigured and IsConfigured
    // then say which parts got through.
    virtual bool Configure(int mode, CReceiverSettings* settings, bool readBackFirst, int retries);
    virtual bool GetStatusText(std::string* text, int retries);
    virtual bool GetDownconverterStatusText(std::string* text, int retries);
    virtual bool PerformHousekeeping(CLayer* layer, int retries);

    // --- Capabilities (all false in the base) ---
    virtual bool IsSerialControlled() const { return false; }
    virtual bool IsNetworkControlled() const { return false; }
    virtual bool UsesCredentials() const { return false; }
    virtual bool IsProgrammable() const { return false; }
    // The data link layer may reprogram it every 30 s while frame synchronisation is missing.
    virtual bool AllowsReprogramming() const { return false; }
    virtual bool CanReadBack() const { return false; }
    virtual bool HasAuxiliaryCapability() const { return false; }
    virtual bool HasDownconverter() const { return false; }

    // --- Configuration hooks (base: true when settings were given) ---
    virtual bool BeginConfiguration(int mode, CReceiverSettings* settings, int retries);
    virtual bool ConfigureBeforeSimulator(int mode, CReceiverSettings* settings, bool readBack, int retries);
    virtual bool ConfigureBeforeSignalDisplay(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries);
    virtual bool ConfigureBeforeMode(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries);
    virtual bool ConfigureBeforeOffset(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries);
    virtual bool ConfigureBeforeFrequency(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries);
    virtual bool ConfigureBeforePolarisation(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries);
    virtual bool ConfigureBeforeDataRatePreset(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries);
    virtual bool EndConfiguration(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries);

    // --- Status hooks (base: true when a text was given) ---
    virtual bool AppendProductStatus(std::string* text, int retries);
    virtual bool AppendStatusBeforeOffset(std::string* text, int retries);
    virtual bool AppendStatusBeforeFrequency(std::string* text, int retries);
    virtual bool AppendStatusBeforePolarisation(std::string* text, int retries);
    virtual bool AppendSignalStatus(std::string* text, int retries);
    virtual std::string GetUnavailableText() const { return "(unavailable)"; }
    virtual std::string GetUnknownText() const { return "(unknown)"; }

    virtual double GetMinimumFrequency(int mode) const;
    virtual double GetMaximumFrequency(int mode) const;
    virtual double GetFrequencyStep(int) const { return 0.001; }

    virtual bool CanSetSimulator(int) const { return false; }
    virtual bool CanGetSimulator() const { return false; }
    virtual bool CanSetSignalDisplay(int) const { return false; }
    virtual bool CanGetSignalDisplay() const { return false; }
    virtual bool CanSetMode() const { return false; }
    virtual bool CanGetMode() const { return false; }
    virtual bool CanSetOffset(int) const { return false; }
    virtual bool CanGetOffset() const { return false; }
    virtual bool CanSetFrequency(int) const { return false; }
    virtual bool CanGetFrequency() const { return false; }
    virtual bool CanSetPolarisation(int) const { return false; }
    virtual bool CanGetPolarisation() const { return false; }
    virtual bool CanSetDataRatePreset(int) const { return false; }
    virtual bool CanGetDataRatePreset() const { return false; }

    // --- Values (the base keeps them; a kind talks to its device) ---
    virtual bool SetSimulator(int on, int retries);
    virtual bool GetSimulator(int* on, int retries);
    virtual bool SetSignalDisplay(int value, int retries);
    virtual bool GetSignalDisplay(int* value, int retries);
    virtual bool SetMode(int mode, int retries);
    virtual bool GetMode(int* mode, int retries);
    virtual bool SetOffset(double mhz, int retries);
    virtual bool GetOffset(double* mhz, int retries);
    virtual bool SetFrequency(double mhz, int retries);
    virtual bool GetFrequency(double* mhz, int retries);
    virtual bool SetPolarisation(int mode, int value, int retries);
    virtual bool GetPolarisation(int* value, int retries);
    virtual bool SetDataRatePreset(int value, int retries);
    virtual bool GetDataRatePreset(int* value, int retries);

    // Replaces the owned downconverter by one of the model (true when one was made).
    virtual bool SetDownconverterType(int type);
    virtual bool GetDownconverterType(int* type);

    // Also for the owned downconverter (now and when it is replaced).
    void SetStopCheck(std::function<bool()> check) override;
    void SetClock(CDeviceClock* clock) override;

    // A kind whose own protocol this build lacks: it is made with the base behaviour (it opens
    // and configures without talking to the device), and the data link layer says so.
    virtual bool IsStandIn() const { return false; }

    void SetIngestDevice(CIngestDevice* device) { m_pIngestDevice = device; }
    CIngestDevice* GetIngestDevice() const { return m_pIngestDevice; }
    // The controls of the ingest device that the kind may use (null: none); set beside it.
    void SetIngestLink(CReceiverIngestLink* link) { m_pIngestLink = link; }
    CReceiverIngestLink* GetIngestLink() const { return m_pIngestLink; }
    // Where housekeeping writes its lines (the data link layer's log); none: not written.
    void SetLogSink(std::function<void(const std::string&)> sink) { m_logSink = std::move(sink); }
    virtual bool IsDownconverterControllable() const;
    bool IsDownconverterEnabled() const;
    bool GetDownconverterModelText(std::string* text) const;
    CDownconverter* GetDownconverter() const { return m_pDownconverter.get(); }
    double QuantiseFrequency(double f, int mode, bool clamp) const;
    bool IsReceiverConfigured() const { return m_bReceiverConfigured; }
    bool IsConfigured() const { return m_bConfigured; }
    int GetKind() const { return m_nKind; }
    bool GetKind(int* kind) const;
    bool IsKind(int kind) const { return m_nKind == kind; }
    bool GetKindText(std::string* text) const;

    bool GetModeText(std::string* text, int retries);
    bool GetOffsetText(std::string* text, int retries);
    bool GetFrequencyText(std::string* text, int retries);
    bool GetPolarisationText(std::string* text, int retries);

    // Display names; "(unknown)" for anything not in the tables.
    static std::string GetKindName(int kind);
    static std::string GetModeName(int mode);
    static std::string GetPolarisationName(int value, int downconverterType);

protected:
    // The receiver values back to their start.
    void ResetReceiverValues();
    bool CreateOwnDownconverter();
    // The ingest link when its device is of one of the two types (b < 0: only a).
    CReceiverIngestLink* IngestLinkOfType(int a, int b = -1) const;
    void DeleteDownconverter();

    int m_nKind;
    std::string m_strHost;
    int m_nPort = 0;
    std::string m_strUser;
    std::string m_strPassword;
    int m_nMode = -1;
    int m_nPolarisation = 0;
    int m_nSignalDisplay = 0;
    int m_nDataRatePreset = 0;
    int m_nDownconverterType = -1;
    double m_dFrequency = 0;
    double m_dOffset = 0;
    int m_nSimulator = 0;
    CIngestDevice* m_pIngestDevice = nullptr;
    CReceiverIngestLink* m_pIngestLink = nullptr;
    std::function<void(const std::string&)> m_logSink;
    std::unique_ptr<CDownconverter> m_pDownconverter;
    bool m_bReceiverConfigured = false;
    bool m_bConfigured = false;
};

// Controlled by other means: every capability is false, so opening only sets the flag and a
// configuration programs nothing.
class CExternalReceiver : public CReceiver {
public:
    CExternalReceiver() : CReceiver(11) {}
    CExternalReceiver(const CReceiverSettings* settings, int mode) : CReceiver(11, settings, mode) {}
};

// A kind known by number whose protocol is not built yet: the base behaviour, marked.
class CStandInReceiver : public CReceiver {
public:
    using CReceiver::CReceiver;
    bool IsStandIn() const override { return true; }
};

// A new receiver of the kind for the mode, built from the settings; null for a kind without
// a class (0, 10, unknown kinds) or when memory runs out.
CReceiver* CreateReceiver(int kind, const CReceiverSettings* settings, int mode);

}  // namespace halvarn
