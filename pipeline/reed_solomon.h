#pragma once
// Reed-Solomon decoder over GF(2^8) for interleaved, optionally shortened codes. The system
// uses it for the CCSDS code: RS(255,223), t = 16, first root 112, primitive element 11,
// interleave depth 4, symbols in the CCSDS dual basis, corrected in place without converting
// the block (XOR is linear in any basis, so all arithmetic runs on dual-basis tables).
//
// Codeword j of a block is the bytes j, j + I, j + 2I, ...; its first byte is the coefficient
// of the highest power of x. A codeword is first divided by the generator polynomial (a
// table-driven shift register); a zero remainder means no errors and nothing more is done.
// Otherwise the syndromes follow from the 2t-symbol remainder, then Berlekamp-Massey, Chien
// search and Forney.
#include <cstdint>
#include <memory>

namespace halvarn {

class CReedSolomonDecoder {
public:
    // m bits per symbol (only 8 is supported), t correctable symbols, fcr first consecutive
    // root, prim primitive element, pad leading symbols not sent, interleave depth, basis
    // 0 conventional or 1 CCSDS dual. Unsupported parameters leave the decoder without
    // tables: it then reports every codeword as free of errors.
    CReedSolomonDecoder(int m, int t, int fcr, int prim, int pad, int interleave, int basis);
    ~CReedSolomonDecoder();
    CReedSolomonDecoder(const CReedSolomonDecoder&) = delete;
    CReedSolomonDecoder& operator=(const CReedSolomonDecoder&) = delete;

    // Decodes a block of GetBlockLength() bytes in place. True only when no codeword needed
    // a correction and none was uncorrectable; false also for a null block (outputs then
    // untouched). Either output may be null.
    bool Decode(uint8_t* block, int* totalCorrections, int* uncorrectableCodewords);

    // The last block: corrections per codeword (0 for an uncorrectable one), each codeword's
    // own result (symbols corrected, or -1 when uncorrectable), the uncorrectable count.
    const int* GetCorrections() const { return corrections_.get(); }
    const int* GetCodewordResults() const { return results_.get(); }
    int GetInterleave() const { return interleave_; }
    int GetUncorrectable() const { return uncorrectable_; }
    int GetBlockLength() const { return (nn_ - pad_) * interleave_; }
    bool IsUsable() const { return usable_; }

    // Field tables in the decoder's basis (for tests and the encoder in the test forge).
    uint8_t AntiLog(int i) const { return alpha_[i % nn_]; }

private:
    int DecodeCodeword(uint8_t* block, int j, const uint8_t* remainder);
    void Remainders(const uint8_t* block, uint8_t* out) const;
    uint8_t Mul(uint8_t a, uint8_t b) const {
        return (a && b) ? alpha_[log_[a] + log_[b]] : 0;
    }

    // m and basis shape only the tables built in the constructor.
    int t_, fcr_, prim_, pad_, interleave_;
    int nn_ = 255, nroots_ = 0;
    bool usable_ = false;
    std::unique_ptr<uint8_t[]> alpha_;    // antilog, repeated so exponent sums need no modulo
    int alphaLength_ = 0;
    uint8_t log_[256] = {};
    std::unique_ptr<uint8_t[]> lfsr_;     // 256 rows of nroots: f * g_(nroots-1-k)
    std::unique_ptr<int[]> rootLog_;      // log of each root, and of root^-nroots
    std::unique_ptr<int[]> rootShift_;
    std::unique_ptr<uint8_t[]> remainders_;
    std::unique_ptr<int[]> corrections_;
    std::unique_ptr<int[]> results_;
    int uncorrectable_ = 0;
};

}  // namespace halvarn
