#pragma once
// CDataTypePriorities: which polar-orbiter data type (HRPT, AHRPT, ...) is preferred when
// passes compete: an enabled flag and a rank per data type (0 the highest), stored under
// "\Data types" as one DWORD per data type named by its number.
#include <cstdint>
#include <map>

#include "foundation/settings.h"

namespace halvarn {

class CDataTypePriorities : public CSettings {
public:
    CDataTypePriorities();
    CSettings& CopyFrom(const CSettings& other) override;
    // Enabled 0; the ranks stay.
    void SetDefaults() override;
    // Reads the rank of every data type already in the map whose value exists (negative as
    // 0), then ranks again: stored ranks first (by rank, then data type), then the others by
    // their previous rank; the ranks become 0, 1, 2 ... A data type not in the map is never
    // read; without "\Data types" the map stays.
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    // "Enabled", then "\Data types" emptied and one value per data type of the map.
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    // True when either has no rank, or a ranks higher (a lower number) than b.
    bool IsPreferred(int a, int b) const;

    bool enabled = false;
    std::map<int32_t, int32_t> priorities;  // data type -> rank
};

}  // namespace halvarn
