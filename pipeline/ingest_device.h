#pragma once
// An ingest device: the source of the raw bytes of a received downlink. The data link layer
// creates one from its settings, opens it, sizes its buffers, starts the transfer and reads it
// block by block:
//   CreateIngestDevice; settings Validate; Open; CreateBuffers; StartTransfer; Read ...;
//   StopTransfer; Close; delete.
// Read contract (every kind):
//   true, length 0      nothing to hand over yet: try again on the next turn;
//   true, length > 0    data points at that many fresh bytes, valid until the next call;
//   overflow true       bytes were lost before this block because the buffering was full;
//   false               the device failed; GetErrorText says why.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "pipeline/ingest_device_settings.h"

namespace halvarn {

class CIngestDevice {
public:
    // The settings are copied in when they are of the device's type.
    CIngestDevice(int type, const CIngestDeviceSettings* settings);
    CIngestDevice(const CIngestDevice&) = delete;
    CIngestDevice& operator=(const CIngestDevice&) = delete;
    // Kinds close themselves and free their buffer in their own destructors.
    virtual ~CIngestDevice();

    // AllocateBuffer(blockSize * blockCount); remembers the block size on success.
    virtual bool CreateBuffers(uint32_t blockSize, uint32_t blockCount);
    virtual bool AllocateBuffer(uint32_t totalSize);
    virtual void FreeBuffer();
    // Closes, then answers whether the settings are valid. Every kind calls it first.
    virtual bool Open();
    virtual bool Close();
    virtual bool IsOpen();
    virtual bool StartTransfer();
    virtual bool StopTransfer();
    virtual bool IsTransferring();
    // The base checks the outputs and empties the error text; every kind calls it first.
    virtual bool Read(uint8_t** data, uint32_t* length, bool* overflow);
    // The buffer into which a recorded ingest file is read; the base only checks the outputs.
    virtual bool GetFileBuffer(uint8_t** buffer, uint32_t* size);
    // The layer above found a synchronised frame in what the device delivered: a device that
    // serves one peer at a time takes it as the peer's sign of life.
    virtual void FrameDelivered() {}

    int GetType() const { return m_nType; }
    bool IsType(int type) const { return type == m_nType; }
    const std::string& GetErrorText() const { return m_strErrorText; }
    // A line for the log that a read left behind (a client taken or dropped); empty when none.
    std::string TakeNotice() { return std::exchange(m_strNotice, {}); }
    uint32_t GetBlockSize() const { return m_nBlockSize; }
    const CIngestDeviceSettings* GetSettings() const { return m_pSettings.get(); }
    // Copied in only when the record is of the device's own type.
    bool SetSettings(const CIngestDeviceSettings& settings);

protected:
    int m_nType;
    uint32_t m_nBlockSize = 0;
    std::unique_ptr<CIngestDeviceSettings> m_pSettings;
    std::string m_strErrorText;
    std::string m_strNotice;
};

// A new device of the type's class with a copy of the settings (when of that type); null for
// a type this build does not make. The USB kinds talk through CreateUsbTransport().
CIngestDevice* CreateIngestDevice(int type, const CIngestDeviceSettings* settings);

}  // namespace halvarn
