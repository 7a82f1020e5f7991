/*
 * Joins a USB transport, a stream reader and a double buffer into the common base of the USB
 * ingest devices. The reader fills the buffer on the stream's event thread, while Read swaps the
 * buffer and hands out what had arrived. Vendor id, product id and path come from the settings,
 * which must be of the USB kind. Failures leave their reason in the shared error text.
 */
#include "pipeline/usbio_ingest_device.h"

#include "pipeline/usb_device_settings.h"
#include "pipeline/usb_interface_reader.h"

namespace halvarn {

CUSBIOIngestDevice::CUSBIOIngestDevice(int type, const CIngestDeviceSettings* settings,
                                       std::unique_ptr<IUsbTransport> transport)
    : CIngestDevice(type, settings), m_pTransport(std::move(transport)) {}

// Defined here because the header only declares the reader class, and deleting it through the
// unique_ptr needs the full type.
CUSBIOIngestDevice::~CUSBIOIngestDevice() = default;

bool CUSBIOIngestDevice::AllocateBuffer(uint32_t totalSize) {
    FreeBuffer();
    return totalSize == 0 || m_buffer.Create(totalSize);
}

void CUSBIOIngestDevice::FreeBuffer() {
    CIngestDevice::FreeBuffer();
    m_buffer.Free();
}

bool CUSBIOIngestDevice::IsOpen() { return m_pTransport && m_pTransport->IsOpen(); }

bool CUSBIOIngestDevice::ListAttachedDevices(std::vector<TUsbDeviceInfo>* devices) {
    m_strErrorText.clear();
    const auto* s = dynamic_cast<const CUSBIngestDeviceSettings*>(m_pSettings.get());
    // These failures leave the error text empty, as it was cleared above.
    if (!devices || !s || !m_pTransport) return false;
    return m_pTransport->ListDevices(uint16_t(s->m_nUSBVendorId), uint16_t(s->m_nUSBProductId), devices,
                                     &m_strErrorText);
}

bool CUSBIOIngestDevice::OpenUsbDevice() {
    const auto* s = dynamic_cast<const CUSBIngestDeviceSettings*>(m_pSettings.get());
    // Settings of another type make the cast null and end here too, with the same text as a
    // missing transport.
    if (!s || !m_pTransport) {
        m_strErrorText = "No USB transport";
        return false;
    }
    return m_pTransport->Open(uint16_t(s->m_nUSBVendorId), uint16_t(s->m_nUSBProductId), s->m_strDevicePath,
                              &m_strErrorText);
}

bool CUSBIOIngestDevice::IsReaderReading() { return m_pReader && m_pReader->IsReading(); }

bool CUSBIOIngestDevice::ShutdownReader() {
    if (!m_pReader) return true;
    // The reader must outlive a stream that could not be stopped, since the event thread may still
    // call it; a later call can try again.
    if (!m_pReader->Shutdown()) return false;
    m_pReader.reset();
    return true;
}

bool CUSBIOIngestDevice::Read(uint8_t** data, uint32_t* length, bool* overflow) {
    if (!CIngestDevice::Read(data, length, overflow)) {
        // With a null pointer argument the call fails but the error text stays as it was.
        if (data && length && overflow) m_strErrorText = "The USB device is not open";
        return false;
    }
    *data = nullptr;
    *length = 0;
    *overflow = false;
    if (!m_buffer.Swap()) {
        m_strErrorText = "The receive buffer is not available";
        return false;
    }
    uint8_t* bytes = nullptr;
    uint64_t used = 0;
    m_buffer.PeekRead(&bytes, &used);
    *data = bytes;
    *length = uint32_t(used);  // at most one unit, which CreateBuffers sized in 32 bits
    *overflow = m_buffer.IsReadOverflowed();
    // Bytes that arrived before the stream ended are still delivered: with 512 bytes waiting and
    // the reader stopped this read succeeds, and the next one, finding nothing, fails with the
    // reason below.
    if (used > 0 || IsReaderReading()) return true;
    m_strErrorText = m_pReader ? "The USB stream has stopped after repeated transfer errors"
                               : "The USB stream is not running";
    return false;
}

bool CUSBIOIngestDevice::GetFileBuffer(uint8_t** buffer, uint32_t* size) {
    if (!CIngestDevice::GetFileBuffer(buffer, size)) return false;
    uint8_t* data = nullptr;
    uint64_t allocated = 0;
    m_buffer.GetReadBuffer(&data, &allocated);
    *buffer = data;
    *size = uint32_t(allocated);
    return allocated != 0 || IsReaderReading();
}

void CUSBIOIngestDevice::CloseKeepingError() {
    const std::string error = m_strErrorText;
    Close();
    m_strErrorText = error;
}

}  // namespace halvarn
