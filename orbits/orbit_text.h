#pragma once
// Text helpers of the element and bulletin readers: lines without their CR, blank trimming,
// and numbers read in the C locale whatever the process locale is.
#include <iosfwd>
#include <string>

namespace halvarn {

// The next line without its LF or CR LF; false at the end of the stream.
bool ReadTextLine(std::istream& in, std::string* line);
std::string TrimBlanks(const std::string& text);
// A decimal number after optional blanks and a '+' sign; 0 when there is none.
double ParseCDouble(const std::string& text);
// An element-line field with an assumed decimal point and an exponent: sign, digits, signed
// exponent digit ("-11606-4" is -0.11606e-4). Fewer than two characters are 0.
double ParseImpliedDecimal(const std::string& field);

}  // namespace halvarn
