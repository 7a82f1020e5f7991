#include "layers/layer_settings.h"

#include <typeinfo>

#include "layers/change_stamp.h"

namespace halvarn {

CSettings& CLayerSettings::CopyFrom(const CSettings& other) {
    if (&other == this || typeid(other) != typeid(*this)) return *this;
    CSettings::CopyFrom(other);
    m_stamp = static_cast<const CLayerSettings&>(other).m_stamp;
    return *this;
}

bool CLayerSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    const bool ok = CSettings::Load(parent, subKey, setDefaultsFirst, key);
    // Stamped after the values are read (setting the defaults first unsets the stamp), so a
    // running worker whose copy carries a stamp still takes the loaded record.
    m_stamp = UtcNow();
    if (!openKey) RegCloseKey(key);
    return ok;
}

void CLayerSettings::Reset(bool includeBase) {
    if (includeBase) CSettings::SetDefaults();
    ResetStamp();
}

void CLayerSettings::ResetStamp() { UnsetStamp(m_stamp); }

bool CLayerSettings::IsUnset() const { return IsStampUnset(m_stamp); }

bool CLayerSettings::IsNewerThan(const CLayerSettings* other) const {
    if (!other) return true;
    if (IsUnset() && other->IsUnset()) return true;
    return IsStampLater(m_stamp, other->m_stamp);
}

bool CLayerSettings::IsSameStamp(const CLayerSettings& other) const {
    return halvarn::IsSameStamp(m_stamp, other.m_stamp);
}

}  // namespace halvarn
