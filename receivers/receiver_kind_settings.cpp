/*
 * Implements what particular receiver kinds add to the shared receiver settings: defaults,
 * copying, comparison, registry values and the downconverters they accept for a mode. Copying and
 * comparing run the base class's part first, then use a dynamic cast to find out whether the other
 * object has the kind's own values. Setting mode defaults clears the object, so a preferred
 * downconverter is chosen only after that step. The low-rate kinds drive their demodulator values
 * from one table of members and take the per-mode numbers from a second one.
 */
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
    // Must follow the clear above, which would otherwise wipe the choice. When type 2 is refused
    // for the mode, the type left by SetModeDefaults stays.
    if (DownconverterSupportsMode(2, mode)) m_nDownconverterType = 2;
}

// Both tests must pass: the kind's own list of types, then the base class's rule for type and
// mode.
bool CQuorumReceiverSettings::DownconverterSupportsMode(int type, int mode) const {
    return AcceptsDownconverter(type) && CReceiverSettings::DownconverterSupportsMode(type, mode);
}

// Settings of another kind give only their base part; the RF input and downconverter power here
// then keep their values.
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
    // Settings of another kind count as different. The null test comes first because the
    // comparisons after it dereference the pointer.
    return !o || m_nRFInput != o->m_nRFInput || m_nDownconverterPower != o->m_nDownconverterPower;
}

void CQuorumReceiverSettings::LoadKindValues(HKEY key) {
    ReadRegistryInt(key, "RF input", m_nRFInput);
    ReadRegistryInt(key, "Downconverter power", m_nDownconverterPower);
}

// The value names must stay the same as in LoadKindValues, or saved values are not found again.
void CQuorumReceiverSettings::SaveKindValues(HKEY key) const {
    WriteRegistryInt(key, "RF input", m_nRFInput);
    WriteRegistryInt(key, "Downconverter power", m_nDownconverterPower);
}

void CQuorumMetComReceiverSettings::ApplyKindDefaults() {
    CQuorumReceiverSettings::ApplyKindDefaults();
    // Set after the shared Quorum defaults; 2 is the "Numeric" display.
    m_nSignalDisplay = 2;
}

// Steps through the values GetSignalDisplayName can name. From a cursor of 0 the calls give 0, 1,
// 2 and then -1; the cursor rests at 3, so -1 repeats until it is set back.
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

// The accepted numbers have gaps: 5 is refused although 4 and 6 pass, and so is 13.
bool CQuorumMetComReceiverSettings::AcceptsDownconverter(int type) const {
    return type == 0 || type == 2 || type == 4 || (type >= 6 && type <= 12);
}

// The MetCom list plus 15 to 17; 13, 14 and 18 are still refused.
bool CQuorumLRD200BReceiverSettings::AcceptsDownconverter(int type) const {
    return type == 0 || type == 2 || type == 4 || (type >= 6 && type <= 12) || (type >= 15 && type <= 17);
}

// --- The maker's low-rate receivers ---

namespace {

using LowRate = CMorvaneLowRateReceiverSettings;

// The demodulator values in their stored order, with their defaults.
const struct {
    // The registry value name, used for loading and saving alike; renaming it cuts off values
    // already stored under the old name.
    const char* name;
    // A pointer to member lets the same loop body serve every value. One new row is therefore
    // enough to have a value reset, copied, compared, loaded and saved.
    int32_t LowRate::*member;
    int32_t def;
} kLowRateValues[] = {
    {"Data rate", &LowRate::m_nDataRate, 64000},
    {"Differential decoding", &LowRate::m_nDifferentialDecoding, 0},
    {"Descrambling", &LowRate::m_nDescrambling, 0},
    {"Spectral inversion", &LowRate::m_nSpectralInversion, 0},
    {"Data inversion", &LowRate::m_nDataInversion, 0},
    {"Modulation", &LowRate::m_nModulation, 0},
    {"Eb/No fault level", &LowRate::m_nEbNoFaultLevel, 0},
    {"Minimum fault gain", &LowRate::m_nMinimumFaultGain, 0},
    {"Maximum fault gain", &LowRate::m_nMaximumFaultGain, 0},
    {"DRO drive voltage", &LowRate::m_nDRODriveVoltage, 0},
    {"Fade time-out", &LowRate::m_nFadeTimeout, 10},
    {"Sweep bandwidth", &LowRate::m_nSweepBandwidth, 0},
    {"Step size", &LowRate::m_nStepSize, 0},
    {"Maximum deviation", &LowRate::m_nMaximumDeviation, 0},
    {"Configuration", &LowRate::m_nConfiguration, 1},
};

// The downlinks the low-rate receivers demodulate, with the values that differ between them.
const struct {
    // Two separate modes, not a range: {4, 6} matches 4 and 6 but not 5. A row for a single mode
    // repeats its number.
    int modes[2];
    int32_t dataRate, spectralInversion, modulation, sweepBandwidth, stepSize, fadeTimeout;
} kLowRateModes[] = {
    {{4, 6}, 146900, 0, 0, 230, 411, 10},  {{7, 7}, 75000, 0, 0, 230, 210, 10},
    {{14, 14}, 256000, 0, 0, 230, 210, 10}, {{16, 16}, 147000, 0, 0, 230, 411, 10},
    {{17, 17}, 1150000, 1, 1, 1725, 1610, 10}, {{27, 27}, 463500, 0, 0, 230, 411, 10},
    {{31, 32}, 64000, 0, 0, 230, 210, 10},
};

}  // namespace

