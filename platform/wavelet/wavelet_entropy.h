#pragma once
// Arithmetic decoder and adaptive frequency models of the wavelet method (internal).
// Everything here is inline: the coefficient loop calls it once or twice per sample.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace halvarn::wavelet {

inline constexpr int kMaxSymbols = 31;
inline constexpr uint32_t kMaxTotal = 32 * kMaxSymbols;

// floor(R / t) as a multiplication: for 32-bit R and t <= kMaxTotal, the high half of
// R * (floor(2^64 / t) + 1) is exact.
struct Reciprocals {
    uint64_t of[kMaxTotal + 1];
    constexpr Reciprocals() : of() {
        for (uint32_t t = 2; t <= kMaxTotal; ++t) of[t] = ~uint64_t{0} / t + 1;
    }
};
inline constexpr Reciprocals kReciprocals{};

inline uint32_t DivideByTotal(uint32_t r, uint32_t t) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(r) * kReciprocals.of[t]) >> 64);
}

// An adaptive model of S symbols. Positions 1..S hold the symbols in order of decreasing count;
// cum[k] is the sum of the counts of positions k+1..S (cum[S] = 0, cum[0] the total); the
// entries past S stay 0.
struct Model {
    uint32_t size;
    uint32_t limit;
    uint16_t freq[kMaxSymbols + 1];
    alignas(16) uint16_t cum[kMaxSymbols + 1];
    uint8_t symbol[kMaxSymbols + 1];

    void Reset(uint32_t s) {
        size = s;
        limit = 32 * s;
        for (uint32_t k = 0; k <= kMaxSymbols; ++k) {
            freq[k] = k <= s ? 1 : 0;
            cum[k] = static_cast<uint16_t>(k <= s ? s - k : 0);
            symbol[k] = static_cast<uint8_t>(k == 0 || k > s ? 0 : k - 1);
        }
    }

    void Update(uint32_t k) {
        if (cum[0] >= limit) Halve();
        // Move the symbol to the front of its run of equal counts, then count it there. The
        // counts fall with the position (and are 0 past S): the front j is one past the
        // positions with a larger count, counted without branches for the first three.
        const uint16_t f = freq[k];
        uint32_t j = 1 + (freq[1] > f) + (freq[2] > f) + (freq[3] > f);
        while (freq[j] > f) ++j;
        const uint8_t s = symbol[j];
        symbol[j] = symbol[k];
        symbol[k] = s;
        ++freq[j];
        // cum[0..j-1] += 1, eight at a time (j <= S): lanes whose index is below j take the
        // all-ones of the comparison away, that is, add 1.
        const __m128i front = _mm_set1_epi16(static_cast<short>(j));
        __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        for (uint32_t v = 0; v < size; v += 8) {
            auto* at = reinterpret_cast<__m128i*>(cum + v);
            _mm_store_si128(at, _mm_sub_epi16(_mm_load_si128(at), _mm_cmpgt_epi16(front, index)));
            index = _mm_add_epi16(index, _mm_set1_epi16(8));
        }
    }

    void Halve() {
        uint32_t sum = 0;
        for (uint32_t j = size; j >= 1; --j) {
            cum[j] = static_cast<uint16_t>(sum);
            freq[j] = static_cast<uint16_t>((freq[j] + 1) >> 1);
            sum += freq[j];
        }
        cum[0] = static_cast<uint16_t>(sum);
    }
};

// Reads one segment (stuffing already removed). The bytes after `end` must be readable and
// zero for at least 8 bytes; reads past the end supply zero bits and are counted, so that a
// segment that needs more bits than it holds is recognised as damaged.
class ArithDecoder {
public:
    // `slack` bits may be missing at the end without counting as an overrun (a segment whose
    // last byte went with the field's end marker).
    void Start(const uint8_t* begin, const uint8_t* end, uint64_t slack = 0) {
        slack_ = slack;
        begin_ = begin;
        p_ = begin;
        end_ = end;
        buf_ = 0;
        cnt_ = 0;
        past_end_ = 0;
        error_ = false;
        range_ = 1u << 31;
        value_ = Take(31);
    }

