#include "platform/jpeg/t81_idct.h"

#include <cmath>

namespace halvarn::t81 {
namespace {

constexpr double kScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602, 1.0, 0.785694958, 0.541196100, 0.275899379};

// One 1-D pass over x[0], x[step], ... x[7 * step], in place.
inline void Pass(double* x, int step) {
    const double x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const double x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
    const double e0 = x0 + x4;
    const double e1 = x0 - x4;
    const double e3 = x2 + x6;
    const double e2 = (x2 - x6) * 1.414213562 - e3;
    const double t0 = e0 + e3;
    const double t3 = e0 - e3;
    const double t1 = e1 + e2;
    const double t2 = e1 - e2;
    const double z13 = x5 + x3;
    const double z10 = x5 - x3;
    const double z11 = x1 + x7;
    const double z12 = x1 - x7;
    const double t7 = z11 + z13;
    const double z5 = (z10 + z12) * 1.847759065;
    const double t6 = (-2.613125930 * z10 + z5) - t7;
    const double t5 = (z11 - z13) * 1.414213562 - t6;
    const double t4 = (1.082392200 * z12 - z5) + t5;
    x[0] = t0 + t7;
    x[step] = t1 + t6;
    x[2 * step] = t2 + t5;
    x[3 * step] = t3 - t4;
    x[4 * step] = t3 + t4;
    x[5 * step] = t2 - t5;
    x[6 * step] = t1 - t6;
    x[7 * step] = t0 - t7;
}

}  // namespace

void MakeDequantisation(const uint16_t quant[64], double out[64]) {
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) out[u * 8 + v] = quant[u * 8 + v] * ((kScale[u] * kScale[v]) * 8.0);
}

void InverseDct(const int32_t coef[64], const double dequant[64], int precision, uint16_t* out, int stride) {
    double w[64];
    for (int v = 0; v < 8; ++v) {
        // A column without AC terms gives its DC term on every row, exactly as the full pass
        // would (every other operand is zero).
        if ((coef[8 + v] | coef[16 + v] | coef[24 + v] | coef[32 + v] | coef[40 + v] | coef[48 + v] | coef[56 + v]) ==
            0) {
            const double dc = coef[v] * dequant[v];
            for (int u = 0; u < 8; ++u) w[u * 8 + v] = dc;
            continue;
        }
        for (int u = 0; u < 8; ++u) w[u * 8 + v] = coef[u * 8 + v] * dequant[u * 8 + v];
        Pass(w + v, 8);
    }
    const double shift = static_cast<double>(1 << (precision - 1));
    const double top = static_cast<double>((1 << precision) - 1);
    for (int u = 0; u < 8; ++u) {
        double* row = w + u * 8;
        Pass(row, 1);
        for (int v = 0; v < 8; ++v) {
            const double t = row[v] / 64.0;
            double r = t >= 0 ? std::trunc(t + 0.5) : std::trunc(t - 0.5);
            r += shift;
            r = r < 0 ? 0 : (r > top ? top : r);
            out[u * stride + v] = static_cast<uint16_t>(r);
        }
    }
}

}  // namespace halvarn::t81
