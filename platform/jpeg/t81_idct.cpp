#include "platform/jpeg/t81_idct.h"


namespace halvarn::t81 {
namespace {

constexpr double kScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602, 1.0, 0.785694958, 0.541196100, 0.275899379};

// Eight lanes of doubles: one 1-D pass runs over all eight columns (or rows) at once. Each
// lane sees exactly the operations of the scalar routine (T = double), in the same order.
typedef double Lanes __attribute__((vector_size(64), __may_alias__));

template <class T>
__attribute__((always_inline)) inline void Pass(T* x) {
    const T e0 = x[0] + x[4];
    const T e1 = x[0] - x[4];
    const T e3 = x[2] + x[6];
    const T e2 = (x[2] - x[6]) * 1.414213562 - e3;
    const T t0 = e0 + e3;
    const T t3 = e0 - e3;
    const T t1 = e1 + e2;
    const T t2 = e1 - e2;
    const T z13 = x[5] + x[3];
    const T z10 = x[5] - x[3];
    const T z11 = x[1] + x[7];
    const T z12 = x[1] - x[7];
    const T t7 = z11 + z13;
    const T z5 = (z10 + z12) * 1.847759065;
    const T t6 = (-2.613125930 * z10 + z5) - t7;
    const T t5 = (z11 - z13) * 1.414213562 - t6;
    const T t4 = (1.082392200 * z12 - z5) + t5;
    x[0] = t0 + t7;
    x[1] = t1 + t6;
    x[2] = t2 + t5;
    x[3] = t3 - t4;
    x[4] = t3 + t4;
    x[5] = t2 - t5;
    x[6] = t1 - t6;
    x[7] = t0 - t7;
}

typedef int32_t Ints __attribute__((vector_size(32)));

// Rounds half away from zero, adds the level shift and clamps: eight samples at once. t / 64
// is computed as t * 2^-6, which is exact; the conversion to an integer truncates like
// trunc() (the clamp to +-1e9 keeps it in range and cannot change a clamped sample).
__attribute__((always_inline)) inline void Samples(const Lanes& y, int shift, int top, Ints& out) {
    Lanes t = y * 0.015625;
    const Lanes low = Lanes{} - 1e9, high = Lanes{} + 1e9;
    t = t < low ? low : t;
    t = t > high ? high : t;
    const Lanes half = t >= Lanes{} ? Lanes{} + 0.5 : Lanes{} - 0.5;
    Ints r = __builtin_convertvector(t + half, Ints) + shift;
    r = r < Ints{} ? Ints{} : r;
    out = r > top ? Ints{} + top : r;
}

}  // namespace

// The clones are chosen by an ifunc resolver, which runs while the program is still being
// relocated: a ThreadSanitizer build instruments the resolver and crashes there, so that build
// keeps the baseline only (the results are the same; neither clone contracts to FMA).
#if defined(__SANITIZE_THREAD__)
#define HALVARN_IDCT_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALVARN_IDCT_CLONES
#endif
#endif
#ifndef HALVARN_IDCT_CLONES
#define HALVARN_IDCT_CLONES __attribute__((target_clones("avx2", "default")))
#endif

void MakeDequantisation(const uint16_t quant[64], double out[64]) {
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) out[u * 8 + v] = quant[u * 8 + v] * ((kScale[u] * kScale[v]) * 8.0);
}

// Built for AVX2 as well as for the baseline, chosen at run time; neither contracts to FMA.
HALVARN_IDCT_CLONES void InverseDct(const int32_t coef[64], const double dequant[64],
                                                                  int precision, uint16_t* out, int stride) {
    alignas(64) double a[64];
    alignas(64) double b[64];
    // Columns: lane v of row u is F[u][v].
    for (int i = 0; i < 64; ++i) a[i] = coef[i] * dequant[i];
    Pass(reinterpret_cast<Lanes*>(a));
    // Rows: lane u of b's row v is the column result at [u][v].
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) b[v * 8 + u] = a[u * 8 + v];
    Lanes* x = reinterpret_cast<Lanes*>(b);
    Pass(x);
    const int shift = 1 << (precision - 1);
    const int top = (1 << precision) - 1;
    for (int v = 0; v < 8; ++v) {
        Ints r;
        Samples(x[v], shift, top, r);
        for (int u = 0; u < 8; ++u) out[u * stride + v] = static_cast<uint16_t>(r[u]);
    }
}

HALVARN_IDCT_CLONES void InverseDctFirstRow(const int32_t coef[64],
                                                                          const double dequant[64], int precision,
                                                                          uint16_t* out, int stride) {
    // The column pass hands each column's lone top term down unchanged, so every row is the
    // row pass over the first row.
    alignas(64) double row[8];
    for (int v = 0; v < 8; ++v) row[v] = coef[v] * dequant[v];
    Pass(row);
    Ints r;
    Samples(*reinterpret_cast<const Lanes*>(row), 1 << (precision - 1), (1 << precision) - 1, r);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) out[u * stride + v] = static_cast<uint16_t>(r[v]);
}

HALVARN_IDCT_CLONES void InverseDctFirstColumn(const int32_t coef[64],
                                                                             const double dequant[64], int precision,
                                                                             uint16_t* out, int stride) {
    // Only the first column is transformed; each row then holds a lone first term, which the
    // row pass hands to all its samples unchanged.
    alignas(64) double column[8];
    for (int u = 0; u < 8; ++u) column[u] = coef[u * 8] * dequant[u * 8];
    Pass(column);
    Ints r;
    Samples(*reinterpret_cast<const Lanes*>(column), 1 << (precision - 1), (1 << precision) - 1, r);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) out[u * stride + v] = static_cast<uint16_t>(r[u]);
}

uint16_t DcOnlySample(int32_t dc, const double dequant[64], int precision) {
    // Both passes hand a lone DC term through unchanged (every other operand is zero).
    const Lanes y = Lanes{} + dc * dequant[0];
    Ints r;
    Samples(y, 1 << (precision - 1), (1 << precision) - 1, r);
    return static_cast<uint16_t>(r[0]);
}

}  // namespace halvarn::t81
