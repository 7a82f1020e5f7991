/*
 * Keeps the change stamp of a layer's settings and orders two copies by it. Load and Save open or
 * create the registry key but read and write no values of their own; a key passed in is used as it
 * is and left open.
 */
#include "pipeline/layer_settings.h"

#include "pipeline/change_stamp.h"

namespace halvarn {

CLayerSettings& CLayerSettings::CopyFrom(const CLayerSettings& other) {
    // The copy takes over the source's stamp instead of a new one, so the two records then count
    // as the same state.
    if (&other != this) m_stamp = other.m_stamp;
    return *this;
}

bool CLayerSettings::Load(HKEY parent, const std::string& subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = openKey;
    if (!key && (!parent || subKey.empty() || RegCreateKey(parent, subKey, &key) != kRegSuccess)) return false;
    if (setDefaultsFirst) ResetStamp();
    // A freshly loaded record counts as a change for every holder of an older copy.
    m_stamp = UtcNow();
    if (setDefaultsFirst) SetDefaults();
    if (!openKey) RegCloseKey(key);
    return true;
}

bool CLayerSettings::Save(HKEY parent, const std::string& subKey, HKEY openKey) {
    HKEY key = openKey;
    if (!key && (!parent || subKey.empty() || RegCreateKey(parent, subKey, &key) != kRegSuccess)) return false;
    if (!openKey) RegCloseKey(key);
    return true;
}

void CLayerSettings::Reset(bool /*includeBase*/) { UnsetStampFields(); }

void CLayerSettings::UnsetStampFields() { UnsetStamp(m_stamp); }

bool CLayerSettings::IsUnset() const { return IsStampUnset(m_stamp); }

bool CLayerSettings::IsNewerThan(const CLayerSettings* other) const {
    // A null other counts as older. Two unset stamps answer true whichever side asks.
    if (!other) return true;
    if (IsUnset() && other->IsUnset()) return true;
    return IsStampLater(m_stamp, other->m_stamp);
}

bool CLayerSettings::IsSameStamp(const CLayerSettings& other) const { return halvarn::IsSameStamp(m_stamp, other.m_stamp); }

}  // namespace halvarn
