#pragma once
// The names of the values a settings record left under a key of the test's registry store.
#include <cstdint>
#include <set>
#include <string>

#include "foundation/registry_helpers.h"

namespace halvarn::test {

// The value names directly under HKEY_CURRENT_USER\path; empty when there is no such key.
inline std::set<std::string> StoredValueNames(const std::string& path) {
    std::set<std::string> names;
    HKEY key = nullptr;
    if (OpenRegistryKey(RegCurrentUser(), path, &key, nullptr, false) != kRegSuccess) return names;
    std::string name;
    for (uint32_t i = 0; EnumRegistryValue(key, i, &name) == kRegSuccess; ++i) names.insert(name);
    CloseRegistryKey(key);
    return names;
}

}  // namespace halvarn::test
