#pragma once
// Floating-point inverse DCT of one 8 x 8 block (the scaled Arai-Agui-Nakajima factorisation
// in double precision). Every operation is evaluated as written, without fused multiply-add
// (this file is compiled with -ffp-contract=off), so the samples equal those of the xRIT
// encoders' own decoder to the last bit.
#include <cstdint>

namespace halvarn::t81 {

// Multipliers of one quantisation table: entry i (natural order) is
// Q[i] * ((a[row] * a[column]) * 8.0).
void MakeDequantisation(const uint16_t quant[64], double out[64]);

// coef: quantised coefficients in natural order; out: 8 x 8 samples with row stride `stride`,
// level-shifted by 2^(precision-1) and clamped to 0 .. 2^precision - 1.
void InverseDct(const int32_t coef[64], const double dequant[64], int precision, uint16_t* out, int stride);

// The same for blocks whose nonzero coefficients all lie in the first row (horizontal
// frequencies only) or in the first column; equal to InverseDct for them, and faster.
void InverseDctFirstRow(const int32_t coef[64], const double dequant[64], int precision, uint16_t* out, int stride);
void InverseDctFirstColumn(const int32_t coef[64], const double dequant[64], int precision, uint16_t* out, int stride);

// The sample of every pixel of a block whose only nonzero coefficient is the DC term; equal
// to what InverseDct gives for it.
uint16_t DcOnlySample(int32_t dc, const double dequant[64], int precision);

}  // namespace halvarn::t81
