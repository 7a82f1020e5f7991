#pragma once
// The scramble of secrets kept in the registry store and in settings streams: reversible,
// with a check character, one character longer than the text. Not encryption.
// A text without NUL characters never scrambles to one containing a NUL, so the scrambled
// form survives being stored as a registry string.
#include <string>

namespace halvarn {

std::string ScrambleText(const std::string& text);
// Restores a scrambled text in place. False when shorter than 2 characters (text unchanged)
// or when the check character does not match (text left partly restored).
bool UnscrambleText(std::string& text);

}  // namespace halvarn
