// Data type priorities in the registry store: ranking on load, the values a save leaves, and
// the preference between two data types.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/registry_helpers.h"
#include "orbits/data_type_priorities.h"
#include "orbits/polar_data_types.h"

namespace halvarn {
namespace {

// The registry tests share this scratch key under the current user, and each deletes its tree
// before storing anything, so leftovers from an earlier run cannot change a ranking. Values are
// written with the plain registry helpers, read by Load into a map from type to rank, and written
// back by Save, which the test checks through the same helpers. The preference test works on the
// map in memory and needs no registry.
constexpr char kKey[] = "Software\\Halvarn\\Test\\Priorities";

// An ASSERT in a void helper ends the helper but not the calling test, so a failed open shows up
// again as wrong ranks further on.
void Store(const std::map<std::string, int32_t>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), std::string(kKey) + "\\Data types", &key, nullptr, true), kRegSuccess);
    for (const auto& [name, value] : values) WriteRegistryInt(key, name, value);
    CloseRegistryKey(key);
}

TEST(DataTypePriorities, LoadRanksStoredBeforeUnstored) {
    // Ranks come out dense from 0, in the order of the stored values. In the last row -4 and -9
    // both count as 0, so the tie keeps 1 ahead of 2; compared as they stand, 2 would come first.
    struct Case {
        std::map<int32_t, int32_t> before;
        std::map<std::string, int32_t> stored;
        std::map<int32_t, int32_t> after;
    } cases[] = {
        {{{0, 0}, {3, 1}}, {{"0", 5}, {"3", 2}}, {{0, 1}, {3, 0}}},                // 5 and 2 load as 1 and 0
        {{{0, 0}, {3, 1}, {5, 2}}, {{"5", 0}}, {{5, 0}, {0, 1}, {3, 2}}},         // unstored after stored
        {{{1, 7}, {2, 3}}, {}, {{2, 0}, {1, 1}}},                                 // none stored: previous order
        {{{1, 0}, {2, 1}}, {{"1", -4}, {"2", -9}, {"9", 0}}, {{1, 0}, {2, 1}}},  // negatives as 0, 9 never read
    };
    for (const Case& c : cases) {
        // Without this, "0" = 5 and "3" = 2 from the first row would still be stored in the second
        // and put 3 ahead of 0.
        DeleteRegistryTree(RegCurrentUser(), kKey);
        Store(c.stored);
        CDataTypePriorities priorities;
        priorities.priorities = c.before;
        ASSERT_TRUE(priorities.Load(RegCurrentUser(), kKey, true, nullptr));
        EXPECT_EQ(priorities.priorities, c.after);
    }
    // Without the sub-key the map stays.
    DeleteRegistryTree(RegCurrentUser(), kKey);
    CDataTypePriorities priorities;
    // Rank 9 is not dense on purpose: a load that ranked anyway would turn it into 0.
    priorities.priorities = {{4, 9}};
    ASSERT_TRUE(priorities.Load(RegCurrentUser(), kKey, true, nullptr));
    EXPECT_EQ(priorities.priorities, (std::map<int32_t, int32_t>{{4, 9}}));
    EXPECT_FALSE(priorities.enabled);
}

TEST(DataTypePriorities, SaveReplacesTheValues) {
    DeleteRegistryTree(RegCurrentUser(), kKey);
    Store({{"7", 3}, {"8", 4}, {"x", 1}});
    CDataTypePriorities priorities;
    priorities.enabled = true;
    priorities.priorities = {{0, 1}, {3, 0}};
    ASSERT_TRUE(priorities.Save(RegCurrentUser(), kKey, nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), std::string(kKey) + "\\Data types", &key, nullptr, false), kRegSuccess);
    std::vector<std::string> names;
    std::string name;
    // Registry values come back in no promised order, hence the sort before the comparison.
    for (uint32_t i = 0; EnumRegistryValue(key, i, &name) == kRegSuccess; ++i) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0", "3"}));
    CloseRegistryKey(key);

    CDataTypePriorities loaded;
    // Load ranks the types already in the map, so both must be there. Equal ranks make the
    // expected order, 3 before 0, come from the stored values.
    loaded.priorities = {{0, 0}, {3, 0}};
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), kKey, true, nullptr));
    EXPECT_TRUE(loaded.enabled);
    EXPECT_EQ(loaded.priorities, priorities.priorities);
    CDataTypePriorities copy;
    copy.CopyFrom(loaded);
    EXPECT_EQ(copy.priorities, loaded.priorities);
    copy.SetDefaults();
    EXPECT_FALSE(copy.enabled);
    EXPECT_EQ(copy.priorities.size(), 2u);
}

// The lower rank wins, and a type is not preferred to itself. A type without a rank makes the
// answer true on either side: 5 over 0 and 0 over 5 both hold, so this is no ordering to hand to
// std::sort.
TEST(DataTypePriorities, Preference) {
    CDataTypePriorities priorities;
    priorities.priorities = {{0, 1}, {3, 0}};
    struct Case {
        int a, b;
        bool preferred;
    } cases[] = {{3, 0, true}, {0, 3, false}, {0, 0, false}, {5, 0, true}, {0, 5, true}, {5, 6, true}};
    for (const Case& c : cases) EXPECT_EQ(priorities.IsPreferred(c.a, c.b), c.preferred) << c.a << " " << c.b;
    // The data type table this ranks: type 4 has neither band nor receiver mode.
    EXPECT_EQ(GetDataTypeLowerFrequency(4), 0);
    EXPECT_EQ(GetDataTypeReceiverMode(4), -1);
    EXPECT_STREQ(GetDataTypeName(3), "AHRPT");
}

}  // namespace
}  // namespace halvarn
