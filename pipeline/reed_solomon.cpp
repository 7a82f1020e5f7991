/*
 * Corrects interleaved Reed-Solomon codewords in place, with 8-bit symbols. The constructor builds
 * the field, root and division tables and marks the object usable once all of them exist. Decode
 * divides each codeword by the generator polynomial; a zero remainder means no error was detected,
 * and any other goes to DecodeCodeword, which finds the wrong positions and their values.
 * Remainders and counts live in members, so one object must not decode on two threads at once.
 */
#include "pipeline/reed_solomon.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvarn {

namespace {

// Berlekamp's transformation to the CCSDS dual basis: the rows selected by the bits of a
// conventional byte, most significant bit first.
constexpr uint8_t kDualRows[8] = {0x8D, 0xEF, 0xEC, 0x86, 0xFA, 0x99, 0xAF, 0x7B};

// The map is linear, so XOR means addition in either basis. For example 0x03 gives 0xAF ^ 0x7B =
// 0xD4.
uint8_t ToDual(uint8_t conventional) {
    uint8_t d = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (conventional & (0x80 >> bit)) d ^= kDualRows[bit];
    return d;
}

int Gcd(int a, int b) {
    while (b) {
        int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

template <typename T>
std::unique_ptr<T[]> Make(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

#if defined(__SSE2__)
// The 32-symbol division register of n codewords side by side, each held in two vector
// registers: byte 0 is the coefficient of x^31. One table row per symbol.
template <int N>
void Divide32(const uint8_t* block, int first, int stride, int symbols, const uint8_t* table,
              uint8_t* out) {
    __m128i lo[N], hi[N];
    for (int n = 0; n < N; ++n) lo[n] = hi[n] = _mm_setzero_si128();
    const uint8_t* p = block + first;
    for (int k = 0; k < symbols; ++k, p += stride) {
        for (int n = 0; n < N; ++n) {
            const unsigned fb = (static_cast<unsigned>(_mm_cvtsi128_si32(lo[n])) ^ p[n]) & 0xFF;
            const __m128i* row = reinterpret_cast<const __m128i*>(table + fb * 32);
            // Shifts the 32-byte register down by one byte: byte 0 of the high half moves into
            // byte 15 of the low half.
            const __m128i l = _mm_or_si128(_mm_srli_si128(lo[n], 1), _mm_slli_si128(hi[n], 15));
            const __m128i h = _mm_srli_si128(hi[n], 1);
            lo[n] = _mm_xor_si128(l, _mm_loadu_si128(row));
            hi[n] = _mm_xor_si128(h, _mm_loadu_si128(row + 1));
        }
    }
    for (int n = 0; n < N; ++n) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n * 32), lo[n]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n * 32 + 16), hi[n]);
    }
}
#endif

}  // namespace

CReedSolomonDecoder::CReedSolomonDecoder(int m, int t, int fcr, int prim, int pad, int interleave,
                                         int basis)
    : t_(t), fcr_(fcr), prim_(prim), pad_(pad), interleave_(interleave) {
    if (interleave_ < 1) interleave_ = 1;
    // Made before the parameters are checked, since Decode clears these arrays even when the
    // decoder is not usable.
    corrections_ = Make<int>(interleave_);
    results_ = Make<int>(interleave_);
    if (m != 8 || (basis != 0 && basis != 1) || t < 1 || fcr < 0 || prim < 1 || pad < 0 ||
        interleave < 1)
        return;
    nroots_ = 2 * t;
    // At least one data symbol must remain beside the 2t check symbols. prim must share no factor
    // with nn_, or different positions would map to the same field element: 11 passes for 255, 3
    // does not.
    if (nroots_ >= nn_ - pad || Gcd(prim, nn_) != 1) return;

    // Antilog table, repeated so that any sum of exponents formed below indexes it directly.
    const long extra = (std::max<long>(long(nn_) * (2L * t * prim + 1), nn_ + long(nn_ + fcr) * prim) + 1) / nn_;
    // With nn_ at 255, t 16, prim 11 and fcr 112, extra is 353 and the table holds 354 * 255 =
    // 90270 entries.
    alphaLength_ = static_cast<int>((extra + 1) * nn_);
    alpha_ = Make<uint8_t>(alphaLength_);
    lfsr_ = Make<uint8_t>(256 * nroots_);
    rootLog_ = Make<int>(nroots_);
    rootShift_ = Make<int>(nroots_);
    remainders_ = Make<uint8_t>(interleave_ * nroots_);
    if (!alpha_ || !lfsr_ || !rootLog_ || !rootShift_ || !remainders_ || !corrections_ || !results_) return;

    unsigned a = 1;  // field polynomial x^8 + x^7 + x^2 + x + 1
    for (int i = 0; i < nn_; ++i) {
        // For basis 1 the tables themselves hold dual-basis bytes, so received symbols are
        // multiplied without converting the block. The field's one is then 0x7B, which is why
        // later code writes alpha[0] and not 1.
        alpha_[i] = basis == 1 ? ToDual(static_cast<uint8_t>(a)) : static_cast<uint8_t>(a);
        a <<= 1;
        // Reduces modulo the field polynomial: 0x80 doubles to 0x100, which becomes 0x87.
        if (a & 0x100) a ^= 0x187;
    }
    for (int i = nn_; i < alphaLength_; ++i) alpha_[i] = alpha_[i - nn_];
    for (int i = 0; i < nn_; ++i) log_[alpha_[i]] = static_cast<uint8_t>(i);
    // Zero has no logarithm. This entry is a filler, and users of log_ must test for zero
    // themselves.
    log_[0] = 0;

    // Generator polynomial g(x) = prod (x + root_i), root_i = alpha^(prim * (fcr + i)).
    uint8_t g[256] = {};
    g[0] = alpha_[0];
    for (int i = 0; i < nroots_; ++i) {
        rootLog_[i] = static_cast<int>((long(prim) * (fcr + i)) % nn_);
        const uint8_t root = alpha_[rootLog_[i]];
        // Runs from the top down so that g[k - 1] still holds its value from before this factor.
        for (int k = i + 1; k > 0; --k) g[k] = static_cast<uint8_t>(g[k - 1] ^ Mul(g[k], root));
        g[0] = Mul(g[0], root);
        // The logarithm of root^-nroots. With fcr 112, prim 11 and 32 roots, the first root has
        // logarithm 212; 212 * 32 mod 255 is 154, so the shift is 101.
        rootShift_[i] = (nn_ - static_cast<int>((long(rootLog_[i]) * nroots_) % nn_)) % nn_;
    }
    // Division register: feeding symbol s with top coefficient v0 adds (v0 ^ s) * g_low.
    for (int f = 0; f < 256; ++f)
        for (int k = 0; k < nroots_; ++k)
            lfsr_[f * nroots_ + k] = Mul(static_cast<uint8_t>(f), g[nroots_ - 1 - k]);
    usable_ = true;
}

