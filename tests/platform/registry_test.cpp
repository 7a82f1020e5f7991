#include "platform/registry.h"
#include "support/store_commits.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace halvarn {
namespace {

HKEY Create(HKEY parent, const std::string& path, uint32_t* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKey(parent, path, &key, disposition), kRegSuccess) << path;
    return key;
}

std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; RegEnumKey(key, i, &name) == kRegSuccess; ++i) names.push_back(name);
    return names;
}

std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; RegEnumValue(key, i, &name) == kRegSuccess; ++i) names.push_back(name);
    return names;
}

using Names = std::vector<std::string>;

// Every result code, each from the call that gives it, over one small tree.
TEST(RegistryStore, ResultCodes) {
    HKEY app = Create(RegCurrentUser(), "Software\\Morvane\\Halvarn");
    HKEY logger = Create(app, "Logger");
    ASSERT_EQ(RegSetString(logger, "Path", "/var/log/halvarn"), kRegSuccess);
    HKEY closed = Create(app, "Closed");
    ASSERT_EQ(RegCloseKey(closed), kRegSuccess);
    HKEY doomed = Create(app, "Doomed");
    ASSERT_EQ(RegDeleteKey(app, "Doomed"), kRegSuccess);

    const std::string name255(255, 'n');
    const std::string name256(256, 'n');
    char small[4];
    uint32_t smallSize = sizeof small;
    HKEY out = nullptr;
    std::string text;
    uint32_t value = 0;

    struct Case {
        const char* what;
        std::function<long()> call;
        long expected;
    };
    const std::vector<Case> cases = {
        {"open existing", [&] { return RegOpenKey(RegCurrentUser(), "Software\\Morvane", &out); }, kRegSuccess},
        {"open absent", [&] { return RegOpenKey(app, "Nowhere", &out); }, kRegFileNotFound},
        {"open below absent", [&] { return RegOpenKey(app, "Nowhere\\Deeper", &out); }, kRegFileNotFound},
        {"query absent value", [&] { return RegGetString(logger, "Missing", &text); }, kRegFileNotFound},
        {"delete absent value", [&] { return RegDeleteValue(logger, "Missing"); }, kRegFileNotFound},
        {"delete present value", [&] { return RegDeleteValue(logger, "Path"); }, kRegSuccess},
        {"delete absent key", [&] { return RegDeleteKey(app, "Nowhere"); }, kRegFileNotFound},
        {"delete tree of absent key", [&] { return RegDeleteTree(app, "Nowhere"); }, kRegFileNotFound},
        {"copy tree of absent key", [&] { return RegCopyTree(app, "Nowhere", logger); }, kRegFileNotFound},
        {"set on deleted key", [&] { return RegSetDword(doomed, "x", 1); }, kRegFileNotFound},
        {"query on deleted key", [&] { return RegGetDword(doomed, "x", &value); }, kRegFileNotFound},
        {"create below deleted key", [&] { return RegCreateKey(doomed, "Child", &out); }, kRegFileNotFound},
        {"enumerate deleted key", [&] { return RegEnumKey(doomed, 0, &text); }, kRegFileNotFound},
        {"make the deleted path again", [&] { return RegCreateKey(app, "Doomed", &out); }, kRegSuccess},
        {"set on deleted key made again", [&] { return RegSetDword(doomed, "x", 1); }, kRegFileNotFound},
        {"close deleted key", [&] { return RegCloseKey(doomed); }, kRegSuccess},
        {"delete key with sub-keys", [&] { return RegDeleteKey(RegCurrentUser(), "Software\\Morvane"); },
         kRegAccessDenied},
        {"delete root", [&] { return RegDeleteKey(RegCurrentUser(), ""); }, kRegAccessDenied},
        {"null handle", [&] { return RegSetDword(nullptr, "x", 1); }, kRegInvalidHandle},
        {"closed handle", [&] { return RegSetDword(closed, "x", 1); }, kRegInvalidHandle},
        {"close closed handle", [&] { return RegCloseKey(closed); }, kRegInvalidHandle},
        {"close root", [&] { return RegCloseKey(RegCurrentUser()); }, kRegSuccess},
        {"open from closed handle", [&] { return RegOpenKey(closed, "", &out); }, kRegInvalidHandle},
        {"value too large",
         [&] {
             // Address space only: the pages are never touched.
             const size_t size = 0x60000000;  // 1.5 GiB
             void* big = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
             if (big == MAP_FAILED) return -1L;
             long rc = RegSetValue(logger, "Huge", REG_BINARY, big, static_cast<uint32_t>(size));
             munmap(big, size);
             return rc;
         },
         kRegNotEnoughMemory},
        {"key name of 255", [&] { return RegCreateKey(app, name255, &out); }, kRegSuccess},
        {"key name of 256", [&] { return RegCreateKey(app, name256, &out); }, kRegInvalidParameter},
        {"key path part of 256", [&] { return RegOpenKey(app, "Logger\\" + name256, &out); }, kRegInvalidParameter},
        {"value name of 255", [&] { return RegSetDword(logger, name255, 1); }, kRegSuccess},
        {"value name of 256", [&] { return RegSetDword(logger, name256, 1); }, kRegInvalidParameter},
        {"create without out key", [&] { return RegCreateKey(app, "X", nullptr); }, kRegInvalidParameter},
        {"open without out key", [&] { return RegOpenKey(app, "Logger", nullptr); }, kRegInvalidParameter},
        {"data without size", [&] { return RegQueryValue(logger, name255, nullptr, small, nullptr); },
         kRegInvalidParameter},
        {"set null data with a size", [&] { return RegSetValue(logger, "x", REG_BINARY, nullptr, 4); },
         kRegInvalidParameter},
        {"enumerate without name", [&] { return RegEnumKey(app, 0, nullptr); }, kRegInvalidParameter},
        {"buffer too small",
         [&] {
             RegSetString(logger, "Long", "0123456789");
             return RegQueryValue(logger, "Long", nullptr, small, &smallSize);
         },
         kRegMoreData},
        {"enumerate keys past the end", [&] { return RegEnumKey(logger, 0, &text); }, kRegNoMoreItems},
        {"enumerate values past the end", [&] { return RegEnumValue(app, 0, &text); }, kRegNoMoreItems},
    };
    for (const Case& c : cases) {
        out = nullptr;
        EXPECT_EQ(c.call(), c.expected) << c.what;
        if (out) RegCloseKey(out);
    }
    EXPECT_EQ(smallSize, 10u) << "234 reports the size needed";

    // A store whose file cannot be made answers 5 and recovers once it can.
    const std::string saved = RegStorePath();
    RegCloseStore();
    setenv("HALVARN_REGISTRY", "/proc/halvarn-no-such-folder/registry.sqlite", 1);
    EXPECT_EQ(RegSetDword(logger, "x", 1), kRegAccessDenied);
    RegCloseStore();
    setenv("HALVARN_REGISTRY", saved.c_str(), 1);
    EXPECT_EQ(RegSetDword(logger, "x", 1), kRegSuccess);

    for (HKEY key : {app, logger}) EXPECT_EQ(RegCloseKey(key), kRegSuccess);
}

