#pragma once
// Base64 (RFC 4648, standard alphabet, padded, no line breaks).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvarn {

std::string Base64Encode(const void* data, size_t size);
inline std::string Base64Encode(std::string_view text) { return Base64Encode(text.data(), text.size()); }

class CBase64 {
public:
    void Encode(const char* text);  // nothing for a null text
    void Encode(const void* data, size_t size);
    // The encoded text, valid until the next operation on the object.
    const char* GetEncoded() const { return encoded_.c_str(); }

private:
    std::string encoded_;
};

}  // namespace halvarn
