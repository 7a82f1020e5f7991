#pragma once
// The settings record of every layer: a settings record with a change stamp (UTC) that tells
// the holders of a shared and a working copy when to copy it again. The stamp is never stored.
#include <string>

#include "pipeline/layer_clock.h"
#include "platform/registry.h"

namespace halvarn {

class CLayerSettings {
public:
    CLayerSettings() { UnsetStampFields(); }
    CLayerSettings(const CLayerSettings& other) { CopyFrom(other); }
    CLayerSettings& operator=(const CLayerSettings&) = delete;
    virtual ~CLayerSettings() = default;

    // Base values, then the stamp.
    virtual CLayerSettings& CopyFrom(const CLayerSettings& other);
    virtual void SetDefaults() { Reset(true); }
    // Unsets the stamp, stamps the record as fresh, then reads the values.
    virtual bool Load(HKEY parent, const std::string& subKey, bool setDefaultsFirst, HKEY openKey);
    virtual bool Save(HKEY parent, const std::string& subKey, HKEY openKey);

    void Reset(bool includeBase);
    void ResetStamp() { UnsetStampFields(); }
    bool IsUnset() const;
    bool IsNewerThan(const CLayerSettings* other) const;
    bool IsSameStamp(const CLayerSettings& other) const;

    SYSTEMTIME m_stamp;  // UTC

private:
    void UnsetStampFields();
};

}  // namespace halvarn
