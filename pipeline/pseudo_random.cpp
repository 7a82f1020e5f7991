/*
 * Scrambles or descrambles bytes in place by XOR with a repeating table, so a second pass with the
 * same table restores the data. CPNSequence fills the table from a shift register when it is
 * constructed. If its width or length is refused, no table exists and Apply returns false.
 */
#include "pipeline/pseudo_random.h"

#include <cstdlib>

#include "foundation/data_unit.h"

namespace halvarn {

CSequence::~CSequence() { FreeTable(); }

bool CSequence::AllocateTable(uint64_t length) {
    FreeTable();
    if (length == 0 || length > SIZE_MAX) return false;
    table_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length), 1));
    if (!table_) return false;
    length_ = length;
    return true;
}

void CSequence::FreeTable() {
    std::free(table_);
    table_ = nullptr;
    length_ = 0;
}

// Each call starts at the table's first byte, since no phase is kept between calls. With a
// 255-byte table, 600 bytes are handled as 255, 255 and 90.
bool CSequence::Apply(uint8_t* buffer, uint64_t length) const {
    if (!table_ || length_ == 0 || !buffer) return false;
    // Whole table lengths at a time so that the inner loop is a plain vectorisable XOR.
    while (length) {
        const uint64_t n = length < length_ ? length : length_;
        for (uint64_t j = 0; j < n; ++j) buffer[j] ^= table_[j];
        buffer += n;
        length -= n;
    }
    return true;
}

bool CSequence::ApplyToUnit(CDataUnit* unit) const {
    if (!unit || !unit->GetBuffer()) return false;
    return Apply(unit->GetBuffer(), unit->GetBytesHeld());
}

CPNSequence::CPNSequence(uint64_t length, uint32_t tapMask, unsigned width)
    : tapMask_(tapMask), width_(width) {
    if (width == 0 || width > 32 || !AllocateTable(length)) return;
    // Shifting a 32-bit one by 32 is undefined, hence the separate case. From all ones, a width of
    // 8 or more makes the first table byte 0xFF.
    uint32_t reg = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1);
    for (uint64_t i = 0; i < length_; ++i) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            byte = static_cast<uint8_t>((byte << 1) | (reg & 1));
            uint32_t feedback = 0;
            // Each tap contributes its inverted bit, so an even number of taps gives their plain
            // XOR and an odd number the inverse.
            for (unsigned tap = 0; tap < 32; ++tap)
                if (tapMask & (1u << tap)) feedback ^= ((reg >> tap) & 1) ^ 1;
            reg = (reg >> 1) | (feedback << (width - 1));
        }
        table_[i] = byte;
    }
}

void CPNSequence::Clear() {
    FreeTable();
    tapMask_ = 0;
    width_ = 0;
}

}  // namespace halvarn
