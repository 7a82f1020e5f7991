/*
 * Turns the code counts per length into a 512-entry lookup for codes of up to 9 bits, plus a limit
 * and an offset per length for longer ones. Decode enters DecodeLong only on an empty lookup
 * entry, with 16 bits already ensured.
 */
#include "platform/jpeg/t81_huffman.h"

#include <algorithm>
#include <iterator>

namespace halvarn::t81 {

bool HuffmanTable::Build(const uint8_t counts[16], const uint8_t* values, int count) {
    defined_ = false;
    std::fill(std::begin(fast_), std::end(fast_), uint16_t{0});
    if (count < 0 || count > 256) return false;
    std::copy(values, values + count, values_);
    int32_t code = 0;
    int index = 0;
    for (int len = 1; len <= 16; ++len) {
        const int n = counts[len - 1];
        max_code_[len] = -1;
        offset_[len] = index - code;
        if (n > 0) {
            if (code + n > (int32_t{1} << len)) return false;
            for (int i = 0; i < n; ++i, ++code, ++index) {
                if (len <= kFastBits) {
                    const int shift = kFastBits - len;
                    // A short code owns every 9-bit pattern that starts with it: the 2-bit code 01
                    // fills entries 128 to 255.
                    for (int j = 0; j < (1 << shift); ++j)
                        fast_[(code << shift) | j] = static_cast<uint16_t>((len << 8) | values_[index]);
                }
            }
            max_code_[len] = code - 1;
        }
        code <<= 1;
    }
    if (index != count) return false;
    defined_ = true;
    return true;
}

int HuffmanTable::DecodeLong(BitReader& in) const {
    for (int len = kFastBits + 1; len <= 16; ++len) {
        const int32_t code = static_cast<int32_t>(in.Peek(len));
        // Shorter codes are already ruled out, so the upper limit alone decides.
        if (code <= max_code_[len]) {
            in.Skip(len);
            return values_[code + offset_[len]];
        }
    }
    return -1;
}

}  // namespace halvarn::t81
