#include "pipeline/usb_interface_reader.h"

#include <algorithm>
#include <cstring>

#include "pipeline/locked_data_buffer.h"

namespace halvarn {

CMorvaneUsbIoReader::~CMorvaneUsbIoReader() { Shutdown(); }

bool CMorvaneUsbIoReader::Start(IUsbTransport& transport, const TUsbIsoGeometry& geometry, uint32_t maxIoErrors,
                                std::string* error) {
    Shutdown();
    m_nMaxIoErrors = maxIoErrors;
    m_nIoErrors.store(0, std::memory_order_relaxed);
    m_bGivenUp.store(false, std::memory_order_relaxed);
    // Reading before the first completion can arrive; the stream's end clears it.
    m_reading.Set(1);
    const bool started = transport.StartIsoStream(geometry, this, error);
    if (started) {
        m_pTransport = &transport;
    } else {
        m_reading.Set(0);
    }
    return started;
}

bool CMorvaneUsbIoReader::Shutdown() {
    if (!m_pTransport) return true;
    const bool stopped = m_pTransport->StopIsoStream();
    if (stopped) m_pTransport = nullptr;
    return stopped;
}

bool CMorvaneUsbIoReader::IsReading() {
    int32_t reading = 0;
    return m_reading.Get(&reading) && reading != 0;
}

bool CMorvaneUsbIoReader::OnTransferComplete(int status, const TUsbIsoPacket* packets, uint32_t count) {
    // Once given up, every transfer is retired as it comes back and the stream ends.
    if (m_bGivenUp.load(std::memory_order_relaxed)) return false;
    if (status != 0) {
        // A stalled or vanished device fails every transfer: give up after the allowed
        // number in a row, so that ingest learns of it.
        if (m_nIoErrors.fetch_add(1, std::memory_order_relaxed) + 1 <= m_nMaxIoErrors) return true;
        m_bGivenUp.store(true, std::memory_order_relaxed);
        return false;
    }
    m_nIoErrors.store(0, std::memory_order_relaxed);
    ProcessTransfer(packets, count);
    return true;
}

void CMorvaneUsbIoReader::OnStreamEnded() { m_reading.Set(0); }

void CMorvaneUSBInterfaceReader::ProcessTransfer(const TUsbIsoPacket* packets, uint32_t count) {
    // The good packets are gathered first and appended in one go, so the consumer's lock is
    // contended once per transfer rather than once per packet.
    count = std::min(count, m_nPacketCount);
    m_gathered.resize(size_t(m_nPacketSize) * m_nPacketCount);
    size_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const TUsbIsoPacket& p = packets[i];
        if (p.status != 0 || p.length == 0 || !p.data) continue;
        const uint32_t n = std::min(p.length, m_nPacketSize);
        std::memcpy(m_gathered.data() + used, p.data, n);
        used += n;
    }
    if (used) m_pTarget->Write(m_gathered.data(), used);
}

}  // namespace halvarn
