// The store's file: the program creates or changes only a regular file of the user's own, and
// a read-only look leaves whatever stands at the path exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

}  // namespace
}  // namespace halvarn
