#pragma once
// Bit reader over the entropy-coded data of a JPEG scan: removes the stuffed zero byte after
// each 0xFF and stops at the first marker or at the end of the field. Past that point it
// delivers zero bits and counts them, so a decoder that runs out of data notices it without
// any read outside the field.
#include <cstddef>
#include <cstdint>

namespace halvarn::t81 {

class BitReader {
public:
    BitReader(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {}

    // Makes at least n (<= 57) bits available.
    void Ensure(int n) {
        if (bits_ < n) Fill();
    }
    // The next n (1..32) bits, most significant first; Ensure(n) must have been called.
    uint32_t Peek(int n) const { return static_cast<uint32_t>(buf_ >> (64 - n)); }
    void Skip(int n) {
        buf_ <<= n;
        bits_ -= n;
    }
    // Reads n (0..16) bits.
    uint32_t Get(int n) {
        if (n == 0) return 0;
        Ensure(n);
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }

    // True once bits beyond the data (after the marker or the field end) were consumed.
    bool Overrun() const { return bits_ < pad_; }
    // Bits of real data still held in the buffer (valid when !Overrun()).
    int RealBitsLeft() const { return bits_ - pad_; }
    // True when the data ended at a marker (not at the end of the field).
    bool StoppedAtMarker() const { return stopped_ && marker_ != nullptr; }

    // After an interval was decoded: whether everything up to the next marker (or the field
    // end) was used, leaving only the fill bits of the last byte.
    enum class Boundary { kMarker, kFieldEnd, kDataLeft };
    Boundary AtBoundary();
    // The marker code found by AtBoundary() == kMarker (the byte after 0xFF).
    uint8_t MarkerCode() const { return marker_[1]; }
    // Continues after the marker found by AtBoundary().
    void ResumeAfterMarker();

private:
    void Fill();

    const uint8_t* p_;
    const uint8_t* end_;
    const uint8_t* marker_ = nullptr;  // the 0xFF that starts the marker where the data stopped
    uint64_t buf_ = 0;                 // left-aligned
    int bits_ = 0;
    int pad_ = 0;  // zero bits appended after the data ended (kept <= bits_ + 64)
    bool stopped_ = false;
};

}  // namespace halvarn::t81
