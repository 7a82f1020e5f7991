#include "receivers/receiver_settings.h"

#include <charconv>
#include <new>

#include "foundation/registry_helpers.h"
#include "foundation/scramble.h"
#include "platform/format.h"

namespace halvarn {

CReceiverSettings::CReceiverSettings(int kind) : m_nKind(kind) { Clear(); }

CReceiverSettings::CReceiverSettings(const CReceiverSettings& other) : CSettings(other), m_nKind(other.m_nKind) {
    Clear();
    CopyFrom(other);
}

void CReceiverSettings::Clear() {
    m_strSerialPort.clear();
    m_strTCPIPHost.clear();
    m_nTCPIPPort = 0;
    m_strUser.clear();
    m_strPassword.clear();
    m_dFrequency = 0;
    m_nPolarisation = 1;
    m_nSimulator = 0;
    m_nDataRatePreset = 0;
    m_nHousekeeping = 1;
    m_nSignalDisplay = 0;
    m_nDownconverterType = 2;
    m_strDownconverterSerialPort.clear();
    m_nDownconverterAddress = 0;
    ApplyKindDefaults();
}

void CReceiverSettings::SetModeDefaults(int mode) {
    Clear();
    switch (mode) {
    case 6: case 16: m_dFrequency = 1691.0; break;
    case 17: m_dFrequency = 1691.0; m_nDataRatePreset = 3; break;
    case 27: m_dFrequency = 1694.1; m_nDataRatePreset = 3; break;
    case 32: m_dFrequency = 1692.14; break;
    case 33: m_dFrequency = 1695.4; break;
    default: break;
    }
}

double CReceiverSettings::GetMinimumFrequency(int) const { return 1670.0; }
double CReceiverSettings::GetMaximumFrequency(int) const { return 1710.0; }

bool CReceiverSettings::DownconverterSupportsMode(int type, int mode) const {
    auto in = [type](std::initializer_list<int> types) {
        for (int t : types)
            if (t == type) return true;
        return false;
    };
    switch (mode) {
    case 0: case 12: case 18: case 26: return in({0, 2, 6, 9, 10, 15, 16, 17, 18});
    case 6: case 16: case 27: case 32: return in({0, 2, 4, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18});
    case 17: case 33: return in({2, 4, 6, 7, 8, 11, 12, 15});
    case 13: return in({6, 9, 17, 18});
    default:
        if ((mode >= 19 && mode <= 25) || (mode >= 28 && mode <= 30) || mode == 35 || mode == 36) return in({13, 14});
        return false;
    }
}

CSettings& CReceiverSettings::CopyFrom(const CSettings& other) {
    const auto* o = dynamic_cast<const CReceiverSettings*>(&other);
    if (!o || o == this) return *this;
    if (HasSerialPort()) m_strSerialPort = o->m_strSerialPort;
    if (HasTCPIP()) {
        m_strTCPIPHost = o->m_strTCPIPHost;
        m_nTCPIPPort = o->m_nTCPIPPort;
    }
    if (HasCredentials()) {
        m_strUser = o->m_strUser;
        m_strPassword = o->m_strPassword;
    }
    if (HasFrequency()) m_dFrequency = o->m_dFrequency;
    if (UsesPolarisation()) m_nPolarisation = o->m_nPolarisation;
    if (HasSimulator()) m_nSimulator = o->m_nSimulator;
    if (HasDataRatePreset()) m_nDataRatePreset = o->m_nDataRatePreset;
    if (HasHousekeeping()) m_nHousekeeping = o->m_nHousekeeping;
    if (HasSignalDisplay()) m_nSignalDisplay = o->m_nSignalDisplay;
    if (HasDownconverter()) {
        m_nDownconverterType = o->m_nDownconverterType;
        m_strDownconverterSerialPort = o->m_strDownconverterSerialPort;
        m_nDownconverterAddress = o->m_nDownconverterAddress;
    }
    return *this;
}

bool CReceiverSettings::IsDifferent(const CReceiverSettings& o) const {
    if (!o.IsKind(m_nKind)) return true;
    if (HasSerialPort() && m_strSerialPort != o.m_strSerialPort) return true;
    if (HasTCPIP() && (m_strTCPIPHost != o.m_strTCPIPHost || m_nTCPIPPort != o.m_nTCPIPPort)) return true;
    if (HasCredentials() && (m_strUser != o.m_strUser || m_strPassword != o.m_strPassword)) return true;
    if (HasFrequency() && m_dFrequency != o.m_dFrequency) return true;
    if (UsesPolarisation() && m_nPolarisation != o.m_nPolarisation) return true;
    if (HasSimulator() && m_nSimulator != o.m_nSimulator) return true;
    if (HasDataRatePreset() && m_nDataRatePreset != o.m_nDataRatePreset) return true;
    if (HasHousekeeping() && m_nHousekeeping != o.m_nHousekeeping) return true;
    if (HasSignalDisplay() && m_nSignalDisplay != o.m_nSignalDisplay) return true;
    if (HasDownconverter() &&
        (m_nDownconverterType != o.m_nDownconverterType || m_strDownconverterSerialPort != o.m_strDownconverterSerialPort ||
         m_nDownconverterAddress != o.m_nDownconverterAddress))
        return true;
    return false;
}

bool CReceiverSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (setDefaultsFirst) Clear();
    const bool ok = CSettings::Load(nullptr, {}, false, key);
    if (HasSerialPort()) ReadRegistryText(key, "Serial port", m_strSerialPort);
    if (HasTCPIP()) {
        ReadRegistryText(key, "TCP/IP host", m_strTCPIPHost);
        ReadRegistryInt(key, "TCP/IP port", m_nTCPIPPort);
    }
    if (HasCredentials()) {
        ReadRegistryText(key, "User", m_strUser);
        std::string stored;
        ReadRegistryString(key, "Password", &stored, ScrambleText(m_strPassword));
        if (UnscrambleText(stored)) m_strPassword = stored;
    }
    if (HasFrequency()) {
        std::string text;
        ReadRegistryString(key, "Frequency", &text, StrFormat("%.4f", m_dFrequency));
        double v = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) m_dFrequency = v;
    }
    if (UsesPolarisation()) ReadRegistryInt(key, "Polarisation", m_nPolarisation);
    if (HasSimulator()) ReadRegistryInt(key, "Simulator", m_nSimulator);
    if (HasDataRatePreset()) ReadRegistryInt(key, "Data rate preset", m_nDataRatePreset);
    if (HasHousekeeping()) ReadRegistryInt(key, "Housekeeping", m_nHousekeeping);
    if (HasSignalDisplay()) ReadRegistryInt(key, "Signal display", m_nSignalDisplay);
    if (HasDownconverter()) {
        ReadRegistryInt(key, "Downconverter", m_nDownconverterType);
        ReadRegistryText(key, "Downconverter serial port", m_strDownconverterSerialPort);
        ReadRegistryInt(key, "Downconverter device address", m_nDownconverterAddress);
    }
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CReceiverSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    const bool ok = CSettings::Save(nullptr, {}, key);
    if (HasSerialPort()) WriteRegistryString(key, "Serial port", m_strSerialPort);
    if (HasTCPIP()) {
        WriteRegistryString(key, "TCP/IP host", m_strTCPIPHost);
        WriteRegistryInt(key, "TCP/IP port", m_nTCPIPPort);
    }
    if (HasCredentials()) {
        WriteRegistryString(key, "User", m_strUser);
        WriteRegistryString(key, "Password", ScrambleText(m_strPassword));
    }
    if (HasFrequency()) WriteRegistryString(key, "Frequency", StrFormat("%.4f", m_dFrequency));
    if (UsesPolarisation()) WriteRegistryInt(key, "Polarisation", m_nPolarisation);
    if (HasSimulator()) WriteRegistryInt(key, "Simulator", m_nSimulator);
    if (HasDataRatePreset()) WriteRegistryInt(key, "Data rate preset", m_nDataRatePreset);
    if (HasHousekeeping()) WriteRegistryInt(key, "Housekeeping", m_nHousekeeping);
    if (HasSignalDisplay()) WriteRegistryInt(key, "Signal display", m_nSignalDisplay);
    if (HasDownconverter()) {
        WriteRegistryInt(key, "Downconverter", m_nDownconverterType);
        WriteRegistryString(key, "Downconverter serial port", m_strDownconverterSerialPort);
        WriteRegistryInt(key, "Downconverter device address", m_nDownconverterAddress);
    }
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

CReceiverSettings* CreateReceiverSettingsForMode(int kind, int mode) {
    CReceiverSettings* s = nullptr;
    if (kind == kReceiverExternal) s = new (std::nothrow) CExternalReceiverSettings();
    if (s) s->ResetDefaults(mode);
    return s;
}

}  // namespace halvarn