CReedSolomonDecoder::~CReedSolomonDecoder() = default;

void CReedSolomonDecoder::Remainders(const uint8_t* block, uint8_t* out) const {
    // The pad_ leading symbols are zeros that are not sent. They would leave a zero register
    // unchanged, so the division skips them.
    const int symbols = nn_ - pad_;
    int j = 0;
#if defined(__SSE2__)
    if (nroots_ == 32) {
        // Both paths leave the same layout, highest coefficient first. An interleave of 5 is done
        // as four codewords together and one alone.
        for (; j + 4 <= interleave_; j += 4)
            Divide32<4>(block, j, interleave_, symbols, lfsr_.get(), out + j * 32);
        for (; j < interleave_; ++j) Divide32<1>(block, j, interleave_, symbols, lfsr_.get(), out + j * 32);
        return;
    }
#endif
    for (; j < interleave_; ++j) {
        uint8_t* v = out + j * nroots_;
        std::memset(v, 0, nroots_);
        for (int k = 0; k < symbols; ++k) {
            const uint8_t fb = v[0] ^ block[j + k * interleave_];
            std::memmove(v, v + 1, nroots_ - 1);
            v[nroots_ - 1] = 0;
            if (fb) {
                const uint8_t* row = lfsr_.get() + fb * nroots_;
                for (int q = 0; q < nroots_; ++q) v[q] ^= row[q];
            }
        }
    }
}

bool CReedSolomonDecoder::Decode(uint8_t* block, int* totalCorrections, int* uncorrectableCodewords) {
    if (!block) return false;
    int total = 0;
    uncorrectable_ = 0;
    for (int j = 0; j < interleave_ && corrections_ && results_; ++j) corrections_[j] = results_[j] = 0;
    if (usable_) {
        Remainders(block, remainders_.get());
        for (int j = 0; j < interleave_; ++j) {
            const uint8_t* rem = remainders_.get() + j * nroots_;
            bool clean = true;
            for (int q = 0; q < nroots_ && clean; ++q) clean = rem[q] == 0;
            const int r = clean ? 0 : DecodeCodeword(block, j, rem);
            results_[j] = r;
            if (r > 0) {
                total += r;
                corrections_[j] = r;
            } else if (r < 0) {
                ++uncorrectable_;
            }
        }
    }
    if (totalCorrections) *totalCorrections = total;
    if (uncorrectableCodewords) *uncorrectableCodewords = uncorrectable_;
    // False even when every error was corrected; the two counts tell a repaired block from a lost
    // one.
    return total == 0 && uncorrectable_ == 0;
}

