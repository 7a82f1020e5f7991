/*
 * Keeps one flat record of ingest device settings and lets the Uses... answers of its class decide
 * which groups take part in copying, comparing, validating and listing. Those answers are virtual,
 * which shapes construction: the base constructors see only the base's answers, so each network
 * class finishes the job in its own constructor. A new value has to be added to Reset, CopyFrom,
 * IsDifferent and DescribeValues alike, or one of them will miss it. The functions at the end map
 * a device type to its name and to a new record.
 */
#include "pipeline/ingest_device_settings.h"

#include <new>

#include "pipeline/usb_device_settings.h"

namespace halvarn {

namespace {

// Port 0, the default, fails here, so an unset port keeps a network record invalid; 65535 is
// refused too.
bool ValidPort(int32_t port) { return port >= 1 && port <= 65534; }

}  // namespace

CIngestDeviceSettings::CIngestDeviceSettings(int type) : m_nType(type) { Reset(false); }

// While this runs the object is still a plain CIngestDeviceSettings, so the Uses... calls in
// CopyFrom answer false and only the CSettings part is taken. The network classes therefore build
// a default record and call CopyFrom from their own copy constructors.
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
    // Last, so that the kind's defaults win over the general ones above: resetting a TCP/IP record
    // sets m_bPacked to false first and ends with true.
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

// The target's groups decide, not the source's: copying a TCP/IP record into a UDP/IP one takes
// the packed and word aligned flags and leaves the UDP/IP group as it was. The type is kept, and a
// record of some other settings class changes nothing.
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

// Differences in groups this kind does not use are ignored, but another type is a difference in
// itself.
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

// The checks run in a fixed order and the first failure is reported: a TCP/IP client with no host
// and port 0 gives "Server host", and "TCP port" only once the host is filled in. A server needs
// no host.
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

void CIngestDeviceSettings::DescribeValues(CSettingsValues& v) {
    CSettings::DescribeValues(v);
    if (UsesPacked()) v.Flag("Packed", m_bPacked, false);
    if (UsesWordAligned()) v.Flag("Word aligned", m_bWordAligned, false);
    if (UsesDevicePath()) v.Text("Device path", m_strDevicePath, "");
    if (UsesTCPIP()) {
        v.Flag("TCP/IP server", m_bTCPIPServer, false);
        v.Text("TCP/IP host", m_strTCPIPHost, "");
        v.Int("TCP/IP port", m_nTCPIPPort, 0);
    }
    if (UsesUDPIP()) {
        v.Flag("UDP/IP multicast", m_bUDPIPMulticast, false);
        v.Flag("UDP/IP any interface", m_bUDPIPAnyInterface, true);
        v.Text("UDP/IP interface", m_strUDPIPInterface, "");
        v.Text("UDP/IP multicast group", m_strUDPIPMulticastGroup, "");
        v.Int("UDP/IP port", m_nUDPIPPort, 0);
    }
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

// The caller owns the record. Null can also mean that memory ran out.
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
