/*
 * Operates a frequency downconverter through short text packets and turns its replies into values
 * and status text. Setters and getters rest on Transact, which sends one letter with its data,
 * reads a reply and checks the echoed letter and the checksum. A status reply then goes through
 * ParseStatus, whose found flags tell a missing field from a zero. The configuration hooks switch
 * the unit to remote before the frequency is set and unmute it at the end. The hooks that read the
 * status use IsTimedOut to tell a silent unit from an unusable answer: silence makes them fail, an
 * unusable answer does not.
 */
#include "receivers/novella_downconverter.h"

#include <climits>

#include "platform/format.h"
#include "receivers/receiver_settings.h"

namespace halvarn {

CNovellaDownconverter::CNovellaDownconverter() : CDownconverter(18) { CNovellaDownconverter::ResetDefaults(); }

void CNovellaDownconverter::ResetDefaults() {
    CDownconverter::ResetDefaults();
    GetPortConfig().SetLine(9600, 7, CSerialPortConfig::kEvenParity, CSerialPortConfig::kOneStopBit,
                             CSerialPortConfig::kXonXoffFlowControl);
}

// --- Packets ---

char CNovellaDownconverter::AddressCharacter(int address) {
    // Addresses out of range are clamped, not refused: 0 goes out as "A" (65) and 40 as character
    // 96, the one for address 32.
    if (address < 1) address = 1;
    if (address > 32) address = 32;
    return char(address + 64);
}

char CNovellaDownconverter::Checksum(std::string_view packet) {
    const size_t end = packet.find('}');
    if (end == std::string_view::npos) return 0;
    unsigned sum = 0;
    // Each character counts by its distance from the blank (32). For "{AA}" that is 91 + 33 + 33 +
    // 93 = 250, and 250 % 95 = 60 gives character 92, a backslash.
    for (size_t i = 0; i <= end; ++i) sum += unsigned(uint8_t(packet[i])) - 32u;
    // The result lies between 32 and 126, so it is printable, cannot be mistaken for a flow
    // control character and never equals the 0 that stands for "no checksum".
    return char(sum % 95u + 32u);
}

bool CNovellaDownconverter::PrepareCommand(std::string* command) {
    if (!command) return false;
    std::string packet = "{";
    packet += AddressCharacter(m_nDeviceAddress);
    packet += *command;
    packet += '}';
    // The checksum covers both braces and the address as well, so it can be computed only when the
    // rest of the packet is in place.
    packet += Checksum(packet);
    *command = std::move(packet);
    return true;
}

bool CNovellaDownconverter::IsReplyComplete(int, const char* buffer, int total, int) {
    // Five characters are the shortest packet: brace, address, letter, brace, checksum. The
    // closing brace is looked for one place before the end, so a reply is not taken as complete
    // before its checksum has arrived. The expected length plays no part.
    return buffer && total >= 5 && buffer[total - 2] == '}';
}

bool CNovellaDownconverter::IsAcceptedReply(std::string_view reply, char letter) {
    if (reply.size() < 5 || reply[2] != letter) return false;
    const char sum = Checksum(reply);
    return sum != 0 && reply.back() == sum;
}

namespace {

// The digit run behind the field letter, searched from the third character up to the
// packet's closing "}" (the checksum behind it could pass for a field letter).
bool FieldDigits(std::string_view reply, char letter, std::string_view* digits) {
    if (reply.size() < 6) return false;
    const size_t close = reply.find('}', 2);
    // Index 1 holds the address character, which can itself look like a field letter ("F" for
    // address 6), so the fields start behind it.
    const std::string_view fields = reply.substr(2, close == std::string_view::npos ? std::string_view::npos : close - 2);
    const size_t at = fields.find(letter);
    if (at == std::string_view::npos) return false;
    size_t end = at + 1;
    while (end < fields.size() && fields[end] >= '0' && fields[end] <= '9') ++end;
    *digits = fields.substr(at + 1, end - at - 1);
    return true;
}

}  // namespace

bool CNovellaDownconverter::GetReplyDigits(std::string_view reply, char letter, long long* value, std::string* digits) {
    std::string_view run;
    if (!FieldDigits(reply, letter, &run)) return false;
    long long v = 0;
    for (char c : run) {
        v = v * 10 + (c - '0');
        // Tested after each digit, so the running value stays far inside long long however long
        // the run is.
        if (v > INT_MAX) return false;
    }
    if (value) *value = v;
    if (digits) digits->assign(run);
    return true;
}

CNovellaStatus CNovellaDownconverter::ParseStatus(std::string_view reply) {
    CNovellaStatus s;
    // In the order of CNovellaStatus::Field, because one index serves both; a new field needs the
    // same place in each.
    static constexpr char kLetters[] = {'F', 'I', 'T', 'L', 'M', 'J', '?'};
    long long v[CNovellaStatus::kFieldCount] = {};
    for (int i = 0; i < CNovellaStatus::kFieldCount; ++i) s.found[i] = GetReplyDigits(reply, kLetters[i], &v[i]);
    // The unit counts in kilohertz and tenths of a decibel: F01691000 becomes 1691.0 MHz and T125
    // becomes 12.5 dB. Fields that were not found keep the defaults of the struct.
    if (s.found[CNovellaStatus::kFrequency]) s.frequencyMHz = double(v[CNovellaStatus::kFrequency]) / 1000.0;
    if (s.found[CNovellaStatus::kBand]) s.band = int(v[CNovellaStatus::kBand]);
    if (s.found[CNovellaStatus::kAttenuation]) s.attenuationDb = double(v[CNovellaStatus::kAttenuation]) / 10.0;
    s.remote = v[CNovellaStatus::kRemote] != 0;
    s.muted = v[CNovellaStatus::kMuted] != 0;
    s.j = v[CNovellaStatus::kJ] != 0;
    s.alarm = v[CNovellaStatus::kAlarm] != 0;
    return s;
}

bool CNovellaDownconverter::ParseAlarms(std::string_view reply, bool flags[8]) {
    std::string_view digits;
    // A run shorter than eight digits is refused before the first flag is written; digits beyond
    // the eighth are ignored.
    if (!flags || !FieldDigits(reply, '?', &digits) || digits.size() < 8) return false;
    for (size_t i = 0; i < 8; ++i) flags[i] = digits[i] != '0';
    return true;
}

std::string CNovellaDownconverter::GetBandName(int band) {
    switch (band) {
    case 0: return "70±20MHz";
    case 1: return "140±20MHz";
    case 2: return "140±40MHz";
    case 3: return "70±40MHz";
    default: return "Invalid";
    }
}

std::string CNovellaDownconverter::GetAlarmName(int digit) {
    static constexpr const char* kNames[] = {"Front panel communications", "External reference", "External",
                                             "5MHz loop", "Synthesiser 3", "Synthesiser 2", "Synthesiser 1", "Summary"};
    return digit >= 0 && digit < 8 ? kNames[digit] : "(unknown)";
}

// --- Transactions ---

bool CNovellaDownconverter::Transact(char letter, const std::string& data, int retries, int expected,
                                     std::string* reply, int64_t timeoutMs) {
    // Cleared first, so that IsTimedOut, which callers ask after a failure, speaks of this
    // exchange.
    ClearTimedOut();
    if (expected < 5) expected = 5;
    bool accepted = false;
    RunAttempts(Clock(), retries, [&] {
        std::string text;
        if (!SendCommand(letter + data) || !ReadReply(&text, expected, timeoutMs)) return false;
        // An answer that fails the check still makes the attempt return true: the unit has
        // answered, and the caller learns of the refusal from accepted. The text is handed over in
        // both cases.
        accepted = IsAcceptedReply(text, letter);
        if (reply) *reply = text;
        return true;
    });
    return accepted;
}

bool CNovellaDownconverter::GetStatus(CNovellaStatus* status, int retries) {
    std::string reply;
    if (!status || !Transact('A', {}, retries, 31, &reply, kTimeoutMs)) return false;
    *status = ParseStatus(reply);
    return true;
}

bool CNovellaDownconverter::GetAlarms(bool flags[8], int retries) {
    std::string reply;
    if (!flags || !Transact('?', {}, retries, 13, &reply, kTimeoutMs)) return false;
    return ParseAlarms(reply, flags);
}

// --- Values ---

bool CNovellaDownconverter::CanSetFrequency(int mode) const {
    switch (mode) {
    case 0: case 6: case 12: case 13: case 16: case 17: case 18: case 26: case 27: case 32: case 33: return true;
    default: return false;
    }
}

double CNovellaDownconverter::GetOffset(int mode, double rfMHz) const {
    if (!CanSetFrequency(mode)) return 0;
    // 1691 MHz gives an offset of 1551 MHz; at 140 MHz and below the offset is 0.
    const double offset = rfMHz - 140.0;
    return offset > 0 ? offset : 0;
}

bool CNovellaDownconverter::SetFrequency(double mhz, int retries) {
    // Kilohertz, padded to eight digits: 1691.0 MHz is sent as F01691000.
    return Transact('F', StrFormat("%08.0f", mhz * 1000.0), retries, 5, nullptr, kTimeoutMs);
}

bool CNovellaDownconverter::GetFrequency(double* mhz, int retries) {
    CNovellaStatus s;
    if (!mhz || !GetStatus(&s, retries) || !s.found[CNovellaStatus::kFrequency]) return false;
    *mhz = s.frequencyMHz;
    return true;
}

bool CNovellaDownconverter::SetAttenuation(double db, int retries) {
    // Tenths of a decibel, padded to three digits: 12.5 dB is sent as 125 and 5 dB as 050.
    return Transact('T', StrFormat("%03.0f", db * 10.0), retries, 5, nullptr, kTimeoutMs);
}

bool CNovellaDownconverter::GetAttenuation(double* db, int retries) {
    CNovellaStatus s;
    if (!db || !GetStatus(&s, retries) || !s.found[CNovellaStatus::kAttenuation]) return false;
    *db = s.attenuationDb;
    return true;
}

// --- Hooks ---

bool CNovellaDownconverter::ConfigureBeforeFrequency(int, CReceiverSettings* settings, bool readBack, int retries) {
    if (!settings) return false;
    if (readBack) {
        CNovellaStatus s;
        // An unusable answer lets the configuration go on without the remote command; a timeout
        // ends it.
        if (!GetStatus(&s, retries)) return !IsTimedOut();
        if (!s.found[CNovellaStatus::kRemote] || s.remote) return true;
    }
    return SetRemote(retries);
}

bool CNovellaDownconverter::EndConfiguration(int, CReceiverSettings* settings, bool abort, bool readBack,
                                             int retries) {
    if (!settings) return false;
    // Without reading back the unit is taken to be muted, so the unmute command is sent unless the
    // configuration was aborted.
    bool muted = true;
    if (readBack) {
        CNovellaStatus s;
        const bool read = GetStatus(&s, retries);
        if (!read && IsTimedOut()) return false;
        muted = read && s.found[CNovellaStatus::kMuted] && s.muted;
    }
    if (abort || !muted) return true;
    return Unmute(retries);
}

bool CNovellaDownconverter::AppendSignalStatus(std::string* text, int retries) {
    if (!CDownconverter::AppendSignalStatus(text, retries)) return false;
    const std::string na = GetUnavailableText();
    CNovellaStatus s;
    const bool read = GetStatus(&s, retries);
    if (!read && IsTimedOut()) return false;
    auto field = [&](CNovellaStatus::Field f, const std::string& value) { return read && s.found[f] ? value : na; };
    *text += StrFormat("\r\nIntermediate frequency: %s", field(CNovellaStatus::kBand, GetBandName(s.band)).c_str());
    *text += StrFormat("\r\nAttenuation: %s",
                       field(CNovellaStatus::kAttenuation,
                             s.attenuationDb < 0 ? "(unknown)" : StrFormat("%.1fdB", s.attenuationDb))
                           .c_str());
    *text += StrFormat("\r\nLocal/remote mode: %s", field(CNovellaStatus::kRemote, s.remote ? "Remote" : "Local").c_str());
    *text += StrFormat("\r\nMuted: %s", field(CNovellaStatus::kMuted, s.muted ? "Yes" : "No").c_str());
    if (!read) return true;
    if (!s.alarm) {
        *text += "\r\nAlarms: None";
        return true;
    }
    bool flags[8] = {};
    std::string alarms;
    if (GetAlarms(flags, retries)) {
        // Digits 6, 5 and 4 are synthesisers 1, 2 and 3, so this order lists them by their number
        // and leaves the summary for last.
        for (int digit : {0, 1, 2, 3, 6, 5, 4, 7}) {
            if (!flags[digit]) continue;
            if (!alarms.empty()) alarms += ", ";
            alarms += GetAlarmName(digit);
        }
        // The status reply reported an alarm, yet none of the eight digits is set.
        if (alarms.empty()) alarms = "Active";
    } else if (IsTimedOut()) {
        return false;
    } else {
        alarms = na;
    }
    *text += "\r\nAlarms: " + alarms;
    return true;
}

}  // namespace halvarn
