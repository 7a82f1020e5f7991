/*
 * Turns text into a double with std::from_chars, which ignores the program's locale, after
 * trimming the blanks and the '+' that it would refuse.
 */
#include "foundation/number_text.h"

#include <charconv>
#include <cmath>

namespace halvarn {

bool ParseCLocaleDouble(std::string_view text, double* value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    double parsed = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Parsing must reach the end of the text, so "1.5x" fails; "inf" parses but is not finite.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(parsed)) return false;
    if (value) *value = parsed;
    return true;
}

}  // namespace halvarn
