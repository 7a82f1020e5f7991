/*
 * Turns the tally of deaths on a held file into one line of text and back, and reads the
 * fixed-size note left by the crash handler. Both parsers work from left to right: the field
 * helpers cut each field and its separator off the front of the view, so anything still in it at
 * the end is a trailing byte and refuses the text. The caller's values are written only after the
 * whole text has been accepted, so a refused text leaves them as they were.
 */
#include "layers/interruption_record.h"

#include <charconv>

#include "platform/format.h"

namespace halvarn {

namespace {

// Room enough for a process id of 10 digits, the dash and a 64-bit time of 19 digits, 30
// characters in all.
constexpr size_t kRunTokenMax = 48;

// One field ended by the separator: digits only (no sign, no spaces), no overflow.
template <class T>
bool Field(std::string_view& text, char end, T* value) {
    const size_t at = text.find(end);
    if (at == 0 || at == std::string_view::npos) return false;
    for (size_t i = 0; i < at; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    // A sign has been refused above, so what is left to fail here is overflow, such as 2147483648
    // read into an int.
    const auto [last, error] = std::from_chars(text.data(), text.data() + at, *value);
    if (error != std::errc() || last != text.data() + at) return false;
    text.remove_prefix(at + 1);
    return true;
}

// A run token ended by the separator: digits and '-' only, not too long.
bool RunField(std::string_view& text, char end, std::string* run) {
    const size_t at = text.find(end);
    if (at == 0 || at == std::string_view::npos || at > kRunTokenMax) return false;
    for (size_t i = 0; i < at; ++i)
        if ((text[i] < '0' || text[i] > '9') && text[i] != '-') return false;
    run->assign(text.data(), at);
    text.remove_prefix(at + 1);
    return true;
}

}  // namespace

std::string FormatInterruptionRecord(const InterruptionRecord& r) {
    return StrFormat("%d %llu %llu %llu %lld %lld %s %d\n", r.deaths, static_cast<unsigned long long>(r.device),
                     static_cast<unsigned long long>(r.inode), static_cast<unsigned long long>(r.size),
                     static_cast<long long>(r.modifiedSeconds), static_cast<long long>(r.modifiedNanoseconds),
                     r.run.c_str(), r.crashes);
}

bool ParseInterruptionRecord(std::string_view text, InterruptionRecord* record) {
    if (text.size() > kInterruptionRecordMax) return false;
    InterruptionRecord r;
    // Each call shortens text, so the fields must be asked for in the order
    // FormatInterruptionRecord writes them.
    if (!Field(text, ' ', &r.deaths) || r.deaths < 1 || !Field(text, ' ', &r.device) || !Field(text, ' ', &r.inode) ||
        !Field(text, ' ', &r.size) || !Field(text, ' ', &r.modifiedSeconds) ||
        !Field(text, ' ', &r.modifiedNanoseconds) || r.modifiedNanoseconds > 999999999)
        return false;
    // An earlier version's record ends after the run.
    const size_t space = text.find(' '), end = text.find('\n');
    if (space != std::string_view::npos && space < end) {
        if (!RunField(text, ' ', &r.run) || !Field(text, '\n', &r.crashes) || r.crashes > r.deaths) return false;
    } else if (!RunField(text, '\n', &r.run)) {
        return false;
    }
    if (!text.empty()) return false;
    *record = std::move(r);
    return true;
}

bool ParseCrashNote(std::string_view text, std::string* run, int* signal, long* worker) {
    if (text.size() != kCrashNoteSize || text.back() != '\n') return false;
    text.remove_suffix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return false;  // unused
    std::string token;
    int number = 0;
    std::string line(text);
    // The padding went together with the line's end, so one is put back for the last field to stop
    // at: "12-34 11 56" and its spaces become "12-34 11 56\n".
    line += '\n';
    std::string_view rest(line);
    if (!RunField(rest, ' ', &token)) return false;
    long crashed = 0;
    // An earlier version's note ends after the signal.
    const size_t space = rest.find(' ');
    if (space != std::string_view::npos && space < rest.find('\n')) {
        if (!Field(rest, ' ', &number) || !Field(rest, '\n', &crashed) || crashed < 1) return false;
    } else if (!Field(rest, '\n', &number)) {
        return false;
    }
    if (!rest.empty() || number < 1 || number > 64) return false;
    *run = std::move(token);
    *signal = number;
    *worker = crashed;
    return true;
}

}  // namespace halvarn
