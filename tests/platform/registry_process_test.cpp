// The registry store under stress: a writer killed with SIGKILL, concurrent threads and
// processes, and the file's mode and place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "support/test_env.h"

extern char** environ;

namespace halvarn {
namespace {

// Child processes are this test binary run again with HALVARN_REGISTRY_CHILD set: the child
// does its work while the binary's globals are made, before any test runs, and exits.
constexpr const char* kChildVariable = "HALVARN_REGISTRY_CHILD";

std::string BinaryValue(uint32_t i) { return std::string(3000, static_cast<char>(i & 0xff)); }

// Writes v0, v1, ... below "Kill" (DWORDs and 3000-byte blocks in turn), telling fd the
// number of each value once its write has returned.
int KillChild(int fd) {
    HKEY key = nullptr;
    if (RegCreateKey(RegCurrentUser(), "Kill", &key) != kRegSuccess) return 1;
    for (uint32_t i = 0; i < 1000000; ++i) {
        const std::string name = "v" + std::to_string(i);
        long rc;
        if (i % 2 == 0) {
            rc = RegSetDword(key, name, i);
        } else {
            const std::string block = BinaryValue(i);
            rc = RegSetValue(key, name, REG_BINARY, block.data(), static_cast<uint32_t>(block.size()));
        }
        if (rc != kRegSuccess || write(fd, &i, sizeof i) != sizeof i) return 2;
    }
    return 0;
}

// Writes count DWORDs named tag-N below "Concurrent".
int WriterChild(const std::string& tag, int count) {
    HKEY key = nullptr;
    if (RegCreateKey(RegCurrentUser(), "Concurrent", &key) != kRegSuccess) return 1;
    for (int i = 0; i < count; ++i) {
        if (RegSetDword(key, tag + "-" + std::to_string(i), static_cast<uint32_t>(i)) != kRegSuccess) return 2;
    }
    return RegCloseKey(key) == kRegSuccess ? 0 : 3;
}

int ChildMain(const std::string& mode) {
    if (mode.rfind("kill:", 0) == 0) return KillChild(std::atoi(mode.c_str() + 5));
    if (mode.rfind("writer:", 0) == 0) {
        const size_t colon = mode.find(':', 7);
        return WriterChild(mode.substr(7, colon - 7), std::atoi(mode.c_str() + colon + 1));
    }
    return 99;
}

[[maybe_unused]] const bool kRanAsChild = [] {
    if (const char* mode = std::getenv(kChildVariable)) _exit(ChildMain(mode));
    return false;
}();

// Starts a child with the given mode; the environment (and so the store's file) is ours.
pid_t Spawn(const std::string& mode) {
    const std::string variable = std::string(kChildVariable) + "=" + mode;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    char name[] = "registry-child";
    char* argv[] = {name, nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        execve("/proc/self/exe", argv, env.data());
        _exit(127);
    }
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RegistryProcess, StoreIsWholeAfterWriterIsKilled) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string mode = "kill:" + std::to_string(fds[1]);
    // The child needs its end of the pipe across exec.
    fcntl(fds[1], F_SETFD, 0);
    const pid_t child = Spawn(mode);
    ASSERT_GT(child, 0);
    close(fds[1]);

    // Let it acknowledge a good number of writes (the WAL passes its first checkpoint at
    // about a thousand pages), then kill it in the middle of whatever it is doing.
    std::vector<uint32_t> acked;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint32_t number = 0;
    while (acked.size() < 1200 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        if (read(fds[0], &number, sizeof number) != sizeof number) break;
        acked.push_back(number);
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended before it was killed";
    while (read(fds[0], &number, sizeof number) == sizeof number) acked.push_back(number);
    close(fds[0]);
    ASSERT_GE(acked.size(), 100u) << "the writer made too little progress";

    // The file, opened afresh, passes SQLite's own check...
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(RegStorePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);

    // ...every acknowledged value is there and whole, and nothing else is: the values are
    // v0..vN in order, N being the last acknowledged one or the one after it.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), "Kill", &key), kRegSuccess);
    std::string name, data;
    uint32_t type = 0, index = 0;
    while (RegEnumValue(key, index, &name, &type, &data) == kRegSuccess) {
        ASSERT_EQ(name, "v" + std::to_string(index));
        if (index % 2 == 0) {
            ASSERT_EQ(type, static_cast<uint32_t>(REG_DWORD));
            ASSERT_EQ(data, std::string(reinterpret_cast<const char*>(&index), 4));
        } else {
            ASSERT_EQ(type, static_cast<uint32_t>(REG_BINARY));
            ASSERT_EQ(data, BinaryValue(index)) << name;
        }
        ++index;
    }
    EXPECT_GE(index, acked.back() + 1);
    EXPECT_LE(index, acked.back() + 2);
    for (uint32_t i = 0; i < acked.size(); ++i) ASSERT_EQ(acked[i], i);
    RegCloseKey(key);
}

void ExpectAllWritten(const char* path, const std::vector<std::string>& tags, int count) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), path, &key), kRegSuccess);
    for (const std::string& tag : tags) {
        for (int i = 0; i < count; ++i) {
            uint32_t value = 0xffffffff;
            ASSERT_EQ(RegGetDword(key, tag + "-" + std::to_string(i), &value), kRegSuccess) << tag << i;
            ASSERT_EQ(value, static_cast<uint32_t>(i));
        }
    }
    std::string name;
    EXPECT_EQ(RegEnumValue(key, static_cast<uint32_t>(tags.size() * count), &name), kRegNoMoreItems);
    RegCloseKey(key);
}

