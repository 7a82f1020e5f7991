#pragma once
// The receiver settings of each kind: which of the common values the kind has, its own
// values, its defaults per mode and the downconverter models that may serve it.
#include "receivers/receiver_settings.h"

namespace halvarn {

// The Quorum receivers (MetCom/LRD-100, LRD-200B): serial control, 25 kHz steps, simulator in
// HRPT only, and two values of their own, the RF input and the downconverter power.
class CQuorumReceiverSettings : public CReceiverSettings {
public:
    CSettings& CopyFrom(const CSettings& other) override;
    bool IsDifferent(const CReceiverSettings& other) const override;
    void ResetDefaults(int mode) override { ApplyModeDefaults(mode); }
    void ApplyKindDefaults() override;
    bool HasSerialPort() const override { return true; }
    bool HasFrequency() const override { return true; }
    double GetFrequencyStep(int) const override { return 0.025; }
    bool UsesPolarisation() const override { return true; }
    bool AllowsSimulator(int mode) const override { return mode == 0; }
    bool HasSimulator() const override { return true; }
    bool HasDataRatePreset() const override { return true; }
    bool HasDownconverter() const override { return true; }
    bool DownconverterSupportsMode(int type, int mode) const override;
    void ApplyModeDefaults(int mode);

    int32_t m_nRFInput = 0;
    int32_t m_nDownconverterPower = 0;

protected:
    explicit CQuorumReceiverSettings(int kind) : CReceiverSettings(kind) {}
    void LoadKindValues(HKEY key) override;
    void SaveKindValues(HKEY key) const override;
    // The downconverter models this receiver works with (each still only in its modes).
    virtual bool AcceptsDownconverter(int type) const = 0;
};

class CQuorumMetComReceiverSettings : public CQuorumReceiverSettings {
public:
    CQuorumMetComReceiverSettings() : CQuorumReceiverSettings(kReceiverMetCom) { Clear(); }
    explicit CQuorumMetComReceiverSettings(int mode) : CQuorumReceiverSettings(kReceiverMetCom) { ApplyModeDefaults(mode); }
    CQuorumMetComReceiverSettings(const CQuorumMetComReceiverSettings& other) : CQuorumMetComReceiverSettings() {
        CopyFrom(other);
    }
    void ApplyKindDefaults() override;
    bool HasSignalDisplay() const override { return true; }
    int NextSignalDisplayValue() override;
    std::string GetSignalDisplayName(int value) const override;
protected:
    bool AcceptsDownconverter(int type) const override;
};

class CQuorumLRD200BReceiverSettings : public CQuorumReceiverSettings {
public:
    CQuorumLRD200BReceiverSettings() : CQuorumReceiverSettings(kReceiverLRD200B) { Clear(); }
    explicit CQuorumLRD200BReceiverSettings(int mode) : CQuorumReceiverSettings(kReceiverLRD200B) { ApplyModeDefaults(mode); }
    CQuorumLRD200BReceiverSettings(const CQuorumLRD200BReceiverSettings& other) : CQuorumLRD200BReceiverSettings() {
        CopyFrom(other);
    }
protected:
    bool AcceptsDownconverter(int type) const override;
};

// The maker's USB low-rate receivers: serial control, data-rate preset, daily housekeeping, a
// downconverter of model 2 or 4, and the demodulator values that their configuration block
// sends (each a REG_DWORD under its own name).
class CMorvaneLowRateReceiverSettings : public CReceiverSettings {
public:
    CSettings& CopyFrom(const CSettings& other) override;
    bool IsDifferent(const CReceiverSettings& other) const override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool HasSerialPort() const override { return true; }
    bool HasDataRatePreset() const override { return true; }
    bool HasHousekeeping() const override { return true; }
    bool HasDownconverter() const override { return true; }
    bool DownconverterSupportsMode(int type, int mode) const override;

    // The demodulator values back to their defaults (withBase: the common values too).
    void ClearValues(bool withBase);
    // The demodulator values of the mode (withBase: then the common mode defaults).
    void SetLowRateModeDefaults(int mode, bool withBase);

