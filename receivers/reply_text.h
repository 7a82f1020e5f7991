#pragma once
// Reading values out of device replies: whole-field numbers in the C locale (whatever locale
// the process has), trimming and case-insensitive comparison. A field with anything but the
// number in it, or a number that does not fit, is not read.
#include <string>
#include <string_view>
#include <vector>

namespace halvarn {

std::string_view TrimReply(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// The trimmed field as a whole number (decimal, optional sign).
bool ParseReplyInt(std::string_view field, int* value);
bool ParseReplyHex(std::string_view field, int* value);
bool ParseReplyDouble(std::string_view field, double* value);
// The display text of a value numbered from 0; "(unknown)" outside the list.
std::string ChoiceText(int value, const std::vector<const char*>& names);

}  // namespace halvarn
