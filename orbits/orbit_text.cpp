/*
 * Reads text lines and turns their fields into numbers, with 0 standing for a field that cannot be
 * parsed, so callers cannot tell a bad field from a true zero.
 */
#include "orbits/orbit_text.h"

#include <charconv>
#include <istream>

namespace halvarn {

// Strips the carriage return that getline leaves on lines ending in CRLF.
bool ReadTextLine(std::istream& in, std::string* line) {
    if (!std::getline(in, *line)) return false;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

std::string TrimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

double ParseCDouble(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return 0;
    // from_chars accepts no leading plus sign.
    if (text[start] == '+') ++start;
    double value = 0;
    if (std::from_chars(text.data() + start, text.data() + text.size(), value).ec != std::errc()) return 0;
    return value;
}

// The first character is dropped as the sign column, so it must be present even when blank: "
// 12345-3" becomes ".12345e-3", or 0.00012345.
double ParseImpliedDecimal(const std::string& field) {
    if (field.size() < 2) return 0;
    // Sign character, then the mantissa digits up to the exponent's sign.
    const bool negative = field[0] == '-';
    const std::string rest = field.substr(1);
    const auto exponentSign = rest.find_last_of("+-");
    std::string mantissa = rest, exponent = "0";
    // A sign at position 0 has no digits before it and is not taken as the start of an exponent.
    if (exponentSign != std::string::npos && exponentSign > 0) {
        mantissa = rest.substr(0, exponentSign);
        exponent = rest.substr(exponentSign);
    }
    const std::string text = std::string(negative ? "-" : "") + "." + TrimBlanks(mantissa) + "e" + TrimBlanks(exponent);
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
        // "-.e0" and the like: blank digits.
        return 0;
    }
    return value;
}

}  // namespace halvarn
