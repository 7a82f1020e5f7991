/*
 * Resets, copies, compares, loads and saves a receiver's settings and deletes leftover registry
 * values. Apart from the reset, these operations ask the virtual Has and Uses methods which common
 * values count, so a new common value has to be added to each of them. The downconverter type is
 * handled before its serial port and address, because it decides whether those two apply.
 * Subclasses join in through ApplyKindDefaults, LoadKindValues and SaveKindValues, which run after
 * the common part.
 */
#include "receivers/receiver_settings.h"

#include <charconv>
#include <initializer_list>
#include <new>

#include "foundation/registry_helpers.h"
#include "foundation/scramble.h"
#include "receivers/receiver.h"
#include "receivers/receiver_kind_settings.h"
#include "receivers/receiver_modes.h"

namespace halvarn {
namespace {

bool OneOf(int value, std::initializer_list<int> values) {
    for (int v : values)
        if (v == value) return true;
    return false;
}

// The frequency is stored as text with four decimals, always with a decimal point.
std::string FrequencyText(double mhz) {
    // to_chars ignores the locale, which keeps the decimal point fixed, and writes no terminator,
    // so the string is built up to r.ptr.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, mhz, std::chars_format::fixed, 4);
    return std::string(buffer, r.ptr);
}

// from_chars does not skip blanks itself, hence the loop. It stops at the first character that is
// not part of the number, so " 1691.0 MHz" gives 1691; without a number the result is false and
// *mhz stays as it was.
bool ParseFrequency(const std::string& text, double* mhz) {
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    return std::from_chars(text.data() + start, text.data() + text.size(), *mhz).ec == std::errc();
}

}  // namespace

// While this constructor runs, virtual calls still reach the base versions, so Clear does not
// apply a subclass's kind defaults. Subclasses that have such defaults must reset again in their
// own constructors.
CReceiverSettings::CReceiverSettings(int kind) : m_nKind(kind) { Clear(); }

CReceiverSettings::CReceiverSettings(int kind, int mode) : m_nKind(kind) { SetModeDefaults(mode); }

// The Has methods still answer false at this stage, so this CopyFrom passes on only the CSettings
// part and the common values stay at their defaults. A subclass with values to keep needs its own
// copy constructor that calls CopyFrom once the object is built.
CReceiverSettings::CReceiverSettings(const CReceiverSettings& other) : CSettings(other), m_nKind(other.m_nKind) {
    Clear();
    CReceiverSettings::CopyFrom(other);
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
    m_nSignalDisplayCursor = 0;
    // Comes last so that a kind can override the common defaults set above.
    ApplyKindDefaults();
}

// Starts from a full reset, so values set earlier are lost, including the serial port, host and
// password. A mode not listed keeps what Clear gave it: frequency 0 unless the kind sets its own.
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

double CReceiverSettings::GetMinimumFrequency(int mode) const { return ReceiverModeMinimumFrequency(mode); }
double CReceiverSettings::GetMaximumFrequency(int mode) const { return ReceiverModeMaximumFrequency(mode); }

// Step and limits come from virtual methods, so the same frequency can round differently per kind:
// 1692.14 stays as it is with the common step of 0.001 but becomes 1692.15 with a step of 0.025.
double CReceiverSettings::QuantiseFrequency(double f, int mode, bool clamp) const {
    return QuantiseFrequencyTo(f, GetFrequencyStep(mode), GetMinimumFrequency(mode), GetMaximumFrequency(mode), clamp);
}

// The X-band modes take only models 13 and 14, which serve no other mode here. The default model 2
// therefore fits mode 0 but not mode 19. Modes without a case, such as 34, accept no model.
bool CReceiverSettings::DownconverterSupportsMode(int type, int mode) const {
    switch (mode) {
    case 0: case 12: case 18: case 26: return OneOf(type, {0, 2, 6, 9, 10, 15, 16, 17, 18});
    case 6: case 16: case 27: case 32: return OneOf(type, {0, 2, 4, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18});
    case 17: case 33: return OneOf(type, {2, 4, 6, 7, 8, 11, 12, 15});
    case 13: return OneOf(type, {6, 9, 17, 18});
    case 19: case 20: case 21: case 22: case 23: case 24: case 25:
    case 28: case 29: case 30: case 35: case 36: return OneOf(type, {13, 14});
    default: return false;
    }
}

bool CReceiverSettings::MatchesReceiver(const CReceiver* receiver) const {
    return receiver && IsKind(receiver->GetKind());
}

std::string CReceiverSettings::GetKindText() const { return CReceiver::GetKindName(m_nKind); }

// The kind of this object, not of the source, decides what is taken, and m_nKind itself is left
// alone, so settings of another kind can be copied for the values used here. Any other CSettings
// type, or the object itself, changes nothing.
CSettings& CReceiverSettings::CopyFrom(const CSettings& other) {
    const auto* o = dynamic_cast<const CReceiverSettings*>(&other);
    if (!o || o == this) return *this;
    CSettings::CopyFrom(other);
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
        // Must be copied first, as the two tests below read the new type. From a source of type 15
        // only the serial port follows, from type 18 the address too; with type 2 both keep their
        // old contents here, unused.
        m_nDownconverterType = o->m_nDownconverterType;
        if (HasDownconverterSerialPort()) m_strDownconverterSerialPort = o->m_strDownconverterSerialPort;
        if (HasDownconverterAddress()) m_nDownconverterAddress = o->m_nDownconverterAddress;
    }
    return *this;
}

