#include "foundation/scramble.h"

#include <algorithm>
#include <cstdint>

namespace halvarn {

namespace {

// The characters 1..255 are rotated among themselves (NUL stays NUL), so a scrambled text
// holds a NUL only where the text itself had one.
uint8_t Key(size_t position, size_t length) {
    return uint8_t((position * 7 + length * 13 + 0x5A) % 255);
}

uint8_t Mix(uint8_t c, uint8_t key) { return c == 0 ? 0 : uint8_t((c - 1 + key) % 255 + 1); }

uint8_t Unmix(uint8_t c, uint8_t key) {
    return c == 0 ? 0 : uint8_t((c - 1 + 255 - key) % 255 + 1);
}

// Never NUL, so the check character cannot cut the stored text either.
char Check(const std::string& reversed, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += uint32_t(i + 1) * uint8_t(reversed[i]);
    return char(sum % 255 + 1);
}

}  // namespace

std::string ScrambleText(const std::string& text) {
    std::string s(text.rbegin(), text.rend());
    const char check = Check(s, s.size());
    for (size_t i = 0; i < s.size(); ++i) s[i] = char(Mix(uint8_t(s[i]), Key(i, text.size())));
    s += check;
    return s;
}

bool UnscrambleText(std::string& text) {
    if (text.size() < 2) return false;
    const size_t length = text.size() - 1;
    for (size_t i = 0; i < length; ++i)
        text[i] = char(Unmix(uint8_t(text[i]), Key(i, length)));
    if (Check(text, length) != text[length]) return false;
    text.resize(length);
    std::reverse(text.begin(), text.end());
    return true;
}

}  // namespace halvarn
