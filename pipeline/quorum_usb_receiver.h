#pragma once
// The Quorum receivers' USB data link (device type 101 for the LRD-200B). The receiver is
// programmed over its serial port; over USB it streams the demodulated bytes on bulk endpoint
// 0x82, which a reader on the stream's event thread appends to the locked double buffer.
// Endpoints 0x01 and 0x81 carry text commands and their replies (TransactUSB), which nothing
// uses while the serial port does the controlling.
#include <cstdint>
#include <memory>

#include "pipeline/usbio_ingest_device.h"

namespace halvarn {

class CQuorumUSBXRDReceiver : public CUSBIOIngestDevice {
public:
    static constexpr uint8_t kCommandEndpoint = 0x01;
    static constexpr uint8_t kReplyEndpoint = 0x81;
    static constexpr uint8_t kDataEndpoint = 0x82;
    static constexpr uint32_t kMaxIoErrors = 50;
    // The first configuration, one interface in its first alternate setting.
    static constexpr int kConfiguration = 1;
    static constexpr int kInterface = 0;
    static constexpr int kAlternateSetting = 0;

    CQuorumUSBXRDReceiver(int type, const CIngestDeviceSettings* settings, uint32_t bufferSize, uint32_t bufferCount,
                          std::unique_ptr<IUsbTransport> transport);
    ~CQuorumUSBXRDReceiver() override;

    bool Open() override;
    bool Close() override;
    bool StartTransfer() override;
    bool StopTransfer() override;

    // Sends the command (at most 255 bytes) and gathers the reply into the buffer (as far as
    // it fits) until it ends with CR LF. False on a USB failure (with the error text) or when
    // no complete reply came within the time-out (HasUSBTimedOut then answers true).
    bool TransactUSB(const uint8_t* command, uint32_t commandLength, uint8_t* reply, uint32_t replySize,
                     uint32_t* replyLength, uint64_t timeoutMs);
    bool HasUSBTimedOut() const { return m_nUSBTimedOut != 0; }

    uint32_t GetBufferSize() const { return m_nBufferSize; }
    uint32_t GetBufferCount() const { return m_nBufferCount; }

private:
    uint32_t m_nBufferSize;
    uint32_t m_nBufferCount;
    bool m_bCommandBound = false;
    bool m_bReplyBound = false;
    int m_nUSBTimedOut = 0;
};

class CQuorumUSBLRD200BReceiver : public CQuorumUSBXRDReceiver {
public:
    static constexpr uint32_t kBufferSize = 32768;
    static constexpr uint32_t kBufferCount = 17;
    explicit CQuorumUSBLRD200BReceiver(const CIngestDeviceSettings* settings,
                                       std::unique_ptr<IUsbTransport> transport = CreateUsbTransport());
};

}  // namespace halvarn