bool CReceiverSettings::IsDifferent(const CReceiverSettings& o) const {
    // IsKind is virtual and may accept more than its own number, so both sides have to agree.
    if (!o.IsKind(m_nKind) || !IsKind(o.m_nKind)) return true;
    if (HasSerialPort() && m_strSerialPort != o.m_strSerialPort) return true;
    if (HasTCPIP() && (m_strTCPIPHost != o.m_strTCPIPHost || m_nTCPIPPort != o.m_nTCPIPPort)) return true;
    if (HasCredentials() && (m_strUser != o.m_strUser || m_strPassword != o.m_strPassword)) return true;
    if (HasFrequency() && m_dFrequency != o.m_dFrequency) return true;
    if (UsesPolarisation() && m_nPolarisation != o.m_nPolarisation) return true;
    if (HasSimulator() && m_nSimulator != o.m_nSimulator) return true;
    if (HasDataRatePreset() && m_nDataRatePreset != o.m_nDataRatePreset) return true;
    if (HasHousekeeping() && m_nHousekeeping != o.m_nHousekeeping) return true;
    if (HasSignalDisplay() && m_nSignalDisplay != o.m_nSignalDisplay) return true;
    if (HasDownconverter()) {
        // Past this line both types are equal, so the two tests below hold for either object.
        if (m_nDownconverterType != o.m_nDownconverterType) return true;
        if (HasDownconverterSerialPort() && m_strDownconverterSerialPort != o.m_strDownconverterSerialPort) return true;
        if (HasDownconverterAddress() && m_nDownconverterAddress != o.m_nDownconverterAddress) return true;
    }
    return false;
}

// A given openKey is passed on to CloseRegistryKey as a flag on each way out after opening.
// Without setDefaultsFirst the present values serve as the starting point. False means that the
// key did not open or the CSettings part failed; by then the reset may already have happened.
bool CReceiverSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (setDefaultsFirst) Clear();
    if (!CSettings::Load(nullptr, {}, false, key)) {
        CloseRegistryKey(key, openKey != nullptr);
        return false;
    }
    // Older versions kept the ports under other names.
    if (RegistryValueExists(key, "Port")) {
        ReadRegistryString(key, "Port", &m_strSerialPort, "");
        DeleteRegistryValue(key, "Port");
        ReadRegistryString(key, "Downconverter port", &m_strDownconverterSerialPort, "");
        DeleteRegistryValue(key, "Downconverter port");
    }
    if (HasSerialPort()) ReadRegistryText(key, "Serial port", m_strSerialPort);
    if (HasTCPIP()) {
        ReadRegistryText(key, "TCP/IP host", m_strTCPIPHost);
        ReadRegistryInt(key, "TCP/IP port", m_nTCPIPPort);
    }
    if (HasCredentials()) {
        ReadRegistryText(key, "User", m_strUser);
        std::string stored;
        // The present password is scrambled for the fallback because whatever ends up in stored
        // goes through UnscrambleText, which works on the string in place.
        ReadRegistryString(key, "Password", &stored, ScrambleText(m_strPassword));
        // A text that does not unscramble is no password: the receiver is reached without one.
        m_strPassword = UnscrambleText(stored) ? stored : std::string();
    }
    if (HasFrequency()) {
        std::string text;
        if (ReadRegistryString(key, "Frequency", &text, FrequencyText(m_dFrequency)) == kRegSuccess) {
            double v = 0;
            // Text that is not a number leaves the present frequency untouched.
            if (ParseFrequency(text, &v)) m_dFrequency = v;
        }
    }
    if (UsesPolarisation()) ReadRegistryInt(key, "Polarisation", m_nPolarisation);
    if (HasSimulator()) {
        ReadRegistryInt(key, "Simulator", m_nSimulator);
        // Any non-zero number becomes 1, so a stored 5 and a 1 do not count as different in
        // IsDifferent.
        m_nSimulator = m_nSimulator != 0;
    }
    if (HasDataRatePreset()) ReadRegistryInt(key, "Data rate preset", m_nDataRatePreset);
    if (HasHousekeeping()) {
        ReadRegistryInt(key, "Housekeeping", m_nHousekeeping);
        m_nHousekeeping = m_nHousekeeping != 0;
    }
    if (HasSignalDisplay()) ReadRegistryInt(key, "Signal display", m_nSignalDisplay);
    if (HasDownconverter()) {
        // Read before its companions: a stored 18 makes both the serial port and the address be
        // read, a 15 only the serial port.
        ReadRegistryInt(key, "Downconverter", m_nDownconverterType);
        if (HasDownconverterSerialPort()) ReadRegistryText(key, "Downconverter serial port", m_strDownconverterSerialPort);
        if (HasDownconverterAddress()) ReadRegistryInt(key, "Downconverter device address", m_nDownconverterAddress);
    }
    LoadKindValues(key);
    CloseRegistryKey(key, openKey != nullptr);
    return true;
}

