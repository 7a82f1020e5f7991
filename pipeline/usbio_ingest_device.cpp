#include "pipeline/usbio_ingest_device.h"

#include "pipeline/usb_device_settings.h"

namespace halvarn {

CUSBIOIngestDevice::CUSBIOIngestDevice(int type, const CIngestDeviceSettings* settings,
                                       std::unique_ptr<IUsbTransport> transport)
    : CIngestDevice(type, settings), m_pTransport(std::move(transport)) {}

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
    if (!devices || !s || !m_pTransport) return false;
    return m_pTransport->ListDevices(uint16_t(s->m_nUSBVendorId), uint16_t(s->m_nUSBProductId), devices,
                                     &m_strErrorText);
}

bool CUSBIOIngestDevice::OpenUsbDevice() {
    const auto* s = dynamic_cast<const CUSBIngestDeviceSettings*>(m_pSettings.get());
    if (!s || !m_pTransport) {
        m_strErrorText = "No USB transport";
        return false;
    }
    return m_pTransport->Open(uint16_t(s->m_nUSBVendorId), uint16_t(s->m_nUSBProductId), s->m_strDevicePath,
                              &m_strErrorText);
}

void CUSBIOIngestDevice::CloseKeepingError() {
    const std::string error = m_strErrorText;
    Close();
    m_strErrorText = error;
}

}  // namespace halvarn
