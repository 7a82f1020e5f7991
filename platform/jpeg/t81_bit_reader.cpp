#include "platform/jpeg/t81_bit_reader.h"

namespace halvarn::t81 {

void BitReader::Fill() {
    while (bits_ <= 56) {
        if (!stopped_) {
            if (p_ < end_ && *p_ != 0xFF) {
                buf_ |= uint64_t{*p_++} << (56 - bits_);
                bits_ += 8;
                continue;
            }
            if (p_ < end_) {
                // 0xFF: fill bytes, then 0x00 (a data byte 0xFF) or a marker code.
                const uint8_t* q = p_ + 1;
                while (q < end_ && *q == 0xFF) ++q;
                if (q < end_ && *q == 0x00) {
                    buf_ |= uint64_t{0xFF} << (56 - bits_);
                    bits_ += 8;
                    p_ = q + 1;
                    continue;
                }
                if (q < end_) marker_ = q - 1;
            }
            stopped_ = true;
        }
        // Past the data: zero bits. The count is capped so that a decoder that keeps reading
        // cannot overflow it; Overrun() stays true.
        bits_ += 8;
        if (pad_ < (1 << 30)) pad_ += 8;
    }
}

BitReader::Boundary BitReader::AtBoundary() {
    if (Overrun() || RealBitsLeft() >= 8) return Boundary::kDataLeft;
    if (!stopped_) {
        // The buffer holds the last bits before the marker, but the reader has not looked at
        // what follows; do so now.
        if (p_ < end_ && *p_ != 0xFF) return Boundary::kDataLeft;
        if (p_ < end_) {
            const uint8_t* q = p_ + 1;
            while (q < end_ && *q == 0xFF) ++q;
            if (q < end_ && *q == 0x00) return Boundary::kDataLeft;
            if (q < end_) marker_ = q - 1;
        }
        stopped_ = true;
    }
    return marker_ ? Boundary::kMarker : Boundary::kFieldEnd;
}

void BitReader::ResumeAfterMarker() {
    p_ = marker_ + 2;
    marker_ = nullptr;
    stopped_ = false;
    buf_ = 0;
    bits_ = 0;
    pad_ = 0;
}

}  // namespace halvarn::t81
