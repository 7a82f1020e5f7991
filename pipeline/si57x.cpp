/*
 * Translates between an oscillator's register bytes and its dividers, RFREQ and output frequency,
 * without keeping any state. To tune, a divider pair is sought for the wanted frequency, RFREQ is
 * computed from the resulting DCO frequency, and both are packed into an ordered write list;
 * reading back unpacks the same fields.
 */
#include "pipeline/si57x.h"

#include <cmath>

namespace halvarn::si57x {

namespace {

constexpr int kHSDividers[8] = {4, 5, 6, 7, 0, 9, 0, 11};
constexpr int kHSSearchOrder[] = {11, 9, 7, 6, 5, 4};
constexpr int kN1Max = 128;

bool Has(const TXORegisterMap& r, uint8_t number) { return r.find(number) != r.end(); }

}  // namespace

int HSDividerOfCode(int code) { return code >= 0 && code < 8 ? kHSDividers[code] : 0; }

int CodeOfHSDivider(int hsDiv) {
    // The test for zero keeps hsDiv 0 from matching the gaps at codes 4 and 6.
    for (int code = 0; code < 8; ++code)
        if (hsDiv != 0 && kHSDividers[code] == hsDiv) return code;
    return -1;
}

int GetHSDivider(const TXORegisterMap& r) {
    if (!Has(r, 7)) return 0;
    return HSDividerOfCode(r.at(7) >> 5);
}

int GetN1Divider(const TXORegisterMap& r) {
    if (!Has(r, 7) || !Has(r, 8)) return 0;
    // The field holds N1 - 1, five bits in register 7 and two in register 8: N1 = 4 is code 3.
    const int code = ((r.at(7) & 0x1F) << 2) | (r.at(8) >> 6);
    return code + 1;
}

uint64_t GetRFREQ(const TXORegisterMap& r) {
    for (uint8_t n = 8; n <= 12; ++n)
        if (!Has(r, n)) return 0;
    uint64_t v = r.at(8) & 0x3F;
    for (uint8_t n = 9; n <= 12; ++n) v = (v << 8) | r.at(n);
    return v;
}

bool FrequencyOf(const TXORegisterMap& r, double xtalMHz, double* mhz) {
    const int hs = GetHSDivider(r);
    const int n1 = GetN1Divider(r);
    const uint64_t rfreq = GetRFREQ(r);
    if (!mhz || hs == 0 || n1 == 0 || rfreq == 0 || !std::isfinite(xtalMHz) || xtalMHz <= 0) return false;
    *mhz = xtalMHz * std::ldexp(double(rfreq), -kRfreqFractionBits) / (hs * n1);
    return true;
}

bool FindDividers(double mhz, int* hsDiv, int* n1) {
    if (!hsDiv || !n1 || !std::isfinite(mhz) || mhz <= 0) return false;
    for (int hs : kHSSearchOrder) {
        // The DCO frequency grows with n, so passing the maximum ends this HS_DIV. For 137.5 MHz,
        // 11 gives 3025 at n = 2 and 6050 at n = 4, so 9 is tried and fits with n = 4 at 4950.
        for (int n = 1; n <= kN1Max; n = n == 1 ? 2 : n + 2) {
            const double dco = mhz * hs * n;
            if (dco < kDcoMinMHz) continue;
            if (dco > kDcoMaxMHz) break;
            *hsDiv = hs;
            *n1 = n;
            return true;
        }
    }
    return false;
}

bool RFREQOf(double dcoMHz, double xtalMHz, uint64_t* rfreq) {
    if (!rfreq || !std::isfinite(dcoMHz) || !std::isfinite(xtalMHz) || xtalMHz <= 0 || dcoMHz <= 0) return false;
    const double scaled = std::round(std::ldexp(dcoMHz / xtalMHz, kRfreqFractionBits));
    // Tested after rounding, which may itself reach 2^38; a quotient that overflowed to infinity
    // is refused too.
    if (!(scaled < double(kRfreqLimit))) return false;
    *rfreq = uint64_t(scaled);
    return true;
}

TXORegisterList FrequencyRegisters(int hsDiv, int n1, uint64_t rfreq) {
    // Expects a pair as FindDividers returns it: 9 and 4 become codes 5 and 3.
    const unsigned hsCode = unsigned(CodeOfHSDivider(hsDiv)) & 0x7;
    const unsigned n1Code = unsigned(n1 - 1) & 0x7F;
    return {
        {kRegisterFreeze, kFreezeDco},
        {7, uint8_t((hsCode << 5) | (n1Code >> 2))},
        {8, uint8_t(((n1Code & 0x3) << 6) | ((rfreq >> 32) & 0x3F))},
        {9, uint8_t(rfreq >> 24)},
        {10, uint8_t(rfreq >> 16)},
        {11, uint8_t(rfreq >> 8)},
        {12, uint8_t(rfreq)},
        {kRegisterFreeze, 0},
        {kRegisterControl, kNewFrequency},
    };
}

}  // namespace halvarn::si57x
