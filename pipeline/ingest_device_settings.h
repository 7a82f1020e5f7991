#pragma once
// The settings record of every ingest device. One record class serves all kinds; each kind
// answers which groups of values it uses (packed, word aligned, device path, TCP/IP, UDP/IP)
// and only those groups are copied, compared, validated, loaded and saved. The device type is
// not stored here: the owner (the data link settings) stores it.
#include <cstdint>
#include <string>

#include "foundation/settings.h"

namespace halvarn {

// Device types, as stored in the data link layer's "Ingest device" value.
enum IngestDeviceType : int {
    kIngestDeviceUSBLRIT = 2,
    kIngestDeviceUSBHRIT = 3,
    kIngestDeviceLRD200B = 101,
    kIngestDeviceTCPIP = 200,
    kIngestDeviceUDPIP = 201,
};

class CIngestDeviceSettings : public CSettings {
public:
    explicit CIngestDeviceSettings(int type);
    CIngestDeviceSettings(const CIngestDeviceSettings& other);
    ~CIngestDeviceSettings() override = default;

    // Copies the values of the groups this kind uses from another ingest device record.
    CSettings& CopyFrom(const CSettings& other) override;
    CIngestDeviceSettings& operator=(const CIngestDeviceSettings& other) {
        CopyFrom(other);
        return *this;
    }
    void SetDefaults() override { Reset(true); }

    virtual bool IsDifferent(const CIngestDeviceSettings& other) const;
    virtual void ApplyTypeDefaults(bool includeBase);
    virtual bool IsSameType(int type) const { return type == m_nType; }
    bool Validate() const { return InvalidSetting().empty(); }
    // The name of the first setting that keeps the device from being opened, as the settings
    // page labels it ("UDP port"); empty when the settings are usable.
    virtual std::string InvalidSetting() const;
    virtual bool UsesPacked() const { return false; }
    virtual bool UsesWordAligned() const { return false; }
    virtual bool UsesDevicePath() const { return false; }
    virtual bool UsesTCPIP() const { return false; }
    virtual bool UsesUDPIP() const { return false; }
    // The device-interface class under which the kind's devices are listed; the base leaves
    // the output untouched.
    virtual bool GetDeviceInterfaceGuid(std::string* guid) const;

    // Every member back to its default, then the kind's own defaults; with includeBase the
    // CSettings part first.
    void Reset(bool includeBase);
    int GetType() const { return m_nType; }
    std::string GetTypeName() const;

    bool m_bPacked = false;
    bool m_bWordAligned = false;
    std::string m_strDevicePath;
    bool m_bTCPIPServer = false;
    std::string m_strTCPIPHost;
    int32_t m_nTCPIPPort = 0;
    bool m_bUDPIPMulticast = false;
    bool m_bUDPIPAnyInterface = true;
    std::string m_strUDPIPInterface;
    std::string m_strUDPIPMulticastGroup;
    int32_t m_nUDPIPPort = 0;

protected:
    // The groups this kind uses; a kind's list never changes, so records of one class list
    // the same values.
    void DescribeValues(CSettingsValues& values) override;

    int m_nType;
};

class CTCPIPIngestDeviceSettings : public CIngestDeviceSettings {
public:
    CTCPIPIngestDeviceSettings() : CIngestDeviceSettings(kIngestDeviceTCPIP) { Reset(false); }
    CTCPIPIngestDeviceSettings(const CTCPIPIngestDeviceSettings& other) : CTCPIPIngestDeviceSettings() {
        CopyFrom(other);
    }
    void ApplyTypeDefaults(bool includeBase) override;
    bool UsesPacked() const override { return true; }
    bool UsesWordAligned() const override { return true; }
    bool UsesTCPIP() const override { return true; }
};

class CUDPIPIngestDeviceSettings : public CIngestDeviceSettings {
public:
    CUDPIPIngestDeviceSettings() : CIngestDeviceSettings(kIngestDeviceUDPIP) { Reset(false); }
    CUDPIPIngestDeviceSettings(const CUDPIPIngestDeviceSettings& other) : CUDPIPIngestDeviceSettings() {
        CopyFrom(other);
    }
    void ApplyTypeDefaults(bool includeBase) override;
    bool UsesPacked() const override { return true; }
    bool UsesWordAligned() const override { return true; }
    bool UsesUDPIP() const override { return true; }
};

// The name of a device type; "(unknown)" for a type without one.
std::string GetIngestDeviceTypeName(int type);
// A new default settings record of the type's class; null for a type this build does not make.
CIngestDeviceSettings* CreateIngestDeviceSettings(int type);

}  // namespace halvarn
