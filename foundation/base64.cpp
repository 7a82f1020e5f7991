/*
 * Turns bytes into base64 text, three bytes to four characters, padding the last group when the
 * length is no multiple of three. CBase64 keeps the result in its own string, which each new
 * encoding replaces.
 */
#include "foundation/base64.h"

#include <cstring>

namespace halvarn {

std::string Base64Encode(const void* data, size_t size) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters, its low bits filled up with zeros: 0x4D makes v
    // 0x4D0000, indices 19 and 16, so "TQ==".
    if (size - i == 1) {
        const uint32_t v = uint32_t(in[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

void CBase64::Encode(const char* text) {
    if (text) Encode(text, std::strlen(text));
}

void CBase64::Encode(const void* data, size_t size) { encoded_ = Base64Encode(data, size); }

}  // namespace halvarn