void CMorvaneLowRateReceiverSettings::ClearValues(bool withBase) {
    if (withBase) Clear();
    for (const auto& v : kLowRateValues) this->*v.member = v.def;
}

// Fills the demodulator values from the row for the mode. Mode 17 gets data rate 1150000, spectral
// inversion 1, modulation 1, sweep bandwidth 1725 and step size 1610, plus the values common to
// all rows, such as fault level 40. No mode appears in two rows, so at most one row applies.
void CMorvaneLowRateReceiverSettings::SetLowRateModeDefaults(int mode, bool withBase) {
    bool found = false;
    for (const auto& m : kLowRateModes) {
        if (m.modes[0] != mode && m.modes[1] != mode) continue;
        found = true;
        m_nDataRate = m.dataRate;
        m_nSpectralInversion = m.spectralInversion;
        m_nModulation = m.modulation;
        m_nSweepBandwidth = m.sweepBandwidth;
        m_nStepSize = m.stepSize;
        m_nFadeTimeout = m.fadeTimeout;
        m_nDifferentialDecoding = 0;
        m_nDescrambling = 0;
        m_nDataInversion = 0;
        m_nEbNoFaultLevel = 40;
        m_nMinimumFaultGain = 5;
        m_nMaximumFaultGain = 120;
        m_nDRODriveVoltage = 1;
        m_nMaximumDeviation = 0;
        m_nConfiguration = 1;
    }
    // A mode without a row, such as 5, gets the general defaults instead: data rate 64000, fault
    // level 0, fade time-out 10.
    if (!found) ClearValues(false);
    // The constructors pass false because they have already called SetModeDefaults themselves.
    if (withBase) SetModeDefaults(mode);
}

CSettings& CMorvaneLowRateReceiverSettings::CopyFrom(const CSettings& other) {
    CReceiverSettings::CopyFrom(other);
    // With another kind as the source the cast gives null, and the demodulator values here stay as
    // they were.
    if (const auto* o = dynamic_cast<const CMorvaneLowRateReceiverSettings*>(&other); o && o != this)
        for (const auto& v : kLowRateValues) this->*v.member = o->*v.member;
    return *this;
}

bool CMorvaneLowRateReceiverSettings::IsDifferent(const CReceiverSettings& other) const {
    if (CReceiverSettings::IsDifferent(other)) return true;
    // A changed demodulator value is a change of settings too: the receiver is reprogrammed.
    const auto* o = dynamic_cast<const CMorvaneLowRateReceiverSettings*>(&other);
    if (!o) return true;
    for (const auto& v : kLowRateValues)
        if (this->*v.member != o->*v.member) return true;
    return false;
}

bool CMorvaneLowRateReceiverSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst,
                                           HKEY openKey) {
    // Without the flag, the demodulator values go into the base class's load as the object held
    // them.
    if (setDefaultsFirst) ClearValues(false);
    return CReceiverSettings::Load(parent, subKey, setDefaultsFirst, openKey);
}

void CMorvaneLowRateReceiverSettings::LoadKindValues(HKEY key) {
    for (const auto& v : kLowRateValues) ReadRegistryInt(key, v.name, this->*v.member);
}

void CMorvaneLowRateReceiverSettings::SaveKindValues(HKEY key) const {
    for (const auto& v : kLowRateValues) WriteRegistryInt(key, v.name, this->*v.member);
}

