#include "platform/wavelet/wavelet_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/wavelet/wavelet_entropy.h"
#include "platform/wavelet/wavelet_transform.h"

namespace halvarn {
namespace wavelet {
namespace {

constexpr int kHeaderBytes = 12;  // FF 01, eight header bytes, FF 02
constexpr int kMinBitsPerBlock = 5;
constexpr int kMinBitsPerSegment = 31;

struct FieldHeader {
    int columns = 0;
    int lines = 0;
    int levels = 0;
    Predictor predictor = Predictor::kNone;
    int block_mode = 0;
    int restart = 0;
    int lambda = 0;
};

// Where the blocks of the image are and how they fall into segments.
struct Layout {
    int block_w = 0;
    int block_h = 0;
    int blocks_x = 0;
    int blocks_y = 0;
    uint64_t blocks = 0;
    uint64_t per_segment = 0;  // blocks per segment
    uint64_t segments = 0;
    bool last_has_restart = false;
};

struct Segment {
    size_t begin = 0;
    size_t end = 0;
    bool at_field_end = false;  // the field ended without a marker after it
};

int BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

WaveletResult ReadHeader(const uint8_t* d, FieldHeader& h) {
    if (d[0] != 0xFF || d[1] != 0x01 || d[10] != 0xFF || d[11] != 0x02) return WaveletResult::kBadHeader;
    uint64_t w = 0;
    for (int i = 2; i < 10; ++i) w = (w << 8) | d[i];
    h.columns = static_cast<int>((w >> 44) & 0xFFFF);
    h.lines = static_cast<int>((w >> 28) & 0xFFFF);
    h.levels = static_cast<int>((w >> 26) & 3) + 3;
    h.predictor = static_cast<Predictor>((w >> 24) & 3);
    h.block_mode = static_cast<int>((w >> 22) & 3);
    h.restart = static_cast<int>((w >> 6) & 0xFFFF);
    h.lambda = static_cast<int>((w >> 2) & 0xF);
    // A block must shrink to at least 1 x 1 at the coarsest level.
    if ((h.block_mode == 0 && h.levels > 4) || (h.block_mode == 1 && h.levels > 5)) return WaveletResult::kBadHeader;
    return WaveletResult::kOk;
}

Layout MakeLayout(const FieldHeader& h) {
    Layout g;
    if (h.block_mode == 3) {
        const int unit = 1 << h.levels;
        g.block_w = (h.columns + unit - 1) / unit * unit;
        g.block_h = (h.lines + unit - 1) / unit * unit;
        g.blocks_x = g.blocks_y = 1;
        g.blocks = 1;
        g.per_segment = 1;
        g.segments = 1;
        return g;
    }
    const int b = 16 << h.block_mode;
    g.block_w = g.block_h = b;
    g.blocks_x = (h.columns + b - 1) / b;
    g.blocks_y = (h.lines + b - 1) / b;
    g.blocks = static_cast<uint64_t>(g.blocks_x) * g.blocks_y;
    if (h.restart == 0) {
        g.per_segment = g.blocks;
        g.segments = 1;
    } else {
        g.per_segment = static_cast<uint64_t>(h.restart);
        g.segments = (g.blocks + g.per_segment - 1) / g.per_segment;
        g.last_has_restart = g.blocks % g.per_segment == 0;
    }
    return g;
}

// Cuts the coded data (after FF 02) into segments at the markers, dropping the stuffed zero
// bytes, and checks the marker sequence. Each segment is followed by 8 zero bytes in `coded`.
// Only the markers after the final segment may be missing: an image whose every segment
// decodes completely is whole even if the field was cut right after it.
WaveletResult SplitSegments(const uint8_t* d, size_t n, const Layout& g, std::vector<uint8_t>& coded,
                            std::vector<Segment>& segments) {
    coded.clear();
    coded.reserve(n + 8 * g.segments);
    segments.clear();
    segments.reserve(g.segments);
    size_t i = kHeaderBytes;
    for (uint64_t k = 0; k < g.segments; ++k) {
        Segment seg;
        seg.begin = coded.size();
        int marker = -1;
        while (i < n) {
            const void* ff = std::memchr(d + i, 0xFF, n - i);
            const size_t stop = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - d) : n;
            coded.insert(coded.end(), d + i, d + stop);
            i = stop;
            if (!ff) break;
            if (i + 1 >= n) {
                // Cut inside a marker: after the final segment that is its end marker, and the
                // blocks decide whether the image is whole.
                if (k + 1 < g.segments) return WaveletResult::kTruncated;
                i = n;
                break;
            }
            const uint8_t b = d[i + 1];
            i += 2;
            if (b == 0x00) {
                coded.push_back(0xFF);
                continue;
            }
            marker = b;
            break;
        }
        seg.end = coded.size();
        seg.at_field_end = marker < 0;
        coded.insert(coded.end(), 8, 0);
        segments.push_back(seg);
        if (seg.end == seg.begin) return marker < 0 ? WaveletResult::kTruncated : WaveletResult::kCorruptData;
        const int restart_marker = 0xE0 + static_cast<int>(k & 15);
        if (k + 1 < g.segments) {
            if (marker < 0) return WaveletResult::kTruncated;
            if (marker != restart_marker) return WaveletResult::kCorruptData;
            continue;
        }
        if (marker < 0 || marker == 0x03) return WaveletResult::kOk;
        if (marker != restart_marker || !g.last_has_restart) return WaveletResult::kCorruptData;
        // What follows the last restart marker is the end marker, whole or cut.
        if (i >= n || (d[i] == 0xFF && (i + 1 == n || d[i + 1] == 0x03))) return WaveletResult::kOk;
        return WaveletResult::kCorruptData;
    }
    return WaveletResult::kOk;
}

class ImageDecoder {
public:
    // The samples go either straight into `image` (NC x NL) or, one row of blocks at a time,
    // through a strip buffer into `packer`.
    ImageDecoder(const FieldHeader& h, const Layout& g, int nb, uint16_t* image, SamplePacker* packer)
        : h_(h), g_(g), image_(image), packer_(packer), max_sample_(static_cast<int32_t>((1u << nb) - 1)),
          // Coefficients of nb-bit data stay below 2^(nb+4); a larger block magnitude is damage,
          // and the bound keeps every equiprobable read far below the width the coder allows.
          max_magnitude_(std::min(29, nb + 4)) {
        if (!image_) strip_.resize(static_cast<size_t>(std::min(g.block_h, h.lines)) * h.columns);
        int base = 0;
        for (int s = 0; s <= kMaxSymbols; ++s) {
            model_base_[s] = base;
            if (s >= 2) base += s;
        }
        models_.resize(base);
        coeff_.resize(static_cast<size_t>(g.block_w) * g.block_h);
        static const int kP[16] = {0, 1, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4};
        static const int kQ[16] = {0, 0, 0, 2, 3, 0, 2, 3, 5, 6, 0, 2, 3, 5, 6, 9};
        lossy_p_ = kP[h.lambda];
        lossy_q_ = kQ[h.lambda];
    }

