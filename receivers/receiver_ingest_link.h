#pragma once
// What a receiver needs of the ingest device behind it, which lives in the pipeline above the
// receivers: its type, whether it streams, the USB interfaces' control byte (which carries the
// data-rate preset) and the USB LRIT interface's crystal oscillator (which tunes the
// synthesised low-rate receivers). The pipeline implements it for its ingest devices.
#include <cstdint>

namespace halvarn {

class CReceiverIngestLink {
public:
    virtual ~CReceiverIngestLink() = default;
    // The ingest device type number (2 USB LRIT, 3 USB HRIT interface).
    virtual int GetIngestType() const = 0;
    virtual bool IsTransferring() = 0;
    virtual bool GetControlByte(uint8_t* value) = 0;
    virtual bool SetControlByte(uint8_t value) = 0;
    // MHz; store also keeps it as the interface's start-up frequency.
    virtual bool GetXOFrequency(double* mhz) = 0;
    virtual bool SetXOFrequency(double mhz, bool store) = 0;
};

inline constexpr int kIngestUSBLRIT = 2;
inline constexpr int kIngestUSBHRIT = 3;

}  // namespace halvarn
