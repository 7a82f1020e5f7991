/*
 * Controls a networked receiver by JSON commands sent through a replaceable transport, and reads
 * its answers by searching the text for keys. Transact wraps a command in an envelope, opens the
 * connection if needed and waits for the answer that echoes the command with "OK". That answer
 * stays in m_message, where FindString picks values out of it, so they must be taken before the
 * next command replaces it. Settings are compared with what the receiver reports, and only
 * differences are sent. Configure and GetStatusText close the connection when they finish, while
 * m_bPassStarted remembers across connections whether this object started a pass.
 */
#include "receivers/orbital_d300_receiver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/format.h"
#include "platform/system_info.h"
#include "receivers/downconverter.h"
#include "receivers/receiver_kind_settings.h"

namespace halvarn {
namespace {

// Null until RegisterOrbitalD300Transport is called.
D300TransportFactory g_transportFactory = nullptr;

struct ModeName {
    int mode;
    const char* name;
};
// Read in both directions. Two names stand in two rows, and a search by name takes the first:
// "NPP" gives 21 and "FENGYUN 3D" gives 29, so the order of the rows matters.
constexpr ModeName kModeNames[] = {
    {0, "HRPT"},         {6, "GOES LRIT"},   {12, "METOP"},       {13, "DMSP"},        {18, "FY3B-L"},
    {19, "TERRA"},       {20, "AQUA"},       {21, "NPP"},         {22, "NPP"},         {25, "FY3B-X"},
    {26, "FY3C-L"},      {27, "GOES-R HRIT"}, {29, "FENGYUN 3D"}, {30, "JPSS2"},       {32, "GK-2A"},
    {33, "COMS HRIT"},   {35, "FENGYUN 3D"}, {36, "FENGYUN 3E"},
};

// Symbols per second. A negative result means that no rate is wanted, and SetMode then leaves the
// symbol rate out of its comparison.
int WantedSymbolRate(int mode) {
    switch (mode) {
    case 0: return 1330800;
    case 6: return 293884;
    case 12: return 2333333;
    case 13: return 1024000;
    case 18: return 2800000;
    case 19: return 26250000;
    case 20: return 7500000;
    case 21: case 22: return 15000000;
    case 25: return 18700000;
    case 26: return 2600000;
    case 27: return 927000;
    case 29: case 35: return 30000000;
    case 30: return 25000000;
    case 32: return 128000;
    case 33: return 3000000;
    case 36: return 38400000;
    default: return -1;
    }
}

// A mode that is not listed wants the inversion off, not left alone: SetMode sends 0 if the
// receiver reports 1.
bool WantsSpectralInversion(int mode) {
    switch (mode) {
    case 19: case 20: case 21: case 22: case 25: case 29: case 30: case 35: case 36: return true;
    default: return false;
    }
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "%x" and "%d" as the receiver writes them: blanks, a sign, digits (an "0x" allowed in hex).
bool ParseInteger(const std::string& text, int base, long long* value) {
    std::string t = Trim(text);
    // The sign is taken off here because from_chars accepts no plus sign, and no minus sign for an
    // unsigned number.
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.erase(0, 1);
    }
    // from_chars knows no "0x" prefix and would stop at the "x" with the value 0.
    if (base == 16 && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
    unsigned long long v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    // Fails on a text without a leading digit and on overflow. Characters behind the digits are
    // ignored.
    if (ec != std::errc() || end == t.data()) return false;
    // "%x" reads into an unsigned 32-bit field: ffffff38 is -200 kHz.
    long long signedValue = base == 16 && v <= 0xFFFFFFFFull ? static_cast<int32_t>(static_cast<uint32_t>(v))
                                                              : static_cast<long long>(v);
    *value = negative ? -signedValue : signedValue;
    return true;
}

bool ParseDecimal(const std::string& text, double* value) {
    const std::string t = Trim(text);
    // from_chars reads a minus sign but not a plus sign, so the plus is skipped. On failure *value
    // keeps what it held.
    const char* begin = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, t.data() + t.size(), *value);
    return ec == std::errc() && end != begin;
}

// Values go out as the low 32 bits in hex, the form ParseInteger reads back with base 16: -200
// becomes ffffff38 and 293884 becomes 47bfc.
std::string Parameter(const char* name, long long value) {
    return StrFormat("{\"pName\":\"%s\",\"value\":\"%x\"}", name, static_cast<unsigned>(value));
}

// Kilohertz to the nearest: 8192.006 MHz is 8192006 kHz, not 8192005.
long long Kilohertz(double mhz) { return std::llround(mhz * 1000.0); }

// "0105" becomes "105" and "0000" becomes "0", so a number made of zeros does not vanish; an empty
// text stays empty.
std::string StripLeadingZeros(const std::string& text) {
    const auto first = text.find_first_not_of('0');
    return first == std::string::npos ? (text.empty() ? text : "0") : text.substr(first);
}

}  // namespace

void RegisterOrbitalD300Transport(D300TransportFactory factory) { g_transportFactory = factory; }
D300TransportFactory GetOrbitalD300TransportFactory() { return g_transportFactory; }

COrbitalD300Receiver::COrbitalD300Receiver(std::unique_ptr<CD300Transport> transport,
                                           const CReceiverSettings* settings, int mode)
    : CReceiver(kReceiverD300, settings, mode), m_transport(std::move(transport)) {
    // Settings of another type, or none at all, leave the fingerprint and the CA file empty.
    if (const auto* s = dynamic_cast<const COrbitalD300ReceiverSettings*>(settings)) {
        m_strFingerprint = s->m_strCertificateFingerprint;
        m_strCAFile = s->m_strCAFile;
    }
}

// Enable comes first because stopping a pass needs the connection that Close takes down.
COrbitalD300Receiver::~COrbitalD300Receiver() {
    COrbitalD300Receiver::Enable(false);  // a pass this object started is stopped
    COrbitalD300Receiver::Close(true);
}

void COrbitalD300Receiver::ResetValues() {
    // Nothing is sent to the receiver here: only the connection and this object's own record of
    // the exchange and the pass are dropped.
    if (m_transport) m_transport->Close();
    m_message.clear();
    m_bPassStarted = false;
}

void COrbitalD300Receiver::ResetDefaults() {
    CReceiver::ResetDefaults();
    ResetValues();
}

// Empty for a mode the table does not hold, which SetMode and SetFrequency take as a failure.
std::string COrbitalD300Receiver::GetModeNameOnReceiver(int mode) const {
    for (const auto& m : kModeNames)
        if (m.mode == mode) return m.name;
    return {};
}

// Blanks around the name and its case do not matter; -1 means that the name is unknown.
int COrbitalD300Receiver::GetModeFromName(const std::string& name) const {
    const std::string trimmed = Trim(name);
    for (const auto& m : kModeNames)
        if (strcasecmp(trimmed.c_str(), m.name) == 0) return m.mode;
    return -1;
}

// --- Connection ---

bool COrbitalD300Receiver::Open() {
    // IsOpen asks the transport too, so a connection that the transport no longer reports as open
    // is opened anew.
    if (IsOpen()) return true;
    if (!m_transport) {
        m_strLastError = "This build has no secure transport for the receiver.";
        return false;
    }
    TD300Endpoint endpoint;
    endpoint.host = m_strHost;
    endpoint.port = m_nPort;
    endpoint.user = m_strUser;
    endpoint.password = m_strPassword;
    endpoint.fingerprint = m_strFingerprint;
    endpoint.caFile = m_strCAFile;
    const ProgramVersion v = GetProgramVersion();
    endpoint.userAgent = StrFormat("Halvarn/%d.%d.%d", v.major, v.minor, v.build);
    std::string error;
    if (!m_transport->Open(endpoint, m_timeouts.connectMs, &error)) {
        // The reason is kept in m_strLastError, where GetStatusText finds it; a later opening that
        // succeeds clears it.
        m_strLastError = error.empty() ? "The receiver could not be reached." : error;
        Close(true);
        return false;
    }
    m_strLastError.clear();
    m_bOpen = true;
    return true;
}

bool COrbitalD300Receiver::Close(bool force) {
    if (m_transport) m_transport->Close();
    CReceiver::Close(force);
    return true;
}

bool COrbitalD300Receiver::IsOpen() const { return m_bOpen && m_transport && m_transport->IsOpen(); }

// --- Messages ---

std::string COrbitalD300Receiver::MakeEnvelope(const std::string& json) {
    // Each item is written as its length in bytes, a colon, the bytes and a comma. For the JSON
    // text {} the inner part is "4:type,4:JSON,4:data,2:{},", 26 bytes long.
    const std::string inner = StrFormat("4:type,4:JSON,4:data,%zu:%s,", json.size(), json.c_str());
    // The outer length leaves out the closing brace: the example becomes
    // "26:4:type,4:JSON,4:data,2:{},}".
    return StrFormat("%zu:%s}", inner.size(), inner.c_str());
}

bool COrbitalD300Receiver::Transact(const std::string& application, const std::string& command,
                                    const std::string& parameters, bool awaitReply, int64_t timeoutMs, int retries) {
    // The parameters are the inside of the params object, with their quotes already in place.
    // Nothing is escaped here, so names and values must already be valid inside a JSON string.
    const std::string json = StrFormat("{\"app\":\"%s\",\"command\":\"%s\",\"params\":{%s}}", application.c_str(),
                                       command.c_str(), parameters.c_str());
    return SendEnvelope(json, awaitReply, command, timeoutMs, retries);
}

bool COrbitalD300Receiver::SendEnvelope(const std::string& json, bool awaitReply, const std::string& command,
                                        int64_t timeoutMs, int retries) {
    const std::string envelope = MakeEnvelope(json);
    // Retries come on top of the first attempt: 1 allows two attempts, and 0 or a negative number
    // allows one.
    for (int attempt = 0; attempt <= std::max(retries, 0); ++attempt) {
        if (attempt > 0) {
            // A retry starts on a new connection, so that it does not go on with one on which the
            // last attempt failed.
            Close(true);
            Clock().SleepMs(m_timeouts.retryPauseMs);
        }
        if (!Open()) continue;  // every operation opens the connection it needs
        // The time limit holds for the sending and again for the wait, so one attempt can take
        // about twice timeoutMs besides the opening. An answer other than "OK" leads to the next
        // attempt just as silence does.
        if (m_transport->SendText(envelope, timeoutMs)) {
            if (!awaitReply) return true;
            if (AwaitOK(command, timeoutMs)) return true;
        }
    }
    return false;
}

bool COrbitalD300Receiver::ReceiveMessage(int64_t timeoutMs) {
    // Emptied first, so that after a failure no value of an earlier answer can be found.
    m_message.clear();
    if (!IsOpen()) return false;
    const int64_t start = Clock().NowMs();
    for (;;) {
        // The time left is worked out again in each round, so skipped binary messages do not
        // prolong the wait: with 3000 ms allowed and one such message after 1000 ms, 2000 ms
        // remain.
        const int64_t left = timeoutMs - (Clock().NowMs() - start);
        if (left <= 0) return false;
        std::string message;
        switch (m_transport->Receive(&message, left)) {
        case CD300Transport::Received::kText:
            // A message over the limit is dropped and counts as a failure, but the connection
            // stays open.
            if (message.size() > kMaxMessageBytes) return false;
            m_message = std::move(message);
            return true;
        case CD300Transport::Received::kBinary:
            continue;  // binary messages carry nothing for the system
        case CD300Transport::Received::kClosed:
            // Closing this side as well makes IsOpen false, so the next operation opens a new
            // connection.
            Close(true);
            return false;
        case CD300Transport::Received::kError:
        case CD300Transport::Received::kTimedOut:
            return false;
        }
    }
}

bool COrbitalD300Receiver::AwaitOK(const std::string& command, int64_t timeoutMs) {
    const int64_t start = Clock().NowMs();
    std::string response;
    bool found = false;
    while (!found) {
        const int64_t left = timeoutMs - (Clock().NowMs() - start);
        if (left <= 0 || !ReceiveMessage(left)) break;
        std::string replyCommand;
        // Messages about other commands are passed over, as is one that names the command but has
        // no response text. The first with both decides, and it stays in m_message for the caller.
        if (FindString("command", &replyCommand) && replyCommand == command) found = FindString("response", &response);
    }
    return found && response == "OK";
}

// Finds the first "key": from the position on, at whatever depth it stands; the colon must follow
// the quote directly. A quoted value is returned with its quotes, which is how FindString
// recognises a string. The position moves just behind the value on success and stays put
// otherwise, so repeated calls walk through a list.
bool COrbitalD300Receiver::FindValue(const std::string& key, std::string* value, size_t* position) const {
    std::string result;
    const std::string pattern = "\"" + key + "\":";
    size_t at = m_message.find(pattern, position ? *position : 0);
    bool ok = false;
    if (at != std::string::npos) {
        // strchr also matches the terminating zero of its list, hence the extra test of the
        // character itself in the loop.
        at += pattern.size();
        while (at < m_message.size() && std::strchr("\t\n\r ", m_message[at]) && m_message[at]) ++at;
        size_t end = std::string::npos;
        if (at < m_message.size() && m_message[at] == '"') {
            const size_t close = m_message.find('"', at + 1);
            if (close != std::string::npos) end = close + 1;
        } else {
            // A value without quotes runs to the next comma, or to the next closing brace if no
            // comma follows.
            end = m_message.find(',', at);
            if (end == std::string::npos) end = m_message.find('}', at);
        }
        if (end != std::string::npos) {
            result = Trim(m_message.substr(at, end - at));
            if (position) *position = end;
            ok = true;
        }
    }
    if (value) *value = ok ? result : std::string();
    return ok;
}

bool COrbitalD300Receiver::FindString(const std::string& key, std::string* value, size_t* position) const {
    std::string text;
    // The search runs on a copy, so the caller's position does not move when the value turns out
    // not to be a quoted string.
    size_t at = position ? *position : 0;
    if (!FindValue(key, &text, &at) || text.find('"') == std::string::npos) {
        if (value) value->clear();
        return false;
    }
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    if (value) *value = text;
    if (position) *position = at;
    return true;
}

// --- Commands ---

bool COrbitalD300Receiver::RequestCombinedData(std::string* tcp, int retries) {
    if (!Transact("ctl", "RequestCombinedData", "", true, m_timeouts.replyMs, retries)) return false;
    std::string value;
    // An empty currentTCP is a valid answer: Enable and BeginConfiguration take it to mean that no
    // data connection is active.
    if (!FindString("currentTCP", &value)) return false;
    if (tcp) *tcp = value;
    return true;
}

bool COrbitalD300Receiver::StartStopPass(bool start, int retries) {
    if (!Transact("ctl", "StartStopPass", StrFormat("\"action\":\"%s\"", start ? "start" : "stop"), true,
                  m_timeouts.replyMs, retries))
        return false;
    // Changed only after the receiver has confirmed, so a failed command leaves the record of the
    // pass as it was.
    m_bPassStarted = start;
    return true;
}

bool COrbitalD300Receiver::ReadFrequencies(double* rf, double* offset, int retries) {
    if (!ReadState(retries)) return false;
    std::string rfText, offsetText;
    long long rfKHz = 0, offsetKHz = 0;
    // Both values are whole kilohertz in hex: 7d0006 is 8192006 kHz, or 8192.006 MHz. They are
    // written only when both could be read.
    if (!FindString("rf_frequency", &rfText) || !FindString("offset_frequency", &offsetText) ||
        !ParseInteger(rfText, 16, &rfKHz) || !ParseInteger(offsetText, 16, &offsetKHz))
        return false;
    if (rf) *rf = rfKHz / 1000.0;
    if (offset) *offset = offsetKHz / 1000.0;
    return true;
}

bool COrbitalD300Receiver::ReadSiteInfo(std::string* software, std::string* bitstream, std::string* serial,
                                        std::string* site, std::string* dbRevision, std::string* dbDate,
                                        std::string* dbModify, int retries) {
    if (!Transact("ctl", "ReadSiteInfo", "", true, m_timeouts.replyMs, retries)) return false;
    const char* keys[] = {"SoftwareRev", "BitstreamRev", "SerialNo", "SiteName", "DbRevision", "DbDate", "DbModify"};
    std::string* outputs[] = {software, bitstream, serial, site, dbRevision, dbDate, dbModify};
    // Collected here first, so that the caller's strings are either all updated or all untouched.
    // A null output is allowed and skipped.
    std::string values[7];
    for (int i = 0; i < 7; ++i)
        if (!FindString(keys[i], &values[i])) return false;
    for (int i = 0; i < 7; ++i)
        if (outputs[i]) *outputs[i] = values[i];
    return true;
}

bool COrbitalD300Receiver::GetSupportedModes(std::string* text, int retries) {
    if (!Transact("ctl", "GetModes", "", true, m_timeouts.replyMs, retries)) return false;
    std::string names, name;
    size_t position = 0;
    while (FindString("Mode", &name, &position)) {
        const int mode = GetModeFromName(name);
        // FindString has already moved the position, so an unknown name is passed over without
        // stopping the walk.
        if (mode < 0) continue;
        if (!names.empty()) names += ", ";
        names += CReceiver::GetModeName(mode);
    }
    if (text) *text = names;
    return true;
}

bool COrbitalD300Receiver::ModifyAndSelect(const std::string& name, const std::string& modified, int retries) {
    // The changes, a comma-separated list made by Parameter, go out before the mode is selected;
    // if they are refused, the mode is not selected. Without changes only the selection is sent.
    if (!modified.empty() &&
        !Transact("ctl", "ModifyMode", StrFormat("\"mode\":\"%s\",\"modified\":[%s]", name.c_str(), modified.c_str()),
                  true, m_timeouts.replyMs, retries))
        return false;
    return Transact("ctl", "SetMode", StrFormat("\"mode\":\"%s\"", name.c_str()), true, m_timeouts.replyMs, retries);
}

// --- Values ---

bool COrbitalD300Receiver::SetMode(int mode, int retries) {
    const std::string name = GetModeNameOnReceiver(mode);
    if (name.empty()) return false;
    // Stored before the exchange, and kept even if that fails; SetFrequency takes the mode from
    // here.
    m_nMode = mode;
    if (!Transact("ctl", "GetModes", "", true, m_timeouts.replyMs, retries)) return false;

    // The values the mode should have on the receiver. The symbol rate is reported in decimal and
    // the others are read as hex, which is what the decimal flag selects; Parameter sends them all
    // in hex.
    struct Wanted {
        const char* name;
        long long value;
        bool decimal;
        bool seen;
    } wanted[] = {{"byte_sync_enable", 1, false, false},
                  {"resync_enable", 1, false, false},
                  {"spectral_inversion", WantsSpectralInversion(mode) ? 1 : 0, false, false},
                  {"symbol_rate", WantedSymbolRate(mode), true, WantedSymbolRate(mode) < 0}};
    std::string modified, text;
    size_t position = 0;
    bool matched = false;
    // Stops just behind the name of the wanted mode, so the search for parameters goes on from
    // there. If the mode is not in the list, nothing is compared and it is selected as it is.
    while (FindString("Mode", &text, &position)) {
        if (GetModeFromName(text) == mode) {
            matched = true;
            break;
        }
    }
    auto allSeen = [&] { return std::all_of(std::begin(wanted), std::end(wanted), [](const Wanted& w) { return w.seen; }); };
    // Ending as soon as all wanted parameters are seen keeps the scan from running on into the
    // modes listed behind this one.
    while (matched && !allSeen() && FindString("name", &text, &position)) {
        for (auto& w : wanted) {
            if (w.seen || text != w.name) continue;
            w.seen = true;
            std::string valueText;
            long long value = 0;
            // The shared position makes this the first value behind the name just found. For mode
            // 6 a reported 300000 differs from 293884, so symbol_rate is sent as 47bfc; a value
            // that cannot be read is left unchanged.
            if (FindString("value", &valueText, &position) && ParseInteger(valueText, w.decimal ? 10 : 16, &value) &&
                value != w.value) {
                if (!modified.empty()) modified += ",";
                modified += Parameter(w.name, w.value);
            }
            break;
        }
    }
    return ModifyAndSelect(name, modified, retries);
}

bool COrbitalD300Receiver::GetMode(int* mode, int retries) {
    std::string name;
    if (!ReadState(retries) || !FindString("currentMode", &name)) return false;
    // A name missing from the table stores -1 as the current mode.
    m_nMode = GetModeFromName(name);
    return CReceiver::GetMode(mode, retries);
}

bool COrbitalD300Receiver::GetOffset(double* mhz, int retries) {
    std::string text;
    long long kHz = 0;
    if (!ReadState(retries) || !FindString("offset_frequency", &text) || !ParseInteger(text, 16, &kHz)) return false;
    m_dOffset = kHz / 1000.0;
    return CReceiver::GetOffset(mhz, retries);
}

bool COrbitalD300Receiver::GetFrequency(double* mhz, int retries) {
    std::string text;
    long long kHz = 0;
    if (!ReadState(retries) || !FindString("rf_frequency", &text) || !ParseInteger(text, 16, &kHz)) return false;
    m_dFrequency = kHz / 1000.0;
    return CReceiver::GetFrequency(mhz, retries);
}

bool COrbitalD300Receiver::SetFrequency(double mhz, int retries) {
    m_dFrequency = mhz;
    const std::string name = GetModeNameOnReceiver(m_nMode);
    if (name.empty()) return false;
    // The downconverter decides the offset for this mode and frequency; without one the offset is
    // 0.
    const double offset = m_pDownconverter ? m_pDownconverter->GetOffset(m_nMode, mhz) : 0.0;
    m_dOffset = offset;
    double currentRF = 0, currentOffset = 0;
    if (!ReadFrequencies(&currentRF, &currentOffset, retries)) return false;
    std::string modified;
    // Compared as text with three decimals, which is whole kilohertz, the step the receiver works
    // in. Rounding noise in the doubles therefore causes no change.
    if (StrFormat("%.3f", offset) != StrFormat("%.3f", currentOffset))
        modified += Parameter("offset_frequency", Kilohertz(offset));
    if (StrFormat("%.3f", mhz) != StrFormat("%.3f", currentRF)) {
        if (!modified.empty()) modified += ",";
        modified += Parameter("rf_frequency", Kilohertz(mhz));
    }
    // Both values already fit, so the mode is not selected again.
    if (modified.empty()) return true;
    return ModifyAndSelect(name, modified, retries);
}

// --- Sequences ---

bool COrbitalD300Receiver::Enable(bool on) {
    // The wish is recorded even if the exchange below fails; ConfigureBeforeSimulator can then
    // still start the pass.
    m_bEnabled = on;
    if (on == m_bPassStarted && on) return true;
    // A pass that this object did not start is left running.
    if (!on && !m_bPassStarted) return true;
    auto fail = [this] {
        Close(true);
        return false;
    };
    std::string tcp;
    if (!Open() || !RequestCombinedData(&tcp, 1)) return fail();
    if (on) {
        // With a data connection already active, the running pass is stopped first and a new one
        // started.
        if (!tcp.empty() && !StartStopPass(false, 1)) return fail();
        return StartStopPass(true, 1) || fail();
    }
    if (tcp.empty()) return true;
    return StartStopPass(false, 1) || fail();
}

bool COrbitalD300Receiver::BeginConfiguration(int mode, CReceiverSettings* settings, int retries) {
    if (!CReceiver::BeginConfiguration(mode, settings, retries)) return false;
    if (IsEnabled()) return true;
    // Not the ingesting receiver: it must not take the receiver from an active data connection.
    std::string tcp;
    // Refuses only when the receiver confirms an active data connection. If it cannot be asked,
    // the configuration goes on.
    return !RequestCombinedData(&tcp, 1) || tcp.empty();
}

bool COrbitalD300Receiver::ConfigureBeforeSimulator(int mode, CReceiverSettings* settings, bool readBack,
                                                    int retries) {
    if (!CReceiver::ConfigureBeforeSimulator(mode, settings, readBack, retries)) return false;
    // Starts the pass only if Enable(true) was called and no pass of this object is recorded as
    // started.
    if (!IsEnabled() || m_bPassStarted) return true;
    return StartStopPass(true, retries);
}

bool COrbitalD300Receiver::Configure(int mode, CReceiverSettings* settings, bool readBackFirst, int retries) {
    if (const auto* s = dynamic_cast<const COrbitalD300ReceiverSettings*>(settings)) {
        // A changed trust is a changed connection.
        if (s->m_strCertificateFingerprint != m_strFingerprint || s->m_strCAFile != m_strCAFile) {
            Close(true);
            m_strFingerprint = s->m_strCertificateFingerprint;
            m_strCAFile = s->m_strCAFile;
        }
    }
    // At least one retry, whatever the caller asked for. The connection is closed afterwards on
    // success and failure alike, so none is held between configurations.
    const bool result = CReceiver::Configure(mode, settings, readBackFirst, std::max(retries, 1));
    Close(true);
    return result;
}

bool COrbitalD300Receiver::GetStatusText(std::string* text, int retries) {
    const bool result = CReceiver::GetStatusText(text, std::max(retries, 1));
    Close(true);
    // An opening that failed leaves its reason (a refused certificate names its fingerprint).
    if (!result && text && !m_strLastError.empty()) *text = m_strLastError;
    return result;
}

bool COrbitalD300Receiver::AppendProductStatus(std::string* text, int retries) {
    if (!CReceiver::AppendProductStatus(text, retries)) return false;
    std::string v[7];
    if (ReadSiteInfo(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], retries)) {
        // Eight digits hold two revisions of two pairs each: "01020304" is shown as "1.2, 3.4". A
        // shorter text is shown as it came.
        if (v[1].size() >= 8)
            v[1] = StrFormat("%s.%s, %s.%s", StripLeadingZeros(v[1].substr(0, 2)).c_str(),
                             StripLeadingZeros(v[1].substr(2, 2)).c_str(), StripLeadingZeros(v[1].substr(4, 2)).c_str(),
                             StripLeadingZeros(v[1].substr(6, 2)).c_str());
        v[2] = StripLeadingZeros(v[2]);
    } else {
        // Missing site information does not fail the status; each of its lines shows the
        // unavailable text instead.
        for (auto& value : v) value = GetUnavailableText();
    }
    *text += StrFormat(
        "\r\nSoftware revision: %s\r\nHardware revisions: %s\r\nSerial number: %s\r\nSite name: %s\r\nDatabase "
        "revision: %s\r\nDatabase date: %s\r\nDatabase modified: %s",
        v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(), v[4].c_str(), v[5].c_str(), v[6].c_str());
    std::string modes;
    if (!GetSupportedModes(&modes, retries)) modes = GetUnavailableText();
    *text += StrFormat("\r\nSupported modes: %s", modes.c_str());
    return true;
}