    WaveletResult Run(const std::vector<uint8_t>& coded, const std::vector<Segment>& segments) {
        uint64_t block = 0;
        for (const Segment& seg : segments) {
            ++generation_;  // every model starts afresh in a new segment
            // A field cut at its end may also have lost the segment's last coded byte with the
            // end marker; once every block decoded, the image is whole.
            ac_.Start(coded.data() + seg.begin, coded.data() + seg.end, seg.at_field_end ? 8 : 0);
            const uint64_t count = std::min(g_.per_segment, g_.blocks - block);
            for (uint64_t i = 0; i < count; ++i, ++block) {
                bool zero = false;
                if (!DecodeBlock(zero)) return Failure(seg);
                if (!zero) InverseTransform(coeff_.data(), g_.block_w, g_.block_h, h_.levels, h_.predictor, scratch_);
                Store(block, zero);
            }
            // A valid segment ends inside its last byte: no bit missing, no byte left over.
            const uint64_t used = ac_.Consumed();
            if (ac_.Overrun()) return Failure(seg);
            if (used + 8 <= ac_.SizeBits()) return WaveletResult::kCorruptData;
        }
        return WaveletResult::kOk;
    }

private:
    WaveletResult Failure(const Segment& seg) const {
        // Running out of bits in a segment that the field cut short is truncation.
        if (ac_.Overrun() && seg.at_field_end) return WaveletResult::kTruncated;
        return WaveletResult::kCorruptData;
    }

