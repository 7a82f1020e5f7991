/*
 * Keeps the data link settings in memory and moves them to and from a registry key. The nested
 * receiver and device records are made by factories from the current kind and type, so these
 * numbers are read or copied first, then the record is made, and only then does it take its own
 * values. Load finally puts values from the older layout over the nested ones and deletes them
 * from the key, so they are taken over once.
 */
#include "pipeline/data_link_settings.h"

#include "foundation/registry_helpers.h"

namespace halvarn {

namespace {

// A value that older versions kept: read when present with the given type, then deleted.
bool TakeLegacyDword(HKEY key, const char* name, uint32_t* value) {
    // The first query only finds out whether the value exists and its type. A value of the wrong
    // type or size is deleted as well, but reported as not taken.
    uint32_t type = 0, size = sizeof *value;
    if (RegQueryValue(key, name, &type, nullptr, nullptr) != kRegSuccess) return false;
    const bool ok = type == REG_DWORD && RegQueryValue(key, name, &type, value, &size) == kRegSuccess && size == 4;
    RegDeleteValue(key, name);
    return ok;
}

bool TakeLegacyString(HKEY key, const char* name, std::string* value) {
    // A value that is not a string is left in place, unlike in TakeLegacyDword. Load relies on
    // this: "Ingest device" is also the name under which Save writes the device type number.
    uint32_t type = 0, size = 0;
    if (RegQueryValue(key, name, &type, nullptr, &size) != kRegSuccess || type != REG_SZ) return false;
    value->assign(size, '\0');
    if (size && RegQueryValue(key, name, &type, value->data(), &size) != kRegSuccess) value->clear();
    // The stored size can include the terminating null, so the text is cut at the first one: the 5
    // bytes of "COM1" and its null become a string of length 4.
    value->resize(value->find('\0') == std::string::npos ? value->size() : value->find('\0'));
    RegDeleteValue(key, name);
    return true;
}

}  // namespace

CDataLinkLayerSettings::CDataLinkLayerSettings(int receiverMode) : m_nReceiverMode(receiverMode) { Reset(false); }

CDataLinkLayerSettings::CDataLinkLayerSettings(const CDataLinkLayerSettings& other)
    : CLayerSettings(), m_nReceiverMode(other.m_nReceiverMode) {
    Reset(false);
    CopyFrom(other);
}

CDataLinkLayerSettings::~CDataLinkLayerSettings() = default;

void CDataLinkLayerSettings::Reset(bool includeBase) {
    if (includeBase) CLayerSettings::Reset(true);
    m_bIngestData = true;
    m_nReceiverKind = -1;
    m_pReceiverSettings.reset();
    m_nIngestDeviceType = -1;
    m_pIngestDeviceSettings.reset();
    m_bIngestFromFile = false;
    m_nIngestFromFileDelay = 5;
    m_strIngestFileName = "Ingest.raw";
    m_bDumpToFile = false;
    m_strDumpFileName = "Dump.raw";
}

bool CDataLinkLayerSettings::CreateReceiverSettings() {
    // Uses this record's own mode, which CopyFrom leaves alone. The old record is freed even when
    // no new one can be made for the kind.
    m_pReceiverSettings.reset(CreateReceiverSettingsCopy(m_nReceiverKind, m_nReceiverMode));
    return m_pReceiverSettings != nullptr;
}

bool CDataLinkLayerSettings::CreateIngestDeviceSettings() {
    // The namespace prefix is needed, since the plain name would find this member and not the
    // factory. The old record is freed, so a pointer given out earlier by GetDataSourceSettings no
    // longer holds.
    m_pIngestDeviceSettings.reset(halvarn::CreateIngestDeviceSettings(m_nIngestDeviceType));
    return m_pIngestDeviceSettings != nullptr;
}

CSettings& CDataLinkLayerSettings::CopyFrom(const CSettings& other) {
    const auto* o = dynamic_cast<const CDataLinkLayerSettings*>(&other);
    // A record of another class changes nothing here.
    if (&other == this || !o) return *this;
    // The link classes copy from each other's records too: the stamp goes with the values.
    m_stamp = o->m_stamp;
    m_bIngestData = o->m_bIngestData;
    m_nReceiverKind = o->m_nReceiverKind;
    // Made after the kind is copied, so that both records match before the values are copied
    // across. If the other side has no record, the new one keeps its initial values.
    CreateReceiverSettings();
    if (m_pReceiverSettings && o->m_pReceiverSettings) m_pReceiverSettings->CopyFrom(*o->m_pReceiverSettings);
    m_nIngestDeviceType = o->m_nIngestDeviceType;
    CreateIngestDeviceSettings();
    if (m_pIngestDeviceSettings && o->m_pIngestDeviceSettings)
        m_pIngestDeviceSettings->CopyFrom(*o->m_pIngestDeviceSettings);
    m_bIngestFromFile = o->m_bIngestFromFile;
    m_nIngestFromFileDelay = o->m_nIngestFromFileDelay;
    m_strIngestFileName = o->m_strIngestFileName;
    m_bDumpToFile = o->m_bDumpToFile;
    m_strDumpFileName = o->m_strDumpFileName;
    return *this;
}

void CDataLinkLayerSettings::DescribeValues(CSettingsValues& v) {
    CLayerSettings::DescribeValues(v);
    v.Flag("Ingest data", m_bIngestData, true);
    v.Flag("Ingest from file", m_bIngestFromFile, false);
    v.Int("Ingest from file delay", m_nIngestFromFileDelay, 5);
    v.Text("Ingest file name", m_strIngestFileName, "Ingest.raw");
    v.Flag("Dump to file", m_bDumpToFile, false);
    v.Text("Dump file name", m_strDumpFileName, "Dump.raw");
}

bool CDataLinkLayerSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = openKey;
    if (!key && OpenRegistryKey(parent, subKey, &key, nullptr, true) != kRegSuccess) return false;
    // Only after the key is open, so a failed open leaves the present values as they were.
    if (setDefaultsFirst) Reset(false);
    if (!CLayerSettings::Load(parent, subKey, false, key)) {
        CloseRegistryKey(key, openKey != nullptr);
        return false;
    }
    bool result = true;
    // The kind is a value named "Receiver" and the nested settings are a sub-key of the same name;
    // the registry keeps values and keys apart.
    ReadRegistryInt(key, "Receiver", m_nReceiverKind);
    if (CreateReceiverSettings()) {
        CReceiverSettings& r = *m_pReceiverSettings;
        result = r.Load(key, "Receiver", false, nullptr);
        std::string port;
        uint32_t v = 0;
        // These follow the nested Load so that they win over what it read. Without a receiver
        // record they are not touched and stay in the key for a later load.
        if (TakeLegacyString(key, "Receiver port", &port)) r.m_strSerialPort = port;
        // For example, a stored 137500 becomes 137.5.
        if (TakeLegacyDword(key, "Receiver frequency", &v)) r.m_dFrequency = v / 1000.0;  // kHz
        if (TakeLegacyDword(key, "Downconverter", &v)) r.m_nDownconverterType = int32_t(v);
        if (TakeLegacyDword(key, "Receiver signal display", &v)) r.m_nSignalDisplay = int32_t(v);
    }
    // Older versions stored the USB device path under "Ingest device".
    std::string legacyPath;
    // Must come before the type is read, because both use the same value name.
    TakeLegacyString(key, "Ingest device", &legacyPath);
    ReadRegistryInt(key, "Ingest device", m_nIngestDeviceType);
    if (CreateIngestDeviceSettings()) {
        // Load stands left of the && so that it runs even when the receiver's settings failed to
        // load.
        result = m_pIngestDeviceSettings->Load(key, "Ingest device", false, nullptr) && result;
        if (!legacyPath.empty()) m_pIngestDeviceSettings->m_strDevicePath = legacyPath;
    }
    CloseRegistryKey(key, openKey != nullptr);
    return result;
}

