#pragma once
// The stored configuration of a data link layer's receiver: how to reach it, what to program
// and which downconverter sits in front of it. One subclass per receiver kind answers which of
// these values the kind has; only those are copied, compared, loaded and saved. This build
// makes the externally controlled receiver's settings only.
#include <cstdint>
#include <string>

#include "foundation/settings.h"

namespace halvarn {

enum ReceiverKind : int {
    kReceiverMetCom = 1,
    kReceiverLowRate137 = 3,
    kReceiverLowRateSynthesised = 7,
    kReceiverHighRateSynthesised = 8,
    kReceiverLRD200B = 9,
    kReceiverExternal = 11,
    kReceiverD300 = 12,
};

class CReceiverSettings : public CSettings {
public:
    explicit CReceiverSettings(int kind);
    CReceiverSettings(const CReceiverSettings& other);

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Clear(); }
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    // True when any value that the kind uses differs (or the kinds differ).
    virtual bool IsDifferent(const CReceiverSettings& other) const;
    // The mode's defaults (frequency, data-rate preset) after a reset.
    virtual void ResetDefaults(int mode) { SetModeDefaults(mode); }
    virtual void ApplyKindDefaults() {}
    virtual bool IsKind(int kind) const { return kind == m_nKind; }
    virtual bool HasSerialPort() const { return false; }
    virtual bool HasTCPIP() const { return false; }
    virtual bool HasCredentials() const { return false; }
    virtual bool HasFrequency() const { return false; }
    virtual double GetMinimumFrequency(int mode) const;
    virtual double GetMaximumFrequency(int mode) const;
    virtual double GetFrequencyStep(int) const { return 0.001; }
    virtual bool UsesPolarisation() const { return false; }
    virtual bool HasSimulator() const { return false; }
    virtual bool HasDataRatePreset() const { return false; }
    virtual bool HasHousekeeping() const { return false; }
    virtual bool HasSynthesiserCalibration() const { return false; }
    virtual bool HasSignalDisplay() const { return false; }
    virtual bool HasDownconverter() const { return false; }
    virtual bool DownconverterSupportsMode(int type, int mode) const;
    virtual int FirstSignalDisplayValue() const { return -1; }
    virtual int NextSignalDisplayValue(int) const { return -1; }
    virtual std::string GetSignalDisplayName(int) const { return "(unknown)"; }
    bool HasDownconverterSerialPort() const { return m_nDownconverterType >= 13 && m_nDownconverterType <= 18; }
    bool HasDownconverterAddress() const { return m_nDownconverterType == 18; }

    void Clear();
    void SetModeDefaults(int mode);
    CReceiverSettings& Assign(const CReceiverSettings& other) {
        CopyFrom(other);
        return *this;
    }
    int GetKind() const { return m_nKind; }

    std::string m_strSerialPort;
    std::string m_strTCPIPHost;
    int32_t m_nTCPIPPort = 0;
    std::string m_strUser;
    std::string m_strPassword;
    double m_dFrequency = 0;  // MHz
    int32_t m_nPolarisation = 1;
    int32_t m_nSimulator = 0;
    int32_t m_nDataRatePreset = 0;
    int32_t m_nHousekeeping = 1;
    int32_t m_nSignalDisplay = 0;
    int32_t m_nDownconverterType = 2;
    std::string m_strDownconverterSerialPort;
    int32_t m_nDownconverterAddress = 0;

protected:
    int m_nKind;
};

// The externally controlled receiver: nothing to reach or program.
class CExternalReceiverSettings : public CReceiverSettings {
public:
    CExternalReceiverSettings() : CReceiverSettings(kReceiverExternal) { Clear(); }
};

// New settings of the kind with the mode's defaults; null for a kind this build does not make.
CReceiverSettings* CreateReceiverSettingsForMode(int kind, int mode);

}  // namespace halvarn
