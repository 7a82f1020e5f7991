#pragma once
// Error-detecting codes of received frames, packets and key files: a checksum base, a
// table-driven CRC with the usual parameter set and a 16-bit vertical parity check.
// Instantiated for 16-bit and 32-bit values (see checksum.cpp).
#include <array>
#include <cstdint>

namespace halvarn {

template <typename T>
class CChecksum {
public:
    CChecksum() = default;
    virtual ~CChecksum() = default;

    virtual bool Initialise(T initialValue);
    // The base checks the arguments only: ready, data given, length not 0, output given.
    virtual bool Compute(const void* data, uint64_t length, T* value) const;
    virtual bool Verify(const void* data, uint64_t length, T expected) const;

    bool IsReady() const { return ready_; }
    T GetInitialValue() const { return initial_; }

protected:
    bool ready_ = false;
    T initial_ = 0;
};

template <typename T>
class CCRC : public CChecksum<T> {
public:
    CCRC() = default;
    CCRC(T polynomial, T initialValue, T finalXor, bool reflectInput, bool reflectOutput);

    // A CRC becomes ready only through SetParameters.
    bool Initialise(T initialValue) override;
    bool Compute(const void* data, uint64_t length, T* value) const override;
    virtual bool SetParameters(T polynomial, T initialValue, T finalXor, bool reflectInput,
                               bool reflectOutput);

    T GetPolynomial() const { return polynomial_; }

private:
    T polynomial_ = 0;
    T finalXor_ = 0;
    bool reflectInput_ = false;
    bool reflectOutput_ = false;
    std::array<T, 256> table_{};
};

// Vertical parity: the XOR of all big-endian 16-bit words of the data.
class CVPC : public CChecksum<uint16_t> {
public:
    CVPC();
    bool Compute(const void* data, uint64_t length, uint16_t* value) const override;
};

extern template class CChecksum<uint16_t>;
extern template class CChecksum<uint32_t>;
extern template class CCRC<uint16_t>;
extern template class CCRC<uint32_t>;

// The two CRCs of the received streams.
// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no final XOR, no reflection.
class CCRC16CCITT : public CCRC<uint16_t> {
public:
    CCRC16CCITT() : CCRC<uint16_t>(0x1021, 0xFFFF, 0, false, false) {}
};
// CRC-32 of IEEE 802.3: polynomial 0x04C11DB7, initial and final XOR 0xFFFFFFFF, reflected.
class CCRC32IEEE : public CCRC<uint32_t> {
public:
    CCRC32IEEE() : CCRC<uint32_t>(0x04C11DB7u, 0xFFFFFFFFu, 0xFFFFFFFFu, true, true) {}
};

}  // namespace halvarn