TEST(RegistryStore, NamesAreCaseInsensitiveAndCasePreserving) {
    uint32_t disposition = 0;
    HKEY first = Create(RegCurrentUser(), "Software\\Morvane\\Case", &disposition);
    EXPECT_EQ(disposition, static_cast<uint32_t>(REG_CREATED_NEW_KEY));
    HKEY again = Create(RegCurrentUser(), "SOFTWARE\\morvane\\CASE", &disposition);
    EXPECT_EQ(disposition, static_cast<uint32_t>(REG_OPENED_EXISTING_KEY));

    ASSERT_EQ(RegSetDword(first, "First Run", 1), kRegSuccess);
    uint32_t value = 0;
    EXPECT_EQ(RegGetDword(again, "FIRST RUN", &value), kRegSuccess);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(RegSetDword(again, "first run", 0), kRegSuccess);  // same value, first spelling kept
    EXPECT_EQ(ValueNames(first), Names{"First Run"});
    EXPECT_EQ(RegGetDword(first, "First Run", &value), kRegSuccess);
    EXPECT_EQ(value, 0u);

    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), "software", &software), kRegSuccess);
    EXPECT_EQ(SubKeys(software), Names{"Morvane"});
    EXPECT_EQ(SubKeys(RegCurrentUser()), Names{"Software"});
    // Empty path parts are ignored; an empty path opens the key itself.
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKey(software, "\\Morvane\\\\case\\", &same), kRegSuccess);
    EXPECT_EQ(RegGetDword(same, "first run", &value), kRegSuccess);
    HKEY self = nullptr;
    EXPECT_EQ(RegOpenKey(software, "", &self), kRegSuccess);
    EXPECT_EQ(SubKeys(self), Names{"Morvane"});
    for (HKEY key : {first, again, software, same, self}) RegCloseKey(key);
}

TEST(RegistryStore, EnumerationOrderEndAndShiftAfterDeletion) {
    HKEY key = Create(RegCurrentUser(), "Software\\Enum");
    for (const char* name : {"delta", "Alpha", "charlie", "Bravo"}) RegCloseKey(Create(key, name));
    for (const char* name : {"Zulu", "yankee", "X-ray"}) RegSetDword(key, name, 7);

    EXPECT_EQ(SubKeys(key), (Names{"Alpha", "Bravo", "charlie", "delta"}));  // name order
    EXPECT_EQ(ValueNames(key), (Names{"Zulu", "yankee", "X-ray"}));         // creation order
    std::string name;
    EXPECT_EQ(RegEnumKey(key, 4, &name), kRegNoMoreItems);
    EXPECT_EQ(RegEnumValue(key, 3, &name), kRegNoMoreItems);

    // The Win32 idiom: delete while enumerating, always at index 0 after each deletion.
    ASSERT_EQ(RegDeleteKey(key, "bravo"), kRegSuccess);
    EXPECT_EQ(RegEnumKey(key, 1, &name), kRegSuccess);
    EXPECT_EQ(name, "charlie");
    ASSERT_EQ(RegDeleteValue(key, "ZULU"), kRegSuccess);
    uint32_t type = 0;
    std::string data;
    EXPECT_EQ(RegEnumValue(key, 0, &name, &type, &data), kRegSuccess);
    EXPECT_EQ(name, "yankee");
    EXPECT_EQ(type, static_cast<uint32_t>(REG_DWORD));
    EXPECT_EQ(data, std::string("\x07\0\0\0", 4));
    EXPECT_EQ(RegEnumValue(key, 2, &name), kRegNoMoreItems);
    while (RegEnumKey(key, 0, &name) == kRegSuccess) ASSERT_EQ(RegDeleteKey(key, name), kRegSuccess);
    EXPECT_TRUE(SubKeys(key).empty());
    RegCloseKey(key);
}