    int Shift(int level, int q) const {
        if (level >= lossy_p_) return 0;
        return lossy_p_ - level - (q > lossy_q_ ? 1 : 0);
    }

    // The s models of s symbols, each in its initial state at its first use in a segment.
    Model* Models(int s) {
        Model* m = &models_[model_base_[s]];
        if (models_generation_[s] != generation_) {
            models_generation_[s] = generation_;
            for (int ctx = 0; ctx < s; ++ctx) m[ctx].Reset(static_cast<uint32_t>(s));
        }
        return m;
    }

    // Decodes one coefficient value with the model of context ctx; updates ctx. The quadrant
    // loops work on a local copy of the arithmetic decoder so that its state stays in
    // registers (the coefficient stores could otherwise alias it).
    __attribute__((always_inline)) int32_t Value(ArithDecoder& ac, Model* models, int& ctx) {
        Model& m = models[ctx];
        const int cat = static_cast<int>(ac.Symbol(m));
        ctx = (ctx + cat) >> 1;
        if (cat == 0) return 0;
        // Category m: m bits; a clear top bit marks a negative value (m = 1: 0 is -1, 1 is +1).
        // The sign is unpredictable: selected with a mask, not a branch.
        const uint32_t v = ac.Bits(cat);
        const uint32_t negative = (v >> (cat - 1)) - 1;  // all ones when the top bit is clear
        return static_cast<int32_t>(v - (((1u << cat) - 1) & negative));
    }

    void Zero(int x0, int y0, int w, int h) {
        for (int y = 0; y < h; ++y)
            std::fill_n(coeff_.data() + static_cast<size_t>(y0 + y) * g_.block_w + x0, w, 0);
    }

    // The DC quadrant: a DPCM chain along the serpentine path.
    bool DecodeDC(int w, int h, int nd) {
        const int s = nd + 2;
        Model* models = Models(s);
        int ctx = s - 1;
        uint32_t p = 1u << (nd - 1);
        const int stride = g_.block_w;
        ArithDecoder ac = ac_;
        bool ok = true;
        for (int y = 0; y < h && ok; ++y) {
            int32_t* row = coeff_.data() + static_cast<size_t>(y) * stride;
            if ((y & 1) == 0) {
                for (int x = 0; x < w; ++x) {
                    p += static_cast<uint32_t>(Value(ac, models, ctx));
                    row[x] = static_cast<int32_t>(p);
                }
            } else {
                for (int x = w - 1; x >= 0; --x) {
                    p += static_cast<uint32_t>(Value(ac, models, ctx));
                    row[x] = static_cast<int32_t>(p);
                }
            }
            ok = !ac.error() && !ac.Overrun();
        }
        ac_ = ac;
        return ok;
    }

    // A detail quadrant with magnitude n above its shift.
    bool DecodeDetail(int x0, int y0, int w, int h, int n, int shift) {
        const int s = n - shift + 1;
        Model* models = Models(s);
        int ctx = s - 1;
        const int stride = g_.block_w;
        // Refinement moves coarsely quantised values to the middle of their interval.
        const int32_t fill = shift >= 2 ? (1 << (shift - 1)) - 1 : 0;
        ArithDecoder ac = ac_;
        auto put = [&](int32_t* at) __attribute__((always_inline)) {
            const int32_t u = Value(ac, models, ctx);
            if (shift == 0) {
                *at = u;
                return;
            }
            const uint32_t mag = (static_cast<uint32_t>(u < 0 ? -u : u) << shift) | (u != 0 ? fill : 0);
            *at = u < 0 ? -static_cast<int32_t>(mag) : static_cast<int32_t>(mag);
        };
        bool ok = true;
        for (int y = 0; y < h && ok; ++y) {
            int32_t* row = coeff_.data() + static_cast<size_t>(y0 + y) * stride + x0;
            if ((y & 1) == 0) {
                for (int x = 0; x < w; ++x) put(row + x);
            } else {
                for (int x = w - 1; x >= 0; --x) put(row + x);
            }
            ok = !ac.error() && !ac.Overrun();
        }
        ac_ = ac;
        return ok;
    }

