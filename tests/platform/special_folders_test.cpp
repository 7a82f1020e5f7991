/*
 * Checks the folder lookups against environment variables, first with the values the test process
 * starts with, then with overrides. The overrides stay set in the process, so later checks depend
 * on the setenv and unsetenv calls before them.
 */
#include "platform/special_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_env.h"

namespace halvarn {
namespace {

TEST(SpecialFolders, XdgVariablesAndDefaults) {
    const std::string home = test::ProcessRoot().string();
    EXPECT_EQ(GetHomeFolder(), home);
    EXPECT_EQ(GetAppDataFolder(), home + "/.local/share");
    EXPECT_EQ(GetConfigFolder(), home + "/.config");
    EXPECT_EQ(GetDocumentsFolder(), home + "/Documents");

    // Trailing separators are dropped; relative values are not valid XDG paths and fall back.
    setenv("XDG_DATA_HOME", "/srv/data/", 1);
    EXPECT_EQ(GetAppDataFolder(), "/srv/data");
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(GetAppDataFolder(), home + "/.local/share");
    // Cleared so that the two results below have to come from the new HOME.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(GetConfigFolder(), "/home/op/.config");
    EXPECT_EQ(GetDocumentsFolder(), "/home/op/Documents");
}

TEST(SpecialFolders, TemporaryAndProgram) {
    setenv("TMPDIR", test::ProcessRoot().c_str(), 1);
    EXPECT_EQ(GetTemporaryFolder(), test::ProcessRoot().string());
    const std::string exe = GetRunningProgramPath();
    // Tied to the file name of the test executable, so renaming that breaks this check.
    EXPECT_EQ(std::filesystem::path(exe).filename(), "halvarn_tests_platform");
}

}  // namespace
}  // namespace halvarn
