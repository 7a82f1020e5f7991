/*
 * Answers the receivers' calls from a device pointer that it borrows and does not delete, checking
 * the pointer and the device's class on each call.
 */
#include "pipeline/ingest_device_receiver_link.h"

#include "pipeline/usb_interface.h"

namespace halvarn {

int CIngestDeviceReceiverLink::GetIngestType() const { return m_pDevice ? m_pDevice->GetType() : -1; }

bool CIngestDeviceReceiverLink::IsTransferring() { return m_pDevice && m_pDevice->IsTransferring(); }

bool CIngestDeviceReceiverLink::GetControlByte(uint8_t* value) {
    // The cast of a null pointer is null, so a missing device and one of another class both end in
    // false.
    auto* usb = dynamic_cast<CMorvaneUSBInterface*>(m_pDevice);
    return usb && value && usb->GetControlByte(value);
}

bool CIngestDeviceReceiverLink::SetControlByte(uint8_t value) {
    auto* usb = dynamic_cast<CMorvaneUSBInterface*>(m_pDevice);
    return usb && usb->SetControlByte(value);
}

bool CIngestDeviceReceiverLink::GetXOFrequency(double* mhz) {
    // The cast asks for the LRIT class; for a device that is not one, *mhz stays untouched.
    auto* lrit = dynamic_cast<CMorvaneUSBLRITInterface*>(m_pDevice);
    return lrit && mhz && lrit->GetXOFrequency(mhz);
}

bool CIngestDeviceReceiverLink::SetXOFrequency(double mhz, bool store) {
    auto* lrit = dynamic_cast<CMorvaneUSBLRITInterface*>(m_pDevice);
    return lrit && lrit->SetXOFrequency(mhz, store);
}

}  // namespace halvarn