// Returns the number of corrected symbols or -1. The block is written only in the last loop, so a
// codeword given up on keeps its received bytes.
int CReedSolomonDecoder::DecodeCodeword(uint8_t* block, int j, const uint8_t* rem) {
    const int nn = nn_, nroots = nroots_;
    const uint8_t* alpha = alpha_.get();

    // Syndromes: the remainder r(x) = x^nroots c(x) mod g(x) takes the codeword's value at
    // every root, so S_i = r(root_i) * root_i^-nroots (2t symbols instead of nn).
    // Horner's rule with the symbol loop outside, so the 2t evaluations run side by side.
    uint8_t s[256] = {};
    for (int k = 0; k < nroots; ++k)
        for (int i = 0; i < nroots; ++i)
            s[i] = static_cast<uint8_t>((s[i] ? alpha[log_[s[i]] + rootLog_[i]] : 0) ^ rem[k]);
    bool any = false;
    for (int i = 0; i < nroots; ++i) {
        s[i] = s[i] ? alpha[log_[s[i]] + rootShift_[i]] : 0;
        any = any || s[i];
    }
    if (!any) return 0;

    // Berlekamp-Massey.
    uint8_t lambda[256] = {}, b[256] = {}, tmp[256];
    // lambda is the error locator so far, b its copy from before the last length change, bLead the
    // discrepancy at that time and shift the steps since. A single error with syndromes S0 and S1
    // ends with lambda = 1 + (S1/S0)x.
    lambda[0] = b[0] = alpha[0];
    int el = 0, shift = 1;
    uint8_t bLead = alpha[0];
    for (int r = 0; r < nroots; ++r) {
        uint8_t d = s[r];
        for (int i = 1; i <= el; ++i)
            if (lambda[i] && s[r - i]) d ^= alpha[log_[lambda[i]] + log_[s[r - i]]];
        if (!d) {
            ++shift;
            continue;
        }
        // The logarithm of d / bLead; adding nn keeps the index from going negative.
        const int coefLog = log_[d] + nn - log_[bLead];
        if (2 * el <= r) {
            // The old lambda is saved before the update because it becomes the next b.
            std::memcpy(tmp, lambda, nroots + 1);
            for (int k = 0; k + shift <= nroots; ++k)
                if (b[k]) lambda[k + shift] ^= alpha[coefLog + log_[b[k]]];
            el = r + 1 - el;
            std::memcpy(b, tmp, nroots + 1);
            bLead = d;
            shift = 1;
        } else {
            for (int k = 0; k + shift <= nroots; ++k)
                if (b[k]) lambda[k + shift] ^= alpha[coefLog + log_[b[k]]];
            ++shift;
        }
    }
    int deg = 0;
    for (int k = nroots; k > 0; --k)
        if (lambda[k]) {
            deg = k;
            break;
        }
    // More than t roots are never accepted, and a locator of degree L needs L roots.
    if (deg > t_) return -1;

    // Chien search over the sent positions: x = alpha^(prim * i), location nn - i.
    int lreg[256], step[256];
    for (int k = 1; k <= deg; ++k) {
        // lreg[k] is the logarithm of the k-th term at the current position, and step[k] carries
        // it to the next. With prim 11, the term for k = 2 advances by 22.
        step[k] = static_cast<int>((long(k) * prim_) % nn);
        lreg[k] = static_cast<int>((log_[lambda[k]] + long(step[k]) * (pad_ + 1)) % nn);
    }
    int roots[256], count = 0;
    // Starts behind the unsent padding. An error located there is not counted, so count falls
    // short of deg and the codeword is rejected.
    for (int i = pad_ + 1; i <= nn && count < deg; ++i) {
        uint8_t sum = lambda[0];
        for (int k = 1; k <= deg; ++k) {
            if (lambda[k]) sum ^= alpha[lreg[k]];
            lreg[k] += step[k];
            if (lreg[k] >= nn) lreg[k] -= nn;
        }
        if (sum == 0) roots[count++] = i;
    }
    if (count != deg) return -1;

    // Forney: Y = X^(1 - fcr) * omega(X^-1) / lambda'(X^-1), omega = S * lambda mod x^deg.
    uint8_t omega[256];
    for (int k = 0; k < deg; ++k) {
        uint8_t w = 0;
        for (int q = 0; q <= k; ++q)
            if (s[k - q] && lambda[q]) w ^= alpha[log_[s[k - q]] + log_[lambda[q]]];
        omega[k] = w;
    }
    // Adding nn before subtracting avoids a negative remainder: fcr 0 gives 254 and fcr 112 gives
    // 111.
    const int fcrMinusOne = (fcr_ % nn + nn - 1) % nn;
    uint8_t values[256];
    for (int c = 0; c < count; ++c) {
        const int xInv = static_cast<int>((long(prim_) * roots[c]) % nn);  // log of X^-1
        uint8_t num = 0, den = 0;
        for (int k = 0; k < deg; ++k)
            if (omega[k]) num ^= alpha[log_[omega[k]] + (k * xInv) % nn];
        // In a field of characteristic 2 the even powers vanish from the derivative, so odd k
        // alone contribute, each with x^(k - 1).
        for (int k = 1; k <= deg; k += 2)
            if (lambda[k]) den ^= alpha[log_[lambda[k]] + ((k - 1) * xInv) % nn];
        if (!den) return -1;
        values[c] = num ? alpha[log_[num] + nn - log_[den] + (xInv * fcrMinusOne) % nn] : 0;
    }
    // Applied after all values are known, since a zero denominator above can still reject the
    // codeword. With interleave 4, j 1, pad 0 and root 10, the byte is 1 + 9 * 4 = 37.
    for (int c = 0; c < count; ++c) block[j + (roots[c] - pad_ - 1) * interleave_] ^= values[c];
    return deg;
}

}  // namespace halvarn