    // Decodes the coefficients of one block; `zero` tells that all of them are 0 (then the
    // coefficient array is left as it is: the block's samples are all 0).
    bool DecodeBlock(bool& zero) {
        const int bw = g_.block_w;
        const int bh = g_.block_h;
        const int nb = static_cast<int>(ac_.Bits(5));
        if (ac_.error() || nb > max_magnitude_) return false;
        zero = nb == 0;
        if (zero) return !ac_.Overrun();
        const int qb = BitLength(static_cast<uint32_t>(nb));
        const int levels = h_.levels;
        const int w0 = bw >> levels;
        const int h0 = bh >> levels;

        const int nd = static_cast<int>(ac_.Bits(qb));
        if (ac_.error() || nd > nb) return false;
        if (nd == 0)
            Zero(0, 0, w0, h0);
        else if (!DecodeDC(w0, h0, nd))
            return false;

        int q = 3 * levels;
        for (int k = 0; k < levels; ++k) {
            const int w = w0 << k;
            const int h = h0 << k;
            const int level = levels - k;
            const struct {
                int x, y, level;
            } quads[3] = {{w, 0, level}, {0, h, level}, {w, h, level - 1}};
            for (const auto& quad : quads) {
                --q;
                const int n = static_cast<int>(ac_.Bits(qb));
                if (ac_.error() || n > nb) return false;
                const int shift = Shift(quad.level, q);
                if (n <= shift)
                    Zero(quad.x, quad.y, w, h);
                else if (!DecodeDetail(quad.x, quad.y, w, h, n, shift))
                    return false;
            }
        }
        return !ac_.Overrun();
    }

    void Store(uint64_t block, bool zero) {
        const int bx = static_cast<int>(block % static_cast<uint64_t>(g_.blocks_x));
        const int by = static_cast<int>(block / static_cast<uint64_t>(g_.blocks_x));
        const int x0 = bx * g_.block_w;
        const int y0 = by * g_.block_h;
        const int w = std::min(g_.block_w, h_.columns - x0);
        const int h = std::min(g_.block_h, h_.lines - y0);
        const size_t columns = static_cast<size_t>(h_.columns);
        uint16_t* base = image_ ? image_ + static_cast<size_t>(y0) * columns : strip_.data();
        for (int y = 0; y < h; ++y) {
            uint16_t* dst = base + static_cast<size_t>(y) * columns + x0;
            if (zero) {
                std::fill_n(dst, w, 0);
                continue;
            }
            const int32_t* src = coeff_.data() + static_cast<size_t>(y) * g_.block_w;
            for (int x = 0; x < w; ++x) dst[x] = static_cast<uint16_t>(std::clamp(src[x], 0, max_sample_));
        }
        if (packer_ && bx == g_.blocks_x - 1) packer_->Append(strip_.data(), static_cast<size_t>(h) * columns);
    }

    const FieldHeader& h_;
    const Layout& g_;
    uint16_t* image_;
    SamplePacker* packer_;
    std::vector<uint16_t> strip_;
    const int32_t max_sample_;
    const int max_magnitude_;
    int lossy_p_ = 0;
    int lossy_q_ = 0;
    ArithDecoder ac_;
    uint32_t generation_ = 0;
    uint32_t models_generation_[kMaxSymbols + 1] = {};
    int model_base_[kMaxSymbols + 1] = {};
    std::vector<Model> models_;
    std::vector<int32_t> coeff_;
    std::vector<int32_t> scratch_;
};

}  // namespace
}  // namespace wavelet

const char* WaveletResultText(WaveletResult result) {
    switch (result) {
        case WaveletResult::kOk: return "Successful";
        case WaveletResult::kBadParameters: return "Invalid image parameters";
        case WaveletResult::kBadHeader: return "Invalid wavelet header";
        case WaveletResult::kSizeMismatch: return "Image size differs from the header";
        case WaveletResult::kCorruptData: return "Corrupt data";
        case WaveletResult::kTruncated: return "Truncated data";
    }
    return "Unknown";
}

