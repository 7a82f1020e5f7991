#pragma once
// The arithmetic of the Si57x programmable crystal oscillator on the USB LRIT interface. The
// output frequency is F_XTAL * RFREQ / (HS_DIV * N1), where the DCO frequency
// F_XTAL * RFREQ must lie within 4850 to 5670 MHz and RFREQ is a 38-bit number with 28
// fraction bits spread over registers 8 to 12; HS_DIV and N1 sit in registers 7 and 8.
#include <cstdint>
#include <map>
#include <vector>

namespace halvarn {

// One oscillator register: its number and value.
struct MULITXORegister {
    uint8_t number = 0;
    uint8_t value = 0;
    bool operator==(const MULITXORegister&) const = default;
};

using TXORegisterMap = std::map<uint8_t, uint8_t>;          // by register number (as read)
using TXORegisterList = std::vector<MULITXORegister>;       // in write order

namespace si57x {

constexpr double kDcoMinMHz = 4850.0;
constexpr double kDcoMaxMHz = 5670.0;
constexpr int kRfreqFractionBits = 28;
constexpr uint64_t kRfreqLimit = uint64_t(1) << 38;
// The registers a read returns, in order.
constexpr uint8_t kReadOrder[8] = {7, 8, 9, 10, 11, 12, 135, 137};
constexpr uint8_t kRegisterFreeze = 137;    // 0x10 freezes the DCO, 0 lets it run
constexpr uint8_t kRegisterControl = 135;   // 0x40 applies a new frequency
constexpr uint8_t kFreezeDco = 0x10;
constexpr uint8_t kNewFrequency = 0x40;

// HS_DIV of a 3-bit code (0 for the invalid codes 4 and 6), and the code of an HS_DIV (-1
// when the divider does not exist).
int HSDividerOfCode(int code);
int CodeOfHSDivider(int hsDiv);

// The dividers and RFREQ held by a register map; 0 when a register is missing or HS_DIV's
// code is invalid.
int GetHSDivider(const TXORegisterMap& registers);
int GetN1Divider(const TXORegisterMap& registers);
uint64_t GetRFREQ(const TXORegisterMap& registers);
// The output frequency in MHz of the registers with the crystal's frequency; false when the
// registers are incomplete or invalid or F_XTAL is not a positive number.
bool FrequencyOf(const TXORegisterMap& registers, double xtalMHz, double* mhz);

// The first divider pair (HS_DIV 11, 9, 7, 6, 5, 4; N1 1, 2, 4, 6, ... 128) whose DCO
// frequency lies within the DCO range; false when none fits.
bool FindDividers(double mhz, int* hsDiv, int* n1);
// RFREQ of a DCO frequency, rounded to 28 fraction bits; false when it does not fit 38 bits.
bool RFREQOf(double dcoMHz, double xtalMHz, uint64_t* rfreq);
// The write list that sets the dividers and RFREQ: freeze, registers 7 to 12, unfreeze,
// apply.
TXORegisterList FrequencyRegisters(int hsDiv, int n1, uint64_t rfreq);

}  // namespace si57x
}  // namespace halvarn
