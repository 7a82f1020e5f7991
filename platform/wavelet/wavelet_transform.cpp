#include "platform/wavelet/wavelet_transform.h"

#include <cstddef>
#include <cstring>

namespace halvarn::wavelet {
namespace {

// Wrapping arithmetic on the bit patterns of int32_t; `Asr` is the floor shift.
inline uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t S(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t Asr(uint32_t v, int k) { return static_cast<int32_t>(v) >> k; }

// One-dimensional inverse on `lanes` independent sequences at once: element j of every
// sequence is the row `in + j * in_stride` (lanes contiguous values). The first n rows are the
// low-pass part l, the next n the predicted high-pass part g; the 2n output rows go to `out`. `h` holds n rows of scratch. Lanes run innermost so the loops vectorise.
void Inverse1D(const int32_t* in, int in_stride, int32_t* out, int out_stride, int32_t* h, int n,
               int lanes, Predictor predictor) {
    const int stride = in_stride;
    const int32_t* l = in;
    const int32_t* g = in + static_cast<std::ptrdiff_t>(n) * stride;
    auto L = [&](int j) { return l + static_cast<std::ptrdiff_t>(j) * stride; };
    auto G = [&](int j) { return g + static_cast<std::ptrdiff_t>(j) * stride; };
    auto H = [&](int j) { return h + static_cast<std::ptrdiff_t>(j) * lanes; };

    if (n == 1 || predictor == Predictor::kNone) {
        for (int j = 0; j < n; ++j) std::memcpy(H(j), G(j), sizeof(int32_t) * lanes);
    } else if (predictor == Predictor::kA || n == 2) {
        // h[j] = g[j] + ((d[j] + d[j+1] + 2) >> 2) with d[j] = l[j-1] - l[j]; the edges use
        // the one difference they have.
        for (int j = 0; j < n; ++j) {
            const int32_t* lm = L(j > 0 ? j - 1 : 0);
            const int32_t* l0 = L(j);
            const int32_t* lp = L(j + 1 < n ? j + 1 : j);
            const int32_t* gj = G(j);
            int32_t* hj = H(j);
            if (j == 0) {
                for (int x = 0; x < lanes; ++x) hj[x] = S(U(gj[x]) + U(Asr(U(l0[x]) - U(lp[x]) + 2u, 2)));
            } else if (j == n - 1) {
                for (int x = 0; x < lanes; ++x) hj[x] = S(U(gj[x]) + U(Asr(U(lm[x]) - U(l0[x]) + 2u, 2)));
            } else {
                for (int x = 0; x < lanes; ++x)
                    hj[x] = S(U(gj[x]) + U(Asr(U(lm[x]) - U(lp[x]) + 2u, 2)));
            }
        }
    } else {
        // B and C run backwards: h[j] needs the restored h[j+1].
        {
            const int32_t* lm = L(n - 2);
            const int32_t* l0 = L(n - 1);
            const int32_t* gj = G(n - 1);
            int32_t* hj = H(n - 1);
            for (int x = 0; x < lanes; ++x) hj[x] = S(U(gj[x]) + U(Asr(U(lm[x]) - U(l0[x]) + 2u, 2)));
        }
        // The three-term rule of predictor B (predictor C uses it at j = 1 only).
        auto rule_b = [&](int j) {
            const int32_t* l1 = L(j - 1);
            const int32_t* l0 = L(j);
            const int32_t* lp = L(j + 1);
            const int32_t* gj = G(j);
            const int32_t* hp = H(j + 1);
            int32_t* hj = H(j);
            for (int x = 0; x < lanes; ++x) {
                const uint32_t d0 = U(l1[x]) - U(l0[x]);  // d[j]
                const uint32_t dp = U(l0[x]) - U(lp[x]);  // d[j+1]
                const uint32_t t = 2u * (d0 + dp - U(hp[x])) + dp + 4u;
                hj[x] = S(U(gj[x]) + U(Asr(t, 3)));
            }
        };
        if (predictor == Predictor::kB) {
            for (int j = n - 2; j >= 1; --j) rule_b(j);
        } else {
            for (int j = n - 2; j >= 2; --j) {
                const int32_t* l2 = L(j - 2);
                const int32_t* l1 = L(j - 1);
                const int32_t* l0 = L(j);
                const int32_t* lp = L(j + 1);
                const int32_t* gj = G(j);
                const int32_t* hp = H(j + 1);
                int32_t* hj = H(j);
                for (int x = 0; x < lanes; ++x) {
                    const uint32_t dm = U(l2[x]) - U(l1[x]);  // d[j-1]
                    const uint32_t d0 = U(l1[x]) - U(l0[x]);  // d[j]
                    const uint32_t dp = U(l0[x]) - U(lp[x]);  // d[j+1]
                    const uint32_t t = 0u - dm + 4u * d0 + 8u * dp - 6u * U(hp[x]) + 8u;
                    hj[x] = S(U(gj[x]) + U(Asr(t, 4)));
                }
            }
            rule_b(1);
        }
        {
            const int32_t* l0 = L(0);
            const int32_t* lp = L(1);
            const int32_t* gj = G(0);
            int32_t* hj = H(0);
            for (int x = 0; x < lanes; ++x) hj[x] = S(U(gj[x]) + U(Asr(U(l0[x]) - U(lp[x]) + 2u, 2)));
        }
    }

    // Inverse S step: a = l + ((h + 1) >> 1); x[2j] = a, x[2j+1] = a - h.
    for (int j = 0; j < n; ++j) {
        const int32_t* lj = L(j);
        const int32_t* hj = H(j);
        int32_t* even = out + static_cast<std::ptrdiff_t>(2 * j) * out_stride;
        int32_t* odd = even + out_stride;
        for (int x = 0; x < lanes; ++x) {
            const uint32_t a = U(lj[x]) + U(Asr(U(hj[x]) + 1u, 1));
            even[x] = S(a);
            odd[x] = S(a - U(hj[x]));
        }
    }
}

// Without a predictor the high-pass part is used as it stands, so a level needs no strips nor
// transposed copies: each output pair is a = l + ((h + 1) >> 1) and a - h, taken straight
// from the region. Output rows (and within a line, output columns) 2j and 2j + 1 overwrite
// only low-pass values still to come or high-pass values already used, so only the low-pass
// half is copied first.
void InverseLevelWithoutPredictor(int32_t* c, int width, int w, int hgt, int32_t* copy, int copy_size) {
    // Columns: row 2j and 2j + 1 from low-pass row j and high-pass row n + j.
    const int n = hgt / 2;
    const int lanes_max = copy_size / (n > 0 ? n : 1);
    for (int x0 = 0; x0 < w; x0 += lanes_max) {
        const int lanes = w - x0 < lanes_max ? w - x0 : lanes_max;
        for (int j = 0; j < n; ++j)
            std::memcpy(copy + static_cast<size_t>(j) * lanes, c + static_cast<size_t>(j) * width + x0,
                        sizeof(int32_t) * lanes);
        for (int j = 0; j < n; ++j) {
            const int32_t* l = copy + static_cast<size_t>(j) * lanes;
            const int32_t* h = c + static_cast<size_t>(n + j) * width + x0;
            int32_t* even = c + static_cast<size_t>(2 * j) * width + x0;
            int32_t* odd = even + width;
            for (int x = 0; x < lanes; ++x) {
                const uint32_t hv = U(h[x]);
                const uint32_t a = U(l[x]) + U(Asr(hv + 1u, 1));
                even[x] = S(a);
                odd[x] = S(a - hv);
            }
        }
    }
    // Lines: value 2j and 2j + 1 of a line from its values j and m + j.
    const int m = w / 2;
    for (int y = 0; y < hgt; ++y) {
        int32_t* row = c + static_cast<size_t>(y) * width;
        std::memcpy(copy, row, sizeof(int32_t) * m);
        for (int j = 0; j < m; ++j) {
            const uint32_t hv = U(row[m + j]);
            const uint32_t a = U(copy[j]) + U(Asr(hv + 1u, 1));
            row[2 * j] = S(a);
            row[2 * j + 1] = S(a - hv);
        }
    }
}

}  // namespace

void InverseTransform(int32_t* c, int width, int height, int levels, Predictor predictor,
                      std::vector<int32_t>& scratch) {
    // Columns and lines are undone in strips of up to kStrip at a time, which keeps the
    // working memory small also for a whole-image block.
    constexpr int kStrip = 32;
    const size_t longest = static_cast<size_t>(width > height ? width : height);
    if (scratch.size() < 3 * longest * kStrip) scratch.resize(3 * longest * kStrip);
    int32_t* copy = scratch.data();
    int32_t* trans = copy + longest * kStrip;
    int32_t* h = trans + longest * kStrip;

    for (int t = levels; t >= 1; --t) {
        const int w = width >> (t - 1);
        const int hgt = height >> (t - 1);
        if (predictor == Predictor::kNone) {
            InverseLevelWithoutPredictor(c, width, w, hgt, copy, static_cast<int>(longest) * kStrip);
            continue;
        }
        // Columns: a strip of columns at once, element j being line j of the region.
        for (int x0 = 0; x0 < w; x0 += kStrip) {
            const int lanes = w - x0 < kStrip ? w - x0 : kStrip;
            for (int y = 0; y < hgt; ++y)
                std::memcpy(copy + static_cast<size_t>(y) * lanes, c + static_cast<size_t>(y) * width + x0,
                            sizeof(int32_t) * lanes);
            Inverse1D(copy, lanes, c + x0, width, h, hgt / 2, lanes, predictor);
        }
        // Lines: transpose a strip of lines so that they become lanes, then transpose back.
        for (int y0 = 0; y0 < hgt; y0 += kStrip) {
            const int lanes = hgt - y0 < kStrip ? hgt - y0 : kStrip;
            for (int i = 0; i < lanes; ++i) {
                const int32_t* row = c + static_cast<size_t>(y0 + i) * width;
                for (int x = 0; x < w; ++x) trans[static_cast<size_t>(x) * lanes + i] = row[x];
            }
            Inverse1D(trans, lanes, copy, lanes, h, w / 2, lanes, predictor);
            for (int i = 0; i < lanes; ++i) {
                int32_t* row = c + static_cast<size_t>(y0 + i) * width;
                for (int x = 0; x < w; ++x) row[x] = copy[static_cast<size_t>(x) * lanes + i];
            }
        }
    }
}

}  // namespace halvarn::wavelet
