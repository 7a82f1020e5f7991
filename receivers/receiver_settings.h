#pragma once
// The stored configuration of a data link layer's receiver: how to reach it, what to program
// and which downconverter sits in front of it. One subclass per receiver kind answers which of
// these values the kind has; only those are copied, compared, loaded and saved.
#include <cstdint>
#include <string>

#include "foundation/settings.h"

namespace halvarn {

class CReceiver;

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
    CReceiverSettings(int kind, int mode);
    CReceiverSettings(const CReceiverSettings& other);

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Clear(); }
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    // True when the kinds differ or any value that this kind has differs.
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
    // When false a configuration switches the simulator off.
    virtual bool AllowsSimulator(int) const { return false; }
    virtual bool HasSimulator() const { return false; }
    virtual bool HasDataRatePreset() const { return false; }
    virtual bool HasHousekeeping() const { return false; }
    virtual bool HasSynthesiser() const { return false; }
    virtual bool HasSignalDisplay() const { return false; }
    virtual bool HasDownconverter() const { return false; }
    // Which downconverter models may serve the mode (in front of this kind of receiver).
    virtual bool DownconverterSupportsMode(int type, int mode) const;
    bool HasDownconverterSerialPort() const { return m_nDownconverterType >= 13 && m_nDownconverterType <= 18; }
    bool HasDownconverterAddress() const { return m_nDownconverterType == 18; }
    // The next selectable signal-display value, -1 when there is none.
    virtual int NextSignalDisplayValue() { return -1; }
    virtual std::string GetSignalDisplayName(int) const { return "(unknown)"; }

    void Clear();
    void SetModeDefaults(int mode);
    CReceiverSettings& Assign(const CReceiverSettings& other) {
        CopyFrom(other);
        return *this;
    }
    bool SelectedDownconverterSupportsMode(int mode) const { return DownconverterSupportsMode(m_nDownconverterType, mode); }
    int FirstSignalDisplayValue() {
        m_nSignalDisplayCursor = 0;
        return NextSignalDisplayValue();
    }
    bool MatchesReceiver(const CReceiver* receiver) const;
    bool IsSameKind(const CReceiverSettings* other) const { return other && IsKind(other->m_nKind); }
    std::string GetKindText() const;
    int GetKind() const { return m_nKind; }
    double QuantiseFrequency(double f, int mode, bool clamp) const;
    double GetQuantisedFrequency(int mode, bool clamp) const { return QuantiseFrequency(m_dFrequency, mode, clamp); }
    // Deletes from an open key every value that this kind does not use (older versions and
    // other kinds left them); false without a key.
    bool RemoveUnusedValues(HKEY key) const;

    std::string m_strSerialPort;
    std::string m_strTCPIPHost;
    int32_t m_nTCPIPPort = 0;
    std::string m_strUser;
    std::string m_strPassword;  // in the clear in memory only: stored scrambled, never logged
    double m_dFrequency = 0;    // MHz
    int32_t m_nPolarisation = 1;
    int32_t m_nSimulator = 0;
    int32_t m_nDataRatePreset = 0;
    int32_t m_nHousekeeping = 1;
    int32_t m_nSignalDisplay = 0;
    int32_t m_nDownconverterType = 2;
    std::string m_strDownconverterSerialPort;
    int32_t m_nDownconverterAddress = 0;

protected:
    // The values a kind adds, read and written after the common ones (the key is open).
    virtual void LoadKindValues(HKEY) {}
    virtual void SaveKindValues(HKEY) const {}

    int m_nKind;
    int m_nSignalDisplayCursor = 0;
};

// The externally controlled receiver: nothing to reach or program; it keeps only its kind.
class CExternalReceiverSettings : public CReceiverSettings {
public:
    CExternalReceiverSettings() : CReceiverSettings(kReceiverExternal) {}
};

// New settings of the kind with the defaults (of the mode); null for a kind without settings.
CReceiverSettings* CreateReceiverSettings(int kind);
CReceiverSettings* CreateReceiverSettingsCopy(int kind, int mode);
// The same for the kind of a given object (null for null).
CReceiverSettings* CreateReceiverSettingsLike(const CReceiverSettings* settings);
CReceiverSettings* CreateReceiverSettingsLikeForMode(const CReceiverSettings* settings, int mode);

}  // namespace halvarn
