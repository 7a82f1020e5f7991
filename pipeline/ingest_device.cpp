/*
 * Supplies the default behaviour of an ingest device and the factory that picks a concrete class
 * by type number. The defaults drive no hardware: they keep the settings record, the block size
 * and the error text, and mostly report success. Opening first closes the device, which stops a
 * transfer, and then validates the settings.
 */
#include "pipeline/ingest_device.h"

#include <new>

#include "pipeline/quorum_usb_receiver.h"
#include "pipeline/tcp_stream_device.h"
#include "pipeline/usb_interface.h"
#include "pipeline/udp_stream_device.h"

namespace halvarn {

CIngestDevice::CIngestDevice(int type, const CIngestDeviceSettings* settings)
    : m_nType(type), m_pSettings(CreateIngestDeviceSettings(type)) {
    if (settings) SetSettings(*settings);
}

CIngestDevice::~CIngestDevice() = default;

bool CIngestDevice::CreateBuffers(uint32_t blockSize, uint32_t blockCount) {
    // Multiplied in 64 bits: 65536 blocks of 65536 bytes would wrap to 0 in 32 bits, but here
    // exceed the limit and are refused.
    const uint64_t total = uint64_t(blockSize) * blockCount;
    if (total > UINT32_MAX) return false;
    if (!AllocateBuffer(uint32_t(total))) return false;
    // Recorded only after the allocation succeeded, so a failure leaves the former size.
    m_nBlockSize = blockSize;
    return true;
}

bool CIngestDevice::AllocateBuffer(uint32_t) { return true; }

void CIngestDevice::FreeBuffer() { m_nBlockSize = 0; }

bool CIngestDevice::Open() {
    if (!Close()) return false;
    return m_pSettings && m_pSettings->Validate();
}

bool CIngestDevice::Close() { return StopTransfer(); }

bool CIngestDevice::IsOpen() { return true; }

bool CIngestDevice::StartTransfer() {
    m_strErrorText.clear();
    return true;
}

bool CIngestDevice::StopTransfer() {
    m_strErrorText.clear();
    return true;
}

bool CIngestDevice::IsTransferring() { return true; }

bool CIngestDevice::Read(uint8_t** data, uint32_t* length, bool* overflow) {
    m_strErrorText.clear();
    if (!data || !length || !overflow) return false;
    // The three outputs are left as the caller set them.
    return IsOpen();
}

bool CIngestDevice::GetFileBuffer(uint8_t** buffer, uint32_t* size) { return buffer && size; }

bool CIngestDevice::SetSettings(const CIngestDeviceSettings& settings) {
    // A record made for another device type is refused, and the present settings stay.
    if (!m_pSettings || !settings.IsSameType(m_nType)) return false;
    m_pSettings->CopyFrom(settings);
    return true;
}

// The caller owns the device. Null means an unknown type or a failed allocation.
CIngestDevice* CreateIngestDevice(int type, const CIngestDeviceSettings* settings) {
    switch (type) {
    case kIngestDeviceUSBLRIT: return new (std::nothrow) CMorvaneUSBLRITInterface(settings);
    case kIngestDeviceUSBHRIT: return new (std::nothrow) CMorvaneUSBHRITInterface(settings);
    case kIngestDeviceLRD200B: return new (std::nothrow) CQuorumUSBLRD200BReceiver(settings);
    case kIngestDeviceTCPIP: return new (std::nothrow) CTCPIPIngestDevice(settings);
    case kIngestDeviceUDPIP: return new (std::nothrow) CUDPIPIngestDevice(settings);
    default: return nullptr;
    }
}

}  // namespace halvarn