bool COrbitalD300Receiver::AppendSignalStatus(std::string* text, int retries) {
    if (!CReceiver::AppendSignalStatus(text, retries)) return false;
    std::string v[8];
    bool ok = ReadState(retries);
    if (ok) {
        const char* flags[] = {"byte_sync_enable", "resync_enable", "spectral_inversion"};
        for (int i = 0; i < 3 && ok; ++i) {
            std::string s;
            long long n = 0;
            // The && keeps the first failure, and the loop condition then ends the reading of the
            // flags.
            ok = FindString(flags[i], &s) && ParseInteger(s, 10, &n);
            v[2 + i] = n ? "Enabled" : "Disabled";
        }
        // The scale turns kilohertz into megahertz: "140000" is shown as "140.000MHz". These
        // values are read as decimal numbers, unlike rf_frequency and offset_frequency, which come
        // in hex. The slot is the place in v and so in the text below.
        struct {
            const char* key;
            const char* format;
            double scale;
            int slot;
        } numbers[] = {{"if_frequency", "%.3fMHz", 1000.0, 0}, {"lo_frequency", "%.3fMHz", 1000.0, 1},
                       {"ebno", "%.2fdB", 1.0, 5},           {"rssi_dbm", "%.2fdBm", 1.0, 6},
                       {"ambient_temperature", "%.0f\u00b0C", 1.0, 7}};
        for (const auto& n : numbers) {
            std::string s;
            double value = 0;
            if (!ok) break;
            ok = FindString(n.key, &s) && ParseDecimal(s, &value);
            v[n.slot] = StrFormat(n.format, value / n.scale);
        }
    }
    // One missing or unreadable value makes all eight unavailable, which also replaces whatever
    // the loops had already filled in.
    if (!ok)
        for (auto& value : v) value = GetUnavailableText();
    *text += StrFormat(
        "\r\nIF frequency: %s\r\nLO frequency: %s\r\nByte sync: %s\r\nResync: %s\r\nSpectral inversion: "
        "%s\r\nReceived signal Eb/No: %s\r\nRSSI: %s\r\nBoard temperature: %s",
        v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(), v[4].c_str(), v[5].c_str(), v[6].c_str(), v[7].c_str());
    return true;
}

}  // namespace halvarn
