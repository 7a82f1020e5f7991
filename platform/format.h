#pragma once
// printf-style formatting into std::string. The system's texts keep their printf formats
// ("%s: %s", "Unknown (%d)"); the class library's "%I64d"/"%I64u"/"%I64X" are accepted and
// mean the standard 64-bit forms. Numbers are always written as in the C locale (a decimal
// point), whatever locale the process runs in.
#include <cstdarg>
#include <string>
#include <string_view>

namespace halvarn {

std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StrFormatV(const char* format, va_list args);

// A number with a fixed count of decimals ("%.*f") in the C locale whatever the process
// locale is, for numbers that are stored or sent as text.
std::string FormatFixed(double value, int decimals);

// Rewrites the class library's "%I64" length prefix to "ll"; other text is kept as it is.
std::string NormaliseFormat(const char* format);

// The text with every control character (below 0x20, and 0x7f) written as "\xNN", so that a
// name or text from received data cannot start a line of its own in a log, an alarm or a
// status text. Other bytes, UTF-8 included, are kept.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace halvarn
