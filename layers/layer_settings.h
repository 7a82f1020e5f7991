#pragma once
// The settings record of every layer: a settings record with a change stamp (UTC) that tells
// the holders of a shared and a working copy when to copy it again. The stamp is never stored.
#include <string_view>

#include "foundation/settings.h"
#include "layers/layer_clock.h"

namespace halvarn {

class CLayerSettings : public CSettings {
public:
    CLayerSettings() { ResetStamp(); }
    CLayerSettings(const CLayerSettings& other) : CSettings(other), m_stamp(other.m_stamp) {}
    ~CLayerSettings() override = default;

    // The values, then the stamp (both only from a record of the same class).
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    // Reads the values and stamps the record with the current UTC time, so that a freshly
    // loaded record counts as a change for every holder of an older copy.
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;

    // With includeBase, every value back to its default; the stamp unset either way.
    void Reset(bool includeBase);
    void ResetStamp();
    bool IsUnset() const;
    // True when other is absent, when this stamp is later, or when both are unset.
    bool IsNewerThan(const CLayerSettings* other) const;
    bool IsSameStamp(const CLayerSettings& other) const;

    SYSTEMTIME m_stamp;  // UTC
};

}  // namespace halvarn