bool CDataLinkLayerSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = openKey;
    if (!key && OpenRegistryKey(parent, subKey, &key, nullptr, true) != kRegSuccess) return false;
    if (!CLayerSettings::Save(parent, subKey, key)) {
        CloseRegistryKey(key, openKey != nullptr);
        return false;
    }
    bool result = true;
    WriteRegistryInt(key, "Receiver", m_nReceiverKind);
    // Save is called before the earlier result is looked at, so one failure does not keep the rest
    // from being written.
    if (m_pReceiverSettings) result = m_pReceiverSettings->Save(key, "Receiver", nullptr) && result;
    WriteRegistryInt(key, "Ingest device", m_nIngestDeviceType);
    if (m_pIngestDeviceSettings) result = m_pIngestDeviceSettings->Save(key, "Ingest device", nullptr) && result;
    CloseRegistryKey(key, openKey != nullptr);
    return result;
}

CDataSourceSettings CDataLinkLayerSettings::GetDataSourceSettings() const {
    CDataSourceSettings s;
    s.ingestFromFile = m_bIngestFromFile;
    s.dumpToFile = m_bDumpToFile;
    s.fileDelaySeconds = m_nIngestFromFileDelay;
    s.ingestFileName = m_strIngestFileName;
    s.dumpFileName = m_strDumpFileName;
    s.deviceType = m_nIngestDeviceType;
    // Still owned by this object: the pointer holds until the device record is replaced or this
    // object is destroyed.
    s.deviceSettings = m_pIngestDeviceSettings.get();
    return s;
}

}  // namespace halvarn