TEST(RegistryStore, DeleteKeyAndDeleteTree) {
    HKEY root = Create(RegCurrentUser(), "Tree");
    RegCloseKey(Create(root, "A\\B\\C"));
    RegCloseKey(Create(root, "A\\B2"));
    HKEY b = nullptr;
    ASSERT_EQ(RegOpenKey(root, "A\\B", &b), kRegSuccess);
    RegSetString(b, "s", "text");

    EXPECT_EQ(RegDeleteKey(root, "A"), kRegAccessDenied);
    EXPECT_EQ(RegDeleteKey(root, "A\\B"), kRegAccessDenied);
    EXPECT_EQ(RegDeleteKey(root, "A\\B\\C"), kRegSuccess);
    EXPECT_EQ(RegDeleteKey(b, ""), kRegSuccess);  // the handle's own key, values and all
    std::string text;
    EXPECT_EQ(RegGetString(b, "s", &text), kRegFileNotFound);
    HKEY out = nullptr;
    EXPECT_EQ(RegOpenKey(root, "A\\B", &out), kRegFileNotFound);
    RegCloseKey(b);

    // A tree with values at every level goes in one call.
    HKEY deep = Create(root, "A\\B\\C\\D");
    RegSetDword(deep, "d", 4);
    RegCloseKey(deep);
    EXPECT_EQ(RegDeleteTree(root, "a"), kRegSuccess);
    EXPECT_EQ(RegOpenKey(root, "A", &out), kRegFileNotFound);
    EXPECT_TRUE(SubKeys(root).empty());

    // An empty sub-key empties the key but keeps it.
    RegCloseKey(Create(root, "X\\Y"));
    RegSetDword(root, "v", 1);
    EXPECT_EQ(RegDeleteTree(root, ""), kRegSuccess);
    EXPECT_TRUE(SubKeys(root).empty());
    EXPECT_TRUE(ValueNames(root).empty());
    EXPECT_EQ(RegSetDword(root, "still", 1), kRegSuccess);
    RegCloseKey(root);
}

TEST(RegistryStore, CopyTreeMergesAndOverwrites) {
    HKEY source = Create(RegCurrentUser(), "Software\\Old");
    HKEY dest = Create(RegCurrentUser(), "Software\\New");
    RegSetDword(source, "Migrated", 1);
    RegSetString(source, "Name", "old");
    HKEY sub = Create(source, "Receiver\\Serial");
    RegSetString(sub, "Port", "/dev/ttyS0");
    const unsigned char block[3] = {1, 2, 3};
    RegSetValue(sub, "Block", REG_BINARY, block, 3);
    RegCloseKey(sub);
    RegSetString(dest, "NAME", "new");
    RegSetDword(dest, "Kept", 9);

    ASSERT_EQ(RegCopyTree(source, "", dest), kRegSuccess);
    std::string text;
    EXPECT_EQ(RegGetString(dest, "Name", &text), kRegSuccess);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(ValueNames(dest), (Names{"NAME", "Kept", "Migrated"}));
    HKEY copied = nullptr;
    ASSERT_EQ(RegOpenKey(dest, "receiver\\serial", &copied), kRegSuccess);
    EXPECT_EQ(RegGetString(copied, "Port", &text), kRegSuccess);
    EXPECT_EQ(text, "/dev/ttyS0");
    uint32_t type = 0;
    std::string data;
    std::string name;
    EXPECT_EQ(RegEnumValue(copied, 1, &name, &type, &data), kRegSuccess);
    EXPECT_EQ(name, "Block");
    EXPECT_EQ(type, static_cast<uint32_t>(REG_BINARY));
    EXPECT_EQ(data, "\x01\x02\x03");
    RegCloseKey(copied);
    // The source is untouched, and a sub-key path as the source copies only that branch.
    EXPECT_EQ(SubKeys(source), Names{"Receiver"});
    HKEY branch = Create(RegCurrentUser(), "Software\\Branch");
    ASSERT_EQ(RegCopyTree(source, "Receiver", branch), kRegSuccess);
    EXPECT_EQ(SubKeys(branch), Names{"Serial"});
    EXPECT_TRUE(ValueNames(branch).empty());

    // Copying a key into its own subtree copies what was there before the call (Inner was
    // empty then), and so ends.
    HKEY inner = Create(source, "Inner");
    ASSERT_EQ(RegCopyTree(source, "", inner), kRegSuccess);
    EXPECT_EQ(SubKeys(inner), (Names{"Inner", "Receiver"}));
    HKEY innerInner = Create(inner, "Inner");
    EXPECT_TRUE(SubKeys(innerInner).empty());
    EXPECT_TRUE(ValueNames(innerInner).empty());
    for (HKEY key : {source, dest, branch, inner, innerInner}) RegCloseKey(key);
}

TEST(RegistryStore, ValueTypesSizesAndRewrites) {
    HKEY key = Create(RegCurrentUser(), "Values");
    uint32_t type = 0, size = 0;

    ASSERT_EQ(RegSetString(key, "Text", "abc"), kRegSuccess);
    EXPECT_EQ(RegQueryValue(key, "Text", &type, nullptr, &size), kRegSuccess);
    EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
    EXPECT_EQ(size, 3u) << "stored without a NUL";
    char buffer[8] = "zzzzzzz";
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValue(key, "Text", nullptr, buffer, &size), kRegSuccess);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(buffer, 4), "abcz") << "nothing written past the stored bytes";

    ASSERT_EQ(RegSetString(key, "Empty", ""), kRegSuccess);
    type = 0;
    size = 99;
    EXPECT_EQ(RegQueryValue(key, "Empty", &type, nullptr, &size), kRegSuccess);
    EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
    EXPECT_EQ(size, 0u);
    std::string text = "old";
    EXPECT_EQ(RegGetString(key, "Empty", &text), kRegSuccess);
    EXPECT_EQ(text, "");

    // 234 reports the size needed and copies nothing.
    size = 2;
    char two[2] = {'q', 'q'};
    EXPECT_EQ(RegQueryValue(key, "Text", &type, two, &size), kRegMoreData);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(two[0], 'q');

    // A rewrite may change the type; its place in the enumeration stays.
    ASSERT_EQ(RegSetDword(key, "Text", 0x01020304), kRegSuccess);
    EXPECT_EQ(RegQueryValue(key, "Text", &type, nullptr, &size), kRegSuccess);
    EXPECT_EQ(type, static_cast<uint32_t>(REG_DWORD));
    EXPECT_EQ(size, 4u);
    uint32_t dword = 0;
    EXPECT_EQ(RegGetDword(key, "text", &dword), kRegSuccess);
    EXPECT_EQ(dword, 0x01020304u);
    const uint64_t qword = 0x1122334455667788ull;
    ASSERT_EQ(RegSetValue(key, "Text", REG_QWORD, &qword, 8), kRegSuccess);
    uint64_t back = 0;
    size = 8;
    EXPECT_EQ(RegQueryValue(key, "Text", &type, &back, &size), kRegSuccess);
    EXPECT_EQ(type, static_cast<uint32_t>(REG_QWORD));
    EXPECT_EQ(back, qword);
    EXPECT_EQ(ValueNames(key), (Names{"Text", "Empty"}));

    // Binary data keeps embedded NULs; a NUL given in a REG_SZ is kept as given.
    const std::string bytes("\0\xff\0x", 4);
    ASSERT_EQ(RegSetValue(key, "Bin", REG_BINARY, bytes.data(), 4), kRegSuccess);
    std::string data, name;
    EXPECT_EQ(RegEnumValue(key, 2, &name, &type, &data), kRegSuccess);
    EXPECT_EQ(data, bytes);
    ASSERT_EQ(RegSetValue(key, "WithNul", REG_SZ, "ab", 3), kRegSuccess);
    EXPECT_EQ(RegGetString(key, "WithNul", &text), kRegSuccess);
    EXPECT_EQ(text, std::string("ab\0", 3));

    // The default (unnamed) value is a value like any other.
    EXPECT_EQ(RegSetString(key, "", "default"), kRegSuccess);
    EXPECT_EQ(RegGetString(key, "", &text), kRegSuccess);
    EXPECT_EQ(text, "default");
    RegCloseKey(key);
}

