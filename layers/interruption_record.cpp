#include "layers/interruption_record.h"

#include <charconv>

#include "platform/format.h"

namespace halvarn {

namespace {

constexpr size_t kRunTokenMax = 48;

// One field ended by the separator: digits only (no sign, no spaces), no overflow.
template <class T>
bool Field(std::string_view& text, char end, T* value) {
    const size_t at = text.find(end);
    if (at == 0 || at == std::string_view::npos) return false;
    for (size_t i = 0; i < at; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    const auto [last, error] = std::from_chars(text.data(), text.data() + at, *value);
    if (error != std::errc() || last != text.data() + at) return false;
    text.remove_prefix(at + 1);
    return true;
}

}  // namespace

std::string FormatInterruptionRecord(const InterruptionRecord& r) {
    return StrFormat("%d %llu %llu %llu %lld %lld %s\n", r.deaths, static_cast<unsigned long long>(r.device),
                     static_cast<unsigned long long>(r.inode), static_cast<unsigned long long>(r.size),
                     static_cast<long long>(r.modifiedSeconds), static_cast<long long>(r.modifiedNanoseconds),
                     r.run.c_str());
}

bool ParseInterruptionRecord(std::string_view text, InterruptionRecord* record) {
    if (text.size() > kInterruptionRecordMax) return false;
    InterruptionRecord r;
    if (!Field(text, ' ', &r.deaths) || r.deaths < 1 || !Field(text, ' ', &r.device) || !Field(text, ' ', &r.inode) ||
        !Field(text, ' ', &r.size) || !Field(text, ' ', &r.modifiedSeconds) ||
        !Field(text, ' ', &r.modifiedNanoseconds) || r.modifiedNanoseconds > 999999999)
        return false;
    const size_t end = text.find('\n');
    if (end == 0 || end == std::string_view::npos || end + 1 != text.size() || end > kRunTokenMax) return false;
    for (size_t i = 0; i < end; ++i)
        if ((text[i] < '0' || text[i] > '9') && text[i] != '-') return false;
    r.run.assign(text.data(), end);
    *record = std::move(r);
    return true;
}

}  // namespace halvarn
