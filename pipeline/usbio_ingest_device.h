#pragma once
// The common part of the USB ingest devices: the USB transport (open when it holds a device),
// the reader of the device's stream and the locked double buffer that the stream's event
// thread fills and the data link worker reads.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/ingest_device.h"
#include "pipeline/locked_data_buffer.h"
#include "pipeline/usb_transport.h"

namespace halvarn {

class CMorvaneUsbIoReader;

class CUSBIOIngestDevice : public CIngestDevice {
public:
    CUSBIOIngestDevice(int type, const CIngestDeviceSettings* settings, std::unique_ptr<IUsbTransport> transport);
    ~CUSBIOIngestDevice() override;

    // Two units of the size (a size of 0 creates nothing and succeeds).
    bool AllocateBuffer(uint32_t totalSize) override;
    void FreeBuffer() override;
    bool IsOpen() override;
    // Everything received since the previous read, up to one unit. True while the reader
    // runs, even with nothing to hand over; false once it has ended and the buffer is empty.
    bool Read(uint8_t** data, uint32_t* length, bool* overflow) override;
    bool GetFileBuffer(uint8_t** buffer, uint32_t* size) override;
    bool IsReaderReading();

    // The attached devices with the settings' vendor and product ids; false with the reason
    // in the error text when the USB system is not available.
    bool ListAttachedDevices(std::vector<TUsbDeviceInfo>* devices);
    IUsbTransport* GetTransport() const { return m_pTransport.get(); }

protected:
    // Opens the device of the settings' ids at the settings' path; false with the error text.
    bool OpenUsbDevice();
    // Close() for a failed open or start: the failure's text survives the close.
    void CloseKeepingError();
    // Stops the reader's stream, waits for it and deletes the reader; false (the reader kept)
    // when the stream could not be stopped.
    bool ShutdownReader();

    std::unique_ptr<IUsbTransport> m_pTransport;
    CLockedDataBuffer m_buffer;
    // Writes into m_buffer from the stream's event thread, so it goes first.
    std::unique_ptr<CMorvaneUsbIoReader> m_pReader;
};

}  // namespace halvarn
