/*
 * Turns getters and setters into short text commands that go through Transact, which sends them,
 * waits for the reply and reports whether it was accepted. Replies become numbers, mode numbers or
 * display text, with one table linking mode numbers, names and letters. The configuration hooks
 * hand these getters and setters to the shared steps of quorum_hooks, and the status hooks append
 * what the getters read. The data rate preset goes to the ingest link instead of through Transact.
 */
#include "receivers/quorum_metcom_receiver.h"

#include <vector>

#include "platform/format.h"
#include "receivers/quorum_hooks.h"
#include "receivers/receiver_ingest_link.h"
#include "receivers/receiver_kind_settings.h"
#include "receivers/reply_text.h"
#include "receivers/status_line.h"

namespace halvarn {
namespace {

// Names compare without case but letters exactly. A letter of 0 means "none" to the callers, so no
// row may use it. Mode 12 is named METP and selected with 'b'.
const struct {
    int mode;
    const char* name;
    char letter;
} kMetComModes[] = {{0, "HRPT", '3'},  {6, "GOLR", '8'},  {12, "METP", 'b'}, {13, "DMSP", '2'},
                    {16, "MSLR", '7'}, {27, "GRHR", 'f'}, {32, "G2LR", '6'}, {33, "CMHR", 'e'}};

}  // namespace

CQuorumMetComReceiver::CQuorumMetComReceiver(const CReceiverSettings* settings, int mode)
    : CReceiver(kReceiverMetCom, settings, mode) {
    // Called directly because the base constructor cannot reach this class's ResetDefaults
    // override.
    ResetMetComValues();
    if (settings) m_dFrequency = QuantiseFrequency(settings->m_dFrequency, mode, true);
}

void CQuorumMetComReceiver::ResetMetComValues() {
    GetPortConfig().SetLine(9600, 8, CSerialPortConfig::kNoParity, CSerialPortConfig::kOneStopBit,
                             CSerialPortConfig::kNoFlowControl);
    SetPollInterval(5);
    m_inputs.Clear();
    m_bTextReply = false;
}

void CQuorumMetComReceiver::ResetDefaults() {
    CReceiver::ResetDefaults();
    ResetMetComValues();
}

// Wraps the command in place, "m3" becoming "bm3" and CR, so a second call on the same string
// would wrap it twice.
bool CQuorumMetComReceiver::PrepareCommand(std::string* command) {
    if (!command) return false;
    *command = "b" + *command + "\r";
    return true;
}

bool CQuorumMetComReceiver::IsCompleteReply(int justRead, const char* buffer, int total, bool text) {
    if (!buffer || total <= 0) return false;
    // The one-letter answers carry no CR and end at once, even when text is expected; another
    // single byte waits for more.
    if (total == 1) return buffer[0] == 'k' || buffer[0] == 'x';
    // A text reply of several lines is over only when the receiver has fallen quiet.
    return buffer[total - 1] == '\r' && (!text || justRead == 0);
}

bool CQuorumMetComReceiver::IsReplyComplete(int justRead, const char* buffer, int total, int) {
    return IsCompleteReply(justRead, buffer, total, m_bTextReply);
}

// Returns true for a reply other than "x"; reply, if given, receives the text even then. The
// time-out flag is cleared first so that an earlier time-out is not taken for one of this
// exchange.
bool CQuorumMetComReceiver::Transact(const std::string& command, int retries, std::string* reply, bool textReply,
                                     int64_t timeoutMs) {
    ClearTimedOut();
    bool accepted = false;
    RunAttempts(Clock(), retries, [&] {
        if (!SendCommand(command)) return false;
        // Must be set before ReadReply, since IsReplyComplete judges the incoming bytes by it.
        m_bTextReply = textReply;
        // Quiet ends a text reply, so its polls are spaced wider to bridge the pauses between
        // lines.
        SetPollInterval(textReply ? 25 : 5);
        std::string text;
        if (!ReadReply(&text, 4096, timeoutMs)) return false;
        // A refusal still returns true to RunAttempts, because the receiver has answered; a failed
        // send or read returns false.
        accepted = text != "x";
        if (reply) *reply = text;
        return true;
    });
    return accepted;
}

// --- Names ---

int CQuorumMetComReceiver::GetModeFromName(const std::string& name) {
    const std::string_view t = TrimReply(name);
    for (const auto& m : kMetComModes)
        if (EqualsNoCase(t, m.name)) return m.mode;
    return -1;
}

char CQuorumMetComReceiver::GetModeLetter(int mode) {
    for (const auto& m : kMetComModes)
        if (m.mode == mode) return m.letter;
    return 0;
}

int CQuorumMetComReceiver::GetModeFromLetter(char letter) {
    for (const auto& m : kMetComModes)
        if (m.letter == letter) return m.mode;
    return -1;
}

// The index in kNames is the status value, so "VS" gives 2. AppendSignalStatus lists its display
// texts in the same order, and both must change together.
int CQuorumMetComReceiver::ParseLockStatus(const std::string& text) {
    static constexpr const char* kNames[] = {"UL", "LK", "VS", "FR"};
    const std::string_view t = TrimReply(text);
    for (int i = 0; i < 4; ++i)
        if (EqualsNoCase(t, kNames[i])) return i;
    return -1;
}

std::string CQuorumMetComReceiver::GetSignalDisplayName(int value) {
    return ChoiceText(value, {"dBm", "Voltage", "Numeric"});
}

// Skips empty lines and unknown letters. From "3", CR, "z", CR, "b" it joins the names of modes 0
// and 12; the last line needs no CR.
std::string CQuorumMetComReceiver::ParseModeList(const std::string& reply) {
    std::string list;
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find('\r', start);
        if (end == std::string::npos) end = reply.size();
        if (end > start) {
            const int mode = GetModeFromLetter(reply[start]);
            if (mode >= 0) {
                if (!list.empty()) list += ", ";
                list += GetModeName(mode);
            }
        }
        start = end + 1;
    }
    return list;
}