// Writes only the values in use and deletes nothing; what another kind or downconverter type left
// in the key stays until RemoveUnusedValues is called.
bool CReceiverSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (!CSettings::Save(nullptr, {}, key)) {
        CloseRegistryKey(key, openKey != nullptr);
        return false;
    }
    if (HasSerialPort()) WriteRegistryString(key, "Serial port", m_strSerialPort);
    if (HasTCPIP()) {
        WriteRegistryString(key, "TCP/IP host", m_strTCPIPHost);
        WriteRegistryInt(key, "TCP/IP port", m_nTCPIPPort);
    }
    if (HasCredentials()) {
        WriteRegistryString(key, "User", m_strUser);
        WriteRegistryString(key, "Password", ScrambleText(m_strPassword));
    }
    if (HasFrequency()) WriteRegistryString(key, "Frequency", FrequencyText(m_dFrequency));
    if (UsesPolarisation()) WriteRegistryInt(key, "Polarisation", m_nPolarisation);
    if (HasSimulator()) WriteRegistryInt(key, "Simulator", m_nSimulator);
    if (HasDataRatePreset()) WriteRegistryInt(key, "Data rate preset", m_nDataRatePreset);
    if (HasHousekeeping()) WriteRegistryInt(key, "Housekeeping", m_nHousekeeping);
    if (HasSignalDisplay()) WriteRegistryInt(key, "Signal display", m_nSignalDisplay);
    if (HasDownconverter()) {
        WriteRegistryInt(key, "Downconverter", m_nDownconverterType);
        if (HasDownconverterSerialPort()) WriteRegistryString(key, "Downconverter serial port", m_strDownconverterSerialPort);
        if (HasDownconverterAddress()) WriteRegistryInt(key, "Downconverter device address", m_nDownconverterAddress);
    }
    // The kind's values need the key still open, so this precedes the close.
    SaveKindValues(key);
    CloseRegistryKey(key, openKey != nullptr);
    return true;
}

// Works from the present state, so the downconverter type must be set or loaded beforehand: with
// type 2 the stored downconverter serial port and address are deleted, with type 18 they stay.
// True means only that there was a key; the results of the deletions are not checked.
bool CReceiverSettings::RemoveUnusedValues(HKEY key) const {
    if (!key) return false;
    auto remove = [key](std::initializer_list<const char*> names) {
        for (const char* name : names) DeleteRegistryValue(key, name);
    };
    if (!HasSerialPort()) remove({"Serial port"});
    if (!HasTCPIP()) remove({"TCP/IP host", "TCP/IP port"});
    if (!HasCredentials()) remove({"User", "Password"});
    if (!HasFrequency()) remove({"Frequency"});
    if (!UsesPolarisation()) remove({"Polarisation"});
    if (!HasSimulator()) remove({"Simulator"});
    if (!HasDataRatePreset()) remove({"Data rate preset"});
    if (!HasHousekeeping()) remove({"Housekeeping"});
    if (!HasSignalDisplay()) remove({"Signal display"});
    if (!HasDownconverter()) remove({"Downconverter"});
    // HasDownconverterSerialPort looks at the type alone, so a kind without a downconverter has to
    // be tested separately.
    if (!HasDownconverter() || !HasDownconverterSerialPort()) remove({"Downconverter serial port"});
    if (!HasDownconverter() || !HasDownconverterAddress()) remove({"Downconverter device address"});
    // No Has method covers these kind-specific values, so they are tied to kind numbers and
    // repeated by name. The names must match those that the kinds store.
    if (!OneOf(m_nKind, {kReceiverMetCom, kReceiverLRD200B})) remove({"RF input", "Downconverter power"});
    if (!OneOf(m_nKind, {kReceiverLowRate137, kReceiverLowRateSynthesised, kReceiverHighRateSynthesised}))
        remove({"Data rate", "Differential decoding", "Descrambling", "Spectral inversion", "Data inversion",
                "Modulation", "Eb/No fault level", "Minimum fault gain", "Maximum fault gain", "DRO drive voltage",
                "Fade time-out", "Sweep bandwidth", "Step size", "Maximum deviation", "Configuration"});
    return true;
}

CReceiverSettings* CreateReceiverSettingsLike(const CReceiverSettings* settings) {
    return settings ? CreateReceiverSettings(settings->GetKind()) : nullptr;
}

// Only the kind is taken from the given object; its values are not carried over, and the result
// has the mode's defaults.
CReceiverSettings* CreateReceiverSettingsLikeForMode(const CReceiverSettings* settings, int mode) {
    return settings ? CreateReceiverSettingsCopy(settings->GetKind(), mode) : nullptr;
}

}  // namespace halvarn
