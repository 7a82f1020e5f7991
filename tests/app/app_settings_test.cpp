// The application settings (enabled ingesters, first run) in the registry store, the rename
// of an earlier ingester key, and the one-time move of a settings tree to a new key.
#include <gtest/gtest.h>

#include "app/app_names.h"
#include "app/app_settings.h"
#include "foundation/registry_helpers.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

const std::string kRoot = "Software\\Morvane\\Halvarn";

// Returns 99 by default when the key or the value is absent, so the tests can tell "not there"
// from a stored 0. The value is set again after a failed read, so the result does not depend on
// what that read left in it.
uint32_t Dword(const std::string& key, const std::string& name, uint32_t missing = 99) {
    HKEY k = nullptr;
    uint32_t value = missing;
    if (RegOpenKey(RegCurrentUser(), key, &k) != 0) return missing;
    if (RegGetDword(k, name, &value) != 0) value = missing;
    RegCloseKey(k);
    return value;
}

void SetDword(const std::string& key, const std::string& name, uint32_t value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), key, &k), 0);
    RegSetDword(k, name, value);
    RegCloseKey(k);
}

TEST(AppSettings, EnabledIngestersDefaultToAllAndRoundTrip) {
    CPellmoreAppSettings settings;
    // The store has no settings yet, so this load has to supply the defaults and, as checked
    // below, write them.
    ASSERT_TRUE(settings.Load(RegCurrentUser(), kRoot, true, nullptr));
    EXPECT_EQ(settings.enabledIngesters.size(), 14u);
    for (const auto& [id, shown] : settings.enabledIngesters) EXPECT_TRUE(shown) << id;
    EXPECT_TRUE(settings.firstRun);
    EXPECT_EQ(Dword(kRoot, "First run"), 1u) << "a first load writes the defaults";

    settings.enabledIngesters[5] = false;
    settings.firstRun = false;
    // Changed only to show that the level does not survive a save and a load.
    settings.accessLevel = 2;
    ASSERT_TRUE(settings.Save(RegCurrentUser(), kRoot, nullptr));
    // Each ingester is stored under its id in decimal, with 0 for hidden and 1 for shown.
    EXPECT_EQ(Dword(kRoot + "\\Enabled ingesters", "5"), 0u);
    EXPECT_EQ(Dword(kRoot + "\\Enabled ingesters", "11"), 1u);

    // Names that are not ids are read by their leading digits and dropped at the next save.
    SetDword(kRoot + "\\Enabled ingesters", "7abc", 1);
    SetDword(kRoot + "\\Enabled ingesters", "name", 1);
    CPellmoreAppSettings again;
    ASSERT_TRUE(again.Load(RegCurrentUser(), kRoot, true, nullptr));
    EXPECT_FALSE(again.IsShown(5));
    EXPECT_TRUE(again.IsShown(2));
    EXPECT_TRUE(again.IsShown(7));
    // "name" has no leading digits and so reads as id 0. That id is in the map after loading, but
    // the save below does not write it.
    EXPECT_TRUE(again.enabledIngesters.count(0));
    EXPECT_FALSE(again.firstRun);
    EXPECT_EQ(again.accessLevel, 0) << "every start begins at Normal";
    EXPECT_EQ(again.GetKeyPath(), kRoot);
    ASSERT_TRUE(again.Save(RegCurrentUser(), kRoot, nullptr));
    EXPECT_EQ(Dword(kRoot + "\\Enabled ingesters", "7"), 1u);
    // The old names are gone from the key, so a save also removes values it does not write itself;
    // overwriting the known ids alone would leave "7abc" behind.
    EXPECT_EQ(Dword(kRoot + "\\Enabled ingesters", "7abc"), 99u);
    EXPECT_EQ(Dword(kRoot + "\\Enabled ingesters", "0"), 99u);
    EXPECT_EQ(Dword(kRoot + "\\Enabled ingesters", "name"), 99u);

    const std::pair<int, const char*> levels[] = {{0, "Normal"}, {1, "Advanced"}, {2, "Engineer"}, {3, "Unknown"}};
    for (const auto& [level, name] : levels) EXPECT_EQ(AccessLevelName(level), name);
}

TEST(AppSettings, EarlierSAFIngesterKeyIsRenamedOnce) {
    SetDword(kRoot + "\\EUMETCast SAF", "Start automatically", 1);
    CPellmoreAppSettings settings;
    ASSERT_TRUE(settings.Load(RegCurrentUser(), kRoot, true, nullptr));
    EXPECT_FALSE(RegistryKeyExists(RegCurrentUser(), kRoot + "\\EUMETCast SAF"));
    EXPECT_EQ(Dword(kRoot + "\\EUMETCast Other", "Start automatically"), 1u);

    // With both keys present neither is touched.
    SetDword(kRoot + "\\EUMETCast SAF", "Start automatically", 0);
    ASSERT_TRUE(settings.Load(RegCurrentUser(), kRoot, true, nullptr));
    // The two keys hold different values, 0 and 1, so a copy in either direction would show here.
    EXPECT_EQ(Dword(kRoot + "\\EUMETCast SAF", "Start automatically"), 0u);
    EXPECT_EQ(Dword(kRoot + "\\EUMETCast Other", "Start automatically"), 1u);
}

TEST(AppSettings, MigrationMovesTheTreeOnceAndOnlyAfterACopy) {
    const std::string oldRoot = "Software\\Morvane\\Pellmore";
    SetDword(oldRoot + "\\EUMETCast HRIT", "Start automatically", 1);
    EXPECT_TRUE(MigrateRegistryKey(oldRoot, kRoot, "Migrated"));
    EXPECT_EQ(Dword(kRoot, "Migrated"), 1u);
    EXPECT_EQ(Dword(kRoot + "\\EUMETCast HRIT", "Start automatically"), 1u);
    EXPECT_FALSE(RegistryKeyExists(RegCurrentUser(), oldRoot));
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), "Software\\Morvane")) << "only the old key goes";
    // The result tells whether the old tree is out of the way, not whether something was copied:
    // it is true here with no old key, and false below, where the old tree stays.
    EXPECT_TRUE(MigrateRegistryKey(oldRoot, kRoot, "Migrated")) << "nothing left to move";

    // A new key already marked: nothing is copied and the old tree stays.
    SetDword(oldRoot + "\\EUMETCast HRIT", "Start automatically", 0);
    EXPECT_FALSE(MigrateRegistryKey(oldRoot, kRoot, "Migrated"));
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), oldRoot));
    EXPECT_EQ(Dword(kRoot + "\\EUMETCast HRIT", "Start automatically"), 1u);

    // A failed copy (the store refuses writes) leaves the old tree where it is.
    const std::string oldKind = kRoot + "\\Outputs\\1116", newKind = kRoot + "\\Outputs\\1120";
    SetDword(oldKind, "Enabled", 1);
    RegSetStoreReadOnly(true);
    // The old tree may be deleted only after the copy has succeeded; otherwise a refused write
    // would lose the settings.
    EXPECT_FALSE(MigrateRegistryKey(oldKind, newKind, "Migrated"));
    RegSetStoreReadOnly(false);
    EXPECT_EQ(Dword(oldKind, "Enabled"), 1u);
    // The same call now succeeds, so the failed attempt left no mark on the new key that would
    // block a retry.
    EXPECT_TRUE(MigrateRegistryKey(oldKind, newKind, "Migrated"));
    EXPECT_EQ(Dword(newKind, "Enabled"), 1u);
    EXPECT_FALSE(RegistryKeyExists(RegCurrentUser(), oldKind));
}

}  // namespace
}  // namespace halvarn
