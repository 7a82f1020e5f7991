/*
 * Turns receiver values into short text commands and reads the answers back as numbers, list
 * positions or strings. Exchanges pass through Transact, which sends one command, waits for its
 * reply and leaves the parsed fields to be taken with NextField, so a caller must take its fields
 * before the next exchange. After a false result the status code asks IsTimedOut whether the
 * receiver was silent or merely gave no usable answer. The LRD-200B part adds remembered input and
 * power states, the steps that CReceiver::Configure calls between values, and the status text.
 */
#include "receivers/quorum_xrd_receiver.h"

#include <cstring>
#include <vector>

#include "platform/format.h"
#include "receivers/quorum_hooks.h"
#include "receivers/receiver_ingest_link.h"
#include "receivers/receiver_kind_settings.h"
#include "receivers/reply_text.h"
#include "receivers/status_line.h"

namespace halvarn {
namespace {

// Searched in both directions, by number in GetXRDModeName and by name in GetModeFromName. Both
// stop at the first match, so a repeated number or name would hide the later row.
const struct {
    int mode;
    const char* name;
} kXRDModes[] = {{0, "HRPT"}, {6, "GOLR"},  {12, "METP"}, {13, "DMSP"},   {16, "MSLR"},
                 {18, "FY3"}, {26, "FY3C"}, {27, "GRHR"}, {32, "CMLR64"}, {33, "CMHR"}};

}  // namespace

// Calls ResetXRDValues and not ResetDefaults, because the latter goes through
// CReceiver::ResetDefaults and would wipe the mode, frequency and other values that the base
// constructor has just taken from the settings.
CQuorumXRDReceiver::CQuorumXRDReceiver(int kind, const CReceiverSettings* settings, int mode)
    : CReceiver(kind, settings, mode) {
    ResetXRDValues();
}

void CQuorumXRDReceiver::ResetXRDValues() {
    GetPortConfig().SetLine(9600, 8, CSerialPortConfig::kNoParity, CSerialPortConfig::kOneStopBit,
                             CSerialPortConfig::kNoFlowControl);
    SetPollInterval(5);
    ResetProtocol();
}

// The base reset comes first, so that the line settings made here are the ones that remain.
void CQuorumXRDReceiver::ResetDefaults() {
    CReceiver::ResetDefaults();
    ResetXRDValues();
}

bool CQuorumXRDReceiver::PrepareCommand(std::string* command) {
    if (!command) return false;
    *command += '\r';
    return true;
}

// True when a reply came and ParseReply accepted it. A refused reply also ends the attempts, with
// accepted left false, and its text still reaches the caller through rawReply when that is given.
bool CQuorumXRDReceiver::Transact(const std::string& command, int retries, std::string* rawReply, int64_t timeoutMs) {
    // Callers tell silence from refusal by IsTimedOut after a false result, so a time-out left by
    // an earlier exchange must not survive into this one.
    ClearTimedOut();
    ResetProtocol();
    bool accepted = false;
    RunAttempts(Clock(), retries, [&] {
        std::string reply;
        // SendCommand takes its string by value, so each attempt starts from the same unterminated
        // command and a retry cannot pile up carriage returns. The 1024 matches
        // GetReplyBufferLength.
        if (!SendCommand(command) || !ReadReply(&reply, 1024, timeoutMs)) return false;
        accepted = ParseReply(reply);
        if (rawReply) *rawReply = reply;
        return true;
    });
    return accepted;
}

std::string CQuorumXRDReceiver::GetXRDModeName(int mode) const {
    for (const auto& m : kXRDModes)
        if (m.mode == mode) return m.name;
    return {};
}

// The comparison ignores case, so "golr" gives 6.
int CQuorumXRDReceiver::GetModeFromName(const std::string& name) const {
    const std::string_view t = TrimReply(name);
    for (const auto& m : kXRDModes)
        if (EqualsNoCase(t, m.name)) return m.mode;
    return -1;
}

// The base call checks the mode and stores it in m_nMode, from which the name is then looked up:
// 16 becomes "!mode:MSLR". The store comes before the command, so after a refusal m_nMode holds
// the requested mode until GetMode reads the receiver's own.
bool CQuorumXRDReceiver::SetMode(int mode, int retries) {
    if (!CReceiver::SetMode(mode, retries)) return false;
    const std::string name = GetXRDModeName(m_nMode);
    // A mode may pass the base check and still have no name here; then nothing is sent.
    if (name.empty()) return false;
    return Command("!mode:" + name, retries);
}

// The receiver's answer replaces m_nMode, which the base getter then hands out. An unlisted name
// gives -1 with a true result, so the read-back in Configure sees a difference from the wanted
// mode and writes it.
bool CQuorumXRDReceiver::GetMode(int* mode, int retries) {
    std::string field;
    if (!QueryField("?mode", &field, retries)) return false;
    m_nMode = GetModeFromName(field);
    return CReceiver::GetMode(mode, retries);
}

// --- Queries ---

bool CQuorumXRDReceiver::QueryField(const char* query, std::string* field, int retries) {
    // The pointer is tested first, so a null one costs no exchange.
    if (!field || !Transact(query, retries, nullptr, kTimeoutMs)) return false;
    *field = NextField();
    return true;
}

// False covers a null pointer, a failed exchange and a field that does not parse as a number. In
// the last case the receiver did answer, so status text shows the value as unavailable and goes
// on.
bool CQuorumXRDReceiver::QueryNumber(const char* query, double* value, int retries) {
    std::string field;
    if (!value || !QueryField(query, &field, retries)) return false;
    return ParseReplyDouble(field, value);
}

bool CQuorumXRDReceiver::QueryInt(const char* query, int* value, int retries) {
    std::string field;
    if (!value || !QueryField(query, &field, retries)) return false;
    return ParseReplyInt(field, value);
}

// The list of names must end with a null pointer, which is what stops the loop. A field matching
// none of them gives -1 with a true result, because the receiver did answer; false is kept for a
// null pointer or a failed exchange.
bool CQuorumXRDReceiver::QueryChoice(const char* query, const char* const* names, int* value, int retries) {
    std::string field;
    if (!value || !QueryField(query, &field, retries)) return false;
    const std::string_view t = TrimReply(field);
    *value = -1;
    for (int i = 0; names[i]; ++i)
        if (EqualsNoCase(t, names[i])) *value = i;
    return true;
}

bool CQuorumXRDReceiver::GetBitErrorRate(double* value, int retries) { return QueryNumber("?rx_ber", value, retries); }

// The receiver answers with an angle, which becomes an index: 0 gives 1, 180 gives 0, and another
// angle gives -1 with a true result.
bool CQuorumXRDReceiver::GetClockPolarity(int* value, int retries) {
    int degrees = 0;
    if (!value || !QueryInt("?clock_polarity", &degrees, retries)) return false;
    *value = degrees == 0 ? 1 : degrees == 180 ? 0 : -1;
    return true;
}

bool CQuorumXRDReceiver::GetDataPolarity(int* value, int retries) {
    static constexpr const char* kNames[] = {"normal", "invert", nullptr};
    return QueryChoice("?data_polarity", kNames, value, retries);
}

// The text of the answer is dropped; the result says just whether the receiver accepted the query.
bool CQuorumXRDReceiver::QueryAlteraRevision(int retries) { return Command("?altera_rev", retries); }

// The field is read as hexadecimal: "1F" gives 31, which AppendSignalStatus prints as 0x1F.
bool CQuorumXRDReceiver::GetDemodulatorState(int* value, int retries) {
    std::string field;
    if (!value || !QueryField("?demod_state", &field, retries)) return false;
    return ParseReplyHex(field, value);
}

bool CQuorumXRDReceiver::GetDemodulatorRevision(std::string* value, int retries) {
    return QueryField("?demod_rev", value, retries);
}

// The position in the list is the result, and AppendSignalStatus keeps its texts in the same
// order: "VS" gives 2, shown as "Viterbi synchronised". Reordering one list means reordering the
// other.
int CQuorumXRDReceiver::ParseDemodulatorStatus(const std::string& text) {
    static constexpr const char* kNames[] = {"UL", "LK", "VS", "FR"};
    const std::string_view t = TrimReply(text);
    for (int i = 0; i < 4; ++i)
        if (EqualsNoCase(t, kNames[i])) return i;
    return -1;
}

bool CQuorumXRDReceiver::GetDemodulatorStatus(int* value, int retries) {
    std::string field;
    if (!value || !QueryField("?demod_status", &field, retries)) return false;
    *value = ParseDemodulatorStatus(field);
    return true;
}

// Four fields are taken in a fixed order, and a bit is set when its field holds the expected
// letter. Fields C, S, -, - give true, true, false, false; an unexpected text counts as not set.
bool CQuorumXRDReceiver::GetDemodulatorStatusBits(bool bits[4], int retries) {
    if (!bits || !Transact("?demod_status_bits", retries, nullptr, kTimeoutMs)) return false;
    static constexpr const char* kSet[] = {"C", "S", "V", "F"};
    for (int i = 0; i < 4; ++i) bits[i] = EqualsNoCase(TrimReply(NextField()), kSet[i]);
    return true;
}

bool CQuorumXRDReceiver::GetAttenuation(int* value, int retries) { return QueryInt("?attenuator", value, retries); }

// The reply carries the three values in this order, and NextField moves on with each call, so the
// assignments cannot be swapped. All three pointers are required before anything is sent.
bool CQuorumXRDReceiver::GetProductInfo(std::string* part, std::string* serial, std::string* firmware, int retries) {
    if (!part || !serial || !firmware || !Transact("?product_info", retries, nullptr, kTimeoutMs)) return false;
    *part = NextField();
    *serial = NextField();
    *firmware = NextField();
    return true;
}

bool CQuorumXRDReceiver::GetSwitchSetup(int* value, int retries) {
    static constexpr const char* kNames[] = {"disabled", "enabled", nullptr};
    return QueryChoice("?switch_setup", kNames, value, retries);
}

// Translates the receiver's own mode names into the names used elsewhere in the program, by way of
// the mode number.
bool CQuorumXRDReceiver::GetModeList(std::string* list, int retries) {
    if (!list || !Transact("?mode_list", retries, nullptr, kTimeoutMs)) return false;
    list->clear();
    // The first empty field ends the list.
    for (std::string field = NextField(); !field.empty(); field = NextField()) {
        const int mode = GetModeFromName(field);
        // A name without a row in the table is skipped, not treated as an error. The separator
        // depends on the text so far, so a skipped first entry leaves no leading comma.
        if (mode < 0) continue;
        if (!list->empty()) *list += ", ";
        *list += GetModeName(mode);
    }
    return true;
}

// Values other than 0 and 1 are stopped here, so the -1 that GetClockPolarity gives for an unknown
// angle cannot be sent back as a setting.
bool CQuorumXRDReceiver::SetClockPolarity(int value, int retries) {
    if (value != 0 && value != 1) return false;
    return Command(StrFormat("!clock_polarity:%d", value), retries);
}

bool CQuorumXRDReceiver::SetDataPolarity(int value, int retries) {
    if (value != 0 && value != 1) return false;
    return Command(StrFormat("!data_polarity:%d", value), retries);
}

// No range is checked here; the value goes out as given (6 becomes "!attenuator:6") and the
// receiver's reply decides the result.
bool CQuorumXRDReceiver::SetAttenuation(int value, int retries) {
    return Command(StrFormat("!attenuator:%d", value), retries);
}

// --- LRD-200B ---

CQuorumLRD200BReceiver::CQuorumLRD200BReceiver(const CReceiverSettings* settings, int mode)
    : CQuorumXRDReceiver(kReceiverLRD200B, settings, mode) {
    // Quantised again although the base constructor did it: during that constructor the virtual
    // GetFrequencyStep still resolved to the base version, and here it gives this receiver's
    // 0.025.
    if (settings) m_dFrequency = QuantiseFrequency(settings->m_dFrequency, mode, true);
}

void CQuorumLRD200BReceiver::ResetDefaults() {
    CQuorumXRDReceiver::ResetDefaults();
    m_inputs.Clear();
}

// Modes outside the list are refused before the base class is reached, so the remembered mode
// stays as it was.
bool CQuorumLRD200BReceiver::SetMode(int mode, int retries) {
    switch (mode) {
    case 0: case 6: case 12: case 13: case 16: case 17: case 18: case 26: case 27: case 32: case 33:
        return CQuorumXRDReceiver::SetMode(mode, retries);
    default: return false;
    }
}

bool CQuorumLRD200BReceiver::GetDownconverterCurrent(int* value, int retries) {
    static constexpr const char* kNames[] = {"ok", "over current", nullptr};
    return QueryChoice("?dc_current", kNames, value, retries);
}

bool CQuorumLRD200BReceiver::GetDownconverterPower(int* value, int retries) {
    static constexpr const char* kNames[] = {"OFF", "ON", nullptr};
    return QueryChoice("?dc_power", kNames, value, retries);
}

// m_inputs decides what to send and what to remember; the lambda is its way to the receiver,
// giving "!dc_power:1" for 1.
bool CQuorumLRD200BReceiver::SetDownconverterPower(int value, int retries, bool temporary) {
    return m_inputs.SetDownconverterPower(value, temporary, [&](int v) {
        return Command(StrFormat("!dc_power:%d", v), retries);
    });
}

bool CQuorumLRD200BReceiver::SetRFInput(int value, int retries, bool temporary) {
    return m_inputs.SetRFInput(value, temporary, [&](int v) {
        return Command(StrFormat("!input:%d", v), retries);
    });
}

// The input and power are switched as temporary changes, so the normal values stay remembered for
// the way back. The simulator flag is stored last, after that switching has succeeded.
bool CQuorumLRD200BReceiver::SetSimulator(int on, int retries) {
    return m_inputs.SwitchSimulator(
               on, [&](int v) { return SetRFInput(v, retries, true); },
               [&](int v) { return SetDownconverterPower(v, retries, true); }) &&
           CReceiver::SetSimulator(on, retries);
}

// The base call refuses a negative offset before anything is sent. Three decimals are written, so
// 1553.5 goes out as "!offset:1553.500".
bool CQuorumLRD200BReceiver::SetOffset(double mhz, int retries) {
    if (!CReceiver::SetOffset(mhz, retries)) return false;
    return Command(StrFormat("!offset:%.3f", mhz), retries);
}

bool CQuorumLRD200BReceiver::GetOffset(double* mhz, int retries) { return QueryNumber("?offset", mhz, retries); }

bool CQuorumLRD200BReceiver::SetFrequency(double mhz, int retries) {
    CReceiver::SetFrequency(mhz, retries);
    return Command(StrFormat("!frequency:%.3f", mhz), retries);
}

// The reading also replaces m_dFrequency, so the remembered frequency follows the receiver.
// GetOffset, in contrast, leaves m_dOffset untouched.
bool CQuorumLRD200BReceiver::GetFrequency(double* mhz, int retries) {
    double f = 0;
    if (!QueryNumber("?frequency", &f, retries)) return false;
    m_dFrequency = f;
    return CReceiver::GetFrequency(mhz, retries);
}

// No text command is involved: with a USB LRIT or HRIT ingest link the preset travels as that
// link's control byte, and otherwise it is just remembered. The cast keeps the low eight bits, so
// 260 would be sent as 4.
bool CQuorumLRD200BReceiver::SetDataRatePreset(int value, int retries) {
    if (CReceiverIngestLink* link = IngestLinkOfType(kIngestUSBLRIT, kIngestUSBHRIT))
        link->SetControlByte(uint8_t(value));
    return CReceiver::SetDataRatePreset(value, retries);
}

// The link's control byte, where there is such a link, overrides the remembered preset that the
// base call has put in *value.
bool CQuorumLRD200BReceiver::GetDataRatePreset(int* value, int retries) {
    if (!CReceiver::GetDataRatePreset(value, retries)) return false;
    if (CReceiverIngestLink* link = IngestLinkOfType(kIngestUSBLRIT, kIngestUSBHRIT)) {
        uint8_t byte = 0;
        if (!link->GetControlByte(&byte)) return false;
        *value = byte;
    }
    return true;
}

bool CQuorumLRD200BReceiver::ConfigureBeforeSignalDisplay(int, CReceiverSettings* settings, bool, bool readBack,
                                                          int retries) {
    if (!settings) return false;
    const auto* s = dynamic_cast<const CQuorumReceiverSettings*>(settings);
    // With the simulator on, SetSimulator has already put the input and power where it wants them,
    // and programming the normal values now would undo that. Settings of another type have no
    // input or power fields, so there is nothing to do and that is no failure.
    if (settings->m_nSimulator || !settings->MatchesReceiver(this) || !s) return true;
    return ProgramInputAndPower(
        *this, readBack, s->m_nRFInput, [&](int* v) { return GetRFInput(v, 0); },
        [&](int v) { return SetRFInput(v, retries, false); }, s->m_nDownconverterPower,
        [&](int* v) { return GetDownconverterPower(v, 0); },
        [&](int v) { return SetDownconverterPower(v, retries, false); });
}

bool CQuorumLRD200BReceiver::ConfigureBeforeOffset(int, CReceiverSettings* settings, bool abort, bool readBack,
                                                   int retries) {
    if (!settings) return false;
    // True here does not hide the earlier time-out: Configure has already recorded the failure,
    // and hooks can only add to it.
    if (abort) return true;
    return ProgramClockAndDataPolarity(
        *this, readBack, [&](int* v) { return GetClockPolarity(v, 0); },
        [&](int v) { return SetClockPolarity(v, retries); }, [&](int* v) { return GetDataPolarity(v, 0); },
        [&](int v) { return SetDataPolarity(v, retries); });
}

bool CQuorumLRD200BReceiver::AppendProductStatus(std::string* text, int retries) {
    if (!CReceiver::AppendProductStatus(text, retries)) return false;
    const std::string na = GetUnavailableText();
    std::string part = na, serial = na, firmware = na;
    // The three texts start as unavailable and stay so after a refusal, which is not fatal. A
    // time-out ends the status, since further queries would each wait in vain.
    if (!GetProductInfo(&part, &serial, &firmware, retries) && IsTimedOut()) return false;
    *text += StrFormat("\r\nPart number: %s\r\nSerial number: %s\r\nFirmware revision: %s", part.c_str(),
                       serial.c_str(), firmware.c_str());
    return AppendStatusLine(*this, text, "\r\nDemodulator revision: %s",
                            [&](std::string* v) { return GetDemodulatorRevision(v, retries); }, na) &&
           AppendStatusLine(*this, text, "\r\nSupported modes: %s",
                            [&](std::string* v) { return GetModeList(v, retries); }, na);
}

bool CQuorumLRD200BReceiver::AppendSignalStatus(std::string* text, int retries) {
    if (!CReceiver::AppendSignalStatus(text, retries)) return false;
    const std::string na = GetUnavailableText();
    auto line = [&](const char* format, const std::function<bool(std::string*)>& get) {
        return AppendStatusLine(*this, text, format, get, na);
    };
    // Turns an integer getter into one that yields text, for use with line. Getters of
    // CQuorumXRDReceiver fit as well, because a pointer to a base member converts to one of the
    // derived class.
    auto choice = [&](bool (CQuorumLRD200BReceiver::*get)(int*, int), std::vector<const char*> names) {
        // The names are captured by copy because the returned lambda outlives the parameter.
        return [this, get, names, retries](std::string* v) {
            int x = -1;
            if (!(this->*get)(&x, retries)) return false;
            *v = ChoiceText(x, names);
            return true;
        };
    };
    if (!line("\r\nRF input: %s", choice(&CQuorumLRD200BReceiver::GetRFInput, {"0", "1"}))) return false;
    if (!line("\r\nInput attenuation: %s", [&](std::string* v) {
            int x = 0;
            if (!GetAttenuation(&x, retries)) return false;
            *v = StrFormat("%ddB", x);
            return true;
        }))
        return false;
    // These lists are indexed by the getters' results, which is why "180°" comes first:
    // GetClockPolarity gives 0 for 180 degrees.
    if (!line("\r\nDownconverter power: %s", choice(&CQuorumLRD200BReceiver::GetDownconverterPower, {"Off", "On"})) ||
        !line("\r\nClock polarity: %s", choice(&CQuorumLRD200BReceiver::GetClockPolarity, {"180°", "0°"})) ||
        !line("\r\nData polarity: %s", choice(&CQuorumLRD200BReceiver::GetDataPolarity, {"Normal", "Invert"})))
        return false;
    // RSSI with its volts and count behind it when they could be read.
    std::string rssi = na;
    double dbm = 0, volts = 0;
    int count = 0;
    if (GetRSSI(&dbm, retries))
        rssi = StrFormat("%.1fdBm", dbm);
    else if (IsTimedOut())
        return false;
    // Volts are added even when the dBm reading was refused, and the count is asked for only after
    // the volts were read. Readings of -62.5, 1.204 and 310 give "-62.5dBm, 1.204V, 310".
    if (GetRSSIVolts(&volts, retries)) {
        rssi += StrFormat(", %.3fV", volts);
        if (GetRSSICount(&count, retries))
            rssi += StrFormat(", %d", count);
        else if (IsTimedOut())
            return false;
    } else if (IsTimedOut()) {
        return false;
    }
    *text += "\r\nRSSI: " + rssi;
    if (!line("\r\nDemodulator status: %s",
              choice(&CQuorumLRD200BReceiver::GetDemodulatorStatus,
                     {"Unlocked", "Symbol locked", "Viterbi synchronised", "Frame synchronised"})))
        return false;
    // Both locks share one line, so they are read before it is written; a time-out on either
    // leaves the whole line out.
    std::string rf = na, ifLock = na;
    int x = -1;
    if (GetRFLockStatus(&x, retries))
        rf = ChoiceText(x, {"Unlocked", "Locked"});
    else if (IsTimedOut())
        return false;
    if (GetIFLockStatus(&x, retries))
        ifLock = ChoiceText(x, {"Unlocked", "Locked"});
    else if (IsTimedOut())
        return false;
    *text += StrFormat("\r\nLO synthesiser status: RF %s, IF %s", rf.c_str(), ifLock.c_str());
    if (!line("\r\nDownconverter current: %s",
              choice(&CQuorumLRD200BReceiver::GetDownconverterCurrent, {"OK", "Over current"})))
        return false;
    bool bits[4] = {};
    // Three outcomes: the bits were read, the receiver fell silent and the status ends, or it
    // refused and one unavailable text stands for all four.
    if (GetDemodulatorStatusBits(bits, retries)) {
        *text += StrFormat("\r\nDemodulator status bits: %s, %s, %s, %s",
                           bits[0] ? "Carrier locked" : "Carrier unlocked", bits[1] ? "Symbol locked" : "Symbol unlocked",
                           bits[2] ? "Viterbi locked" : "Viterbi unlocked", bits[3] ? "Frame synced" : "Not frame synced");
    } else if (IsTimedOut()) {
        return false;
    } else {
        *text += StrFormat("\r\nDemodulator status bits: %s", na.c_str());
    }
    // The chain stops at the first line that reports false, so later queries are not sent to a
    // silent receiver.
    return line("\r\nDemodulator internal state: %s",
                [&](std::string* v) {
                    int s = 0;
                    if (!GetDemodulatorState(&s, retries)) return false;
                    *v = StrFormat("0x%X", unsigned(s));
                    return true;
                }) &&
           line("\r\nReceived signal Eb/No: %s",
                [&](std::string* v) {
                    double d = 0;
                    if (!GetEbNo(&d, retries)) return false;
                    *v = StrFormat("%.1fdB", d);
                    return true;
                }) &&
           line("\r\nBit error rate: %s", [&](std::string* v) {
               // Ten decimals keep small rates visible: 0.0000012 prints as 0.0000012000, where
               // six would show 0.000001.
               double d = 0;
               if (!GetBitErrorRate(&d, retries)) return false;
               *v = StrFormat("%.10f", d);
               return true;
           });
}

}  // namespace halvarn
