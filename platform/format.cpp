#include "platform/format.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <vector>

namespace halvarn {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
    size_t controls = 0;
    for (unsigned char c : text) controls += IsControl(c);
    if (controls == 0) return std::string(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 3 * controls);
    for (unsigned char c : text) {
        if (!IsControl(c)) {
            out += static_cast<char>(c);
            continue;
        }
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string NormaliseFormat(const char* format) {
    std::string out;
    out.reserve(std::strlen(format));
    for (const char* p = format; *p; ++p) {
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4' && p > format) {
            // Only inside a conversion: look back for the '%' that opened it.
            const char* q = p - 1;
            while (q > format && std::strchr("0123456789.-+ #*", *q)) --q;
            if (*q == '%') {
                out += "ll";
                p += 2;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

namespace {

// The C locale for this thread while it lives: numbers in texts are stored, sent and read back,
// so they must not take the decimal comma of a user's locale (a Qt program runs in it).
class CNumbersInCLocale {
public:
    CNumbersInCLocale() : previous_(CLocale() ? uselocale(CLocale()) : nullptr) {}
    ~CNumbersInCLocale() {
        if (previous_) uselocale(previous_);
    }
    CNumbersInCLocale(const CNumbersInCLocale&) = delete;
    CNumbersInCLocale& operator=(const CNumbersInCLocale&) = delete;

private:
    static locale_t CLocale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
        return c;
    }
    locale_t previous_;
};

}  // namespace

std::string StrFormatV(const char* format, va_list args) {
    const CNumbersInCLocale cLocale;
    const std::string fmt = std::strstr(format, "I64") ? NormaliseFormat(format) : std::string(format);
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt.c_str(), copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt.c_str(), args);
    return std::string(big.data(), static_cast<size_t>(n));
}

std::string StrFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = StrFormatV(format, args);
    va_end(args);
    return s;
}

std::string FormatFixed(double value, int decimals) {
    decimals = decimals < 0 ? 0 : decimals;
    // Up to 309 integer digits, the sign, the point and the decimals.
    std::vector<char> text(static_cast<size_t>(decimals) + 320);
    const auto r = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return {};
    return std::string(text.data(), r.ptr);
}

}  // namespace halvarn
