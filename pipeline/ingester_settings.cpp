/*
 * Moves ingester settings between their records and the registry. The base class handles only the
 * key and stores no values; the derived record opens the key, passes it to the base call as
 * openKey, then reads or writes its two flags under it. Whichever call opened a key closes it, so
 * a key handed in stays open.
 */
#include "pipeline/ingester_settings.h"

#include <cstdint>

namespace halvarn {
namespace {

// Any nonzero number reads as true. When the read fails, the flag keeps its value.
void ReadFlag(HKEY key, const char* name, bool& flag) {
    uint32_t value = flag ? 1 : 0;
    if (RegGetDword(key, name, &value) == kRegSuccess)
        flag = value != 0;
    else
        RegSetDword(key, name, flag ? 1 : 0);  // a missing value is filled with the current one
}

}  // namespace

// A key handed in wins over parent and subKey. Otherwise both are needed, and the key is created
// when missing, so even a first load succeeds.
HKEY CIngesterSettings::OpenKey(HKEY parent, const std::string& subKey, HKEY openKey) {
    if (openKey) return openKey;
    HKEY key = nullptr;
    if (!parent || subKey.empty() || RegCreateKey(parent, subKey, &key) != kRegSuccess) return nullptr;
    return key;
}

bool CIngesterSettings::Load(HKEY parent, const std::string& subKey, bool /*setDefaultsFirst*/, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (!openKey) RegCloseKey(key);
    return true;
}

bool CIngesterSettings::Save(HKEY parent, const std::string& subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (!openKey) RegCloseKey(key);
    return true;
}

CIngesterSettings& CPellmoreSettings::CopyFrom(const CIngesterSettings& other) {
    // A record of another type leaves both flags as they are.
    if (const auto* o = dynamic_cast<const CPellmoreSettings*>(&other)) {
        m_bStartAutomatically = o->m_bStartAutomatically;
        m_bDisplayOverlays = o->m_bDisplayOverlays;
    }
    return *this;
}

void CPellmoreSettings::ResetValues(bool /*includeBase*/) {
    m_bStartAutomatically = false;
    m_bDisplayOverlays = true;
}

bool CPellmoreSettings::Load(HKEY parent, const std::string& subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    // The reset must come before the reads, because ReadFlag falls back on the value the member
    // holds.
    if (setDefaultsFirst) ResetValues(false);
    const bool ok = CIngesterSettings::Load(parent, subKey, setDefaultsFirst, key);
    if (ok) {
        ReadFlag(key, "Start automatically", m_bStartAutomatically);
        ReadFlag(key, "Display overlays", m_bDisplayOverlays);
    }
    if (!openKey) RegCloseKey(key);
    return ok;
}

bool CPellmoreSettings::Save(HKEY parent, const std::string& subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    const bool ok = CIngesterSettings::Save(parent, subKey, key);
    if (ok) {
        RegSetDword(key, "Start automatically", m_bStartAutomatically ? 1 : 0);
        RegSetDword(key, "Display overlays", m_bDisplayOverlays ? 1 : 0);
    }
    if (!openKey) RegCloseKey(key);
    return ok;
}

}  // namespace halvarn
