/*
 * Drives the downconverters by text commands and turns their answers into values and status lines.
 * A setter or query goes through Command to Transact, which sends, waits for a framed reply and
 * leaves its payload in the protocol base; the query helpers then take the first field with
 * NextField. That payload and the time-out flag are shared by all exchanges, so a field has to be
 * taken before the next command goes out, and IsTimedOut describes the latest exchange only.
 * Numeric mode lists decide which band a call concerns and what offset applies.
 */
#include "receivers/rf_module_downconverters.h"

#include "platform/format.h"
#include "receivers/receiver.h"
#include "receivers/reply_text.h"
#include "receivers/status_line.h"

namespace halvarn {

CMorvaneProgrammableDownconverter::CMorvaneProgrammableDownconverter(int type) : CDownconverter(type) {
    ResetProgrammableValues();
}

// Shared by the constructor and ResetDefaults, so a new object and a reset one have the same line
// settings and an empty payload.
void CMorvaneProgrammableDownconverter::ResetProgrammableValues() {
    GetPortConfig().SetLine(9600, 8, CSerialPortConfig::kNoParity, CSerialPortConfig::kOneStopBit,
                             CSerialPortConfig::kNoFlowControl);
    ResetProtocol();
}

void CMorvaneProgrammableDownconverter::ResetDefaults() {
    // The base reset comes first so that the line settings made below it have the last word.
    CDownconverter::ResetDefaults();
    ResetProgrammableValues();
}

// Called by SendCommand on its own copy of the command, so callers pass the text without the
// carriage return.
bool CMorvaneProgrammableDownconverter::PrepareCommand(std::string* command) {
    if (!command) return false;
    *command += '\r';
    return true;
}

bool CMorvaneProgrammableDownconverter::IsReplyComplete(int, const char* buffer, int total, int) {
    // The frame needs seven bytes to be parsed. A six-byte text that starts and ends correctly
    // still ends the read here, and ParseReply then refuses it.
    return total > 5 && IsCompleteReply(buffer, total);
}

// This list governs the X-band offset, the tuning and polarisation abilities and the polarity
// command. It shares no mode with IsLSBandMode; a mode in neither list gets offset 0 and has its
// polarisation refused.
bool CMorvaneProgrammableDownconverter::IsXBandMode(int mode) {
    switch (mode) {
    case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 28: case 29: case 30: case 35: case 36:
        return true;
    default: return false;
    }
}

bool CMorvaneProgrammableDownconverter::IsLSBandMode(int mode) {
    switch (mode) {
    case 0: case 6: case 12: case 13: case 16: case 17: case 18: case 26: case 27: case 32: case 33: return true;
    default: return false;
    }
}

double CMorvaneProgrammableDownconverter::XBandOffset(int mode, double rfMHz) {
    if (!IsXBandMode(mode)) return 0;
    // An RF of 7800 MHz gives 7080, which leaves 720 MHz after conversion; 700 MHz would give -20
    // and is held at 0.
    const double offset = rfMHz - 720.0;
    return offset > 0 ? offset : 0;
}

double CMorvaneProgrammableDownconverter::GetOffset(int mode, double rfMHz) const { return XBandOffset(mode, rfMHz); }

// Sends one command and waits for its answer, repeating only when no complete reply came. The
// result is true only if the device accepted the command; the raw text is handed out for a refusal
// as well, and stays untouched if no reply arrived.
bool CMorvaneProgrammableDownconverter::Transact(const std::string& command, int retries, std::string* reply,
                                                 int64_t timeoutMs) {
    ClearTimedOut();
    // Without this, a command that gets no answer would leave the fields of the previous reply for
    // NextField.
    ResetProtocol();
    bool accepted = false;
    // With retries 3, a time-out of 2000 ms and a silent device this takes about 6.3 seconds:
    // three waits and three pauses of 100 ms.
    RunAttempts(Clock(), retries, [&] {
        std::string text;
        if (!SendCommand(command) || !ReadReply(&text, 4096, timeoutMs)) return false;
        accepted = ParseReply(text);
        if (reply) *reply = text;
        // A refusal also ends the attempts, since the device has answered; accepted carries the
        // verdict out.
        return true;
    });
    return accepted;
}

std::string CMorvaneProgrammableDownconverter::TextAfterColon(const std::string& field) {
    const size_t colon = field.find(':');
    if (colon == std::string::npos) return std::string(TrimReply(field));
    // "Model: A1" has its colon at 5 and yields "A1" from 7. For "Model:" the start would be 7 in
    // a text of 6, where substr throws, so it is held to the size and gives an empty text.
    return field.substr(std::min(field.size(), colon + 2));
}

bool CMorvaneProgrammableDownconverter::QueryText(const char* query, std::string* value, int retries) {
    if (!value || !Command(query, retries)) return false;
    *value = TextAfterColon(NextField());
    return true;
}

bool CMorvaneProgrammableDownconverter::QueryNumber(const char* query, double* value, int retries) {
    if (!value || !Command(query, retries)) return false;
    // The whole field has to be a number: "7080.5" is read, while "7080.5 MHz" fails and leaves
    // value alone, although the command itself was accepted.
    return ParseReplyDouble(NextField(), value);
}

bool CMorvaneProgrammableDownconverter::QueryChoice(const char* query, const char* first, const char* second,
                                                    int* value, int retries) {
    if (!value || !Command(query, retries)) return false;
    // Kept in a local string because the trimmed view below points into it.
    const std::string field = NextField();
    const std::string_view t = TrimReply(field);
    *value = EqualsNoCase(t, first) ? 0 : EqualsNoCase(t, second) ? 1 : -1;
    // An answer matching neither text still counts as a successful query with value -1, so callers
    // have to handle that value.
    return true;
}

bool CMorvaneProgrammableDownconverter::SetFrequency(double mhz, int retries) {
    // Two decimals are sent, so 7750.126 goes out as "!feed:f7750.13". The mode is not checked
    // here; CanSetFrequency answers that question.
    return Command(StrFormat("!feed:f%.2f", mhz), retries);
}

bool CMorvaneProgrammableDownconverter::SetPolarisation(int mode, int value, int retries) {
    // A mode outside the X-band list or a value other than 0 and 1 fails before anything is sent.
    if (!IsXBandMode(mode) || (value != 0 && value != 1)) return false;
    return Command(StrFormat("!feed:!polarity:%s", value ? "R" : "L"), retries);
}

namespace {

// Zero and negative readings are shown as unknown rather than as a frequency.
std::string Frequency(double mhz) { return mhz > 0 ? StrFormat("%.3fMHz", mhz) : "(unknown)"; }

std::string Named(int value, const char* first, const char* second) {
    return value == 0 ? first : value == 1 ? second : "(unknown)";
}

}  // namespace

// Appends one line per query after the base class's own status. The lines are chained with &&, so
// the first query that times out ends the report and no further waits are spent on a silent
// device; lines already appended stay in text.
bool CMorvaneProgrammableDownconverter::AppendProductStatus(std::string* text, int retries) {
    if (!CDownconverter::AppendProductStatus(text, retries)) return false;
    const std::string na = GetUnavailableText();
    auto line = [&](const char* format, const std::function<bool(std::string*)>& get) {
        return AppendStatusLine(*this, text, format, get, na);
    };
    // Makes a getter for line out of a member function. The returned lambda holds copies because
    // the parameters of number are gone by the time it runs. The offset is passed with asFrequency
    // false, so an offset of 0 is printed as a number and not as unknown.
    auto number = [&](bool (CMorvaneProgrammableDownconverter::*get)(double*, int), bool asFrequency) {
        return [this, get, asFrequency, retries](std::string* v) {
            double d = 0;
            if (!(this->*get)(&d, retries)) return false;
            *v = asFrequency ? Frequency(d) : StrFormat("%.3fMHz", d);
            return true;
        };
    };
    return line("\r\nModel: %s", [&](std::string* v) { return GetModel(v, retries); }) &&
           line("\r\nRevision: %s", [&](std::string* v) { return GetRevision(v, retries); }) &&
           line("\r\nX-Band offset: %s", number(&CMorvaneProgrammableDownconverter::GetXBandOffset, false)) &&
           line("\r\nX-Band frequency: %s", number(&CMorvaneProgrammableDownconverter::GetXBandFrequency, true)) &&
           line("\r\nX-Band polarisation: %s",
                [&](std::string* v) {
                    // Passed on to Named, where -1 from an unrecognised answer becomes
                    // "(unknown)".
                    int p = -1;
                    if (!GetXBandPolarisation(&p, retries)) return false;
                    *v = Named(p, "Left-hand circular", "Right-hand circular");
                    return true;
                }) &&
           line("\r\nX-Band receiver input frequency: %s",
                number(&CMorvaneProgrammableDownconverter::GetXBandReceiverFrequency, true)) &&
           line("\r\nX-Band synthesiser frequency: %s",
                number(&CMorvaneProgrammableDownconverter::GetXBandSynthesiserFrequency, true)) &&
           line("\r\nX-Band synthesiser status: %s", [&](std::string* v) {
               int l = -1;
               if (!GetXBandLock(&l, retries)) return false;
               *v = Named(l, "Unlocked", "Locked");
               return true;
           });
}

// --- RF module ---

bool CMorvaneRFMDownconverter::SetPolarisation(int mode, int value, int retries) {
    // Modes off the L/S list go to the base, which takes the X-band ones and refuses the rest. The
    // two sides have separate polarity commands, so the mode decides which one is changed.
    if (!IsLSBandMode(mode)) return CMorvaneProgrammableDownconverter::SetPolarisation(mode, value, retries);
    if (value != 0 && value != 1) return false;
    return Command(StrFormat("!feed:!ls_polarity:%s", value ? "R" : "L"), retries);
}

bool CMorvaneRFMDownconverter::SetLSBand(int band, int retries) {
    if (band != 0 && band != 1) return false;
    return Command(StrFormat("!feed:!ls_band:%s", band ? "S" : "L"), retries);
}

// After the base class has finished, puts the L/S side on the band the mode needs. An aborted
// configuration or a mode off the L/S list sends no band command.
bool CMorvaneRFMDownconverter::EndConfiguration(int mode, CReceiverSettings* settings, bool abort, bool readBack,
                                                int retries) {
    if (!CMorvaneProgrammableDownconverter::EndConfiguration(mode, settings, abort, readBack, retries)) return false;
    if (abort || !IsLSBandMode(mode)) return true;
    // Mode 13 is the one L/S mode served on S-band; the others on the list use L-band.
    const int wanted = mode == 13 ? 1 : 0;
    if (readBack) {
        int band = -1;
        // A unit that answers without giving its band does not fail the configuration, whereas one
        // that does not answer in time does.
        if (!GetLSBand(&band, retries)) return !IsTimedOut();
        // Only a matching band saves the write; an unrecognised answer leaves -1, which matches
        // neither and leads to SetLSBand.
        if (band == wanted) return true;
    }
    return SetLSBand(wanted, retries);
}

bool CMorvaneRFMDownconverter::AppendProductStatus(std::string* text, int retries) {
    if (!CMorvaneProgrammableDownconverter::AppendProductStatus(text, retries)) return false;
    const std::string na = GetUnavailableText();
    auto line = [&](const char* format, const std::function<bool(std::string*)>& get) {
        return AppendStatusLine(*this, text, format, get, na);
    };
    auto choice = [&](const char* query, const char* first, const char* second, const char* shownFirst,
                      const char* shownSecond) {
        // Copies the query and text pointers, since the lambda runs after choice has returned.
        // They point to string literals, which outlive it.
        return [=, this](std::string* v) {
            int x = -1;
            if (!QueryChoice(query, first, second, &x, retries)) return false;
            *v = Named(x, shownFirst, shownSecond);
            return true;
        };
    };
    auto number = [&](const char* query, const char* format) {
        return [=, this](std::string* v) {
            double d = 0;
            if (!QueryNumber(query, &d, retries)) return false;
            *v = StrFormat(format, d);
            return true;
        };
    };
    // The first pair of texts is what the device answers, compared without case, and the second
    // pair is what the status shows, so each pair has to keep the same order.
    return line("\r\nL/S-Band: %s", choice("!feed:?ls_band", "L-band", "S-band", "L-Band", "S-Band")) &&
           line("\r\nL/S-Band polarisation: %s",
                choice("!feed:?ls_polarity", "LHCP", "RHCP", "Left-hand circular", "Right-hand circular")) &&
           line("\r\nL/S-Band LNB control: %s",
                choice("!feed:?ls_control", "Internal", "External", "Internal", "External")) &&
           line("\r\n+5V rail voltage: %s", number("!feed:?5_volts", "%.2fV")) &&
           line("\r\n+12V rail voltage: %s", number("!feed:?12_volts", "%.2fV")) &&
           line("\r\n+24V rail voltage: %s", number("!feed:?24_volts", "%.2fV")) &&
           line("\r\nLNB1 voltage: %s", number("!feed:?lnb1_volts", "%.2fV")) &&
           line("\r\nLNB2 voltage: %s", number("!feed:?lnb2_volts", "%.2fV")) &&
           line("\r\nTemperature: %s", number("!feed:?temperature", "%.1f°C"));
}

// The listed modes share one fixed offset: 1691 MHz less 1553.5 is 137.5 MHz. Mode 13 is absent
// and gets 0 through XBandOffset, as does any other mode off both lists.
double CMorvaneRFM1691to137Downconverter::GetOffset(int mode, double rfMHz) const {
    switch (mode) {
    case 0: case 6: case 12: case 16: case 17: case 18: case 26: case 27: case 32: case 33: return 1553.5;
    default: return XBandOffset(mode, rfMHz);
    }
}

// The list is shorter than that of the 1553.5 model: modes 17 and 33 fall to the default and get
// 0. For the others 1702.5 MHz less 1565 is 137.5 MHz.
double CMorvaneRFM1702to137Downconverter::GetOffset(int mode, double rfMHz) const {
    switch (mode) {
    case 0: case 6: case 12: case 16: case 18: case 26: case 27: case 32: return 1565.0;
    default: return XBandOffset(mode, rfMHz);
    }
}

// Mode 13 has an offset of its own, and it is also the mode for which EndConfiguration selects
// S-band; a change to either has to keep the two in step.
double CMorvaneRFMLSBandDownconverter::GetOffset(int mode, double rfMHz) const {
    switch (mode) {
    case 0: case 6: case 12: case 16: case 18: case 26: case 27: case 32: return 1565.0;
    case 13: return 2115.0;
    default: return XBandOffset(mode, rfMHz);
    }
}

}  // namespace halvarn
