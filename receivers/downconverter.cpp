/*
 * Gives all downconverter models a common device behaviour and runs the two sequences built on it,
 * Configure and GetStatusText. Serially controlled models pass port calls on to CSerialDevice; the
 * others only keep an open and an enabled flag. The capability queries, false unless a model
 * overrides them, decide which values a sequence handles, and virtual hooks let a model add steps
 * in between. Once the device is open, both sequences finish with Close(false), whatever went
 * wrong. A time-out on a value ends a sequence, while another failure of a value lets it go on.
 */
#include "receivers/downconverter.h"

#include "platform/format.h"
#include "receivers/read_back_rule.h"
#include "receivers/receiver.h"
#include "receivers/receiver_modes.h"
#include "receivers/receiver_settings.h"

namespace halvarn {

CDownconverter::CDownconverter(int modelType) : m_nModelType(modelType) {}

// The derived part is already gone here, so a derived Close can't be reached. A model with
// clean-up of its own must do it in its own destructor.
CDownconverter::~CDownconverter() { CDownconverter::Close(true); }

// The numbers also steer IsSerialControlled, HasDeviceAddress and CreateDownconverter, so
// renumbering a model here alone would break the match. Types 13 and 14 have a name but cannot be
// created.
std::string CDownconverter::GetModelName(int type) {
    switch (type) {
    case 0: return "Wilmanco 1702.5-137.5MHz";
    case 2: return "Quorum 1691-137.5MHz";
    case 4: return "Wilmanco 1691-137.5MHz";
    case 6: return "Quorum METMF";
    case 7: return "Lannion DC-1555.4";
    case 8: return "Lannion DC-1548.2";
    case 9: return "Quorum L/S-Band";
    case 10: return "Quorum 1702.5-137.5MHz";
    case 11: return "DIRPF DC-1548.7";
    case 12: return "DIRPF DC-1550.1";
    case 13: return "Morvane X-band downconverter";
    case 14: return "Morvane RF module";
    case 15: return "Morvane RF module with 1691-137.5MHz LNB";
    case 16: return "Morvane RF module with 1702-137.5MHz LNB";
    case 17: return "Morvane RF module with L/S-band LNB";
    case 18: return "Novella SatComs D350";
    default: return "(unknown)";
    }
}

// --- Control: serially controlled models use the port, the others only keep their flags ---

bool CDownconverter::Enable(bool on) {
    if (IsSerialControlled()) return CSerialDevice::Enable(on);
    m_bEnabled = on;
    return true;
}

bool CDownconverter::Open() {
    if (IsSerialControlled()) return CSerialDevice::Open();
    m_bOpen = true;
    return true;
}

bool CDownconverter::Close(bool force) {
    // Without a port, force has no effect. The results of Open and Close then equal the new state
    // of the flag: true after Open, false after Close.
    if (IsSerialControlled()) return CSerialDevice::Close(force);
    m_bOpen = false;
    return false;
}

bool CDownconverter::IsOpen() const { return IsSerialControlled() ? CSerialDevice::IsOpen() : m_bOpen; }

// For models without a port, this and the transfers below answer false or 0 bytes and do not reach
// CSerialDevice.
bool CDownconverter::PurgeTransmit() { return IsSerialControlled() && CSerialDevice::PurgeTransmit(); }

bool CDownconverter::PurgeReceive() { return IsSerialControlled() && CSerialDevice::PurgeReceive(); }

bool CDownconverter::SendCommand(std::string command) {
    return IsSerialControlled() && CSerialDevice::SendCommand(std::move(command));
}

bool CDownconverter::ReadReply(std::string* reply, int expected, int64_t timeoutMs) {
    return IsSerialControlled() && CSerialDevice::ReadReply(reply, expected, timeoutMs);
}

int CDownconverter::ReadAvailable(char* into, int bufferSize, int used) {
    return IsSerialControlled() ? CSerialDevice::ReadAvailable(into, bufferSize, used) : 0;
}

// --- Base answers ---

double CDownconverter::GetOffset(int, double) const { return 0; }
// Unless a model narrows them, the limits are those of the receiver mode.
double CDownconverter::GetMinimumFrequency(int mode) const { return ReceiverModeMinimumFrequency(mode); }
double CDownconverter::GetMaximumFrequency(int mode) const { return ReceiverModeMaximumFrequency(mode); }

double CDownconverter::QuantiseFrequency(double f, int mode, bool clamp) const {
    // Step and limits come from virtual methods, so a model changes the result by overriding those
    // and not this method.
    return QuantiseFrequencyTo(f, GetFrequencyStep(mode), GetMinimumFrequency(mode), GetMaximumFrequency(mode), clamp);
}

// The base hooks succeed for any non-null argument, so a model without extra steps does not stop a
// sequence.
bool CDownconverter::BeginConfiguration(int, CReceiverSettings* settings, int) { return settings != nullptr; }
bool CDownconverter::ConfigureBeforeFrequency(int, CReceiverSettings* settings, bool, int) { return settings != nullptr; }
bool CDownconverter::EndConfiguration(int, CReceiverSettings* settings, bool, bool, int) { return settings != nullptr; }
bool CDownconverter::AppendProductStatus(std::string* text, int) { return text != nullptr; }
bool CDownconverter::AppendStatusBeforeOffset(std::string* text, int) { return text != nullptr; }
bool CDownconverter::AppendStatusBeforePolarisation(std::string* text, int) { return text != nullptr; }
bool CDownconverter::AppendSignalStatus(std::string* text, int) { return text != nullptr; }
// The base setters and readers fail. A model that answers true to a CanSet or CanGet query must
// therefore override the matching method too, or that step fails.
bool CDownconverter::SetOffset(double, int) { return false; }
bool CDownconverter::ReadOffset(double*, int) { return false; }
bool CDownconverter::SetFrequency(double, int) { return false; }
bool CDownconverter::GetFrequency(double*, int) { return false; }
bool CDownconverter::SetPolarisation(int, int, int) { return false; }
bool CDownconverter::GetPolarisation(int*, int) { return false; }

bool CDownconverter::GetModelType(int* type) const {
    if (!type) return false;
    *type = m_nModelType;
    return true;
}

bool CDownconverter::GetModelText(std::string* text) const {
    if (!text) return false;
    *text = GetModelName(m_nModelType);
    return true;
}

bool CDownconverter::GetFrequencyText(std::string* text, int retries) {
    double f = 0;
    // A null text is refused before the device is asked, and a failed reading leaves the text as
    // it was. The two methods below follow the same rule.
    if (!text || !GetFrequency(&f, retries)) return false;
    *text = FormatFrequency(f);
    return true;
}

bool CDownconverter::GetOffsetText(std::string* text, int retries) {
    double f = 0;
    if (!text || !ReadOffset(&f, retries)) return false;
    *text = FormatMegahertz(f);
    return true;
}

bool CDownconverter::GetPolarisationText(std::string* text, int retries) {
    int p = 0;
    if (!text || !GetPolarisation(&p, retries)) return false;
    *text = CReceiver::GetPolarisationName(p, m_nModelType);
    return true;
}

// --- Sequences ---

bool CDownconverter::Configure(int mode, CReceiverSettings* settings, bool readBackFirst, int retries) {
    // Tested before the model is looked at, so null settings fail even for a fixed-plan model.
    if (!settings) return false;
    if (!IsControllable()) return true;
    // A request to read back first is dropped for a model that cannot do it.
    const bool readBack = readBackFirst && CanReadBack();
    // An open port is kept only when values are read back and the name is unchanged; otherwise it
    // is opened afresh. Close comes before the renaming so that it still acts on the old port.
    if (IsSerialControlled() && (!readBack || GetPortName() != settings->m_strDownconverterSerialPort)) {
        Close(true);
        SetPortName(settings->m_strDownconverterSerialPort);
    }
    if (HasDeviceAddress()) m_nDeviceAddress = settings->m_nDownconverterAddress;
    const bool opened = Open();
    // If Open answers true but leaves the device closed, Configure returns true with nothing
    // programmed.
    if (!IsOpen()) return opened;
    bool ok = opened && BeginConfiguration(mode, settings, retries);
    // Unlike the receiver's sequence, a time-out ends the configuration at once.
    auto run = [&]() {
        // A failure without a time-out spoils the result, but the values below are still
        // programmed.
        if (!ConfigureBeforeFrequency(mode, settings, readBack, retries)) {
            ok = false;
            if (IsTimedOut()) return;
        }
        // The offset is worked out from the frequency after rounding and clamping, because it can
        // depend on the frequency and must fit the one really set.
        const double f = QuantiseFrequency(settings->m_dFrequency, mode, true);
        const double offset = GetOffset(mode, f);
        // Says whether to go on. If the device refuses the frequency, for example, ok turns false
        // and the offset is still tried; if it times out, the rest is skipped.
        auto apply = [&](ValueOutcome outcome) {
            if (outcome != ValueOutcome::kDone) ok = false;
            return outcome != ValueOutcome::kTimedOut;
        };
        // A value the model cannot set is passed over without harm to the result. The return
        // leaves only the lambda, so Close(false) below still runs.
        if (CanSetFrequency(mode) &&
            !apply(ProgramValue(*this, readBack, f, [&](double* v) { return GetFrequency(v, retries); },
                                [&](double v) { return SetFrequency(v, retries); })))
            return;
        if (CanSetOffset(mode) &&
            !apply(ProgramValue(*this, readBack, offset, [&](double* v) { return ReadOffset(v, retries); },
                                [&](double v) { return SetOffset(v, retries); })))
            return;
        if (CanSetPolarisation(mode) &&
            !apply(ProgramValue(*this, readBack, int(settings->m_nPolarisation),
                                [&](int* v) { return GetPolarisation(v, retries); },
                                [&](int v) { return SetPolarisation(mode, v, retries); })))
            return;
        // Not reached after a time-out, so a model cannot rely on this hook for clean-up.
        if (!EndConfiguration(mode, settings, false, readBack, retries)) ok = false;
    };
    if (ok) run();
    Close(false);
    return ok;
}

bool CDownconverter::GetStatusText(std::string* text, int retries) {
    if (!text) return false;
    // Up to the heading the caller's text is left alone; from there on its old content is
    // replaced.
    const bool opened = Open();
    if (!IsOpen()) return opened;
    *text = StrFormat("Downconverter: %s", GetModelName(m_nModelType).c_str());
    bool ok = opened && AppendProductStatus(text, retries);
    // One line of a value: the value, "(unavailable)" when it could not be read, or the end
    // of the status on a time-out.
    auto line = [&](const char* label, bool (CDownconverter::*get)(std::string*, int)) {
        std::string value;
        if ((this->*get)(&value, retries)) {
        } else if (IsTimedOut()) {
            return false;
        } else {
            value = GetUnavailableText();
        }
        *text += StrFormat("\r\n%s: %s", label, value.c_str());
        return true;
    };
    if (ok) {
        // The order here is the order of the lines. A value the model cannot read counts as
        // success and is left out, while the hooks around it still run. The first false ends the
        // chain but keeps what was written: a time-out on the offset leaves the heading and any
        // frequency line, and the result is false.
        ok = (!CanGetFrequency() || line("Frequency", &CDownconverter::GetFrequencyText)) &&
             AppendStatusBeforeOffset(text, retries) &&
             (!CanGetOffset() || line("Offset", &CDownconverter::GetOffsetText)) &&
             AppendStatusBeforePolarisation(text, retries) &&
             (!CanGetPolarisation() || line("Polarisation", &CDownconverter::GetPolarisationText)) &&
             AppendSignalStatus(text, retries);
    }
    Close(false);
    return ok;
}

}  // namespace halvarn