// Every change is committed and flushed to disk on its own; a value written as it stands
// commits nothing, so saving unchanged settings costs no disk writes. A change of type alone,
// of data alone, or of an empty value is still a change.
TEST(RegistryStore, AValueWrittenAsItStandsCommitsNothing) {
    HKEY key = Create(RegCurrentUser(), "Unchanged");
    ASSERT_EQ(RegSetDword(key, "Number", 7), kRegSuccess);
    ASSERT_EQ(RegSetString(key, "Empty", ""), kRegSuccess);
    test::StoreCommits commits;
    const uint32_t seven = 7;
    struct Step {
        std::function<long()> write;
        bool commits;
    };
    const Step steps[] = {
        {[&] { return RegSetDword(key, "Number", 7); }, false},
        {[&] { return RegSetString(key, "Empty", ""); }, false},
        {[&] { return RegSetValue(key, "number", REG_BINARY, &seven, 4); }, true},  // the type alone
        {[&] { return RegSetValue(key, "Number", REG_BINARY, &seven, 4); }, false},
        {[&] { return RegSetDword(key, "Number", 8); }, true},
        {[&] { return RegSetString(key, "Empty", "x"); }, true},
        {[&] { return RegSetString(key, "Empty", ""); }, true},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(steps[i].write(), kRegSuccess);
        EXPECT_EQ(commits.Since(), steps[i].commits);
    }
    uint32_t type = 0, size = 0;
    EXPECT_EQ(RegQueryValue(key, "Number", &type, nullptr, &size), kRegSuccess);
    EXPECT_EQ(type, static_cast<uint32_t>(REG_DWORD));
    RegCloseKey(key);
}

// SQLite gives files of different kinds different method tables: each gets a copy of its own
// whose xSync counts.
struct CountingMethods {
    const sqlite3_io_methods* real = nullptr;
    sqlite3_io_methods counting{};
};

// Counts the syncs and the writes of every file SQLite opens through it while it is the
// default file system.
class SyncCounter {
public:
    SyncCounter() {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "halvarn-sync-counter";
        vfs_.pNext = nullptr;
        vfs_.xOpen = Open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~SyncCounter() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }
    SyncCounter(const SyncCounter&) = delete;
    SyncCounter& operator=(const SyncCounter&) = delete;

    // Syncs since the last call.
    int Take() { return syncs_.exchange(0); }
    // Writes since the last call.
    int TakeWrites() { return writes_.exchange(0); }

private:
    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        const int rc = real_->xOpen(real_, name, file, flags, outFlags);
        if (rc != SQLITE_OK || !file->pMethods) return rc;
        for (CountingMethods& slot : methods_) {
            if (!slot.real) {
                slot.real = file->pMethods;
                slot.counting = *file->pMethods;
                slot.counting.xSync = Sync;
                slot.counting.xWrite = Write;
            }
            if (slot.real == file->pMethods) {
                file->pMethods = &slot.counting;
                break;
            }
        }
        return rc;
    }
    static int Sync(sqlite3_file* file, int flags) {
        ++syncs_;
        for (const CountingMethods& slot : methods_)
            if (&slot.counting == file->pMethods) return slot.real->xSync(file, flags);
        return SQLITE_IOERR_FSYNC;
    }
    static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
        ++writes_;
        for (const CountingMethods& slot : methods_)
            if (&slot.counting == file->pMethods) return slot.real->xWrite(file, data, amount, offset);
        return SQLITE_IOERR_WRITE;
    }

    static inline sqlite3_vfs* real_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline CountingMethods methods_[8];
    static inline std::atomic<int> syncs_{0};
    static inline std::atomic<int> writes_{0};
};

