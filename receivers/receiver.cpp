/*
 * Holds the state and the fixed sequences common to the receivers, whether serial, network or
 * controlled in some other way. Configure opens the device, walks through the values in a set
 * order with a virtual hook before each, closes it and then configures the downconverter;
 * GetStatusText walks a similar path to build its report. The base setters and getters just
 * remember values, and derived classes override them to talk to hardware. A time-out differs from
 * a refusal throughout: it stops the values or lines that would follow.
 */
#include "receivers/receiver.h"

#include "platform/format.h"
#include "receivers/downconverter.h"
#include "receivers/read_back_rule.h"
#include "receivers/receiver_ingest_link.h"
#include "receivers/receiver_modes.h"
#include "receivers/receiver_settings.h"

namespace halvarn {

CReceiver::CReceiver(int kind) : m_nKind(kind) {}

// Virtual calls made here resolve to CReceiver's own versions, since the derived part does not
// exist yet. A class with its own frequency step therefore has to quantise m_dFrequency again in
// its constructor.
CReceiver::CReceiver(int kind, const CReceiverSettings* settings, int mode) : m_nKind(kind) {
    if (!settings) return;
    // Taken whatever the kind uses: a connection change is then seen by Configure.
    SetPortName(settings->m_strSerialPort);
    m_strHost = settings->m_strTCPIPHost;
    m_nPort = settings->m_nTCPIPPort;
    m_strUser = settings->m_strUser;
    m_strPassword = settings->m_strPassword;
    m_nMode = mode;
    m_dFrequency = QuantiseFrequency(settings->m_dFrequency, mode, true);
    m_nPolarisation = settings->m_nPolarisation;
    m_nSignalDisplay = settings->m_nSignalDisplay;
    m_nDataRatePreset = settings->m_nDataRatePreset;
    m_nSimulator = settings->m_nSimulator;
    // A downconverter is made only when the settings have one and it can handle this mode;
    // otherwise the offset keeps its initial value.
    if (settings->HasDownconverter() && settings->SelectedDownconverterSupportsMode(mode)) {
        m_nDownconverterType = settings->m_nDownconverterType;
        if (CreateOwnDownconverter()) {
            m_pDownconverter->SetSerialPort(settings->m_strDownconverterSerialPort);
            // Depends on the quantised frequency, so it must follow the assignment of
            // m_dFrequency.
            m_dOffset = m_pDownconverter->GetOffset(mode, m_dFrequency);
        }
    }
}

CReceiver::~CReceiver() { CReceiver::Close(true); }

// -1 stands for no mode and no downconverter type. The two ingest pointers are just let go, not
// deleted, whereas the downconverter is owned and destroyed.
void CReceiver::ResetReceiverValues() {
    m_nMode = -1;
    m_nPolarisation = 0;
    m_nSimulator = 0;
    m_dFrequency = 0;
    m_dOffset = 0;
    m_nDataRatePreset = 0;
    DeleteDownconverter();
    m_nDownconverterType = -1;
    m_pIngestDevice = nullptr;
    m_pIngestLink = nullptr;
    m_bReceiverConfigured = false;
    m_bConfigured = false;
}

void CReceiver::ResetDefaults() {
    ResetValues(true);
    ResetReceiverValues();
}

// --- Names ---

std::string CReceiver::GetKindName(int kind) {
    // The numbers are not contiguous; a gap such as 2 falls through to the unknown text.
    switch (kind) {
    case 0: return "Morvane synthesised HRPT receiver";
    case 1: return "Quorum MetCom/LRD-100";
    case 3: return "Morvane 137 MHz USB LRIT receiver";
    case 7: return "Morvane synthesised USB LRIT receiver";
    case 8: return "Morvane synthesised USB HRIT receiver";
    case 9: return "Quorum LRD-200B";
    case 10: return "Quorum HRD-200B";
    case 11: return "Externally controlled";
    case 12: return "Orbital Systems D-300";
    default: return "(unknown)";
    }
}

std::string CReceiver::GetModeName(int mode) { return ReceiverModeName(mode); }

// The same value reads differently depending on the downconverter: 0 is "Linear" with type 6,
// "L-band" with type 9 and "Left-hand circular" with others.
std::string CReceiver::GetPolarisationName(int value, int downconverterType) {
    switch (value) {
    case 0: return downconverterType == 6 ? "Linear" : downconverterType == 9 ? "L-band" : "Left-hand circular";
    case 1: return downconverterType == 9 ? "S-band" : "Right-hand circular";
    default: return "(unknown)";
    }
}

bool CReceiver::GetKind(int* kind) const {
    if (!kind) return false;
    *kind = m_nKind;
    return true;
}

bool CReceiver::GetKindText(std::string* text) const {
    if (!text) return false;
    *text = GetKindName(m_nKind);
    return true;
}

// --- Control ---

bool CReceiver::Enable(bool on) {
    // A serial device is enabled by its base class, a network one by opening it, and for the rest
    // the flag alone changes.
    bool result = true;
    if (IsSerialControlled()) {
        result = CSerialDevice::Enable(on);
    } else if (IsNetworkControlled()) {
        if (on) {
            result = Open();
            // Set only after a successful Open, so a failed connection does not count as enabled.
            if (result) m_bEnabled = true;
        } else {
            Close(true);
            m_bEnabled = false;
        }
    } else {
        m_bEnabled = on;
    }
    // Enable stands before && so that the downconverter is switched even when the receiver failed;
    // the combined result still reports that failure.
    if (m_pDownconverter) result = m_pDownconverter->Enable(on) && result;
    return result;
}

// At this level a receiver without a serial line has nothing to open, so the flag is all that
// IsOpen has to go by.
bool CReceiver::Open() {
    if (IsSerialControlled()) return CSerialDevice::Open();
    m_bOpen = true;
    return true;
}

bool CReceiver::Close(bool force) {
    if (IsSerialControlled()) return CSerialDevice::Close(force);
    m_bOpen = false;
    return false;
}

bool CReceiver::IsOpen() const { return IsSerialControlled() ? CSerialDevice::IsOpen() : m_bOpen; }

bool CReceiver::PurgeTransmit() { return IsSerialControlled() && CSerialDevice::PurgeTransmit(); }

bool CReceiver::PurgeReceive() { return IsSerialControlled() && CSerialDevice::PurgeReceive(); }

// Like the purge and read calls around it, this does nothing and reports false for a receiver that
// is not serial, so callers need no test of their own.
bool CReceiver::SendCommand(std::string command) {
    return IsSerialControlled() && CSerialDevice::SendCommand(std::move(command));
}

bool CReceiver::ReadReply(std::string* reply, int expected, int64_t timeoutMs) {
    return IsSerialControlled() && CSerialDevice::ReadReply(reply, expected, timeoutMs);
}

// Zero bytes, not an error, is the answer for a receiver without a serial line.
int CReceiver::ReadAvailable(char* into, int bufferSize, int used) {
    return IsSerialControlled() ? CSerialDevice::ReadAvailable(into, bufferSize, used) : 0;
}

// Gives the link only when it is of one of the wanted types. A negative b means there is no second
// type, and without a link the result is null.
CReceiverIngestLink* CReceiver::IngestLinkOfType(int a, int b) const {
    if (!m_pIngestLink) return nullptr;
    const int type = m_pIngestLink->GetIngestType();
    return type == a || (b >= 0 && type == b) ? m_pIngestLink : nullptr;
}

// --- Downconverter ---

void CReceiver::DeleteDownconverter() { m_pDownconverter.reset(); }

// Replaces the present downconverter and hands the new one this receiver's stop check and clock,
// so both devices stop and time alike. False means that the type yielded no object.
bool CReceiver::CreateOwnDownconverter() {
    DeleteDownconverter();
    m_pDownconverter.reset(CreateDownconverter(m_nDownconverterType));
    if (!m_pDownconverter) return false;
    m_pDownconverter->SetStopCheck(GetStopCheck());
    m_pDownconverter->SetClock(&Clock());
    return true;
}

void CReceiver::SetClock(CDeviceClock* clock) {
    // The base is set first so that Clock() already gives the new clock when it is passed on.
    CSerialDevice::SetClock(clock);
    if (m_pDownconverter) m_pDownconverter->SetClock(&Clock());
}

void CReceiver::SetStopCheck(std::function<bool()> check) {
    // The copy for the downconverter must be taken before the check is moved away on the next
    // line; in the other order it would receive a moved-from function.
    if (m_pDownconverter) m_pDownconverter->SetStopCheck(check);
    CSerialDevice::SetStopCheck(std::move(check));
}

// The old downconverter goes even when the new type turns out to be unknown; the stored type is
// then -1.
bool CReceiver::SetDownconverterType(int type) {
    DeleteDownconverter();
    // The text returned by GetModelName serves as the test for a known type, so this literal must
    // match the one used there.
    if (CDownconverter::GetModelName(type) == "(unknown)") {
        m_nDownconverterType = -1;
        return false;
    }
    m_nDownconverterType = type;
    return CreateOwnDownconverter();
}

bool CReceiver::GetDownconverterType(int* type) {
    if (!type) return false;
    *type = m_nDownconverterType;
    return true;
}

// Without a downconverter the answer is false, not an error.
bool CReceiver::IsDownconverterControllable() const { return m_pDownconverter && m_pDownconverter->IsControllable(); }

bool CReceiver::IsDownconverterEnabled() const { return m_pDownconverter && m_pDownconverter->IsEnabled(); }

bool CReceiver::GetDownconverterModelText(std::string* text) const {
    if (!text) return false;
    *text = CDownconverter::GetModelName(m_nDownconverterType);
    return true;
}

// --- Frequencies ---

double CReceiver::GetMinimumFrequency(int mode) const { return ReceiverModeMinimumFrequency(mode); }
double CReceiver::GetMaximumFrequency(int mode) const { return ReceiverModeMaximumFrequency(mode); }

// Step and limits come from virtual functions of the mode, so a derived class changes the result
// by overriding those.
double CReceiver::QuantiseFrequency(double f, int mode, bool clamp) const {
    return QuantiseFrequencyTo(f, GetFrequencyStep(mode), GetMinimumFrequency(mode), GetMaximumFrequency(mode), clamp);
}

// --- Base hooks, setters and getters ---

bool CReceiver::BeginConfiguration(int, CReceiverSettings* s, int) { return s != nullptr; }
// The base hooks send nothing and refuse only null settings, so a derived class overrides just the
// steps it needs.
bool CReceiver::ConfigureBeforeSimulator(int, CReceiverSettings* s, bool, int) { return s != nullptr; }
bool CReceiver::ConfigureBeforeSignalDisplay(int, CReceiverSettings* s, bool, bool, int) { return s != nullptr; }
bool CReceiver::ConfigureBeforeMode(int, CReceiverSettings* s, bool, bool, int) { return s != nullptr; }
bool CReceiver::ConfigureBeforeOffset(int, CReceiverSettings* s, bool, bool, int) { return s != nullptr; }
bool CReceiver::ConfigureBeforeFrequency(int, CReceiverSettings* s, bool, bool, int) { return s != nullptr; }
bool CReceiver::ConfigureBeforePolarisation(int, CReceiverSettings* s, bool, bool, int) { return s != nullptr; }
bool CReceiver::ConfigureBeforeDataRatePreset(int, CReceiverSettings* s, bool, bool, int) { return s != nullptr; }
bool CReceiver::EndConfiguration(int, CReceiverSettings* s, bool, bool, int) { return s != nullptr; }
// The status hooks likewise add no text of their own; false is returned for a null string.
bool CReceiver::AppendProductStatus(std::string* text, int) { return text != nullptr; }
bool CReceiver::AppendStatusBeforeOffset(std::string* text, int) { return text != nullptr; }
bool CReceiver::AppendStatusBeforeFrequency(std::string* text, int) { return text != nullptr; }
bool CReceiver::AppendStatusBeforePolarisation(std::string* text, int) { return text != nullptr; }
bool CReceiver::AppendSignalStatus(std::string* text, int) { return text != nullptr; }

namespace {

// Lets the base getters reject a null pointer and copy the remembered value in one expression.
template <class T>
bool Give(T* out, const T& value) {
    if (!out) return false;
    *out = value;
    return true;
}

}  // namespace

// This and the setters below change the remembered value alone. Overrides that send a command call
// them as well, to check the value or to keep the memory in step.
bool CReceiver::SetSimulator(int on, int) {
    m_nSimulator = on;
    return true;
}
bool CReceiver::GetSimulator(int* on, int) { return Give(on, m_nSimulator); }
bool CReceiver::SetSignalDisplay(int value, int) {
    m_nSignalDisplay = value;
    return true;
}
bool CReceiver::GetSignalDisplay(int* value, int) { return Give(value, m_nSignalDisplay); }
// A mode that cannot be programmed is refused with m_nMode unchanged.
bool CReceiver::SetMode(int mode, int) {
    if (!IsProgrammableReceiverMode(mode)) return false;
    m_nMode = mode;
    return true;
}
bool CReceiver::GetMode(int* mode, int) { return Give(mode, m_nMode); }
// Zero is allowed, because Configure uses it when there is no downconverter.
bool CReceiver::SetOffset(double mhz, int) {
    if (mhz < 0) return false;
    m_dOffset = mhz;
    return true;
}
bool CReceiver::GetOffset(double* mhz, int) { return Give(mhz, m_dOffset); }
bool CReceiver::SetFrequency(double mhz, int) {
    m_dFrequency = mhz;
    return true;
}
bool CReceiver::GetFrequency(double* mhz, int) { return Give(mhz, m_dFrequency); }
// The two values are codes whose meaning GetPolarisationName works out from the downconverter
// type.
bool CReceiver::SetPolarisation(int, int value, int) {
    if (value != 0 && value != 1) return false;
    m_nPolarisation = value;
    return true;
}
bool CReceiver::GetPolarisation(int* value, int) { return Give(value, m_nPolarisation); }
bool CReceiver::SetDataRatePreset(int value, int) {
    m_nDataRatePreset = value;
    return true;
}
bool CReceiver::GetDataRatePreset(int* value, int) { return Give(value, m_nDataRatePreset); }

// GetMode is virtual, so for a receiver that can be asked this text shows its live answer, not
// just the remembered mode. The text getters that follow work in the same way.
bool CReceiver::GetModeText(std::string* text, int retries) {
    int mode = -1;
    if (!text || !GetMode(&mode, retries)) return false;
    *text = GetModeName(mode);
    return true;
}

bool CReceiver::GetOffsetText(std::string* text, int retries) {
    double offset = 0;
    if (!text || !GetOffset(&offset, retries)) return false;
    *text = FormatMegahertz(offset);
    return true;
}

bool CReceiver::GetFrequencyText(std::string* text, int retries) {
    double f = 0;
    if (!text || !GetFrequency(&f, retries)) return false;
    *text = FormatFrequency(f);
    return true;
}

// The downconverter type goes along because it decides how 0 and 1 are named.
bool CReceiver::GetPolarisationText(std::string* text, int retries) {
    int p = 0;
    if (!text || !GetPolarisation(&p, retries)) return false;
    *text = GetPolarisationName(p, m_nDownconverterType);
    return true;
}

bool CReceiver::PerformHousekeeping(CLayer*, int) { return true; }

// --- Sequences ---

bool CReceiver::Configure(int mode, CReceiverSettings* settings, bool readBackFirst, int retries) {
    // Both flags are cleared before anything can return, so an early exit does not leave the state
    // of a previous configuration standing.
    m_bReceiverConfigured = false;
    m_bConfigured = false;
    if (!settings) return false;
    // A request to read first counts only for a receiver that can be read.
    const bool readBack = readBackFirst && CanReadBack();

    bool result = true;
    if (HasDownconverter() && settings->HasDownconverter()) {
        // An unchanged type keeps the existing object and its state. When a new one cannot be
        // made, result turns false but the receiver is still programmed, with an offset of 0.
        if (settings->m_nDownconverterType != m_nDownconverterType)
            result = SetDownconverterType(settings->m_nDownconverterType);
    } else {
        DeleteDownconverter();
    }
    const double f = QuantiseFrequency(settings->m_dFrequency, mode, true);
    // The offset follows from the quantised frequency, so f has to be worked out first.
    const double offset = m_pDownconverter ? m_pDownconverter->GetOffset(mode, f) : 0;

    // A receiver that cannot be programmed skips the whole block and keeps the result so far.
    if (IsProgrammable()) {
        // A changed connection is made anew.
        if (IsSerialControlled() && GetPortName() != settings->m_strSerialPort) {
            // Forced, because a plain close leaves an enabled device open. It comes before the new
            // name is set, so that the old port is the one closed.
            Close(true);
            SetPortName(settings->m_strSerialPort);
        }
        if (IsNetworkControlled() && (m_strHost != settings->m_strTCPIPHost || m_nPort != settings->m_nTCPIPPort)) {
            Close(true);
            m_strHost = settings->m_strTCPIPHost;
            m_nPort = settings->m_nTCPIPPort;
        }
        // Changed credentials also need a new connection, since the open one was made with the old
        // ones.
        if (UsesCredentials() && (m_strUser != settings->m_strUser || m_strPassword != settings->m_strPassword)) {
            Close(true);
            m_strUser = settings->m_strUser;
            m_strPassword = settings->m_strPassword;
        }
        // Open stands before && so that it runs even if the downconverter could not be created.
        result = Open() && result;
        if (IsOpen()) {
            // If this fails, no value is programmed and EndConfiguration is not called; the device
            // is still closed below.
            const bool begun = BeginConfiguration(mode, settings, retries);
            result = begun && result;
            if (begun) {
                bool abort = false;
                // A failed hook fails the configuration; one that ran out of time also stops
                // the values that follow (the hooks are still called, to tidy up).
                auto hook = [&](bool ok) {
                    // IsTimedOut describes the latest exchange, so it is asked right after the
                    // hook's result, before another command can change it.
                    if (ok) return;
                    result = false;
                    if (IsTimedOut()) abort = true;
                };
                auto value = [&](ValueOutcome outcome) {
                    // Done includes a value that could not be read back: it is left as it is and
                    // does not fail the configuration.
                    if (outcome == ValueOutcome::kDone) return;
                    result = false;
                    if (outcome == ValueOutcome::kTimedOut) abort = true;
                };
                // This hook has no abort parameter, as nothing before it could have timed out
                // within the sequence.
                hook(ConfigureBeforeSimulator(mode, settings, readBack, retries));
                if (CanSetSimulator(mode)) {
                    // When the settings do not allow a simulator in this mode it is switched off
                    // outright, without reading first, so one left on cannot stay active.
                    if (settings->AllowsSimulator(mode)) {
                        value(ProgramValue(*this, readBack, int(settings->m_nSimulator),
                                           [&](int* v) { return GetSimulator(v, retries); },
                                           [&](int v) { return SetSimulator(v, retries); }));
                    } else if (!SetSimulator(0, retries)) {
                        // Goes through hook to get the same time-out test as the other failures.
                        hook(false);
                    }
                }
                hook(ConfigureBeforeSignalDisplay(mode, settings, abort, readBack, retries));
                // From here on a time-out skips the values still to come. Say the signal display
                // times out: abort is set, mode to data-rate preset are not sent, but their hooks
                // still run with abort true.
                if (!abort && CanSetSignalDisplay(mode))
                    value(ProgramValue(*this, readBack, int(settings->m_nSignalDisplay),
                                       [&](int* v) { return GetSignalDisplay(v, retries); },
                                       [&](int v) { return SetSignalDisplay(v, retries); }));
                hook(ConfigureBeforeMode(mode, settings, abort, readBack, retries));
                // The read-back of the mode gets no retries, while the write keeps the caller's
                // number.
                if (!abort && CanSetMode())
                    value(ProgramValue(*this, readBack, mode, [&](int* v) { return GetMode(v, 0); },
                                       [&](int v) { return SetMode(v, retries); }));
                hook(ConfigureBeforeOffset(mode, settings, abort, readBack, retries));
                // ProgramValue compares with ==, so a reading that differs only in the last digits
                // is simply written again.
                if (!abort && CanSetOffset(mode))
                    value(ProgramValue(*this, readBack, offset, [&](double* v) { return GetOffset(v, retries); },
                                       [&](double v) { return SetOffset(v, retries); }));
                hook(ConfigureBeforeFrequency(mode, settings, abort, readBack, retries));
                // Settings without a frequency leave the receiver's own one alone, even where it
                // could be set.
                if (!abort && CanSetFrequency(mode) && settings->HasFrequency())
                    value(ProgramValue(*this, readBack, f, [&](double* v) { return GetFrequency(v, retries); },
                                       [&](double v) { return SetFrequency(v, retries); }));
                hook(ConfigureBeforePolarisation(mode, settings, abort, readBack, retries));
                // The setter needs the mode as well as the value, so the lambda passes on the one
                // being configured.
                if (!abort && CanSetPolarisation(mode) && settings->UsesPolarisation())
                    value(ProgramValue(*this, readBack, int(settings->m_nPolarisation),
                                       [&](int* v) { return GetPolarisation(v, retries); },
                                       [&](int v) { return SetPolarisation(mode, v, retries); }));
                hook(ConfigureBeforeDataRatePreset(mode, settings, abort, readBack, retries));
                if (!abort && CanSetDataRatePreset(mode))
                    value(ProgramValue(*this, readBack, int(settings->m_nDataRatePreset),
                                       [&](int* v) { return GetDataRatePreset(v, retries); },
                                       [&](int v) { return SetDataRatePreset(v, retries); }));
                // Only the result is affected, since no value follows that an abort could stop.
                if (!EndConfiguration(mode, settings, abort, readBack, retries)) result = false;
            }
            Close(false);  // an enabled device stays open
        }
    }
    // Speaks for the receiver alone. It is set before the downconverter's turn, so it stays true
    // when that one then fails.
    if (result) m_bReceiverConfigured = true;
    if (m_pDownconverter) {
        // The downconverter is left alone when its receiver could not be programmed.
        if (!result) return false;
        // Passes on readBackFirst, not readBack: whether this receiver can be read says nothing
        // about the downconverter.
        if (!m_pDownconverter->Configure(mode, settings, readBackFirst, retries)) return false;
    }
    m_bConfigured = true;
    return result;
}

bool CReceiver::GetStatusText(std::string* text, int retries) {
    if (!text) return false;
    const bool opened = Open();
    // A device that did not open leaves the text untouched.
    if (!IsOpen()) return opened;
    *text = StrFormat("Receiver: %s", GetKindName(m_nKind).c_str());
    bool ok = opened && AppendProductStatus(text, retries);
    // One line of a value: the value, "(unavailable)" when it could not be read, or the end
    // of the status on a time-out.
    auto line = [&](const char* label, bool (CReceiver::*get)(std::string*, int)) {
        std::string value;
        // The getter is a pointer to a virtual member, so the derived version is called.
        if (!(this->*get)(&value, retries)) {
            if (IsTimedOut()) return false;
            value = GetUnavailableText();
        }
        *text += StrFormat("\r\n%s: %s", label, value.c_str());
        return true;
    };
    if (ok) {
        // A line whose value cannot be read by this kind of receiver is skipped through the ||
        // without stopping the chain. The first false ends it, and the lines written until then
        // stay in the text.
        ok = (!CanGetMode() || line("Mode", &CReceiver::GetModeText)) && AppendStatusBeforeOffset(text, retries) &&
             (!CanGetOffset() || line("Downconverter offset", &CReceiver::GetOffsetText)) &&
             AppendStatusBeforeFrequency(text, retries) &&
             (!CanGetFrequency() || line("Frequency", &CReceiver::GetFrequencyText)) &&
             AppendStatusBeforePolarisation(text, retries) &&
             (!CanGetPolarisation() || line("Polarisation", &CReceiver::GetPolarisationText)) &&
             AppendSignalStatus(text, retries);
    }
    // Reached after a time-out as well, so an aborted report does not leave the device open unless
    // it is enabled.
    Close(false);
    return ok;
}

// Kept apart from the receiver's report, and false when there is no downconverter to ask.
bool CReceiver::GetDownconverterStatusText(std::string* text, int retries) {
    if (!HasDownconverter() || !m_pDownconverter) return false;
    return m_pDownconverter->GetStatusText(text, retries);
}

}  // namespace halvarn
