#pragma once
// Huffman decoding tables of T.81 (Annex C), built from the BITS and HUFFVAL lists of a DHT
// segment. Complete codes, whose last code word is all 1-bits, are accepted: xRIT encoders
// write them although the standard reserves that code word.
#include <cstdint>

#include "platform/jpeg/t81_bit_reader.h"

namespace halvarn::t81 {

class HuffmanTable {
public:
    // counts[i]: number of codes of length i + 1; values: the symbols in code order. False
    // when the lists do not form a prefix code (more codes than fit).
    bool Build(const uint8_t counts[16], const uint8_t* values, int count);
    bool defined() const { return defined_; }

    // The next symbol, or -1 when the bits match no code word.
    int Decode(BitReader& in) const {
        in.Ensure(16);
        const uint16_t entry = fast_[in.Peek(kFastBits)];
        if (entry != 0) {
            in.Skip(entry >> 8);
            return entry & 0xFF;
        }
        return DecodeLong(in);
    }

private:
    static constexpr int kFastBits = 9;
    int DecodeLong(BitReader& in) const;

    bool defined_ = false;
    uint16_t fast_[1 << kFastBits] = {};  // (length << 8) | symbol for codes up to kFastBits long
    int32_t max_code_[17] = {};           // largest code of each length, -1 when none
    int32_t offset_[17] = {};             // symbol index of a code of each length = code + offset
    uint8_t values_[256] = {};
};

}  // namespace halvarn::t81
