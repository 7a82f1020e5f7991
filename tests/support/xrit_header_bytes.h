#pragma once
// Reading a received xRIT file's header in tests, independently of the file classes: big-endian
// fields and the header record of a type.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvarn::test {

inline uint32_t BigEndian(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + i);
    return v;
}

// The header record of that type (the primary header gives the header length); empty when the
// file has none.
inline std::vector<uint8_t> XritRecord(const std::vector<uint8_t>& file, uint8_t type) {
    const size_t total = BigEndian(file, 4, 4);
    for (size_t at = 0; at + 3 <= std::min(total, file.size());) {
        const size_t length = BigEndian(file, at + 1, 2);
        if (length < 3 || at + length > file.size()) break;
        if (file[at] == type) return {file.begin() + at, file.begin() + at + length};
        at += length;
    }
    return {};
}

}  // namespace halvarn::test
