#pragma once
// The readers of the USB interfaces' isochronous streams. They run on the stream's event
// thread: every completed transfer is handed to ProcessTransfer, which appends its bytes to
// the locked buffer. The stream ends (and IsReading turns false) when the transport stops it
// or after more than the allowed number of failed transfers in a row.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/timed_lock.h"
#include "pipeline/usb_transport.h"

namespace halvarn {

class CLockedDataBuffer;

class CMorvaneUsbIoReader : public IUsbIsoSink {
public:
    explicit CMorvaneUsbIoReader(CLockedDataBuffer* target) : m_pTarget(target) {}
    ~CMorvaneUsbIoReader() override;

    // Starts the stream; IsReading takes the result. False with the transport's text.
    bool Start(IUsbTransport& transport, const TUsbIsoGeometry& geometry, uint32_t maxIoErrors, std::string* error);
    // Stops the stream and waits for its event thread; a reader that never started counts as
    // shut down.
    bool Shutdown();
    bool IsReading();
    // Failed transfers since the last good one.
    uint32_t GetIoErrorCount() const { return m_nIoErrors.load(std::memory_order_relaxed); }
    // More failed transfers in a row than allowed: the stream is ending.
    bool HasGivenUp() const { return m_bGivenUp.load(std::memory_order_relaxed); }

    bool OnTransferComplete(int status, const TUsbIsoPacket* packets, uint32_t count) override;
    void OnStreamEnded() override;

protected:
    virtual void ProcessTransfer(const TUsbIsoPacket* packets, uint32_t count) = 0;

    CLockedValue m_reading{0};
    CLockedDataBuffer* m_pTarget;

private:
    IUsbTransport* m_pTransport = nullptr;
    uint32_t m_nMaxIoErrors = 0;
    std::atomic<uint32_t> m_nIoErrors{0};
    std::atomic<bool> m_bGivenUp{false};
};

// The maker's interfaces: every received packet of a good transfer, in packet order.
class CMorvaneUSBInterfaceReader : public CMorvaneUsbIoReader {
public:
    CMorvaneUSBInterfaceReader(CLockedDataBuffer* target, uint32_t packetSize, uint32_t packetCount)
        : CMorvaneUsbIoReader(target), m_nPacketSize(packetSize), m_nPacketCount(packetCount) {}
    // The stream ends before this part goes: its event thread calls ProcessTransfer.
    ~CMorvaneUSBInterfaceReader() override { Shutdown(); }

protected:
    void ProcessTransfer(const TUsbIsoPacket* packets, uint32_t count) override;

private:
    uint32_t m_nPacketSize;
    uint32_t m_nPacketCount;
    std::vector<uint8_t> m_gathered;  // one transfer's good packets; event thread only
};

}  // namespace halvarn
