#include "pipeline/ingest_device_settings.h"

#include <new>

#include "foundation/registry_helpers.h"
#include "pipeline/usb_device_settings.h"

namespace halvarn {

namespace {

bool ValidPort(int32_t port) { return port >= 1 && port <= 65534; }

}  // namespace

CIngestDeviceSettings::CIngestDeviceSettings(int type) : m_nType(type) { Reset(false); }

CIngestDeviceSettings::CIngestDeviceSettings(const CIngestDeviceSettings& other)
    : CSettings(other), m_nType(other.m_nType) {
    Reset(false);
    CopyFrom(other);
}

void CIngestDeviceSettings::Reset(bool includeBase) {
    if (includeBase) CSettings::SetDefaults();
    m_bPacked = false;
    m_bWordAligned = false;
    m_strDevicePath.clear();
    m_bTCPIPServer = false;
    m_strTCPIPHost.clear();
    m_nTCPIPPort = 0;
    m_bUDPIPMulticast = false;
    m_bUDPIPAnyInterface = true;
    m_strUDPIPInterface.clear();
    m_strUDPIPMulticastGroup.clear();
    m_nUDPIPPort = 0;
    ApplyTypeDefaults(false);
}

void CIngestDeviceSettings::ApplyTypeDefaults(bool) {}

void CTCPIPIngestDeviceSettings::ApplyTypeDefaults(bool includeBase) {
    if (includeBase) CIngestDeviceSettings::ApplyTypeDefaults(true);
    m_bPacked = true;
    m_bWordAligned = true;
}

void CUDPIPIngestDeviceSettings::ApplyTypeDefaults(bool includeBase) {
    if (includeBase) CIngestDeviceSettings::ApplyTypeDefaults(true);
    m_bPacked = true;
    m_bWordAligned = true;
}

CSettings& CIngestDeviceSettings::CopyFrom(const CSettings& other) {
    const auto* o = dynamic_cast<const CIngestDeviceSettings*>(&other);
    if (!o || o == this) return *this;
    CSettings::CopyFrom(other);
    if (UsesPacked()) m_bPacked = o->m_bPacked;
    if (UsesWordAligned()) m_bWordAligned = o->m_bWordAligned;
    if (UsesDevicePath()) m_strDevicePath = o->m_strDevicePath;
    if (UsesTCPIP()) {
        m_bTCPIPServer = o->m_bTCPIPServer;
        m_strTCPIPHost = o->m_strTCPIPHost;
        m_nTCPIPPort = o->m_nTCPIPPort;
    }
    if (UsesUDPIP()) {
        m_bUDPIPMulticast = o->m_bUDPIPMulticast;
        m_bUDPIPAnyInterface = o->m_bUDPIPAnyInterface;
        m_strUDPIPInterface = o->m_strUDPIPInterface;
        m_strUDPIPMulticastGroup = o->m_strUDPIPMulticastGroup;
        m_nUDPIPPort = o->m_nUDPIPPort;
    }
    return *this;
}

bool CIngestDeviceSettings::IsDifferent(const CIngestDeviceSettings& o) const {
    if (!o.IsSameType(m_nType)) return true;
    if (UsesPacked() && m_bPacked != o.m_bPacked) return true;
    if (UsesWordAligned() && m_bWordAligned != o.m_bWordAligned) return true;
    if (UsesDevicePath() && m_strDevicePath != o.m_strDevicePath) return true;
    if (UsesTCPIP() && (m_bTCPIPServer != o.m_bTCPIPServer || m_strTCPIPHost != o.m_strTCPIPHost ||
                        m_nTCPIPPort != o.m_nTCPIPPort))
        return true;
    if (UsesUDPIP() &&
        (m_bUDPIPMulticast != o.m_bUDPIPMulticast || m_bUDPIPAnyInterface != o.m_bUDPIPAnyInterface ||
         m_strUDPIPInterface != o.m_strUDPIPInterface || m_strUDPIPMulticastGroup != o.m_strUDPIPMulticastGroup ||
         m_nUDPIPPort != o.m_nUDPIPPort))
        return true;
    return false;
}

std::string CIngestDeviceSettings::InvalidSetting() const {
    if (UsesDevicePath() && m_strDevicePath.empty()) return "Source device";
    if (UsesTCPIP()) {
        if (!m_bTCPIPServer && m_strTCPIPHost.empty()) return "Server host";
        if (!ValidPort(m_nTCPIPPort)) return "TCP port";
    }
    if (UsesUDPIP()) {
        if (!m_bUDPIPAnyInterface && m_strUDPIPInterface.empty()) return "Local interface";
        if (m_bUDPIPMulticast && m_strUDPIPMulticastGroup.empty()) return "Multicast group";
        if (!ValidPort(m_nUDPIPPort)) return "UDP port";
    }
    return {};
}

bool CIngestDeviceSettings::GetDeviceInterfaceGuid(std::string*) const { return false; }

std::string CIngestDeviceSettings::GetTypeName() const { return GetIngestDeviceTypeName(m_nType); }

bool CIngestDeviceSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (setDefaultsFirst) Reset(false);
    bool ok = CSettings::Load(nullptr, {}, false, key);
    if (UsesPacked()) ReadRegistryFlag(key, "Packed", m_bPacked);
    if (UsesWordAligned()) ReadRegistryFlag(key, "Word aligned", m_bWordAligned);
    if (UsesDevicePath()) ReadRegistryText(key, "Device path", m_strDevicePath);
    if (UsesTCPIP()) {
        ReadRegistryFlag(key, "TCP/IP server", m_bTCPIPServer);
        ReadRegistryText(key, "TCP/IP host", m_strTCPIPHost);
        ReadRegistryInt(key, "TCP/IP port", m_nTCPIPPort);
    }
    if (UsesUDPIP()) {
        ReadRegistryFlag(key, "UDP/IP multicast", m_bUDPIPMulticast);
        ReadRegistryFlag(key, "UDP/IP any interface", m_bUDPIPAnyInterface);
        ReadRegistryText(key, "UDP/IP interface", m_strUDPIPInterface);
        ReadRegistryText(key, "UDP/IP multicast group", m_strUDPIPMulticastGroup);
        ReadRegistryInt(key, "UDP/IP port", m_nUDPIPPort);
    }
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CIngestDeviceSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CSettings::Save(nullptr, {}, key);
    if (UsesPacked()) WriteRegistryFlag(key, "Packed", m_bPacked);
    if (UsesWordAligned()) WriteRegistryFlag(key, "Word aligned", m_bWordAligned);
    if (UsesDevicePath()) WriteRegistryString(key, "Device path", m_strDevicePath);
    if (UsesTCPIP()) {
        WriteRegistryFlag(key, "TCP/IP server", m_bTCPIPServer);
        WriteRegistryString(key, "TCP/IP host", m_strTCPIPHost);
        WriteRegistryInt(key, "TCP/IP port", m_nTCPIPPort);
    }
    if (UsesUDPIP()) {
        WriteRegistryFlag(key, "UDP/IP multicast", m_bUDPIPMulticast);
        WriteRegistryFlag(key, "UDP/IP any interface", m_bUDPIPAnyInterface);
        WriteRegistryString(key, "UDP/IP interface", m_strUDPIPInterface);
        WriteRegistryString(key, "UDP/IP multicast group", m_strUDPIPMulticastGroup);
        WriteRegistryInt(key, "UDP/IP port", m_nUDPIPPort);
    }
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

std::string GetIngestDeviceTypeName(int type) {
    switch (type) {
    case kIngestDeviceUSBLRIT: return "Morvane USB LRIT interface";
    case kIngestDeviceUSBHRIT: return "Morvane USB HRIT interface";
    case kIngestDeviceLRD200B: return "Quorum LRD-200B receiver USB interface";
    case kIngestDeviceTCPIP: return "TCP/IP stream";
    case kIngestDeviceUDPIP: return "UDP/IP stream";
    default: return "(unknown)";
    }
}

CIngestDeviceSettings* CreateIngestDeviceSettings(int type) {
    switch (type) {
    case kIngestDeviceUSBLRIT: return new (std::nothrow) CMorvaneUSBLRITInterfaceSettings();
    case kIngestDeviceUSBHRIT: return new (std::nothrow) CMorvaneUSBHRITInterfaceSettings();
    case kIngestDeviceLRD200B: return new (std::nothrow) CQuorumUSBLRD200BReceiverSettings();
    case kIngestDeviceTCPIP: return new (std::nothrow) CTCPIPIngestDeviceSettings();
    case kIngestDeviceUDPIP: return new (std::nothrow) CUDPIPIngestDeviceSettings();
    default: return nullptr;
    }
}

}  // namespace halvarn