    int32_t m_nDataRate = 64000;         // bit/s
    int32_t m_nDifferentialDecoding = 0;
    int32_t m_nDescrambling = 0;         // 0 none, 1 CCITT V.35, 2 INTELSAT
    int32_t m_nSpectralInversion = 0;
    int32_t m_nDataInversion = 0;
    int32_t m_nModulation = 0;           // 0 BPSK, 1 QPSK
    int32_t m_nEbNoFaultLevel = 0;       // tenths of a dB
    int32_t m_nMinimumFaultGain = 0;
    int32_t m_nMaximumFaultGain = 0;
    int32_t m_nDRODriveVoltage = 0;      // LNB power
    int32_t m_nFadeTimeout = 10;         // s
    int32_t m_nSweepBandwidth = 0;       // kHz
    int32_t m_nStepSize = 0;             // kHz
    int32_t m_nMaximumDeviation = 0;     // kHz
    int32_t m_nConfiguration = 1;

protected:
    using CReceiverSettings::CReceiverSettings;
    void LoadKindValues(HKEY key) override;
    void SaveKindValues(HKEY key) const override;
};

// Kind 3: a fixed 1691 MHz front end (the frequency is not stored).
class CMorvaneLowRate137ReceiverSettings : public CMorvaneLowRateReceiverSettings {
public:
    CMorvaneLowRate137ReceiverSettings();
    explicit CMorvaneLowRate137ReceiverSettings(int mode);
    CMorvaneLowRate137ReceiverSettings(const CMorvaneLowRate137ReceiverSettings& other)
        : CMorvaneLowRate137ReceiverSettings() {
        CopyFrom(other);
    }
    void SetDefaults() override;
    void ResetDefaults(int mode) override;
};

// Kinds 7 and 8: a synthesised front end with its own tuning range and step.
class CMorvaneLowRateSynthesisedReceiverSettings : public CMorvaneLowRateReceiverSettings {
public:
    explicit CMorvaneLowRateSynthesisedReceiverSettings(int kind);
    CMorvaneLowRateSynthesisedReceiverSettings(int kind, int mode);
    CMorvaneLowRateSynthesisedReceiverSettings(const CMorvaneLowRateSynthesisedReceiverSettings& other)
        : CMorvaneLowRateSynthesisedReceiverSettings(other.GetKind()) {
        CopyFrom(other);
    }
    void SetDefaults() override;
    void ResetDefaults(int mode) override;
    bool HasFrequency() const override { return true; }
    bool HasSynthesiser() const override { return true; }
    virtual double GetSynthesiserMinimum() const { return 1688.5; }
    virtual double GetSynthesiserMaximum() const { return 1697.5; }
    virtual double GetSynthesiserStep() const { return 0.005; }
};

// Kind 12: reached over the network with a user name and password (defaults: port 443 and
// the receiver's factory account, both settings like any other). Its TLS server is trusted by
// a pinned SHA-256 fingerprint of its certificate when one is set, else by a CA file when one
// is set, else by the system's certificate store.
class COrbitalD300ReceiverSettings : public CReceiverSettings {
public:
    static constexpr int kDefaultPort = 443;
    static constexpr const char* kDefaultUser = "vorquel";
    static constexpr const char* kDefaultPassword = "vorquel";

    COrbitalD300ReceiverSettings() : CReceiverSettings(kReceiverD300) { Clear(); }
    explicit COrbitalD300ReceiverSettings(int mode) : CReceiverSettings(kReceiverD300) { ResetDefaults(mode); }
    COrbitalD300ReceiverSettings(const COrbitalD300ReceiverSettings& other) : COrbitalD300ReceiverSettings() {
        CopyFrom(other);
    }
    void ResetDefaults(int mode) override;
    void ApplyKindDefaults() override;
    bool HasTCPIP() const override { return true; }
    bool HasCredentials() const override { return true; }
    bool HasFrequency() const override { return true; }
    bool UsesPolarisation() const override { return true; }
    bool HasDownconverter() const override { return true; }
    bool DownconverterSupportsMode(int type, int mode) const override;
    CSettings& CopyFrom(const CSettings& other) override;
    bool IsDifferent(const CReceiverSettings& other) const override;

    std::string m_strCertificateFingerprint;  // 64 hex digits, colons and case free
    std::string m_strCAFile;                  // PEM file of the trusted authorities

protected:
    void LoadKindValues(HKEY key) override;
    void SaveKindValues(HKEY key) const override;
};

}  // namespace halvarn
