#include "platform/t4/t4_decoder.h"

#include <cstring>

#include "platform/t4/t4_codes.h"

namespace halvarn {

const char* T4ResultText(T4Result result) {
    switch (result) {
        case T4Result::kOk: return "Successful";
        case T4Result::kBadParameters: return "Invalid image parameters";
        case T4Result::kCorruptData: return "Corrupt data";
        case T4Result::kTruncated: return "Truncated data";
    }
    return "Unknown";
}

namespace {

// Reads bits most significant first up to a bit limit; beyond it every bit is zero.
class BitReader {
public:
    BitReader(const uint8_t* data, uint64_t bits) : data_(data), limit_(bits) {}
    unsigned Peek13() const {
        uint32_t v = 0;
        const uint64_t byte = pos_ >> 3;
        for (uint64_t i = 0; i < 3; ++i) v = (v << 8) | (((byte + i) << 3) < limit_ ? data_[byte + i] : 0);
        v = (v >> (11 - (pos_ & 7))) & ((1u << t4::kLookupBits) - 1);  // the 13 bits at pos_
        // Bits past the limit within the loaded bytes count as zero too.
        if (limit_ - pos_ < static_cast<uint64_t>(t4::kLookupBits)) {
            const int real = static_cast<int>(limit_ - pos_);
            v &= ~((1u << (t4::kLookupBits - real)) - 1);
        }
        return v;
    }
    bool Bit() const { return (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1; }
    uint64_t Left() const { return limit_ - pos_; }
    void Skip(uint64_t n) { pos_ += n; }

private:
    const uint8_t* data_;
    uint64_t limit_;
    uint64_t pos_ = 0;
};

// Reads fill bits and an EOL; kOk when one was there.
T4Result ReadEol(BitReader& in) {
    uint64_t zeros = 0;
    while (in.Left() > 0 && !in.Bit()) {
        in.Skip(1);
        ++zeros;
    }
    if (in.Left() == 0) return T4Result::kTruncated;
    if (zeros < 11) return T4Result::kCorruptData;
    in.Skip(1);
    return T4Result::kOk;
}

void SetBits(uint8_t* out, uint64_t from, uint64_t count) {
    while (count > 0 && (from & 7)) {
        out[from >> 3] |= static_cast<uint8_t>(0x80 >> (from & 7));
        ++from;
        --count;
    }
    if (count >= 8) {
        std::memset(out + (from >> 3), 0xFF, count >> 3);
        from += count & ~uint64_t{7};
        count &= 7;
    }
    for (; count > 0; ++from, --count) out[from >> 3] |= static_cast<uint8_t>(0x80 >> (from & 7));
}

T4Result DecodeLine(BitReader& in, int nc, uint8_t* out, uint64_t line_start) {
    int colour = 0;
    int pos = 0;
    int run = 0;
    for (;;) {
        const t4::CodeEntry& code = t4::CodeTable(colour)[in.Peek13()];
        switch (code.kind) {
            case t4::CodeKind::kInvalid:
                return in.Left() < static_cast<uint64_t>(t4::kLookupBits) ? T4Result::kTruncated : T4Result::kCorruptData;
            case t4::CodeKind::kEol:
            case t4::CodeKind::kZeros: {
                // An EOL before the line is complete: damage (or the field ended).
                const T4Result r = ReadEol(in);
                return r == T4Result::kOk ? T4Result::kCorruptData : r;
            }
            case t4::CodeKind::kMakeUp:
            case t4::CodeKind::kTerminating: break;
        }
        if (in.Left() < code.length) return T4Result::kTruncated;
        in.Skip(code.length);
        run += code.run;
        if (pos + run > nc) return T4Result::kCorruptData;
        // A make-up code keeps the colour; a terminating code (also of length 0) ends the run.
        if (code.kind == t4::CodeKind::kMakeUp) continue;
        if (colour) SetBits(out, line_start + static_cast<uint64_t>(pos), static_cast<uint64_t>(run));
        pos += run;
        run = 0;
        colour ^= 1;
        if (pos == nc) return T4Result::kOk;
    }
}

}  // namespace

T4Result DecodeT4Field(const uint8_t* field, uint64_t field_bits, int nb, int nc, int nl, std::vector<uint8_t>& packed) {
    packed.clear();
    if (nb != 1 || nc <= 0 || nl <= 0 || static_cast<uint64_t>(nc) * static_cast<uint64_t>(nl) > kMaxT4Pixels)
        return T4Result::kBadParameters;
    // Every line takes at least one code word of two bits and all but the last an EOL.
    if (field == nullptr || field_bits < static_cast<uint64_t>(nl) * 2) return T4Result::kTruncated;

    std::vector<uint8_t> out((static_cast<uint64_t>(nc) * static_cast<uint64_t>(nl) + 7) / 8, 0);
    BitReader in(field, field_bits);
    // The EOL in front of the first line.
    const t4::CodeKind first = t4::CodeTable(0)[in.Peek13()].kind;
    if (first == t4::CodeKind::kEol || first == t4::CodeKind::kZeros) {
        if (T4Result r = ReadEol(in); r != T4Result::kOk) return r;
    }
    for (int line = 0; line < nl; ++line) {
        if (T4Result r = DecodeLine(in, nc, out.data(), static_cast<uint64_t>(line) * static_cast<uint64_t>(nc));
            r != T4Result::kOk)
            return r;
        // Each line ends with an EOL. After the last line the rest of the RTC is not needed
        // for the image, but where an EOL fits it must be there.
        if (line + 1 < nl || in.Left() >= 12) {
            if (T4Result r = ReadEol(in); r != T4Result::kOk) return r;
        }
    }
    packed = std::move(out);
    return T4Result::kOk;
}

}  // namespace halvarn
