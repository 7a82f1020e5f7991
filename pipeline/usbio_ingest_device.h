#pragma once
// The common part of the USB ingest devices: the USB transport (open when it holds a device)
// and the locked double buffer that the stream's event thread fills and the data link worker
// reads.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/ingest_device.h"
#include "pipeline/locked_data_buffer.h"
#include "pipeline/usb_transport.h"

namespace halvarn {

class CUSBIOIngestDevice : public CIngestDevice {
public:
    CUSBIOIngestDevice(int type, const CIngestDeviceSettings* settings, std::unique_ptr<IUsbTransport> transport);
    ~CUSBIOIngestDevice() override;

    // Two units of the size (a size of 0 creates nothing and succeeds).
    bool AllocateBuffer(uint32_t totalSize) override;
    void FreeBuffer() override;
    bool IsOpen() override;

    // The attached devices with the settings' vendor and product ids; false with the reason
    // in the error text when the USB system is not available.
    bool ListAttachedDevices(std::vector<TUsbDeviceInfo>* devices);
    IUsbTransport* GetTransport() const { return m_pTransport.get(); }

protected:
    // Opens the device of the settings' ids at the settings' path; false with the error text.
    bool OpenUsbDevice();
    // Close() for a failed open or start: the failure's text survives the close.
    void CloseKeepingError();

    std::unique_ptr<IUsbTransport> m_pTransport;
    CLockedDataBuffer m_buffer;
};

}  // namespace halvarn
