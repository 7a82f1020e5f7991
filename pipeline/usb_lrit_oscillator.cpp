// The LRIT interface's Si57x oscillator and its stored parameters.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "pipeline/usb_interface.h"

namespace halvarn {

namespace {

// The most bytes one WriteParameter call may carry; StoreRegisters splits longer data into pieces
// of this size.
constexpr uint16_t kParameterChunk = 8;  // bytes per parameter write
// SetXOFrequency waits this long after writing the live registers, before it stores the list or
// returns.
constexpr auto kSettleTime = std::chrono::milliseconds(10);

// F_XTAL is kept as an IEEE 754 double, least significant byte first.
void EncodeDouble(double v, uint8_t out[8]) {
    // Shifting the bit pattern rather than copying memory gives the same byte order on every host.
    // 1.0 has the bits 0x3FF0000000000000, so out[6] is 0xF0, out[7] is 0x3F and the rest are 0.
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(bits >> (8 * i));
}

double DecodeDouble(const uint8_t in[8]) {
    uint64_t bits = 0;
    // Runs from the last byte down because in[7] is the most significant: each shift makes room
    // for the next lower byte, undoing EncodeDouble.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | in[i];
    return std::bit_cast<double>(bits);
}

}  // namespace

bool CMorvaneUSBLRITInterface::ReadParameter(uint16_t parameter, uint8_t* data, uint16_t length, std::string* error) {
    return VendorIn(kUSBRequestReadParameter, length, parameter, data, length, length == 1, error);
}

bool CMorvaneUSBLRITInterface::WriteParameter(uint16_t parameter, const uint8_t* data, uint16_t length,
                                              std::string* error) {
    // Refused before anything is sent. Both pointers are used unchecked, so callers must pass a
    // real error string.
    if (length < 1 || length > kParameterChunk) {
        *error = "A stored parameter takes 1 to 8 bytes";
        return false;
    }
    return VendorOut(kUSBRequestWriteParameter, parameter, 0, data, length, error);
}

// A stored byte of exactly 1 reads as true; 0 and any other value, such as 0xFF, read as false. A
// null value fails without an error text.
bool CMorvaneUSBLRITInterface::ReadFlag(uint16_t parameter, bool* value, std::string* error) {
    uint8_t byte = 0;
    if (!value) return false;
    if (!ReadParameter(parameter, &byte, 1, error)) return false;
    *value = byte == 1;
    return true;
}

bool CMorvaneUSBLRITInterface::WriteFlag(uint16_t parameter, bool value, std::string* error) {
    const uint8_t byte = value ? 1 : 0;
    return WriteParameter(parameter, &byte, 1, error);
}

bool CMorvaneUSBLRITInterface::ReadXtal(double* mhz, std::string* error) {
    uint8_t bytes[8] = {};
    // A null mhz fails with no text. On every failure *mhz keeps its old value, since it is
    // assigned last.
    if (!mhz || !ReadParameter(kParamXtalFrequency, bytes, 8, error)) return false;
    const double v = DecodeDouble(bytes);
    // The stored bytes may be no usable number: eight zero bytes decode to 0.0 and eight 0xFF
    // bytes to NaN, and both are refused here before any divider arithmetic uses them.
    if (!std::isfinite(v) || v <= 0) {
        *error = "The interface holds no crystal frequency";
        return false;
    }
    *mhz = v;
    return true;
}

bool CMorvaneUSBLRITInterface::ReadRegisters(TXORegisterMap* registers, std::string* error) {
    uint8_t bytes[8] = {};
    if (!registers || !VendorIn(kUSBRequestReadXORegisters, 8, 0, bytes, 8, false, error)) return false;
    // Cleared only after the request has succeeded, so a failed read leaves the caller's map as it
    // was.
    registers->clear();
    // The reply holds bare values without register numbers; the position in it tells which
    // register a byte belongs to, by kReadOrder.
    for (int i = 0; i < 8; ++i) (*registers)[si57x::kReadOrder[i]] = bytes[i];
    return true;
}

// Sends the list as number and value pairs in list order, so six registers make 12 bytes. An empty
// list fails without an error text, and the upper bound keeps the cast to a 16-bit length exact.
bool CMorvaneUSBLRITInterface::WriteRegisters(const TXORegisterList& registers, std::string* error) {
    std::vector<uint8_t> bytes;
    for (const MULITXORegister& r : registers) {
        bytes.push_back(r.number);
        bytes.push_back(r.value);
    }
    if (bytes.empty() || bytes.size() > 0xFFFF) return false;
    return VendorOut(kUSBRequestWriteXORegisters, 0, 0, bytes.data(), uint16_t(bytes.size()), error);
}

bool CMorvaneUSBLRITInterface::StoreRegisters(const TXORegisterList& registers, std::string* error) {
    std::vector<uint8_t> bytes;
    for (const MULITXORegister& r : registers) {
        bytes.push_back(r.number);
        bytes.push_back(r.value);
    }
    if (bytes.empty() || bytes.size() > kMaxStoredListBytes) {
        *error = "The register list does not fit the interface's store";
        return false;
    }
    // The flag is cleared first and set again only after the list and its count are written. If a
    // write in between fails, the flag stays false and a half-written list is not marked as
    // usable.
    if (!WriteFlag(kParamSetFrequency, false, error)) return false;
    // Each piece goes to the list's base parameter plus its byte offset. A 12-byte list is written
    // as 8 bytes at offset 0 and 4 bytes at offset 8.
    for (size_t at = 0; at < bytes.size(); at += kParameterChunk) {
        const uint16_t n = uint16_t(std::min<size_t>(kParameterChunk, bytes.size() - at));
        if (!WriteParameter(uint16_t(kParamRegisterList + at), bytes.data() + at, n, error)) return false;
    }
    // The count is in bytes, two per register, not in registers.
    const uint8_t count = uint8_t(bytes.size());
    return WriteParameter(kParamRegisterCount, &count, 1, error) && WriteFlag(kParamSetFrequency, true, error);
}

bool CMorvaneUSBLRITInterface::GetXOFrequency(double* mhz) {
    std::string error;
    double xtal = 0;
    TXORegisterMap registers;
    // Combines the stored crystal frequency with the live registers, so the result is only as
    // exact as the stored value. Evaluation stops at the first failure, whose text is then
    // reported.
    if (!mhz || !ReadXtal(&xtal, &error) || !ReadRegisters(&registers, &error)) return RequestResult(false, error);
    if (!si57x::FrequencyOf(registers, xtal, mhz)) return RequestResult(false, "The oscillator's dividers are invalid");
    return RequestResult(true, error);
}

bool CMorvaneUSBLRITInterface::SetXOFrequency(double mhz, bool store) {
    std::string error;
    double xtal = 0;
    if (!ReadXtal(&xtal, &error)) return RequestResult(false, error);
    int hs = 0;
    int n1 = 0;
    uint64_t rfreq = 0;
    // The dividers are found first because the multiplier depends on them: the oscillator's
    // internal frequency is the output times both dividers. With hs 5 and n1 10, 100 MHz needs
    // 5000 MHz, which RFREQOf relates to the crystal.
    if (!si57x::FindDividers(mhz, &hs, &n1) || !si57x::RFREQOf(mhz * hs * n1, xtal, &rfreq))
        return RequestResult(false, "The oscillator cannot reach this frequency");
    const TXORegisterList list = si57x::FrequencyRegisters(hs, n1, rfreq);
    if (!WriteRegisters(list, &error)) return RequestResult(false, error);
    std::this_thread::sleep_for(kSettleTime);
    if (!store) return RequestResult(true, error);
    // The same list that was just written live is stored. If storing fails, the call reports
    // failure although the oscillator has already been given the new registers.
    return RequestResult(StoreRegisters(list, &error), error);
}

bool CMorvaneUSBLRITInterface::ReadXtalValidFlag(bool* valid) {
    std::string error;
    return RequestResult(ReadFlag(kParamXtalValid, valid, &error), error);
}

bool CMorvaneUSBLRITInterface::ReadSetFrequencyFlag(bool* set) {
    std::string error;
    return RequestResult(ReadFlag(kParamSetFrequency, set, &error), error);
}

bool CMorvaneUSBLRITInterface::ReadXtalFrequency(double* mhz) {
    std::string error;
    return RequestResult(ReadXtal(mhz, &error), error);
}

bool CMorvaneUSBLRITInterface::SetXtalValidFlag(bool valid) {
    std::string error;
    return RequestResult(WriteFlag(kParamXtalValid, valid, &error), error);
}

// Changes the flag alone; the stored list and its count stay as they are.
bool CMorvaneUSBLRITInterface::WriteSetFrequencyFlag(bool set) {
    std::string error;
    return RequestResult(WriteFlag(kParamSetFrequency, set, &error), error);
}

bool CMorvaneUSBLRITInterface::WriteXtalFrequency(double mhz) {
    // The same test as in ReadXtal, so a value that could not be read back is never written.
    if (!std::isfinite(mhz) || mhz <= 0) return RequestResult(false, "Invalid crystal frequency");
    std::string error;
    uint8_t bytes[8];
    EncodeDouble(mhz, bytes);
    return RequestResult(WriteParameter(kParamXtalFrequency, bytes, 8, &error), error);
}

bool CMorvaneUSBLRITInterface::ReadOscillatorRegisters(TXORegisterMap* registers) {
    std::string error;
    return RequestResult(ReadRegisters(registers, &error), error);
}

// Writes the live registers without the settling wait of SetXOFrequency and leaves the stored list
// alone.
bool CMorvaneUSBLRITInterface::WriteOscillatorRegisters(const TXORegisterList& registers) {
    std::string error;
    return RequestResult(WriteRegisters(registers, &error), error);
}

// Writes the stored list only; the live registers are not touched.
bool CMorvaneUSBLRITInterface::StoreStartupRegisters(const TXORegisterList& registers) {
    std::string error;
    return RequestResult(StoreRegisters(registers, &error), error);
}

}  // namespace halvarn