// The settings a close saves go in a few transactions, not one a call: a first close writes
// every setting anew, and a transaction each wrote the pages it touched again each time. A call
// that fails takes back only its own changes.
TEST(RegistryStore, ADeferralWritesItsCallsInFewTransactions) {
    RegCloseStore();
    SyncCounter counter;
    HKEY key = Create(RegCurrentUser(), "Batched");
    constexpr uint32_t kValues = 400;
    counter.TakeWrites();
    {
        RegDeferredSync deferral;
        for (uint32_t i = 0; i < kValues; ++i) ASSERT_EQ(RegSetDword(key, "Value " + std::to_string(i), i), kRegSuccess);
        EXPECT_EQ(RegDeleteValue(key, "Never written"), kRegFileNotFound);
        EXPECT_EQ(RegDeleteKey(RegCurrentUser(), "Batched\\Missing"), kRegFileNotFound);
        ASSERT_EQ(RegSetString(key, "After the failures", "kept"), kRegSuccess);
    }
    EXPECT_LT(counter.TakeWrites(), int(kValues) / 4) << "writes to the store's files";
    RegCloseKey(key);
    RegCloseStore();
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), "Batched", &key), kRegSuccess);
    uint32_t value = 0;
    for (uint32_t i : {0u, kValues / 2, kValues - 1}) {
        ASSERT_EQ(RegGetDword(key, "Value " + std::to_string(i), &value), kRegSuccess);
        EXPECT_EQ(value, i);
    }
    std::string text;
    EXPECT_EQ(RegGetString(key, "After the failures", &text), kRegSuccess);
    EXPECT_EQ(text, "kept");
    RegCloseKey(key);
    RegCloseStore();
}

// Each commit is synced on its own; in a deferral (an inner one included) none is, and its
// end syncs them all at once: what was written then is in the file another connection reads.
TEST(RegistryStore, ADeferralSyncsItsCommitsOnceAtItsEnd) {
    RegCloseStore();
    SyncCounter syncs;
    HKEY key = Create(RegCurrentUser(), "Deferred");
    syncs.Take();
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(RegSetDword(key, "Single", i + 1), kRegSuccess);
    EXPECT_GE(syncs.Take(), 3);
    {
        RegDeferredSync outer;
        for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(RegSetDword(key, "Value " + std::to_string(i), i), kRegSuccess);
        {
            RegDeferredSync inner;
            ASSERT_EQ(RegSetString(key, "Inner", "kept"), kRegSuccess);
        }
        ASSERT_EQ(RegSetDword(key, "Single", 9), kRegSuccess);
        EXPECT_EQ(syncs.Take(), 0);
    }
    const int atEnd = syncs.Take();
    EXPECT_GE(atEnd, 1);
    EXPECT_LE(atEnd, 2);
    ASSERT_EQ(RegSetDword(key, "Single", 10), kRegSuccess);
    EXPECT_GE(syncs.Take(), 1) << "commits are synced again after the deferral";

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(RegStorePath().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader,
                                 "SELECT COUNT(*) FROM vals WHERE key = (SELECT id FROM keys WHERE fold = 'deferred')",
                                 -1, &q, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 22);
    sqlite3_finalize(q);
    sqlite3_close(reader);
    RegCloseKey(key);
    RegCloseStore();
}

namespace fs = std::filesystem;

// The store on a small tmpfs of its own, for the test's run; Fill() takes its last block.
class SmallDiskStore {
public:
    SmallDiskStore() : saved_(std::getenv("HALVARN_REGISTRY")) {
        disk_ = fs::path(saved_).parent_path() / "small-disk";
        fs::create_directories(disk_);
        mounted_ = ::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted_) return;
        RegCloseStore();
        setenv("HALVARN_REGISTRY", (disk_ / "registry.sqlite").c_str(), 1);
    }
    ~SmallDiskStore() {
        if (!mounted_) return;
        RegCloseStore();
        setenv("HALVARN_REGISTRY", saved_.c_str(), 1);
        ::umount2(disk_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    // leave: the bytes left free.
    void Fill(uint64_t leave = 0) {
        {
            std::ofstream filler(disk_ / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        const uint64_t size = fs::file_size(disk_ / "filler");
        fs::resize_file(disk_ / "filler", size > leave ? size - leave : 0);
    }
    void Free() { fs::remove(disk_ / "filler"); }

private:
    std::string saved_;
    fs::path disk_;
    bool mounted_ = false;
};

// The values of key, and whether the store's file is sound, read afresh.
Names StoredValueNames(const std::string& keyPath) {
    RegCloseStore();
    HKEY key = nullptr;
    if (RegOpenKey(RegCurrentUser(), keyPath, &key) != kRegSuccess) return {"(no key)"};
    Names names = ValueNames(key);
    RegCloseKey(key);
    sqlite3* db = nullptr;
    sqlite3_open_v2(RegStorePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr);
    const bool sound = sqlite3_step(q) == SQLITE_ROW && std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))) == "ok";
    sqlite3_finalize(q);
    sqlite3_close(db);
    if (!sound) names.push_back("(damaged)");
    return names;
}

// What a later start (another process) is told as it opens the store.
std::string NoticesOfANextStart() {
    int fds[2];
    if (pipe(fds) != 0) return "(no pipe)";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        HKEY opened = nullptr;
        RegOpenKey(RegCurrentUser(), "Closing", &opened);
        std::string told;
        for (const std::string& notice : RegTakeStoreNotices()) told += notice + "\n";
        [[maybe_unused]] const ssize_t written = write(fds[1], told.data(), told.size());
        _exit(0);
    }
    close(fds[1]);
    std::string told;
    char buffer[1024];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) told.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return told;
}

