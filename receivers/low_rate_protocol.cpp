/*
 * Builds request frames and takes reply text apart, without touching a port itself. Received bytes
 * go through CLowRateFrameScanner, which joins the frame payloads into one text. The item readers
 * then walk that text with a shared position: a letter, then its decimal fields.
 * AppendLowRateStatus and ReadLowRateFaults are built on them and rely on items coming in the
 * order of the query, as no reader searches ahead for a letter.
 */
#include "receivers/low_rate_protocol.h"

#include <climits>

#include "platform/format.h"

namespace halvarn {
namespace {

// Held as char so that it equals a received byte where char is signed: there the int 0xC0 (192)
// would never match the stored -64.
constexpr char kMarker = char(0xC0);

}  // namespace

const std::string& LowRateInitFrame() {
    static const std::string frame = [] {
        // The explicit length 12 keeps the zero bytes, the first of which would otherwise end the
        // string after PTI. With the 11 letters added the frame has 23 bytes, the 0x17 in its
        // header.
        std::string f("PTI\x00\x00\x17\x02\x00\x01\x01\x00\x0B", 12);
        return f + "InitCommand";
    }();
    return frame;
}

std::string LowRateRequestFrame(std::string_view payload) {
    // Counts the whole frame: 10 bytes ahead of the payload and the end marker behind it. L0M0
    // gives 15, sent high byte first as 00 0F. Two bytes hold it, so a payload may have at most
    // 65524 bytes.
    const size_t length = payload.size() + 11;
    std::string frame("PTI", 3);
    frame += '\0';
    frame += char((length >> 8) & 0xFF);
    frame += char(length & 0xFF);
    frame += '\x09';
    frame += '\0';
    frame += kMarker;
    frame += '\0';
    frame += payload;
    frame += kMarker;
    return frame;
}

void CLowRateFrameScanner::Feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        switch (m_state) {
        case State::kSeeking:
            if (c == kMarker) m_state = State::kMarker;
            break;
        case State::kMarker:
            // A failed partial match starts the search again at this byte.
            m_state = c == '\0' ? State::kPayload : c == kMarker ? State::kMarker : State::kSeeking;
            m_strFrame.clear();
            break;
        case State::kPayload:
            if (c == kMarker) {
                // Only a closed frame reaches the text; one cut off stays in m_strFrame and is not
                // counted. Payloads are joined without a separator. Going back to seeking keeps
                // the end marker from being taken for the start of the next frame.
                m_strText += m_strFrame;
                ++m_nFrames;
                m_state = State::kSeeking;
            } else {
                m_strFrame += c;
            }
            break;
        }
    }
}

// Takes one byte as the letter, even when it does not match, and then judges by the byte behind
// it, which must exist. '>' accepts and is consumed only when no data is expected; '?' refuses and
// is skipped with one more byte; anything else counts as the start of data. Reading L from "L>M>"
// without data ends at M.
bool ReadReplyLetter(std::string_view reply, size_t* position, char letter, bool dataFollows) {
    if (!position || *position >= reply.size()) return false;
    const char c = reply[(*position)++];
    if (c != letter || *position >= reply.size()) return false;
    const char next = reply[*position];
    if (next == '>') {
        if (!dataFollows) ++*position;
        return true;
    }
    if (next == '?') {
        *position = std::min(reply.size(), *position + 2);
        return false;
    }
    return dataFollows;
}

// Width is a maximum, and a minus sign counts towards it: from "9600C" with width 7 it takes 9600
// and stops at C. Position and value change only on success.
bool ReadDecimalField(std::string_view reply, size_t* position, int width, int* value) {
    if (!position || !value) return false;
    size_t p = *position;
    bool negative = false;
    int taken = 0;
    long long v = 0;
    while (taken < width && p < reply.size()) {
        const char c = reply[p];
        if (taken == 0 && c == '-') {
            negative = true;
        } else if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (v > INT_MAX) return false;
        } else {
            if (taken == 0) return false;
            break;
        }
        ++p;
        ++taken;
    }
    if (taken == 0) return false;
    *position = p;
    *value = int(negative ? -v : v);
    return true;
}

bool ReadTextField(std::string_view reply, size_t* position, int width, std::string* text) {
    // substr throws beyond the end, hence the check; at the end itself the field is empty and the
    // read succeeds.
    if (!position || !text || width < 0 || *position > reply.size()) return false;
    *text = std::string(reply.substr(*position, size_t(width)));
    *position += text->size();
    return true;
}

bool ReadReplyItem(std::string_view reply, size_t* position, char letter, std::initializer_list<int> widths,
                   int* values) {
    // values needs room for one int per width. A failure halfway leaves the earlier values written
    // and the position moved. Adjacent fields have no separator, so "N005250" with {3, 3} reads as
    // 5 and 250.
    if (!ReadReplyLetter(reply, position, letter, true)) return false;
    int i = 0;
    for (int w : widths)
        if (!ReadDecimalField(reply, position, w, &values[i++])) return false;
    return true;
}