// Narrows the base class's rule to types 2 and 4; any other type is refused whatever the mode.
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
    SetLowRateModeDefaults(mode, false);
    // Overwrites the frequency from the mode defaults, so a newly built object starts at 1691.0
    // for every mode.
    m_dFrequency = 1691.0;
    if (DownconverterSupportsMode(2, mode)) m_nDownconverterType = 2;
}

void CMorvaneLowRate137ReceiverSettings::SetDefaults() {
    ClearValues(true);
    m_dFrequency = 1691.0;
}

void CMorvaneLowRate137ReceiverSettings::ResetDefaults(int mode) {
    // The mode's own frequency replaces the fixed one (0 for a mode that has none).
    SetLowRateModeDefaults(mode, true);
    if (DownconverterSupportsMode(2, mode)) m_nDownconverterType = 2;
}

CMorvaneLowRateSynthesisedReceiverSettings::CMorvaneLowRateSynthesisedReceiverSettings(int kind)
    : CMorvaneLowRateReceiverSettings(kind) {
    SetDefaults();
}

CMorvaneLowRateSynthesisedReceiverSettings::CMorvaneLowRateSynthesisedReceiverSettings(int kind, int mode)
    : CMorvaneLowRateReceiverSettings(kind) {
    SetModeDefaults(mode);
    SetLowRateModeDefaults(mode, false);
    // Zero means the mode brought no frequency of its own. Unlike the 137 kind, a frequency that
    // the mode did supply is kept.
    if (m_dFrequency == 0) m_dFrequency = 1691.0;
    if (DownconverterSupportsMode(2, mode)) m_nDownconverterType = 2;
}

void CMorvaneLowRateSynthesisedReceiverSettings::SetDefaults() {
    ClearValues(true);
    if (m_dFrequency == 0) m_dFrequency = 1691.0;
}

void CMorvaneLowRateSynthesisedReceiverSettings::ResetDefaults(int mode) {
    SetLowRateModeDefaults(mode, true);
    if (DownconverterSupportsMode(2, mode)) m_nDownconverterType = 2;
}

// --- Orbital D-300 ---

void COrbitalD300ReceiverSettings::ApplyKindDefaults() {
    m_nTCPIPPort = kDefaultPort;
    m_strUser = kDefaultUser;
    m_strPassword = kDefaultPassword;
    m_strCertificateFingerprint.clear();
    m_strCAFile.clear();
}

// Only the two certificate texts are handled here, and only when the source is of this kind too.
CSettings& COrbitalD300ReceiverSettings::CopyFrom(const CSettings& other) {
    CReceiverSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const COrbitalD300ReceiverSettings*>(&other); o && o != this) {
        m_strCertificateFingerprint = o->m_strCertificateFingerprint;
        m_strCAFile = o->m_strCAFile;
    }
    return *this;
}

bool COrbitalD300ReceiverSettings::IsDifferent(const CReceiverSettings& other) const {
    if (CReceiverSettings::IsDifferent(other)) return true;
    const auto* o = dynamic_cast<const COrbitalD300ReceiverSettings*>(&other);
    return !o || m_strCertificateFingerprint != o->m_strCertificateFingerprint || m_strCAFile != o->m_strCAFile;
}

void COrbitalD300ReceiverSettings::LoadKindValues(HKEY key) {
    ReadRegistryText(key, "Certificate fingerprint", m_strCertificateFingerprint);
    ReadRegistryText(key, "CA file", m_strCAFile);
}

void COrbitalD300ReceiverSettings::SaveKindValues(HKEY key) const {
    WriteRegistryString(key, "Certificate fingerprint", m_strCertificateFingerprint);
    WriteRegistryString(key, "CA file", m_strCAFile);
}

void COrbitalD300ReceiverSettings::ResetDefaults(int mode) {
    SetModeDefaults(mode);  // clears, which applies the kind's defaults
    // Type 14 passes only for modes 19 to 25, 28 to 30, 35 and 36; for other modes the type set by
    // SetModeDefaults remains.
    if (DownconverterSupportsMode(14, mode)) m_nDownconverterType = 14;
}

// Decides from its own table without asking the base class, unlike the kinds above. Mode 6 takes
// types 15 to 18, mode 13 only 17 or 18, mode 17 only 15 and mode 19 only 14. An unlisted mode
// refuses every type, 0 included.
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