// --- Queries ---

bool CQuorumMetComReceiver::QueryTail(const char* query, int* value, int retries) {
    std::string reply;
    // The check for an empty reply keeps substr(1) from throwing. The first character is dropped
    // unread, so "c1" gives 1.
    if (!value || !Query(query, &reply, retries) || reply.empty()) return false;
    return ParseReplyInt(std::string_view(reply).substr(1), value);
}

bool CQuorumMetComReceiver::QueryNumber(const char* query, double* value, int retries) {
    std::string reply;
    if (!value || !Query(query, &reply, retries)) return false;
    return ParseReplyDouble(reply, value);
}

// An unknown status text still succeeds, with -1 in value; false means a null value or a failed
// query.
bool CQuorumMetComReceiver::GetLockStatus(int* value, int retries) {
    std::string reply;
    if (!value || !Query("sl", &reply, retries)) return false;
    *value = ParseLockStatus(reply);
    return true;
}

bool CQuorumMetComReceiver::GetOffset(double* mhz, int retries) { return QueryNumber("so", mhz, retries); }

bool CQuorumMetComReceiver::GetFrequency(double* mhz, int retries) {
    double f = 0;
    if (!QueryNumber("sf", &f, retries)) return false;
    m_dFrequency = f;
    return CReceiver::GetFrequency(mhz, retries);
}

bool CQuorumMetComReceiver::GetMode(int* mode, int retries) {
    std::string reply;
    if (!Query("sm", &reply, retries)) return false;
    // A name missing from the table stores -1 as the current mode.
    m_nMode = GetModeFromName(reply);
    return CReceiver::GetMode(mode, retries);
}

bool CQuorumMetComReceiver::GetFirmwareVersion(std::string* value, int retries) {
    std::string reply;
    if (!value || !Query("?r", &reply, retries)) return false;
    *value = std::string(TrimReply(reply));
    return true;
}

bool CQuorumMetComReceiver::GetModeList(std::string* list, int retries) {
    std::string reply;
    // Asks for a text reply because the list has several CR-ended lines; Query would stop at the
    // end of the first.
    if (!list || !Transact("?m", retries, &reply, true, kTimeoutMs)) return false;
    *list = ParseModeList(reply);
    return true;
}

bool CQuorumMetComReceiver::GetReceiverType(std::string* value, int retries) {
    std::string reply;
    if (!value || !Query("?t", &reply, retries)) return false;
    *value = StrFormat("%s (%s)", GetKindName(m_nKind).c_str(), std::string(TrimReply(reply)).c_str());
    return true;
}