// Two threads share one handle and each makes keys and values of its own.
TEST(RegistryThreads, TwoThreadsLoseNothing) {
    constexpr int kCount = 200;
    HKEY shared = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), "Threads", &shared), kRegSuccess);
    std::vector<long> failures(2, 0);
    auto work = [&](int t) {
        const std::string tag = "t" + std::to_string(t);
        for (int i = 0; i < kCount; ++i) {
            if (RegSetDword(shared, tag + "-" + std::to_string(i), static_cast<uint32_t>(i)) != kRegSuccess) {
                ++failures[t];
            }
            HKEY sub = nullptr;
            uint32_t disposition = 0;
            if (i % 20 == 0 && (RegCreateKey(shared, "Keys\\" + tag + "\\" + std::to_string(i), &sub,
                                             &disposition) != kRegSuccess ||
                                disposition != REG_CREATED_NEW_KEY || RegCloseKey(sub) != kRegSuccess)) {
                ++failures[t];
            }
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures, (std::vector<long>{0, 0}));
    ExpectAllWritten("Threads", {"t0", "t1"}, kCount);
    HKEY keys = nullptr;
    ASSERT_EQ(RegOpenKey(shared, "Keys\\t1", &keys), kRegSuccess);
    std::string name;
    EXPECT_EQ(RegEnumKey(keys, kCount / 20 - 1, &name), kRegSuccess);
    EXPECT_EQ(RegEnumKey(keys, kCount / 20, &name), kRegNoMoreItems);
    RegCloseKey(keys);
    RegCloseKey(shared);
}

TEST(RegistryProcess, TwoProcessesLoseNothing) {
    constexpr int kCount = 200;
    // The parent has the store open too, so three connections meet at the file.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), "Concurrent", &key), kRegSuccess);
    RegCloseKey(key);
    const pid_t first = Spawn("writer:p0:" + std::to_string(kCount));
    const pid_t second = Spawn("writer:p1:" + std::to_string(kCount));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitExit(first), 0);
    EXPECT_EQ(WaitExit(second), 0);
    ExpectAllWritten("Concurrent", {"p0", "p1"}, kCount);
}

// Points the store at another file for one test.
class OtherStore {
public:
    explicit OtherStore(const std::string& path) : saved_(RegStorePath()) {
        RegCloseStore();
        setenv("HALVARN_REGISTRY", path.c_str(), 1);
    }
    ~OtherStore() {
        RegCloseStore();
        setenv("HALVARN_REGISTRY", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

unsigned Mode(const std::filesystem::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(RegistryProcess, FileModeAndPlace) {
    test::TempDir dir;
    const auto path = dir.path() / "new" / "folder" / "registry.sqlite";
    {
        const mode_t savedMask = umask(0);  // the mode must not depend on the umask
        OtherStore store(path.string());
        EXPECT_EQ(RegSetDword(RegCurrentUser(), "x", 1), kRegSuccess);
        EXPECT_EQ(Mode(path), 0600u);
        EXPECT_EQ(Mode(path.string() + "-wal"), 0600u);
        EXPECT_EQ(Mode(path.parent_path()), 0700u);
        umask(savedMask);
    }
    // An existing file that others could read is closed to them.
    const auto loose = dir.path() / "loose.sqlite";
    std::fclose(std::fopen(loose.c_str(), "w"));
    chmod(loose.c_str(), 0644);
    {
        OtherStore store(loose.string());
        EXPECT_EQ(RegSetDword(RegCurrentUser(), "x", 1), kRegSuccess);
        EXPECT_EQ(Mode(loose), 0600u);
    }

    // Where the file lives when HALVARN_REGISTRY does not say.
    const std::string saved = RegStorePath();
    const std::string home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = xdg ? xdg : "";
    unsetenv("HALVARN_REGISTRY");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(RegStorePath(), "/cfg/Morvane/registry.sqlite");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(RegStorePath(), home + "/.config/Morvane/registry.sqlite");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(RegStorePath(), home + "/.config/Morvane/registry.sqlite");
    setenv("HALVARN_REGISTRY", saved.c_str(), 1);
    if (xdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

}  // namespace
}  // namespace halvarn
