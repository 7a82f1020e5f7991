#pragma once
// The settings of the USB ingest devices. A USB kind uses the device path, which names the
// chosen device by its bus and port path ("1-1.4"), and the USB vendor and product ids under
// which the kind's devices are found; the ids are 0 (and the record does not validate) until
// they are entered.
#include <cstdint>
#include <string>

#include "pipeline/ingest_device_settings.h"

namespace halvarn {

class CUSBIngestDeviceSettings : public CIngestDeviceSettings {
public:
    CUSBIngestDeviceSettings(int type, const char* interfaceGuid);

    CSettings& CopyFrom(const CSettings& other) override;
    bool IsDifferent(const CIngestDeviceSettings& other) const override;
    void ApplyTypeDefaults(bool includeBase) override;
    std::string InvalidSetting() const override;
    bool UsesDevicePath() const override { return true; }
    bool GetDeviceInterfaceGuid(std::string* guid) const override;

    int32_t m_nUSBVendorId = 0;
    int32_t m_nUSBProductId = 0;

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    const char* m_pszInterfaceGuid;
};

class CMorvaneUSBLRITInterfaceSettings : public CUSBIngestDeviceSettings {
public:
    CMorvaneUSBLRITInterfaceSettings();
    CMorvaneUSBLRITInterfaceSettings(const CMorvaneUSBLRITInterfaceSettings& other)
        : CMorvaneUSBLRITInterfaceSettings() {
        CopyFrom(other);
    }
};

class CMorvaneUSBHRITInterfaceSettings : public CUSBIngestDeviceSettings {
public:
    CMorvaneUSBHRITInterfaceSettings();
    CMorvaneUSBHRITInterfaceSettings(const CMorvaneUSBHRITInterfaceSettings& other)
        : CMorvaneUSBHRITInterfaceSettings() {
        CopyFrom(other);
    }
};

// The Quorum LRD-200B receiver's USB data link: word aligned by default.
class CQuorumUSBLRD200BReceiverSettings : public CUSBIngestDeviceSettings {
public:
    CQuorumUSBLRD200BReceiverSettings();
    CQuorumUSBLRD200BReceiverSettings(const CQuorumUSBLRD200BReceiverSettings& other)
        : CQuorumUSBLRD200BReceiverSettings() {
        CopyFrom(other);
    }
    void ApplyTypeDefaults(bool includeBase) override;
    bool UsesWordAligned() const override { return true; }
};

}  // namespace halvarn
