/*
 * Computes 16 and 32 bit check values over a block of memory: table-driven CRCs and a
 * byte-swapping XOR sum. The base Compute only checks state and arguments; the derived ones call
 * it first, then run from initial_ over the data. SetParameters makes a CRC ready and builds the
 * table Compute reads.
 */
#include "foundation/checksum.h"

namespace halvarn {

namespace {

constexpr std::array<uint8_t, 256> MakeByteReversal() {
    std::array<uint8_t, 256> r{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (i & (1u << b)) v |= 0x80u >> b;
        r[i] = static_cast<uint8_t>(v);
    }
    return r;
}
constexpr std::array<uint8_t, 256> kReverse = MakeByteReversal();

// Takes bytes from the low end and pushes each in reversed, so the byte order turns round too:
// 0x1234 becomes 0x2C48.
template <typename T>
T ReverseBits(T v) {
    T r = 0;
    for (unsigned i = 0; i < sizeof(T); ++i) {
        r = static_cast<T>(r << 8) | kReverse[v & 0xFF];
        v = static_cast<T>(v >> 8);
    }
    return r;
}

}  // namespace

template <typename T>
bool CChecksum<T>::Initialise(T initialValue) {
    initial_ = initialValue;
    ready_ = true;
    return true;
}

template <typename T>
bool CChecksum<T>::Compute(const void* data, uint64_t length, T* value) const {
    return ready_ && data && length && value;
}

template <typename T>
bool CChecksum<T>::Verify(const void* data, uint64_t length, T expected) const {
    if (!data || !length) return false;
    T value = 0;
    if (!Compute(data, length, &value)) return false;
    return value == expected;
}

template <typename T>
CCRC<T>::CCRC(T polynomial, T initialValue, T finalXor, bool reflectInput, bool reflectOutput) {
    SetParameters(polynomial, initialValue, finalXor, reflectInput, reflectOutput);
}

// A start value alone defines no CRC: this leaves the object unready, and Compute fails until
// SetParameters succeeds.
template <typename T>
bool CCRC<T>::Initialise(T) {
    this->ready_ = false;
    return false;
}

template <typename T>
bool CCRC<T>::SetParameters(T polynomial, T initialValue, T finalXor, bool reflectInput,
                            bool reflectOutput) {
    this->initial_ = initialValue;
    finalXor_ = finalXor;
    reflectInput_ = reflectInput;
    reflectOutput_ = reflectOutput;
    if (polynomial == 0) return false;
    // The table depends on the polynomial alone, so changing other parameters keeps it. The
    // polynomial is unreflected, without its top term (0x04C11DB7 for CRC-32); table_[1] equals
    // it.
    if (polynomial != polynomial_) {
        polynomial_ = polynomial;
        constexpr unsigned kWidth = sizeof(T) * 8;
        constexpr T kTop = static_cast<T>(T(1) << (kWidth - 1));
        for (unsigned i = 0; i < 256; ++i) {
            T r = static_cast<T>(T(i) << (kWidth - 8));
            for (int bit = 0; bit < 8; ++bit)
                r = (r & kTop) ? static_cast<T>(static_cast<T>(r << 1) ^ polynomial)
                               : static_cast<T>(r << 1);
            table_[i] = r;
        }
    }
    this->ready_ = true;
    return true;
}

template <typename T>
bool CCRC<T>::Compute(const void* data, uint64_t length, T* value) const {
    if (!CChecksum<T>::Compute(data, length, value)) return false;
    constexpr unsigned kShift = sizeof(T) * 8 - 8;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    T r = this->initial_;
    // The register shifts left in both cases; reflection reverses each input byte here and the
    // whole register before the final XOR, so initial_ is taken unreflected.
    if (reflectInput_) {
        for (uint64_t i = 0; i < length; ++i)
            r = static_cast<T>(static_cast<T>(r << 8) ^ table_[((r >> kShift) ^ kReverse[p[i]]) & 0xFF]);
    } else {
        for (uint64_t i = 0; i < length; ++i)
            r = static_cast<T>(static_cast<T>(r << 8) ^ table_[((r >> kShift) ^ p[i]) & 0xFF]);
    }
    if (reflectOutput_) r = ReverseBits(r);
    *value = static_cast<T>(r ^ finalXor_);
    return true;
}

CVPC::CVPC() { Initialise(0); }

bool CVPC::Compute(const void* data, uint64_t length, uint16_t* value) const {
    if (!CChecksum<uint16_t>::Compute(data, length, value)) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint16_t r = initial_;
    // Rotating by 8 swaps the halves before each byte enters the low one: 0x01, 0x02, 0x03 from 0
    // give 0x0001, 0x0102, 0x0202.
    for (uint64_t i = 0; i < length; ++i)
        r = static_cast<uint16_t>(static_cast<uint16_t>((r << 8) | (r >> 8)) ^ p[i]);
    *value = r;
    return true;
}

// The template bodies are in this source file, so another width needs its own lines here to link.
template class CChecksum<uint16_t>;
template class CChecksum<uint32_t>;
template class CCRC<uint16_t>;
template class CCRC<uint32_t>;

}  // namespace halvarn
