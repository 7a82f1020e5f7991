#pragma once
// A TCP/IP stream as ingest device (type 200): as a client it connects to "TCP/IP host" and
// "TCP/IP port" (a host name is looked up within kLookupTimeoutMs); as a server it listens on
// the port (any local address, backlog 1) and reads from the one client it accepted. A client
// that has delivered no synchronised frame (FrameDelivered) for the silence time is dropped
// once another connection waits, so a peer that connects and stays silent or trickles bytes
// cannot lock the sender out. A read hands over a block when more than half a block is
// waiting, or when fewer bytes have waited unchanged for kTailWaitMs, or when the peer has
// finished sending (so the tail of a stream is never held back). As a client it calls again at
// once when a connection that delivered frames ends; when one that delivered none ends, the
// read fails and the data link layer tries again at its own pace.
#include <string>

#include "pipeline/ingest_device_ip.h"

namespace halvarn {

class CTCPIPIngestDevice : public CIPIngestDevice {
public:
    explicit CTCPIPIngestDevice(const CIngestDeviceSettings* settings);
    ~CTCPIPIngestDevice() override;

    bool Open() override;
    bool Close() override;
    bool Read(uint8_t** data, uint32_t* length, bool* overflow) override;
    void FrameDelivered() override;

    static constexpr int kLookupTimeoutMs = 2000;
    // The data source's silence time: a live stream that delivers nothing this long is lost.
    static constexpr int64_t kClientSilenceMs = 5000;

    bool HasClient() const { return m_hClient >= 0; }
    // Tests shorten the silence time.
    void SetClientSilenceMs(int64_t ms) { m_nClientSilenceMs = ms; }

private:
    bool Connect();
    bool Listen();
    // Waits briefly for a client; true when one was accepted.
    bool AcceptClient();
    void DropClient();
    bool IsAnotherClientWaiting() const;
    // True (with the notice) when the client has delivered no frame for the silence time
    // while another connection waits.
    bool IsClientSilentWhileAnotherWaits();

    int m_hListen = -1;
    int m_hClient = -1;
    int m_nLastWaiting = 0;
    int64_t m_nWaitingSince = 0;  // steady milliseconds
    int64_t m_nClientHeardMs = 0;  // when the client was accepted or last sent something
    int64_t m_nClientFrameMs = 0;  // when the client was accepted or last delivered a frame
    int64_t m_nClientSilenceMs = kClientSilenceMs;
    std::string m_strClient;       // the client's address and port, for the log
    bool m_bFrameSinceConnect = false;  // as a client: the connection delivered a frame
};

}  // namespace halvarn
