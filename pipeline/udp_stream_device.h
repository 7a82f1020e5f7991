#pragma once
// A UDP/IP stream as ingest device (type 201), unicast or multicast. A read drains the waiting
// datagrams without blocking into the receive buffer and hands them over once more than half
// a block has gathered, or when nothing new has arrived for kTailWaitMs (the tail of a burst).
// Datagrams that the system dropped because the socket's queue was full raise the overflow
// flag of the next block handed over.
#include "pipeline/ingest_device_ip.h"

namespace halvarn {

class CUDPIPIngestDevice : public CIPIngestDevice {
public:
    explicit CUDPIPIngestDevice(const CIngestDeviceSettings* settings);
    ~CUDPIPIngestDevice() override;

    bool Open() override;
    bool Close() override;
    bool Read(uint8_t** data, uint32_t* length, bool* overflow) override;
    bool AllocateBuffer(uint32_t totalSize) override;

private:
    bool Bind();
    uint32_t DropCount() const;

    uint32_t m_nPending = 0;      // bytes gathered but not yet handed over
    uint32_t m_nDropCount = 0;    // the system's count of dropped datagrams, last seen
    bool m_bOverflow = false;     // a loss not yet reported
    int64_t m_nLastArrival = 0;   // steady milliseconds
};

}  // namespace halvarn
