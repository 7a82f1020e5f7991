// Test entry point: gives the process a fresh temporary HOME, XDG folders, registry store and
// temporary folder (for what the tests, the code under test and the programs they start write
// there) before any test runs, and removes them afterwards (HALVARN_KEEP_TEST_DIR keeps them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/test_env.h"

namespace halvarn::test {

namespace fs = std::filesystem;

const fs::path& ProcessRoot() {
    static const fs::path root = [] {
        std::string templ = (fs::temp_directory_path() / "halvarn-test-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        fs::path p(templ);
        fs::create_directories(p / ".config");
        fs::create_directories(p / ".local/share");
        fs::create_directories(p / "Documents");
        fs::create_directories(p / "run");
        fs::permissions(p / "run", fs::perms::owner_all);
        fs::create_directories(p / "tmp");
        setenv("HOME", p.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (p / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (p / ".local/share").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (p / "Documents").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (p / "run").c_str(), 1);
        setenv("HALVARN_REGISTRY", (p / "registry.sqlite").c_str(), 1);
        // testing::TempDir() asks TEST_TMPDIR first.
        setenv("TMPDIR", (p / "tmp").c_str(), 1);
        setenv("TEST_TMPDIR", (p / "tmp").c_str(), 1);
        return p;
    }();
    return root;
}

}  // namespace halvarn::test

#if defined(__SANITIZE_ADDRESS__)
// Leaks inside system libraries that the program cannot free (font and D-Bus caches that Qt
// keeps for the life of the process, and the locale search path that glibc keeps once a
// locale was loaded from LOCPATH). Built in, so a plain ctest run of the sanitizer build
// needs no extra environment.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6\nleak:libdbus\nleak:__argz_add_sep\n";
}
#endif

int main(int argc, char** argv) {
    const auto root = halvarn::test::ProcessRoot();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (!std::getenv("HALVARN_KEEP_TEST_DIR")) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}