    bool error() const { return error_; }

    // Bits taken from the segment so far (including any beyond its end).
    uint64_t Consumed() const {
        return static_cast<uint64_t>(p_ - begin_) * 8 + past_end_ - static_cast<uint64_t>(cnt_);
    }
    uint64_t SizeBits() const { return static_cast<uint64_t>(end_ - begin_) * 8; }
    bool Overrun() const { return Consumed() > SizeBits() + slack_; }

    // An equiprobable value of n bits. The caller keeps n small enough (at most 21 here) for
    // range >> n to stay far above 0.
    uint32_t Bits(int n) {
        const uint32_t r = range_ >> n;
        const uint32_t v = value_ / r;
        if (v >> n) {  // only in damaged data
            error_ = true;
            return 0;
        }
        value_ -= v * r;
        range_ = r;
        Renormalise();
        return v;
    }

    uint32_t Symbol(Model& m) {
        // The total is at least 2 and at most the limit 32 S when a symbol is decoded.
        const uint32_t r = DivideByTotal(range_, m.cum[0]);
        // The position is the first k with cum[k] * r <= value_. The cumulative counts fall
        // with k (and are 0 past S), so the positions before it are those above the value:
        // counted without branches for the first three, searched on beyond them.
        uint32_t k = 1 + (m.cum[1] * r > value_) + (m.cum[2] * r > value_) + (m.cum[3] * r > value_);
        uint32_t low = m.cum[k] * r;
        while (low > value_) {
            ++k;
            low = m.cum[k] * r;
        }
        // The interval's top: the range for position 1, else cum[k - 1] * r (a select, not a
        // branch: k is unpredictable).
        const uint32_t above = m.cum[k - 1] * r;
        uint32_t first = 0u - (k == 1);
        __asm__("" : "+r"(first));  // keeps the compiler from turning the select into a branch
        const uint32_t high = above + ((range_ - above) & first);
        value_ -= low;
        range_ = high - low;
        const uint32_t s = m.symbol[k];
        m.Update(k);
        Renormalise();
        return s;
    }

private:
    // Doubles the range until it is above 2^29, shifting in as many bits: computed without a
    // loop or a branch on the common paths.
    void Renormalise() {
        // Doublings: those that bring the top bit to position 29, one more if that lands
        // exactly on 2^29, none if the range is already above it.
        const uint32_t r = range_ - 1;  // r < 2^29 exactly when range_ <= 2^29
        int n = __builtin_clz(r | 1) - 2;
        n = n < 0 ? 0 : n;
        range_ <<= n;
        if (cnt_ < n) Refill();
        value_ = (value_ << n) | static_cast<uint32_t>((buf_ >> 1) >> (63 - n));
        buf_ <<= n;
        cnt_ -= n;
    }

    uint32_t Take(int n) {
        if (cnt_ < n) Refill();
        const uint32_t v = static_cast<uint32_t>(buf_ >> (64 - n));
        buf_ <<= n;
        cnt_ -= n;
        return v;
    }

    void Refill() {
        // Eight bytes are always readable at p_ (the segment is followed by zero padding).
        uint64_t w;
        std::memcpy(&w, p_, 8);
        w = __builtin_bswap64(w);
        buf_ |= w >> cnt_;
        const int k = (63 - cnt_) >> 3;
        p_ += k;
        cnt_ += k * 8;
        if (p_ > end_) {
            past_end_ += static_cast<uint64_t>(p_ - end_) * 8;
            p_ = end_;
        }
    }

    const uint8_t* begin_ = nullptr;
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t buf_ = 0;
    int cnt_ = 0;
    uint64_t past_end_ = 0;
    uint64_t slack_ = 0;
    uint32_t range_ = 0;
    uint32_t value_ = 0;
    bool error_ = false;
};

}  // namespace halvarn::wavelet
