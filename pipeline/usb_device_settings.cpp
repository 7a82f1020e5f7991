/*
 * Adds the USB vendor and product ids and a fixed interface GUID to the common ingest device
 * settings. Each override lets the base class do its part first and then handles the two ids, so a
 * new field must be added to defaults, copying, comparison, validation and description alike. The
 * concrete kinds differ in their type, GUID and defaults.
 */
#include "pipeline/usb_device_settings.h"

namespace halvarn {

namespace {

bool ValidUsbId(int32_t id) { return id >= 1 && id <= 0xFFFF; }

}  // namespace

// Only the pointer to the GUID is kept, so the text must outlive the object, as the string
// literals passed below do.
CUSBIngestDeviceSettings::CUSBIngestDeviceSettings(int type, const char* interfaceGuid)
    : CIngestDeviceSettings(type), m_pszInterfaceGuid(interfaceGuid) {
    Reset(false);
}

CMorvaneUSBLRITInterfaceSettings::CMorvaneUSBLRITInterfaceSettings()
    : CUSBIngestDeviceSettings(kIngestDeviceUSBLRIT, "{BEB33E88-C91F-4D5F-B38A-066056B70CB0}") {}

CMorvaneUSBHRITInterfaceSettings::CMorvaneUSBHRITInterfaceSettings()
    : CUSBIngestDeviceSettings(kIngestDeviceUSBHRIT, "{59DA5803-529A-45A8-8C18-1D7EC2B9FB77}") {}

CQuorumUSBLRD200BReceiverSettings::CQuorumUSBLRD200BReceiverSettings()
    : CUSBIngestDeviceSettings(kIngestDeviceLRD200B, "{D292F00B-13ED-472F-BD38-7CDECE09A88D}") {
    Reset(false);  // the base constructor could not reach this kind's defaults
}

void CQuorumUSBLRD200BReceiverSettings::ApplyTypeDefaults(bool includeBase) {
    CUSBIngestDeviceSettings::ApplyTypeDefaults(includeBase);
    m_bWordAligned = true;
}

void CUSBIngestDeviceSettings::ApplyTypeDefaults(bool includeBase) {
    if (includeBase) CIngestDeviceSettings::ApplyTypeDefaults(true);
    m_nUSBVendorId = 0;
    m_nUSBProductId = 0;
}

CSettings& CUSBIngestDeviceSettings::CopyFrom(const CSettings& other) {
    CIngestDeviceSettings::CopyFrom(other);
    // Settings of a kind without USB ids leave the present ids untouched. The GUID is never
    // copied, since it belongs to the kind.
    if (const auto* o = dynamic_cast<const CUSBIngestDeviceSettings*>(&other); o && o != this) {
        m_nUSBVendorId = o->m_nUSBVendorId;
        m_nUSBProductId = o->m_nUSBProductId;
    }
    return *this;
}

bool CUSBIngestDeviceSettings::IsDifferent(const CIngestDeviceSettings& other) const {
    if (CIngestDeviceSettings::IsDifferent(other)) return true;
    const auto* o = dynamic_cast<const CUSBIngestDeviceSettings*>(&other);
    // A record that is not a USB kind counts as different, even if all common settings agree.
    return !o || m_nUSBVendorId != o->m_nUSBVendorId || m_nUSBProductId != o->m_nUSBProductId;
}

std::string CUSBIngestDeviceSettings::InvalidSetting() const {
    std::string invalid = CIngestDeviceSettings::InvalidSetting();
    // The first invalid setting is the one named: base settings, then vendor id, then product id.
    if (invalid.empty() && !ValidUsbId(m_nUSBVendorId)) invalid = "USB vendor id";
    if (invalid.empty() && !ValidUsbId(m_nUSBProductId)) invalid = "USB product id";
    return invalid;
}

bool CUSBIngestDeviceSettings::GetDeviceInterfaceGuid(std::string* guid) const {
    if (guid) *guid = m_pszInterfaceGuid;
    return guid != nullptr;
}

void CUSBIngestDeviceSettings::DescribeValues(CSettingsValues& v) {
    CIngestDeviceSettings::DescribeValues(v);
    v.Int("USB vendor id", m_nUSBVendorId, 0);
    v.Int("USB product id", m_nUSBProductId, 0);
}

}  // namespace halvarn
