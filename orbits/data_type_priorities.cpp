/*
 * Keeps a ranking of numbered data types with an on/off flag and moves both between memory and the
 * registry. The map's keys steer everything: Load ranks again only the types already in the map,
 * so the map must be filled before loading, and Save writes one value for each of them.
 * IsPreferred compares ranks alone and does not look at the flag, which is left to the caller.
 */
#include "orbits/data_type_priorities.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/registry_helpers.h"
#include "platform/format.h"

namespace halvarn {

namespace {
constexpr char kDataTypes[] = "Data types";
}

CDataTypePriorities::CDataTypePriorities() { SetDefaults(); }

// Settings of another class, or the object itself, leave everything unchanged. The map is replaced
// as a whole, so types missing from the source disappear.
CSettings& CDataTypePriorities::CopyFrom(const CSettings& other) {
    if (const auto* o = dynamic_cast<const CDataTypePriorities*>(&other); o && o != this) {
        enabled = o->enabled;
        priorities = o->priorities;
    }
    return *this;
}

void CDataTypePriorities::SetDefaults() { enabled = false; }

bool CDataTypePriorities::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (setDefaultsFirst) SetDefaults();
    ReadRegistryFlag(key, "Enabled", enabled);
    HKEY types = nullptr;
    if (OpenRegistryKey(key, kDataTypes, &types, nullptr, false) == kRegSuccess && types) {
        // (stored?, rank, map position) per data type; stored ranks come first.
        std::vector<std::tuple<bool, int32_t, size_t, int32_t>> order;
        size_t position = 0;
        for (const auto& [type, rank] : priorities) {
            const std::string name = StrFormat("%d", type);
            int32_t stored = rank;
            // A value that exists but cannot be read counts as not stored, and the type then keeps
            // its previous rank as its sort key.
            const bool has = RegistryValueExists(types, name) && ReadRegistryInt(types, name, stored) == kRegSuccess;
            if (has && stored < 0) stored = 0;
            order.emplace_back(!has, has ? stored : rank, position++, type);
        }
        // Tuples compare from left to right, and false sorts before true, so stored types lead.
        // With ranks 1:0, 2:1, 3:2 and only type 3 stored, as 0, the order is 3, 1, 2 and the new
        // ranks are 0, 1, 2.
        std::sort(order.begin(), order.end());
        int32_t next = 0;
        for (const auto& entry : order) priorities[std::get<3>(entry)] = next++;
        CloseRegistryKey(types);
    }
    CloseRegistryKey(key, openKey != nullptr);
    return true;
}

bool CDataTypePriorities::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = WriteRegistryFlag(key, "Enabled", enabled) == kRegSuccess;
    HKEY types = nullptr;
    if (OpenRegistryKey(key, kDataTypes, &types, nullptr, true) == kRegSuccess && types) {
        // Collect the names first: deleting while enumerating by index would skip values.
        std::vector<std::string> names;
        std::string name;
        for (uint32_t i = 0; EnumRegistryValue(types, i, &name) == kRegSuccess; ++i)
            if (!name.empty()) names.push_back(name);
        for (const std::string& n : names) DeleteRegistryValue(types, n);
        // The write stands before ok in the condition, so one failed value does not keep the later
        // ones from being written.
        for (const auto& [type, rank] : priorities)
            ok = WriteRegistryInt(types, StrFormat("%d", type), rank) == kRegSuccess && ok;
        CloseRegistryKey(types);
    } else {
        ok = false;
    }
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CDataTypePriorities::IsPreferred(int a, int b) const {
    const auto ia = priorities.find(a), ib = priorities.find(b);
    // An unranked type makes the answer true in both directions, while two equal ranks make it
    // false in both.
    if (ia == priorities.end() || ib == priorities.end()) return true;
    return ia->second < ib->second;
}

}  // namespace halvarn
