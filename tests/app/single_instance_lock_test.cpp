// One running program per user's data: a start from another session (cron, ssh) with its own
// runtime folder is refused as well while the first holds the lock.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/program_startup.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Acquire in a child process with the given runtime folder (nullptr: none set): 1 when it
// got the lock, 0 when refused.
int AcquireInChild(const char* runtime) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (runtime) setenv("XDG_RUNTIME_DIR", runtime, 1);
        else unsetenv("XDG_RUNTIME_DIR");
        CSingleInstanceLock lock;
        _exit(lock.Acquire() && lock.Held() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(SingleInstanceLock, SecondInstanceIsRefusedWhateverItsRuntimeFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "desktop");
    fs::create_directories(dir / "cron");
    fs::permissions(dir / "desktop", fs::perms::owner_all);
    fs::permissions(dir / "cron", fs::perms::owner_all);

    setenv("XDG_RUNTIME_DIR", (dir / "desktop").c_str(), 1);
    {
        CSingleInstanceLock first;
        ASSERT_TRUE(first.Acquire());
        ASSERT_TRUE(first.Held());
        for (const fs::path& runtime : {dir / "desktop", dir / "cron", dir / "none"}) {
            SCOPED_TRACE(runtime);
            EXPECT_EQ(AcquireInChild(runtime.filename() == "none" ? nullptr : runtime.c_str()), 0);
        }
        EXPECT_FALSE(fs::exists(dir / "cron" / "Halvarn.lock"));
    }
    // Once the first has gone, a start from the other session runs.
    EXPECT_EQ(AcquireInChild((dir / "cron").c_str()), 1);
}

// Two instances under one account with other settings folders (each holding its own lock) and
// one TMPDIR get working folders of their own; a start with the same settings folder gets the
// same one (and is refused by the lock before it could use it).
TEST(SingleInstanceLock, WorkingFolderIsKeyedByTheGuardedData) {
    test::TempDir dir;
    const std::string store = std::getenv("HALVARN_REGISTRY");
    const std::string temporaryFolder = std::getenv("TMPDIR");
    const fs::path temporary = dir / "tmp";
    fs::create_directories(temporary);
    setenv("TMPDIR", temporary.c_str(), 1);
    auto folderFor = [&](const char* settings) {
        setenv("HALVARN_REGISTRY", (dir / settings / "registry.sqlite").c_str(), 1);
        return MakePrivateTemporaryFolder();
    };
    const std::string first = folderFor("first"), second = folderFor("second");
    EXPECT_EQ(folderFor("first"), first);
    EXPECT_NE(first, second);
    for (const std::string& folder : {first, second}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(fs::path(folder).parent_path(), temporary);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    setenv("TMPDIR", temporaryFolder.c_str(), 1);
    setenv("HALVARN_REGISTRY", store.c_str(), 1);
}

}  // namespace
}  // namespace halvarn