// --- Commands ---

bool CQuorumMetComReceiver::SetDataChangeEdge(int value, int retries) {
    // Sends "c0" for a falling edge or "c1" for a rising one; other values are refused unsent.
    if (value != 0 && value != 1) return false;
    return Transact(StrFormat("c%d", value), retries, nullptr, false, kTimeoutMs);
}

bool CQuorumMetComReceiver::SetDataTrueState(int value, int retries) {
    if (value != 0 && value != 1) return false;
    return Transact(StrFormat("d%d", value), retries, nullptr, false, kTimeoutMs);
}

bool CQuorumMetComReceiver::SetRFInput(int value, int retries, bool temporary) {
    return m_inputs.SetRFInput(value, temporary, [&](int v) {
        return Transact(StrFormat("i%d", v), retries, nullptr, false, kTimeoutMs);
    });
}

bool CQuorumMetComReceiver::SetDownconverterPower(int value, int retries, bool temporary) {
    return m_inputs.SetDownconverterPower(value, temporary, [&](int v) {
        return Transact(StrFormat("p%d", v), retries, nullptr, false, kTimeoutMs);
    });
}

bool CQuorumMetComReceiver::SetOffset(double mhz, int retries) {
    if (!CReceiver::SetOffset(mhz, retries)) return false;
    return Transact(StrFormat("o%.3f", mhz), retries, nullptr, false, kTimeoutMs);
}

bool CQuorumMetComReceiver::SetFrequency(double mhz, int retries) {
    CReceiver::SetFrequency(mhz, retries);
    return Transact(StrFormat("f%.3f", mhz), retries, nullptr, false, kTimeoutMs);
}

bool CQuorumMetComReceiver::SetMode(int mode, int retries) {
    // The letter is checked first so that a mode without one never reaches the base class. Mode 12
    // sends "mb".
    if (!GetModeLetter(mode) || !CReceiver::SetMode(mode, retries)) return false;
    return Transact(StrFormat("m%c", GetModeLetter(mode)), retries, nullptr, false, kTimeoutMs);
}

bool CQuorumMetComReceiver::SetSignalDisplay(int value, int retries) {
    if (value < 0 || value > 2) return false;
    if (!Transact(StrFormat("r%d", value), retries, nullptr, false, kTimeoutMs)) return false;
    return CReceiver::SetSignalDisplay(value, retries);
}

// The setters pass temporary as true, so m_inputs keeps its remembered values for switching off.
// The base class is called only if both commands succeeded.
bool CQuorumMetComReceiver::SetSimulator(int on, int retries) {
    return m_inputs.SwitchSimulator(
               on, [&](int v) { return SetRFInput(v, retries, true); },
               [&](int v) { return SetDownconverterPower(v, retries, true); }) &&
           CReceiver::SetSimulator(on, retries);
}

// No command goes to the receiver here: the low eight bits of the value become the control byte of
// a USB LRIT or HRIT link. Without such a link the call still succeeds.
bool CQuorumMetComReceiver::SetDataRatePreset(int value, int retries) {
    CReceiver::SetDataRatePreset(value, retries);
    if (CReceiverIngestLink* link = IngestLinkOfType(kIngestUSBLRIT, kIngestUSBHRIT))
        link->SetControlByte(uint8_t(value));
    return true;
}

// Unlike the setter this needs the link, whose control byte replaces whatever the base class put
// in value.
bool CQuorumMetComReceiver::GetDataRatePreset(int* value, int retries) {
    if (!CReceiver::GetDataRatePreset(value, retries)) return false;
    CReceiverIngestLink* link = IngestLinkOfType(kIngestUSBLRIT, kIngestUSBHRIT);
    uint8_t byte = 0;
    if (!link || !link->GetControlByte(&byte)) return false;
    *value = byte;
    return true;
}

// --- Hooks ---

