#pragma once
// A TCP/IP stream as ingest device (type 200): as a client it connects to "TCP/IP host" and
// "TCP/IP port"; as a server it listens on the port (any local address, backlog 1) and reads
// from the one client it accepted. A read hands over a block when more than half a block is
// waiting, or when fewer bytes have waited unchanged for kTailWaitMs, or when the peer has
// finished sending (so the tail of a stream is never held back).
#include "pipeline/ingest_device_ip.h"

namespace halvarn {

class CTCPIPIngestDevice : public CIPIngestDevice {
public:
    explicit CTCPIPIngestDevice(const CIngestDeviceSettings* settings);
    ~CTCPIPIngestDevice() override;

    bool Open() override;
    bool Close() override;
    bool Read(uint8_t** data, uint32_t* length, bool* overflow) override;

    bool HasClient() const { return m_hClient >= 0; }

private:
    bool Connect();
    bool Listen();
    // Waits briefly for a client; true when one was accepted.
    bool AcceptClient();
    void DropClient();

    int m_hListen = -1;
    int m_hClient = -1;
    int m_nLastWaiting = 0;
    int64_t m_nWaitingSince = 0;  // steady milliseconds
};

}  // namespace halvarn
