/*
 * Turns the text of reply fields into values by trimming first and then accepting only a field
 * that parses to its last character. The integer, hexadecimal and floating-point readers share one
 * template, which writes the caller's value only on success. No function keeps state, and
 * TrimReply returns a view into the caller's text, so that text has to outlive the result.
 */
#include "receivers/reply_text.h"

#include <charconv>
#include <cmath>

namespace halvarn {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

template <class T, class... Extra>
bool ParseWhole(std::string_view field, T* value, Extra... extra) {
    if (!value) return false;
    field = TrimReply(field);
    // std::from_chars takes a minus sign but no plus, so one plus is dropped here; a lone "+" then
    // becomes empty and fails.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return false;
    T v{};
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v, extra...);
    if (ec != std::errc() || end != field.data() + field.size()) return false;
    *value = v;
    return true;
}

}  // namespace

std::string_view TrimReply(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool ParseReplyInt(std::string_view field, int* value) { return ParseWhole(field, value, 10); }

bool ParseReplyHex(std::string_view field, int* value) {
    field = TrimReply(field);
    // "0x1F" becomes "1F" and reads as 31, while a bare "0x" keeps its prefix and fails at the x.
    if (field.size() > 2 && field[0] == '0' && Lower(field[1]) == 'x') field.remove_prefix(2);
    // Refused here because ParseWhole would accept a sign.
    if (!field.empty() && (field.front() == '-' || field.front() == '+')) return false;
    return ParseWhole(field, value, 16);
}

std::string ChoiceText(int value, const std::vector<const char*>& names) {
    if (value >= 0 && size_t(value) < names.size()) return names[size_t(value)];
    return "(unknown)";
}

bool ParseReplyDouble(std::string_view field, double* value) {
    if (!value) return false;
    double v = 0;
    // from_chars also reads "inf" and "nan", which the finite test turns away.
    if (!ParseWhole(field, &v) || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

}  // namespace halvarn