bool CQuorumMetComReceiver::ConfigureBeforeSignalDisplay(int, CReceiverSettings* settings, bool, bool readBack,
                                                         int retries) {
    if (!settings) return false;
    const auto* s = dynamic_cast<const CQuorumReceiverSettings*>(settings);
    // The simulator borrows the input and power, so programming them while it is on would disturb
    // it. That case, like settings of another receiver or type, counts as success with nothing
    // sent.
    if (settings->m_nSimulator || !settings->MatchesReceiver(this) || !s) return true;
    // Read-back uses no retries, as a value that cannot be read is just left alone; only the
    // sending gets them.
    return ProgramInputAndPower(
        *this, readBack, s->m_nRFInput, [&](int* v) { return GetRFInput(v, 0); },
        [&](int v) { return SetRFInput(v, retries, false); }, s->m_nDownconverterPower,
        [&](int* v) { return GetPowerState(v, 0); }, [&](int v) { return SetDownconverterPower(v, retries, false); });
}

bool CQuorumMetComReceiver::ConfigureBeforeOffset(int, CReceiverSettings* settings, bool abort, bool readBack,
                                                  int retries) {
    if (!settings) return false;
    if (abort) return true;
    return ProgramClockAndDataPolarity(
        *this, readBack, [&](int* v) { return GetDataChangeEdge(v, 0); },
        [&](int v) { return SetDataChangeEdge(v, retries); }, [&](int* v) { return GetDataTrueState(v, 0); },
        [&](int v) { return SetDataTrueState(v, retries); });
}

bool CQuorumMetComReceiver::AppendProductStatus(std::string* text, int retries) {
    if (!CReceiver::AppendProductStatus(text, retries)) return false;
    const std::string na = GetUnavailableText();
    return AppendStatusLine(*this, text, "\r\nFirmware version: %s",
                            [&](std::string* v) { return GetFirmwareVersion(v, retries); }, na) &&
           AppendStatusLine(*this, text, "\r\nSupported modes: %s",
                            [&](std::string* v) { return GetModeList(v, retries); }, na);
}

bool CQuorumMetComReceiver::AppendSignalStatus(std::string* text, int retries) {
    if (!CReceiver::AppendSignalStatus(text, retries)) return false;
    const std::string na = GetUnavailableText();
    auto choice = [&](bool (CQuorumMetComReceiver::*get)(int*, int), std::vector<const char*> names) {
        // Captures by copy, since the parameters get and names are gone once choice has returned.
        return [this, get, names, retries](std::string* v) {
            int x = -1;
            if (!(this->*get)(&x, retries)) return false;
            *v = ChoiceText(x, names);
            return true;
        };
    };
    auto line = [&](const char* format, const std::function<bool(std::string*)>& get) {
        return AppendStatusLine(*this, text, format, get, na);
    };
    // The texts stand in the order of the values: a power state of 2 reads "Input 0 off, input 1
    // on". The || chain stops at the first failing line.
    if (!line("\r\nRF input: %s", choice(&CQuorumMetComReceiver::GetRFInput, {"0", "1"})) ||
        !line("\r\nDownconverter power: %s",
              choice(&CQuorumMetComReceiver::GetPowerState,
                     {"Input 0 off, input 1 off", "Input 0 on, input 1 off", "Input 0 off, input 1 on",
                      "Input 0 on, input 1 on"})) ||
        !line("\r\nData change edge: %s", choice(&CQuorumMetComReceiver::GetDataChangeEdge, {"Falling", "Rising"})) ||
        !line("\r\nData true state: %s", choice(&CQuorumMetComReceiver::GetDataTrueState, {"Positive", "Negative"})))
        return false;
    // Two readings share one line. Without a dBm value the unavailable text stands in front of the
    // volts; a time-out returns before the line is added.
    std::string rssi = na;
    double dbm = 0, volts = 0;
    if (GetRSSI(&dbm, retries))
        rssi = StrFormat("%.1fdBm", dbm);
    else if (IsTimedOut())
        return false;
    if (GetRSSIVolts(&volts, retries))
        rssi += StrFormat(", %.3fV", volts);
    else if (IsTimedOut())
        return false;
    *text += "\r\nRSSI: " + rssi;
    return line("\r\nDemodulator status: %s",
                choice(&CQuorumMetComReceiver::GetLockStatus,
                       {"Unlocked", "Locked", "Viterbi synchronised", "Frames detected"}));
}

}  // namespace halvarn
