#include "receivers/receiver_kind_settings.h"

#include "foundation/registry_helpers.h"

namespace halvarn {

// --- Quorum receivers ---

void CQuorumReceiverSettings::ApplyKindDefaults() {
    m_nRFInput = 0;
    m_nDownconverterPower = 0;
}

void CQuorumReceiverSettings::ApplyModeDefaults(int mode) {
    SetModeDefaults(mode);  // clears, which applies the kind's defaults
    if (DownconverterSupportsMode(2, mode)) m_nDownconverterType = 2;
}

bool CQuorumReceiverSettings::DownconverterSupportsMode(int type, int mode) const {
    return AcceptsDownconverter(type) && CReceiverSettings::DownconverterSupportsMode(type, mode);
}

CSettings& CQuorumReceiverSettings::CopyFrom(const CSettings& other) {
    CReceiverSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CQuorumReceiverSettings*>(&other); o && o != this) {
        m_nRFInput = o->m_nRFInput;
        m_nDownconverterPower = o->m_nDownconverterPower;
    }
    return *this;
}

bool CQuorumReceiverSettings::IsDifferent(const CReceiverSettings& other) const {
    if (CReceiverSettings::IsDifferent(other)) return true;
    const auto* o = dynamic_cast<const CQuorumReceiverSettings*>(&other);
    return !o || m_nRFInput != o->m_nRFInput || m_nDownconverterPower != o->m_nDownconverterPower;
}

void CQuorumReceiverSettings::LoadKindValues(HKEY key) {
    ReadRegistryInt(key, "RF input", m_nRFInput);
    ReadRegistryInt(key, "Downconverter power", m_nDownconverterPower);
}

void CQuorumReceiverSettings::SaveKindValues(HKEY key) const {
    WriteRegistryInt(key, "RF input", m_nRFInput);
    WriteRegistryInt(key, "Downconverter power", m_nDownconverterPower);
}

void CQuorumMetComReceiverSettings::ApplyKindDefaults() {
    CQuorumReceiverSettings::ApplyKindDefaults();
    m_nSignalDisplay = 2;
}

int CQuorumMetComReceiverSettings::NextSignalDisplayValue() {
    if (m_nSignalDisplayCursor > 2) return -1;
    return m_nSignalDisplayCursor++;
}

std::string CQuorumMetComReceiverSettings::GetSignalDisplayName(int value) const {
    switch (value) {
    case 0: return "dBm";
    case 1: return "Voltage";
    case 2: return "Numeric";
    default: return "(unknown)";
    }
}

bool CQuorumMetComReceiverSettings::AcceptsDownconverter(int type) const {
    return type == 0 || type == 2 || type == 4 || (type >= 6 && type <= 12);
}

bool CQuorumLRD200BReceiverSettings::AcceptsDownconverter(int type) const {
    return type == 0 || type == 2 || type == 4 || (type >= 6 && type <= 12) || (type >= 15 && type <= 17);
}

// --- The maker's low-rate receivers ---

bool CMorvaneLowRateReceiverSettings::DownconverterSupportsMode(int type, int mode) const {
    return (type == 2 || type == 4) && CReceiverSettings::DownconverterSupportsMode(type, mode);
}

CMorvaneLowRate137ReceiverSettings::CMorvaneLowRate137ReceiverSettings()
    : CMorvaneLowRateReceiverSettings(kReceiverLowRate137) {
    SetDefaults();
}

CMorvaneLowRate137ReceiverSettings::CMorvaneLowRate137ReceiverSettings(int mode)
    : CMorvaneLowRateReceiverSettings(kReceiverLowRate137) {
    SetModeDefaults(mode);
    m_dFrequency = 1691.0;
    if (DownconverterSupportsMode(2, mode)) m_nDownconverterType = 2;
}

void CMorvaneLowRate137ReceiverSettings::SetDefaults() {
    Clear();
    m_dFrequency = 1691.0;
}

void CMorvaneLowRate137ReceiverSettings::ResetDefaults(int mode) {
    // The mode's own frequency replaces the fixed one (0 for a mode that has none).
    SetModeDefaults(mode);
    if (DownconverterSupportsMode(2, mode)) m_nDownconverterType = 2;
}

CMorvaneLowRateSynthesisedReceiverSettings::CMorvaneLowRateSynthesisedReceiverSettings(int kind)
    : CMorvaneLowRateReceiverSettings(kind) {
    SetDefaults();
}

CMorvaneLowRateSynthesisedReceiverSettings::CMorvaneLowRateSynthesisedReceiverSettings(int kind, int mode)
    : CMorvaneLowRateReceiverSettings(kind) {
    SetModeDefaults(mode);
    if (m_dFrequency == 0) m_dFrequency = 1691.0;
    if (DownconverterSupportsMode(2, mode)) m_nDownconverterType = 2;
}

void CMorvaneLowRateSynthesisedReceiverSettings::SetDefaults() {
    Clear();
    if (m_dFrequency == 0) m_dFrequency = 1691.0;
}

void CMorvaneLowRateSynthesisedReceiverSettings::ResetDefaults(int mode) {
    SetModeDefaults(mode);
    if (DownconverterSupportsMode(2, mode)) m_nDownconverterType = 2;
}

// --- Orbital D-300 ---

void COrbitalD300ReceiverSettings::ApplyKindDefaults() {
    m_nTCPIPPort = kDefaultPort;
    m_strUser = kDefaultUser;
    m_strPassword = kDefaultPassword;
}

void COrbitalD300ReceiverSettings::ResetDefaults(int mode) {
    SetModeDefaults(mode);  // clears, which applies the kind's defaults
    if (DownconverterSupportsMode(14, mode)) m_nDownconverterType = 14;
}

bool COrbitalD300ReceiverSettings::DownconverterSupportsMode(int type, int mode) const {
    switch (mode) {
    case 0: case 6: case 12: case 16: case 18: case 26: case 27: case 32: return type >= 15 && type <= 18;
    case 13: return type == 17 || type == 18;
    case 17: case 33: return type == 15;
    case 19: case 20: case 21: case 22: case 23: case 24: case 25:
    case 28: case 29: case 30: case 35: case 36: return type == 14;
    default: return false;
    }
}

}  // namespace halvarn