namespace {

// A data field checked as far as it can be without decoding, cut into its segments.
struct PreparedField {
    wavelet::FieldHeader header;
    wavelet::Layout layout;
    std::vector<uint8_t> coded;
    std::vector<wavelet::Segment> segments;
};

WaveletResult Prepare(const uint8_t* field, uint64_t field_bits, int nb, int nc, int nl, PreparedField& p) {
    using namespace wavelet;
    if (nb < 1 || nb > 16 || nc < 1 || nc > 0xFFFF || nl < 1 || nl > 0xFFFF) return WaveletResult::kBadParameters;
    if (static_cast<uint64_t>(nc) * static_cast<uint64_t>(nl) > kMaxWaveletPixels) return WaveletResult::kBadParameters;
    const uint64_t bytes = field_bits / 8;
    if (!field && bytes > 0) return WaveletResult::kBadParameters;
    if (bytes < kHeaderBytes) return WaveletResult::kTruncated;

    if (const WaveletResult r = ReadHeader(field, p.header); r != WaveletResult::kOk) return r;
    if (p.header.columns != nc || p.header.lines != nl) return WaveletResult::kSizeMismatch;
    p.layout = MakeLayout(p.header);
    if (static_cast<uint64_t>(p.layout.block_w) * static_cast<uint64_t>(p.layout.block_h) > kMaxWaveletPixels)
        return WaveletResult::kBadParameters;
    // Every block costs at least 5 bits and every segment 31 bits plus a marker: a field too
    // short for the image is rejected before anything is allocated for it.
    const uint64_t coded_bits = (bytes - kHeaderBytes) * 8;
    if (p.layout.blocks * kMinBitsPerBlock + p.layout.segments * (kMinBitsPerSegment + 16) > coded_bits + 16)
        return WaveletResult::kTruncated;
    return SplitSegments(field, static_cast<size_t>(bytes), p.layout, p.coded, p.segments);
}

// The coefficient loops are built twice: for any x86-64 processor, and for those with AVX2 and
// BMI2, whose variable shifts, bit scans and vector stores are shorter (chosen at run time).
// Integer code only, so both builds give the same samples.
bool g_baselineOnly = false;

__attribute__((flatten)) WaveletResult RunBaseline(wavelet::ImageDecoder& decoder, const PreparedField& p) {
    return decoder.Run(p.coded, p.segments);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("arch=x86-64-v3"), flatten)) WaveletResult RunV3(wavelet::ImageDecoder& decoder,
                                                                      const PreparedField& p) {
    return decoder.Run(p.coded, p.segments);
}

bool HasV3() {
    static const bool has = __builtin_cpu_supports("x86-64-v3");
    return has;
}

WaveletResult RunDecoder(wavelet::ImageDecoder& decoder, const PreparedField& p) {
    if (!g_baselineOnly && HasV3()) return RunV3(decoder, p);
    return RunBaseline(decoder, p);
}
#else
WaveletResult RunDecoder(wavelet::ImageDecoder& decoder, const PreparedField& p) { return RunBaseline(decoder, p); }
#endif

}  // namespace

void UseWaveletBaselineCode(bool on) {
    g_baselineOnly = on;
    UseBaselineSamplePacking(on);
}

WaveletResult DecodeWaveletSamples(const uint8_t* field, uint64_t field_bits, int nb, int nc, int nl,
                                   std::vector<uint16_t>& samples) {
    samples.clear();
    PreparedField p;
    if (const WaveletResult r = Prepare(field, field_bits, nb, nc, nl, p); r != WaveletResult::kOk) return r;
    samples.resize(static_cast<size_t>(nc) * static_cast<size_t>(nl));
    wavelet::ImageDecoder decoder(p.header, p.layout, nb, samples.data(), nullptr);
    const WaveletResult r = RunDecoder(decoder, p);
    if (r != WaveletResult::kOk) samples.clear();
    return r;
}

WaveletResult DecodeWaveletField(const uint8_t* field, uint64_t field_bits, int nb, int nc, int nl,
                                 std::vector<uint8_t>& packed) {
    packed.clear();
    if (nb != 8 && nb != 10 && nb != 12 && nb != 16) return WaveletResult::kBadParameters;
    PreparedField p;
    if (const WaveletResult r = Prepare(field, field_bits, nb, nc, nl, p); r != WaveletResult::kOk) return r;
    packed.resize((static_cast<size_t>(nc) * static_cast<size_t>(nl) * static_cast<size_t>(nb) + 7) / 8);
    SamplePacker packer(packed.data(), nb);
    wavelet::ImageDecoder decoder(p.header, p.layout, nb, nullptr, &packer);
    const WaveletResult r = RunDecoder(decoder, p);
    if (r != WaveletResult::kOk) {
        packed.clear();
        return r;
    }
    packer.Finish();
    return r;
}

}  // namespace halvarn
