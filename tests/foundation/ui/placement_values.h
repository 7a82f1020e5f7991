#pragma once
// The placement values a sticky window keeps under its registry key, read and written
// directly, around the window's own code.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/registry.h"

namespace halvarn::test {

// The placement values present under HKCU\key (none when the key is missing).
inline std::map<std::string, int> StoredValues(const std::string& key) {
    std::map<std::string, int> values;
    HKEY h = nullptr;
    if (RegOpenKey(RegCurrentUser(), key, &h) != kRegSuccess) return values;
    for (const char* name : {"Left", "Top", "Right", "Bottom", "Show command"}) {
        uint32_t v = 0;
        if (RegGetDword(h, name, &v) == kRegSuccess) values[name] = static_cast<int>(v);
    }
    RegCloseKey(h);
    return values;
}

inline void Store(const std::string& key, const std::map<std::string, int>& values) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), key, &h), kRegSuccess);
    for (const auto& [name, v] : values) RegSetDword(h, name, static_cast<uint32_t>(v));
    RegCloseKey(h);
}

}  // namespace halvarn::test
