#pragma once
// Numbers in received texts: always the C locale's form, whatever the program's locale.
#include <string_view>

namespace halvarn {

// The whole text (blanks around it allowed, a leading '+' too) as a finite double; false for
// anything else, leaving value untouched.
bool ParseCLocaleDouble(std::string_view text, double* value);

}  // namespace halvarn
