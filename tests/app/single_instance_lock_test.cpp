// One running program per user's data: a start from another session (cron, ssh) with its own
// runtime folder is refused as well while the first holds the lock.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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

}  // namespace
}  // namespace halvarn