// The disk fills up before a deferral writes (the settings saved at close): each write answers
// success, and the deferral's commit fails and takes them all back. The loss is told then and
// at the next start, once; the store holds what it held before, sound.
TEST(RegistryStore, ADeferralWhoseCommitFailsOnAFullDiskSaysSoNowAndAtTheNextStart) {
    SmallDiskStore store;
    if (!store.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    HKEY key = Create(RegCurrentUser(), "Closing");
    ASSERT_EQ(RegSetString(key, "Before", "kept"), kRegSuccess);
    EXPECT_TRUE(RegTakeStoreNotices().empty());
    store.Fill();
    const std::string value(2000, 'v');  // 100 of them need more room than the store's files have
    {
        RegDeferredSync deferral;
        for (int i = 0; i < 100; ++i) ASSERT_EQ(RegSetString(key, "Value " + std::to_string(i), value), kRegSuccess);
    }
    RegCloseKey(key);
    const std::vector<std::string> notices = RegTakeStoreNotices();
    ASSERT_EQ(notices.size(), 1u) << testing::PrintToString(notices);
    EXPECT_NE(notices[0].find("could not save 100 changed settings ("), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("full"), std::string::npos) << notices[0];
    EXPECT_EQ(StoredValueNames("Closing"), Names{"Before"});
    EXPECT_TRUE(RegTakeStoreNotices().empty()) << "this run's loss is told once";

    store.Free();
    RegCloseStore();
    const std::string next = NoticesOfANextStart();
    EXPECT_NE(next.find("could not save 100 changed settings ("), std::string::npos) << next;
    EXPECT_NE(next.find("when the program last ran"), std::string::npos) << next;
    EXPECT_EQ(NoticesOfANextStart(), "") << "the start after that says nothing";
}

// A deferral is one transaction, kept or lost whole: a job made anew under a new key (more calls
// than a few hundred) and the old one deleted, with a few tens of kB to a few hundred free. The
// store holds the new job whole and not the old, or the old alone; a loss says every setting of
// it. Room made before the end is used: the commit comes at the end.
TEST(RegistryStore, ADeferralIsKeptOrLostWhole) {
    constexpr int kValues = 600;
    int kept = 0, lost = 0;
    for (const uint64_t freeKb : {0, 24, 48, 64, 96, 160, 256}) {
        SCOPED_TRACE(std::to_string(freeKb) + " kB free");
        SmallDiskStore store;
        if (!store.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        HKEY old = Create(RegCurrentUser(), "Jobs\\Old");
        ASSERT_EQ(RegSetString(old, "Name", "t one"), kRegSuccess);
        RegCloseKey(old);
        RegCloseStore();
        HKEY jobs = nullptr;  // opened again, with a WAL of its own
        ASSERT_EQ(RegOpenKey(RegCurrentUser(), "Jobs", &jobs), kRegSuccess);
        RegCloseKey(jobs);
        store.Fill(freeKb * 1024);
        std::vector<long> results;
        std::string said;
        {
            RegDeferredSync apply;
            HKEY made = Create(RegCurrentUser(), "Jobs\\New");
            for (int i = 0; i < kValues; ++i)
                results.push_back(RegSetString(made, "Value " + std::to_string(i), std::string(200, 'v')));
            RegCloseKey(made);
            results.push_back(RegDeleteTree(RegCurrentUser(), "Jobs\\Old"));
            said = apply.End();
        }
        EXPECT_EQ(std::count(results.begin(), results.end(), kRegSuccess), kValues + 1) << "every call is tried";
        const Names newValues = StoredValueNames("Jobs\\New");
        const Names oldValues = StoredValueNames("Jobs\\Old");
        if (said.empty()) {
            ++kept;
            EXPECT_EQ(newValues.size(), size_t(kValues));
            EXPECT_EQ(oldValues, Names{"(no key)"});
        } else {
            ++lost;
            EXPECT_EQ(newValues, Names{"(no key)"});
            EXPECT_EQ(oldValues, Names{"Name"});
            // Every value, the key made, the key deleted.
            EXPECT_NE(said.find("could not save " + std::to_string(kValues + 2) + " changed settings ("),
                      std::string::npos)
                << said;
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(lost, 0);

    // Room made half-way: the end commits it all.
    SmallDiskStore store;
    HKEY key = Create(RegCurrentUser(), "Closing");
    ASSERT_EQ(RegSetString(key, "Before", "kept"), kRegSuccess);
    store.Fill();
    {
        RegDeferredSync deferral;
        for (int i = 0; i < kValues; ++i) {
            if (i == kValues / 2) store.Free();
            ASSERT_EQ(RegSetString(key, "Value " + std::to_string(i), std::string(200, 'v')), kRegSuccess);
        }
    }
    RegCloseKey(key);
    EXPECT_EQ(RegTakeStoreNotices(), Names{});
    EXPECT_EQ(StoredValueNames("Closing").size(), size_t(kValues + 1));
}

// A close rewrites every setting, nearly all as they stand: a deferral lost on a full disk counts
// only the writes that changed something in the loss it tells.
TEST(RegistryStore, ALostDeferralCountsOnlyTheChangesInIt) {
    SmallDiskStore store;
    if (!store.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    HKEY key = Create(RegCurrentUser(), "Closing");
    {
        RegDeferredSync deferral;
        for (int i = 0; i < 700; ++i) ASSERT_EQ(RegSetDword(key, "Value " + std::to_string(i), 0), kRegSuccess);
    }
    RegCloseStore();
    ASSERT_EQ(RegSetDword(key, "Value 0", 0), kRegSuccess);  // opened again, with a WAL of its own
    store.Fill();
    {
        RegDeferredSync deferral;
        RegSetDword(key, "Value 0", 1);  // a change
        for (int i = 1; i < 700; ++i) RegSetDword(key, "Value " + std::to_string(i), 0);
        RegSetDword(key, "Value 699", 1);  // and another, some hundreds of calls later
    }
    RegCloseKey(key);
    const std::vector<std::string> notices = RegTakeStoreNotices();
    ASSERT_EQ(notices.size(), 1u) << testing::PrintToString(notices);
    EXPECT_NE(notices[0].find("could not save 2 changed settings ("), std::string::npos) << notices[0];
}

// A write outside a deferral that the full disk refuses is said at once, and by the next start.
TEST(RegistryStore, AWriteTheFullDiskRefusesIsSaidNowAndAtTheNextStart) {
    SmallDiskStore store;
    if (!store.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    HKEY key = Create(RegCurrentUser(), "Closing");
    ASSERT_EQ(RegSetString(key, "Before", "kept"), kRegSuccess);
    RegCloseStore();
    ASSERT_EQ(RegSetString(key, "Before", "kept"), kRegSuccess);  // opened again, with a WAL of its own
    store.Fill();
    EXPECT_NE(RegSetString(key, "Before", std::string(20000, 'x')), kRegSuccess);
    RegCloseKey(key);
    const std::vector<std::string> notices = RegTakeStoreNotices();
    ASSERT_EQ(notices.size(), 1u) << testing::PrintToString(notices);
    EXPECT_NE(notices[0].find("could not save 1 changed setting ("), std::string::npos) << notices[0];
    store.Free();
    const std::string next = NoticesOfANextStart();
    EXPECT_NE(next.find("could not save 1 changed setting ("), std::string::npos) << next;
    EXPECT_NE(next.find("when the program last ran"), std::string::npos) << next;
}

// A loss a later save makes good is no loss: the next start says only what the store still
// lacks. Two settings an Apply's deferral could not save (said to its caller, not as a notice),
// one of them saved by a close once there is room: the next start says one change. Another
// loss, made good by a plain write of the same value: the next start says nothing.
TEST(RegistryStore, TheNextStartSaysOnlyTheChangesTheStoreStillLacks) {
    SmallDiskStore store;
    if (!store.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    HKEY key = Create(RegCurrentUser(), "Closing");
    ASSERT_EQ(RegSetDword(key, "A", 0), kRegSuccess);
    ASSERT_EQ(RegSetDword(key, "B", 0), kRegSuccess);
    RegCloseStore();
    ASSERT_EQ(RegSetDword(key, "A", 0), kRegSuccess);  // opened again, with a WAL of its own
    store.Fill();
    {
        RegDeferredSync apply;
        RegSetDword(key, "A", 1);
        RegSetDword(key, "B", 1);
        const std::string lost = apply.End();
        EXPECT_EQ(lost.rfind("The settings store \"" + RegStorePath() + "\" could not save 2 changed settings (", 0),
                  0u)
            << lost;
    }
    EXPECT_EQ(RegTakeStoreNotices(), Names{}) << "the Apply says it";
    store.Free();
    {
        RegDeferredSync close;
        EXPECT_EQ(RegSetDword(key, "A", 1), kRegSuccess);
        EXPECT_EQ(RegSetDword(key, "Other", 0), kRegSuccess);
    }
    EXPECT_EQ(RegTakeStoreNotices(), Names{});
    std::string next = NoticesOfANextStart();
    EXPECT_NE(next.find("could not save 1 changed setting ("), std::string::npos) << next;

    store.Fill();
    EXPECT_NE(RegSetString(key, "C", std::string(20000, 'c')), kRegSuccess);
    EXPECT_EQ(RegTakeStoreNotices().size(), 1u);
    store.Free();
    EXPECT_EQ(RegSetString(key, "C", std::string(20000, 'c')), kRegSuccess);
    EXPECT_EQ(RegSetDword(key, "B", 1), kRegSuccess);
    next = NoticesOfANextStart();
    EXPECT_EQ(next, "");
    RegCloseKey(key);
}

// A loss is made good by a later write of the same setting, whatever row it lands in. An Apply
// on a full disk makes a job anew under a new key (its values and a sub-key) and deletes the old
// one: all taken back, and the rows of the keys it made given back. Once there is room a dialog's
// placement takes one of those rows, and the next Apply writes the job's keys in other rows:
// the next start says nothing. The loss is counted by setting (one written twice counts once).
TEST(RegistryStore, ALossIsMadeGoodByTheSameSettingInWhateverRowItLands) {
    SmallDiskStore store;
    if (!store.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    HKEY jobs = Create(RegCurrentUser(), "Outputs\\Jobs");
    HKEY old = Create(jobs, "7");
    ASSERT_EQ(RegSetString(old, "Name", "Bulletins"), kRegSuccess);
    RegCloseKey(old);
    RegCloseStore();
    ASSERT_EQ(RegSetDword(jobs, "Next", 12), kRegSuccess);  // opened again, with a WAL of its own
    store.Fill();
    // The job edited: 3 values, a sub-key with 1, 2 keys made, 1 deleted.
    auto saveEditedJob = [&] {
        RegDeferredSync apply;
        HKEY job = Create(jobs, "12");
        RegSetString(job, "Name", "Bulletins, edited");
        RegSetString(job, "Name", "Bulletins, edited again");
        RegSetDword(job, "Enabled", 1);
        RegSetString(job, "Folder", std::string(20000, 'f'));
        HKEY products = Create(job, "Products");
        RegSetString(products, "0", "ADMIN");
        RegCloseKey(products);
        RegCloseKey(job);
        RegDeleteKey(jobs, "7");
        return apply.End();
    };
    const std::string lost = saveEditedJob();
    EXPECT_EQ(lost.rfind("The settings store \"" + RegStorePath() + "\" could not save 7 changed settings (", 0), 0u)
        << lost;
    EXPECT_EQ(StoredValueNames("Outputs\\Jobs\\7"), Names{"Name"});
    store.Free();
    {
        const RegPlacementWrites placement;  // a dialog opened for the first time
        HKEY dialog = Create(RegCurrentUser(), "Placements\\Diagnostics");
        ASSERT_EQ(RegSetString(dialog, "Place", "10 10 400 300"), kRegSuccess);
        RegCloseKey(dialog);
    }
    EXPECT_EQ(saveEditedJob(), "");
    EXPECT_EQ(RegTakeStoreNotices(), Names{});
    EXPECT_EQ(NoticesOfANextStart(), "");
    EXPECT_EQ(StoredValueNames("Outputs\\Jobs\\12"), (Names{"Name", "Enabled", "Folder"}));
    RegCloseKey(jobs);
}

// The note of a loss removed while the program runs (by hand, or by a cleaner of the folder) is
// made anew as the store opens again, with what the store still lacks.
TEST(RegistryStore, ANoteOfALossRemovedMeanwhileIsMadeAnew) {
    SmallDiskStore store;
    if (!store.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    HKEY key = Create(RegCurrentUser(), "Closing");
    RegCloseStore();
    ASSERT_EQ(RegSetDword(key, "A", 0), kRegSuccess);  // opened again, with a WAL of its own
    store.Fill();
    EXPECT_NE(RegSetString(key, "B", std::string(20000, 'b')), kRegSuccess);
    EXPECT_EQ(RegTakeStoreNotices().size(), 1u);
    store.Free();
    RegCloseStore();
    ASSERT_TRUE(fs::remove(RegStorePath() + ".unsaved"));
    EXPECT_EQ(RegSetDword(key, "A", 1), kRegSuccess);
    EXPECT_NE(NoticesOfANextStart().find("could not save 1 changed setting ("), std::string::npos);
    RegCloseKey(key);
}

// A note of lost settings an earlier version left (it counted writes, "N changes to the settings")
// is said by the next start in its own words, with what the store holds in the count's number;
// a note it cannot read is said as it stands, and one with nothing after the process is nothing.
TEST(RegistryStore, ANoteAnEarlierVersionLeftIsSaidInItsOwnWords) {
    SmallDiskStore store;
    if (!store.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    HKEY key = Create(RegCurrentUser(), "Closing");
    RegCloseKey(key);
    RegCloseStore();
    const std::string held = "when the program last ran: it still holds ";
    const struct {
        std::string text;
        std::string said;  // empty: nothing is said
    } cases[] = {
        {"48 changes to the settings (database or disk is full)",
         "could not save 48 changes to the settings (database or disk is full) " + held +
             "those settings as they were before"},
        {"1 change to the settings (database or disk is full)",
         "could not save 1 change to the settings (database or disk is full) " + held + "that setting as it was before"},
        {"1 changed setting (disk I/O error)",
         "could not save 1 changed setting (disk I/O error) " + held + "that setting as it was before"},
        {"some settings", "could not save some settings " + held + "those settings as they were before"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string note = "1\n" + c.text;  // the process of an earlier run
        note.resize(512, ' ');
        std::ofstream(RegStorePath() + ".unsaved", std::ios::binary | std::ios::trunc) << note;
        const std::string next = NoticesOfANextStart();
        if (c.said.empty()) EXPECT_EQ(next, "");
        else EXPECT_NE(next.find("\" " + c.said + "\n"), std::string::npos) << next;
    }
}

// Where a window was left is no setting: a placement the full disk refuses, alone or in a
// deferral among settings, is not counted nor said as a lost setting nor noted for the next
// start; one plain remark a run says the places are not kept.
TEST(RegistryStore, APlacementTheFullDiskRefusesIsNoLostSetting) {
    SmallDiskStore store;
    if (!store.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    HKEY key = Create(RegCurrentUser(), "Closing");
    ASSERT_EQ(RegSetDword(key, "Setting", 0), kRegSuccess);
    RegCloseStore();
    ASSERT_EQ(RegSetDword(key, "Setting", 0), kRegSuccess);  // opened again, with a WAL of its own
    store.Fill();
    {
        const RegPlacementWrites placement;
        EXPECT_NE(RegSetString(key, "Left", std::string(20000, 'x')), kRegSuccess);
        HKEY made = nullptr;
        EXPECT_NE(RegCreateKey(key, "Dialog", &made), kRegSuccess);
    }
    EXPECT_EQ(RegTakeStoreNotices(), Names{});
    const Names remarks = RegTakeStoreRemarks();
    ASSERT_EQ(remarks.size(), 1u) << testing::PrintToString(remarks);
    EXPECT_NE(remarks[0].find("could not keep where windows were left ("), std::string::npos) << remarks[0];
    {
        RegDeferredSync close;  // a close's placements and settings
        {
            const RegPlacementWrites placement;
            RegSetDword(key, "Left", 7);
        }
        RegSetDword(key, "Setting", 1);
        const RegPlacementWrites placement;
        for (int i = 0; i < 600; ++i) RegSetDword(key, "Left", static_cast<uint32_t>(i));
    }
    const Names notices = RegTakeStoreNotices();
    ASSERT_EQ(notices.size(), 1u) << testing::PrintToString(notices);
    EXPECT_NE(notices[0].find("could not save 1 changed setting ("), std::string::npos) << notices[0];
    EXPECT_EQ(RegTakeStoreRemarks(), Names{}) << "said once a run";
    {
        RegDeferredSync close;  // placements only
        const RegPlacementWrites placement;
        for (int i = 0; i < 600; ++i) RegSetDword(key, "Left", static_cast<uint32_t>(i));
    }
    EXPECT_EQ(RegTakeStoreNotices(), Names{});
    store.Free();
    EXPECT_EQ(RegSetDword(key, "Setting", 1), kRegSuccess);
    EXPECT_EQ(NoticesOfANextStart(), "");
    RegCloseKey(key);
}

TEST(RegistryStore, PersistsAcrossReopenAndHandlesNest) {
    HKEY app = Create(RegCurrentUser(), "Software\\Morvane\\Halvarn");
    HKEY nested = Create(app, "Ingesters\\GOES LRIT");
    HKEY deeper = Create(nested, "Archive");
    RegSetString(deeper, "Path", "/srv/archive");
    RegCloseKey(app);  // closing an outer handle leaves the inner ones usable
    RegCloseStore();
    std::string text;
    EXPECT_EQ(RegGetString(deeper, "Path", &text), kRegSuccess);
    EXPECT_EQ(text, "/srv/archive");
    HKEY reopened = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), "software\\morvane\\halvarn\\ingesters\\goes lrit\\archive", &reopened),
              kRegSuccess);
    EXPECT_EQ(RegGetString(reopened, "path", &text), kRegSuccess);
    EXPECT_EQ(text, "/srv/archive");
    for (HKEY key : {nested, deeper, reopened}) RegCloseKey(key);
}

}  // namespace
}  // namespace halvarn
