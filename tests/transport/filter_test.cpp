/*
 * Exercises the product filter, a tree of four levels (source, type, subtype, product) under a
 * root that holds the general flags. ShouldProcessProduct both answers whether a file goes on and,
 * when allowed, adds the missing nodes, so the tests call it first to grow a tree and then change
 * or inspect the nodes. Saving to the registry, clearing, resetting and copying are checked on
 * trees grown the same way.
 */
#include "transport/filter.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/registry_helpers.h"

namespace halvarn {
namespace {

// Root of the saved tree: the root flags are values of this key and each node is a subkey named
// after it.
const char* kKey = "Software\\Morvane\\Halvarn\\Test\\File acquisition\\Filter";

// Fixes the upper three levels so that tests vary only the product leaf. Both output flags may be
// null.
bool Decide(CFilter& filter, const char* product, bool* anyAdded = nullptr, bool* productAdded = nullptr) {
    return filter.ShouldProcessProduct("GOES-16", "Image data", "Full disc", product, anyAdded, productAdded);
}

TEST(Filter, NewProductsGrowTheTreeWithTheRootDefaults) {
    struct Case {
        bool enabled, addNew, processNew;
        bool processed;  // the file goes on
        bool grows;      // the four nodes are added
    };
    // Recording and processing are independent: in the fourth row the file passes although
    // addNewTypes is off, and the tree stays empty.
    const Case cases[] = {
        {true, true, true, true, true},    // empty tree, everything new and wanted
        {true, true, false, false, true},  // new products recorded, not processed
        {true, false, false, false, false},
        {true, false, true, true, false},
        {false, true, false, true, true},  // a disabled filter passes all and still records
    };
    for (const Case& c : cases) {
        CFilter filter;
        filter.enabled = c.enabled;
        filter.addNewTypes = c.addNew;
        filter.processNewTypes = c.processNew;
        bool any = false, product = false;
        EXPECT_EQ(Decide(filter, "Product", &any, &product), c.processed);
        EXPECT_EQ(any, c.grows);
        EXPECT_EQ(product, c.grows);
        ASSERT_EQ(filter.HasNode("GOES-16"), c.grows);
        if (c.grows) {
            const CFilterNode& leaf =
                filter.Node("GOES-16").Child("Image data").Child("Full disc").Children().at("Product");
            EXPECT_EQ(leaf.process, c.processNew);
            EXPECT_EQ(filter.Node("GOES-16").process, c.processNew);
        }
        // The second file of the product adds nothing.
        EXPECT_EQ(Decide(filter, "Product", &any, &product), c.processed);
        // The flag isn't reset between the two calls, so in the growing rows it still holds true
        // from the first one; the filter must write false itself when nothing is added.
        EXPECT_FALSE(any);
    }
}

TEST(Filter, AnUntickedLevelStopsEverythingBelowIt) {
    CFilter filter;
    filter.enabled = true;
    EXPECT_TRUE(Decide(filter, "A"));
    EXPECT_TRUE(Decide(filter, "B"));
    // Only the middle node changes. The leaves A and B keep their own true flags, which is why
    // ticking it again brings A back without touching the leaf.
    filter.Node("GOES-16").Child("Image data").process = false;
    EXPECT_FALSE(Decide(filter, "A"));
    EXPECT_FALSE(Decide(filter, "B"));
    filter.Node("GOES-16").Child("Image data").process = true;
    filter.Node("GOES-16").Child("Image data").Child("Full disc").Child("B").process = false;
    EXPECT_TRUE(Decide(filter, "A"));
    EXPECT_FALSE(Decide(filter, "B"));
    // An empty source is never processed by an enabled filter.
    EXPECT_FALSE(filter.ShouldProcessProduct("", "x", "y", "z", nullptr, nullptr));
    // B is still unticked in the tree, yet it passes: a disabled filter doesn't consult the node
    // flags.
    filter.enabled = false;
    EXPECT_TRUE(Decide(filter, "B"));
}

TEST(Filter, SavedTreeLoadsBackAndClearingLeavesTheRootValues) {
    CFilter filter;
    filter.enabled = true;
    // P1 creates all four nodes with process false. P2 then finds three of them present and adds
    // only its leaf, with true; the existing parents are not updated, so after loading GOES-16 is
    // false while P2 is true.
    filter.processNewTypes = false;
    Decide(filter, "P1");
    filter.processNewTypes = true;
    Decide(filter, "P2");
    ASSERT_TRUE(filter.Save(RegCurrentUser(), kKey, nullptr));

    CFilter loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), kKey, true, nullptr));
    EXPECT_TRUE(loaded.enabled);
    EXPECT_TRUE(loaded.processNewTypes);
    CFilterNode& subtype = loaded.Node("GOES-16").Child("Image data").Child("Full disc");
    EXPECT_FALSE(loaded.Node("GOES-16").process);
    EXPECT_FALSE(subtype.Children().at("P1").process);
    EXPECT_TRUE(subtype.Children().at("P2").process);
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), std::string(kKey) + "\\GOES-16\\Image data\\Full disc\\P2"));

    loaded.RemoveAllNodes();
    // Saving an emptied tree over the old one must also delete the subkeys of the earlier save, or
    // the removed nodes would return on the next load.
    ASSERT_TRUE(loaded.Save(RegCurrentUser(), kKey, nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), kKey, &key, nullptr, false), 0);
    std::string name;
    // A non-zero result for index 0 means that the key has no subkeys left.
    EXPECT_NE(EnumRegistryKey(key, 0, &name), 0);
    std::vector<std::string> values;
    for (uint32_t i = 0; EnumRegistryValue(key, i, &name) == 0; ++i) values.push_back(name);
    CloseRegistryKey(key);
    EXPECT_EQ(values.size(), 3u);

    // Defaults keep the source nodes, each reset.
    filter.SetDefaults();
    EXPECT_FALSE(filter.enabled);
    EXPECT_TRUE(filter.HasNode("GOES-16"));
    EXPECT_TRUE(filter.Node("GOES-16").Children().empty());
}

TEST(Filter, ACopyOutlivesItsSourceAndFollowsItsOwnRoot) {
    auto source = std::make_unique<CFilter>();
    Decide(*source, "P");
    CFilter copy(*source);
    // Destroying the source before the copy is used shows up any node that still refers to the old
    // root.
    source.reset();
    copy.enabled = true;
    // P was recorded with true before the copy and keeps it; only nodes added from now on, such as
    // Q, take this false.
    copy.processNewTypes = false;
    bool any = false;
    EXPECT_TRUE(Decide(copy, "P"));
    EXPECT_FALSE(Decide(copy, "Q", &any));  // new nodes take the copy's root values
    EXPECT_TRUE(any);
    EXPECT_FALSE(copy.Node("GOES-16").Child("Image data").Child("Full disc").Children().at("Q").process);
}

}  // namespace
}  // namespace halvarn