size_t LowRateReplyStart(std::string_view reply) { return !reply.empty() && reply[0] == 'W' ? 1 : 0; }

std::string LowRateClockSetForm(std::time_t t) {
    std::tm tm{};
    // The fallback keeps the 15-character form. Below, struct tm counts months and weekdays from
    // 0, hence the + 1 on both.
    if (!localtime_r(&t, &tm)) return "a00000000000000";
    return StrFormat("a%02d%02d%02d%02d%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday + 1,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The century turns between 50 and 51: 50 becomes 2050, 51 becomes 1951.
int LowRateYear(int twoDigits) { return twoDigits <= 50 ? 2000 + twoDigits : 1900 + twoDigits; }

std::string GetLowRateFaultName(int code) {
    switch (code) {
    case 0: return "All";
    case 1: return "LNB";
    case 2: return "Signal/noise";
    case 3: return "Fade";
    case 4: return "AGC minimum";
    case 5: return "AGC maximum";
    case 11: return "LNB cleared";
    case 12: return "Signal/noise cleared";
    case 13: return "Fade cleared";
    case 14: return "AGC minimum cleared";
    case 15: return "AGC maximum cleared";
    default: return "(unknown)";
    }
}

std::string FormatLowRateLevel(int tenths) {
    if (tenths <= 0) return "<3.7dB";
    if (tenths >= 999) return ">16.0dB";
    return StrFormat("%.1fdB", tenths / 10.0);
}

std::vector<CLowRateFault> ReadLowRateFaults(std::string_view reply, size_t* position) {
    std::vector<CLowRateFault> faults;
    int v[8] = {};
    while (ReadReplyItem(reply, position, 'P', {2, 2, 2, 2, 2, 2, 2, 1}, v)) {
        // 55 in all six date and time fields marks an empty slot, and reading goes on behind it.
        // The loop ends at the first item that fails; the eighth field is read but dropped.
        if (v[1] == 55 && v[2] == 55 && v[3] == 55 && v[4] == 55 && v[5] == 55 && v[6] == 55) continue;
        faults.push_back({v[0], LowRateYear(v[1]), v[2], v[3], v[4], v[5], v[6]});
    }
    return faults;
}

std::string FormatLowRateFault(const CLowRateFault& f) {
    return StrFormat("%s on %02d-%02d-%02d at %02d:%02d:%02d", GetLowRateFaultName(f.code).c_str(), f.year, f.month,
                     f.day, f.hour, f.minute, f.second);
}

namespace {

std::string ErrorCorrection(const int c[5], const std::string& unknown) {
    std::string s = c[0] == 0 ? "Non-DVB" : c[0] == 1 ? "DVB" : unknown;
    // Indexed by the second field; the null entries and values outside 0 to 7 add nothing. Fields
    // 0, 3, 1, 0 give "Non-DVB, 3/4 Viterbi, differential decoding".
    static constexpr const char* kRates[] = {nullptr, ", 1/2 Viterbi", ", 2/3 Viterbi", ", 3/4 Viterbi",
                                             ", 4/5 Viterbi", ", 5/6 Viterbi", nullptr, ", 7/8 Viterbi"};
    if (c[1] >= 0 && c[1] < 8 && kRates[c[1]]) s += kRates[c[1]];
    if (c[2] == 1) s += ", differential decoding";
    if (c[3] == 1) s += ", CCITT V.35 descrambling";
    if (c[3] == 2) s += ", INTELSAT descrambling";
    return s;
}

std::string PolarityAndFormat(const int e[3], const std::string& unknown) {
    std::string s;
    auto add = [&](const char* alone, const char* behind) { s += s.empty() ? alone : behind; };
    if (e[0] == 1) add("Spectral inversion", ", spectral inversion");
    if (e[1] == 1) add("Data inversion", ", data inversion");
    if (e[2] == 0) add("Serial output", ", serial output");
    if (e[2] == 1) add("Parallel output", ", parallel output");
    return s.empty() ? unknown : s;
}

std::string ErrorRate(int m, int e) {
    if (m <= 0 && e >= 99) return "<1:10e12";
    if (m >= 9 && e <= 0) return ">1:10e3";
    return StrFormat("%d:10e%d", m, e);
}

std::string SweepSpeed(int q) {
    switch (q) {
    case 0: return ", fast sweep speed";
    case 1: return ", medium sweep speed";
    case 2: return ", slow sweep speed";
    default: return {};
    }
}

// The tune status: a state and, by it, up to three one-digit fields each behind a separator.
bool ReadTuneStatus(std::string_view reply, size_t* p, const std::string& unknown, std::string* out) {
    int s = 0;
    if (!ReadReplyLetter(reply, p, 'V', true) || !ReadDecimalField(reply, p, 1, &s)) return false;
    // State 0 carries three fields, 1 two, 2 one. "V0,1,2,5" becomes "Not locked - searching,
    // medium sweep speed, 5 passes"; the middle field is read but not shown.
    const int further = s == 0 ? 3 : s == 1 ? 2 : s == 2 ? 1 : 0;
    int f[3] = {};
    for (int i = 0; i < further; ++i) {
        if (*p >= reply.size()) return false;
        ++*p;  // the separator
        if (!ReadDecimalField(reply, p, 1, &f[i])) return false;
    }
    switch (s) {
    case 0: *out = "Not locked - searching" + SweepSpeed(f[0]) + StrFormat(", %d passes", f[2]); break;
    case 1: *out = "Locked" + SweepSpeed(f[0]); break;
    case 2: *out = StrFormat("Fade acquisition, %ds remaining", f[0]); break;
    case 3: *out = "Suspended"; break;
    default: *out = unknown;
    }
    return true;
}

}  // namespace

void AppendLowRateStatus(std::string_view reply, std::string* text, const std::string& na, const std::string& unknown) {
    if (!text) return;
    size_t p = LowRateReplyStart(reply);
    int v[8] = {};
    auto item = [&](const char* format, char letter, std::initializer_list<int> widths, auto show) {
        // All items share v, and show runs only after a good read, so it never formats values left
        // over from an earlier item.
        const bool ok = ReadReplyItem(reply, &p, letter, widths, v);
        *text += StrFormat(format, ok ? show().c_str() : na.c_str());
    };
    auto rate = [&] { return v[0] < 1 ? unknown : StrFormat("%dbps", v[0]); };
    item("\r\nData rate: %s", 'B', {7}, rate);
    item("\r\nSymbol rate: %s", 'I', {7}, rate);
    item("\r\nError correction: %s", 'C', {1, 1, 1, 1, 3}, [&] { return ErrorCorrection(v, unknown); });
    item("\r\nDemodulator mode: %s", 'H', {1}, [&] { return v[0] == 0 ? "BPSK" : v[0] == 1 ? "QPSK" : unknown; });
    item("\r\nData polarity/format: %s", 'E', {1, 1, 1}, [&] { return PolarityAndFormat(v, unknown); });
    item("\r\nFade time: %s", 'Z', {3}, [&] { return StrFormat("%ds", v[0]); });
    item("\r\nTune step: %s", 'Q', {4}, [&] { return StrFormat("%dkHz", v[0]); });
    item("\r\nLNB frequency tolerance: %s", 'Y', {4}, [&] { return StrFormat("±%dkHz", v[0]); });
    item("\r\nLNB power: %s", 'S', {1}, [&] { return v[0] == 0 ? "Off" : v[0] == 1 ? "On" : unknown; });
    item("\r\nCurrent error rate: %s", 'D', {1, 2}, [&] { return ErrorRate(v[0], v[1]); });
    item("\r\nCurrent AGC level: %s", 'G', {7}, [&] { return StrFormat("%d", v[0]); });
    item("\r\nOperational AGC level range: %s", 'N', {3, 3}, [&] { return StrFormat("%d to %d", v[0], v[1]); });
    item("\r\nCurrent signal/noise: %s", 'J', {3}, [&] { return FormatLowRateLevel(v[0]); });
    item("\r\nSignal/noise fault threshold: %s", 'K', {3}, [&] { return StrFormat("%.1fdB", v[0] / 10.0); });
    item("\r\nLogged signal/noise minimum: %s", 'L', {3}, [&] { return FormatLowRateLevel(v[0]); });
    item("\r\nLogged signal/noise maximum: %s", 'M', {3}, [&] { return FormatLowRateLevel(v[0]); });
    std::string tune;
    *text += "\r\nTune status: " + (ReadTuneStatus(reply, &p, unknown, &tune) ? tune : na);
    // Without this read the position would still stand at X and the clock item would not be found.
    ReadReplyItem(reply, &p, 'X', {5}, v);  // the sweep bandwidth: read past, not shown
    item("\r\nClock: %s", 'a', {2, 2, 2, 2, 2, 2, 2}, [&] {
        return StrFormat("%04d-%02d-%02d %02d:%02d:%02d", LowRateYear(v[0]), v[1], v[2], v[4], v[5], v[6]);
    });
    std::string faults;
    for (const CLowRateFault& f : ReadLowRateFaults(reply, &p)) faults += FormatLowRateFault(f) + "\r\n";
    *text += faults.empty() ? "\r\nFaults: None logged" : "\r\n\r\nFaults:\r\n" + faults;
    while (!text->empty() && (text->back() == ' ' || text->back() == '\r' || text->back() == '\n' || text->back() == '\t'))
        text->pop_back();
}

}  // namespace halvarn
