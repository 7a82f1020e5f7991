// The store's file: the program creates or changes only a regular file of the user's own, and
// a read-only look leaves whatever stands at the path exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/file_snapshot.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::FileSnapshot;

// Points the store at another path for one scope, read-write or read-only.
class StoreAt {
public:
    StoreAt(const fs::path& path, bool readOnly) : saved_(RegStorePath()) {
        RegCloseStore();
        RegSetStoreReadOnly(readOnly);
        setenv("HALVARN_REGISTRY", path.c_str(), 1);
    }
    ~StoreAt() {
        RegCloseStore();
        RegSetStoreReadOnly(false);
        setenv("HALVARN_REGISTRY", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

// A store with one value, "Value" = 7 below "Key", closed.
void MakeStore(const fs::path& path) {
    StoreAt store(path, false);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), "Key", &key), kRegSuccess);
    ASSERT_EQ(RegSetDword(key, "Value", 7), kRegSuccess);
    RegCloseKey(key);
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

constexpr uid_t kOtherUser = 4242;

struct FileCase {
    const char* name;
    // Makes what stands at the path (false: the case cannot be made here).
    std::function<bool(const fs::path& dir, const fs::path& path)> make;
    const char* reason;  // what RegStoreError says when the program refuses it
};

const FileCase kRefused[] = {
    {"symbolic link to a store",
     [](const fs::path& dir, const fs::path& path) {
         MakeStore(dir / "target.sqlite");
         chmod((dir / "target.sqlite").c_str(), 0644);
         fs::create_symlink(dir / "target.sqlite", path);
         return true;
     },
     "a symbolic link"},
    {"dangling symbolic link",
     [](const fs::path& dir, const fs::path& path) {
         fs::create_symlink(dir / "nothing.sqlite", path);
         return true;
     },
     "a symbolic link"},
    {"device node", [](const fs::path&, const fs::path& path) {
         // A twin of /dev/null: the real one is not risked.
         return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     },
     "not a regular file"},
    {"named pipe", [](const fs::path&, const fs::path& path) { return mkfifo(path.c_str(), 0644) == 0; },
     "not a regular file"},
    {"folder", [](const fs::path&, const fs::path& path) { return fs::create_directory(path); },
     "not a regular file"},
    {"another user's store",
     [](const fs::path&, const fs::path& path) {
         if (geteuid() != 0) return false;  // only root can give a file away
         MakeStore(path);
         chmod(path.c_str(), 0644);
         return chown(path.c_str(), kOtherUser, kOtherUser) == 0;
     },
     "owned by another user"},
};

// Whatever is refused is left exactly as it was, and so is what a link points at.
TEST(RegistryFile, ProgramRefusesAllButItsOwnRegularFile) {
    for (const FileCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path path = dir / "registry.sqlite";
        if (!c.make(dir.path(), path)) {
            std::printf("[ note ] %s: cannot be made here, not tried\n", c.name);
            continue;
        }
        const FileSnapshot before(path), target(dir / "target.sqlite");
        {
            StoreAt store(path, false);
            EXPECT_EQ(RegSetDword(RegCurrentUser(), "x", 1), kRegAccessDenied);
            HKEY key = nullptr;
            EXPECT_EQ(RegOpenKey(RegCurrentUser(), "Key", &key), kRegAccessDenied);
            EXPECT_NE(RegStoreError().find(c.reason), std::string::npos) << RegStoreError();
        }
        EXPECT_TRUE(FileSnapshot(path) == before);
        EXPECT_TRUE(FileSnapshot(dir / "target.sqlite") == target);
    }
}

// The program's own files: a missing one is made 0600 whatever the umask, an existing one of
// the user is tightened to 0600 and used.
TEST(RegistryFile, ProgramMakesAndTightensItsOwnFile) {
    test::TempDir dir;
    const mode_t savedMask = umask(0);
    MakeStore(dir / "new.sqlite");
    umask(savedMask);
    struct stat st {};
    ASSERT_EQ(stat((dir / "new.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    chmod((dir / "new.sqlite").c_str(), 0644);
    StoreAt store(dir / "new.sqlite", false);
    EXPECT_EQ(RegSetDword(RegCurrentUser(), "y", 2), kRegSuccess);
    ASSERT_EQ(stat((dir / "new.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Read-only, a store reads as it stands (also another user's, also 0644) and nothing at the
// path changes; what is no store says so.
TEST(RegistryFile, ReadOnlyLeavesEveryFileAsItWas) {
    struct ReadCase {
        const char* name;
        std::function<bool(const fs::path& dir, const fs::path& path)> make;
        const char* reason;  // empty: the value reads back
    };
    const ReadCase cases[] = {
        {"own 0644 store",
         [](const fs::path&, const fs::path& path) {
             MakeStore(path);
             return chmod(path.c_str(), 0644) == 0;
         },
         ""},
        {"another user's store", kRefused[5].make, ""},
        {"empty file",
         [](const fs::path&, const fs::path& path) {
             WriteText(path, "");
             return true;
         },
         "not a settings store"},
        {"text file",
         [](const fs::path&, const fs::path& path) {
             WriteText(path, std::string(4096, 'x'));
             return true;
         },
         "not a settings store"},
        {"symbolic link", kRefused[0].make, "a symbolic link"},
        {"device node", kRefused[2].make, "not a regular file"},
        {"missing", [](const fs::path&, const fs::path&) { return true; }, "No such file"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path path = dir / "registry.sqlite";
        if (!c.make(dir.path(), path)) {
            std::printf("[ note ] %s: cannot be made here, not tried\n", c.name);
            continue;
        }
        const FileSnapshot before(path);
        {
            StoreAt store(path, true);
            HKEY key = nullptr;
            const long rc = RegOpenKey(RegCurrentUser(), "Key", &key);
            if (*c.reason) {
                EXPECT_EQ(rc, kRegAccessDenied);
                EXPECT_NE(RegStoreError().find(c.reason), std::string::npos) << RegStoreError();
            } else {
                ASSERT_EQ(rc, kRegSuccess) << RegStoreError();
                uint32_t value = 0;
                EXPECT_EQ(RegGetDword(key, "Value", &value), kRegSuccess);
                EXPECT_EQ(value, 7u);
                EXPECT_EQ(RegSetDword(key, "Value", 8), kRegAccessDenied);
                RegCloseKey(key);
            }
        }
        EXPECT_TRUE(FileSnapshot(path) == before);
    }
}

std::vector<char> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A store the program cannot use as it should: said once, in a notice that names the store,
// why and what the program does, and nothing of it lost. A damaged one goes aside byte for
// byte and a new one takes its place; a read-only one, and one on a file system that takes no
// more, are read and never written (nor set back to 0600); a named pipe is left alone and the
// program runs on defaults.
TEST(RegistryFile, AStoreThatCannotBeUsedAsItShouldIsSaidAndKept) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& path)> spoil;  // the store made before
        const char* said;
        bool readsValue;  // its value is read
        bool writes;      // a write is taken
    } cases[] = {
        {"damaged (8 KiB of random bytes at 4096)",
         [](const fs::path& path) {
             std::vector<char> noise(8192);
             std::mt19937 random(81);
             for (char& c : noise) c = static_cast<char>(random());
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(4096);
             file.write(noise.data(), std::streamsize(noise.size()));
         },
         "is damaged (database disk image is malformed): it is kept as \"", false, true},
        {"read-only (0400)", [](const fs::path& path) { chmod(path.c_str(), 0400); },
         "is read-only: the settings in it are used, but changes to them will not be saved", true, false},
        {"on a file system that takes no more", [](const fs::path&) {},
         "cannot be written (", true, false},
        {"named pipe",
         [](const fs::path& path) {
             fs::remove(path);
             mkfifo(path.c_str(), 0600);
         },
         "cannot be used (not a regular file): the program runs on default settings, and changes to them will not be "
         "saved",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path path = dir / "registry.sqlite";
        {
            // Pages enough that the damage hits the tables.
            MakeStore(path);
            StoreAt store(path, false);
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKey(RegCurrentUser(), "Key", &key), kRegSuccess);
            for (int n = 0; n < 300; ++n) RegSetString(key, "Name " + std::to_string(n), std::string(40, 'v'));
            RegCloseKey(key);
        }
        c.spoil(path);
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        const std::vector<char> bytes = S_ISREG(before.st_mode) ? Bytes(path) : std::vector<char>();
        RegTakeStoreNotices();
        const bool full = std::string(c.name).starts_with("on a file system");
        rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (full) {
            // No file may grow past 4 KiB: what a full disk does to the store's -shm file.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, saved.rlim_max};
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        std::vector<std::string> notices;
        long read = 0, written = 0;
        uint32_t value = 0;
        {
            StoreAt store(path, false);
            // As settings are loaded: the key opened "created when missing".
            HKEY key = nullptr;
            read = RegCreateKey(RegCurrentUser(), "Key", &key);
            if (read == kRegSuccess) read = RegGetDword(key, "Value", &value);
            RegCloseKey(key);
            written = RegSetDword(RegCurrentUser(), "Written", 1);
            RegSetDword(RegCurrentUser(), "Written again", 2);
            notices = RegTakeStoreNotices();
        }
        if (full) {
            setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, SIG_DFL);
        }
        ASSERT_EQ(notices.size(), 1u) << ::testing::PrintToString(notices);
        EXPECT_EQ(notices[0].find("The settings store \"" + path.string() + "\" "), 0u) << notices[0];
        EXPECT_NE(notices[0].find(c.said), std::string::npos) << notices[0];
        EXPECT_EQ(read == kRegSuccess && value == 7, c.readsValue) << read;
        EXPECT_EQ(written == kRegSuccess, c.writes) << written;
        EXPECT_TRUE(RegTakeStoreNotices().empty());
        struct stat after {};
        if (c.writes) {
            // Set aside untouched, beside the new store.
            EXPECT_EQ(Bytes(path.string() + ".damaged"), bytes);
            EXPECT_NE(notices[0].find(path.string() + ".damaged\""), std::string::npos) << notices[0];
        } else {
            ASSERT_EQ(lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (S_ISREG(after.st_mode)) {
                EXPECT_EQ(Bytes(path), bytes);
            }
        }
    }
}

}  // namespace
}  // namespace halvarn
