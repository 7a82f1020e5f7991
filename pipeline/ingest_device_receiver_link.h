#pragma once
// The receivers' view of the layer's ingest device: its type and streaming state, and the
// control byte and oscillator of the maker's USB interfaces (false for other devices).
#include "receivers/receiver_ingest_link.h"

namespace halvarn {

class CIngestDevice;

class CIngestDeviceReceiverLink final : public CReceiverIngestLink {
public:
    explicit CIngestDeviceReceiverLink(CIngestDevice* device) : m_pDevice(device) {}
    int GetIngestType() const override;
    bool IsTransferring() override;
    bool GetControlByte(uint8_t* value) override;
    bool SetControlByte(uint8_t value) override;
    bool GetXOFrequency(double* mhz) override;
    bool SetXOFrequency(double mhz, bool store) override;

private:
    CIngestDevice* m_pDevice;
};

}  // namespace halvarn
