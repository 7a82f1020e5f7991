#pragma once
// The Modified Huffman code words of ITU-T T.4 (one-dimensional coding), as a lookup table
// indexed by the next 13 bits of the data.
#include <cstdint>

namespace halvarn::t4 {

enum class CodeKind : uint8_t { kInvalid, kTerminating, kMakeUp, kEol, kZeros };

struct CodeEntry {
    CodeKind kind;
    uint8_t length;  // bits of the code word (0 for kZeros: 13 zero bits, fill or part of an EOL)
    uint16_t run;
};

inline constexpr int kLookupBits = 13;

// Table for runs of white (colour 0) or black (colour 1) pixels; 2^13 entries.
const CodeEntry* CodeTable(int colour);

}  // namespace halvarn::t4
