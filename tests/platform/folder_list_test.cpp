/*
 * Builds a small temporary folder and checks which names ListFolder returns for several masks, in
 * what order and with which details. The calls share one entries vector, so each successful
 * listing must also replace the previous result.
 */
#include "platform/folder_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_helpers.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

TEST(FolderList, MasksSizesAndFolders) {
    test::TempDir dir;
    // Each file holds its own name, so its size is the name's length: 5 for a.txt.
    for (const char* name : {"b.TXT", "a.txt", "README", "x.tar.gz"}) std::ofstream(dir / name) << name;
    fs::create_directory(dir / "sub.d");
    // The link's name fits two of the masks, yet no expected list has it, as its target does not
    // exist.
    fs::create_symlink(dir / "missing", dir / "dangling.txt");
    ASSERT_TRUE(SetFileModificationTime((dir / "a.txt").string(), 1700000000));

    std::vector<FolderEntry> entries;
    ASSERT_TRUE(ListFolder(dir.path().string(), "*.txt", entries));
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"a.txt", "b.TXT"}));
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_EQ(entries[0].modified, 1700000000);
    EXPECT_FALSE(entries[0].isFolder);

    ASSERT_TRUE(ListFolder(dir.path().string(), "*.*", entries));
    // Capitals sort before small letters, and README matches although it has no dot.
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"README", "a.txt", "b.TXT", "sub.d", "x.tar.gz"}));
    EXPECT_TRUE(entries[3].isFolder);
    EXPECT_EQ(entries[3].size, 0u);

    ASSERT_TRUE(ListFolder(dir.path().string(), "*.", entries));
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"README"}));

    // The vector still holds README here, so the failed call itself must empty it.
    EXPECT_FALSE(ListFolder((dir / "none").string(), "*", entries));
    EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace halvarn
