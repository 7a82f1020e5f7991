/*
 * Exercises archives that file an item into folders named after its time and later delete what has
 * expired, using real files in temporary folders. A typical test writes a source, sets `enabled`
 * and `path` on an archive, calls Archive or ArchiveByType, and then checks the returned path, the
 * bytes and the file stamps. Expiry works from those stamps, so the tests set them explicitly
 * instead of waiting. Settings are also sent through a byte stream and the registry and read back.
 * Working folder and umask belong to the whole process, so tests that change them restore them or
 * fork.
 */
#include "foundation/archive_folders.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "foundation/file_stamp.h"
#include "foundation/registry_helpers.h"
#include "platform/archive_stream.h"
#include "platform/registry.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kItemSeconds = 1714979289;  // 2024-05-06 07:08:09 UTC, a Monday
const CTimeEx kItemTime(kItemSeconds);

// Creates missing parent folders first, because ofstream does not make them and would fail without
// an error here. An existing file is truncated, and the temporary stream closes at the end of the
// statement, so the bytes are on file when the caller goes on to stamp or archive it.
void WriteFile(const fs::path& p, const std::string& text = "data") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Starts from -1, so a stamp that is not filled in shows up as a mismatch against the times the
// tests expect.
int64_t Stamp(const fs::path& p) {
    int64_t t = -1;
    GetFileStamp(p.string(), &t);
    return t;
}

// One row of the layout table. `make` is a factory, so each run gets a fresh archive. A non-null
// `type` sends the row through ArchiveByType after an unchecked cast, so such a row must build a
// CRawArchive. `expected` is relative to the archive root and uses '/' separators, which the test
// counts. `label` becomes part of the test name and must be unique, with letters and digits only.
struct LayoutCase {
    const char* label;
    std::function<std::unique_ptr<CManagedArchive>()> make;
    const char* name;  // archived under this name ("" = the source's)
    const char* type;  // for raw archives
    const char* expected;
};

// The tweak runs before the test body sets `enabled` and `path`, so a tweak to either of those two
// would be overwritten.
std::unique_ptr<CManagedArchive> Dated(std::function<void(CDatedArchive&)> tweak = {}) {
    auto a = std::make_unique<CDatedArchive>();
    if (tweak) tweak(*a);
    return a;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase. Without it a failing row is printed as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class ArchiveLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ArchiveLayout, FilesTheItemWithItsTime) {
    const LayoutCase& c = GetParam();
    test::TempDir dir;
    // The dot in the root's name matters for the row whose item is called "b": the time has to go
    // at the end of the name, not before a dot found earlier in the path.
    fs::path root = dir / "Arc.v1";
    fs::path source = dir / "in" / "a.txt";
    WriteFile(source, "payload");

    auto archive = c.make();
    archive->enabled = true;
    archive->path = root.string();
    std::string out;
    bool ok = c.type ? static_cast<CRawArchive&>(*archive).ArchiveByType(source.string(), kItemTime, c.type,
                                                                          c.name, false, true, &out)
                     : archive->Archive(source.string(), kItemTime, c.name, false, true, &out);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, (root / c.expected).string());
    EXPECT_FALSE(fs::exists(source));  // moved
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "payload");
    // The item and every folder made for it carry the item time; nothing else is left.
    for (fs::path p = out; p != root; p = p.parent_path()) EXPECT_EQ(Stamp(p), kItemSeconds) << p;
    size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        ++entries;
    }
    const std::string expected = c.expected;
    // Each '/' in the expected path stands for one folder, plus one for the item:
    // "2024-05-06/07-08/a.txt" has two, so three entries. A leftover temporary or a stray folder
    // would raise the count.
    EXPECT_EQ(entries, static_cast<size_t>(std::count(expected.begin(), expected.end(), '/') + 1));
}

// The item time is 07:08, so an offset of 10 * 3600 seconds gives the folder 17-08. In legacy mode
// the folder names repeat instead of carrying a full date, and the choice follows the retention
// settings: limit 3 gives the weekday, limit 20 the day of the month, and management switched off
// the month and day. The rows with "../" in the type or name expect just the last component to be
// used, which keeps the item below the root.
INSTANTIATE_TEST_SUITE_P(
    Examples, ArchiveLayout,
    ::testing::Values(
        LayoutCase{"DatedDefaults", [] { return Dated(); }, "", nullptr, "2024-05-06/07-08/a.txt"},
        LayoutCase{"AppendTime", [] { return Dated([](auto& a) { a.appendTime = true; }); }, "", nullptr,
                   "2024-05-06/07-08/a [07-08].txt"},
        LayoutCase{"AppendTimeNoDot", [] { return Dated([](auto& a) { a.appendTime = true; }); }, "b", nullptr,
                   "2024-05-06/07-08/b [07-08]"},
        LayoutCase{"LocalTimeOffset",
                   [] { return Dated([](auto& a) { a.useLocalTime = true; a.SetArchiveTime(10 * 3600); }); },
                   "", nullptr, "2024-05-06/17-08/a.txt"},
        LayoutCase{"DateOnly", [] { return Dated([](auto& a) { a.byTime = false; }); }, "", nullptr,
                   "2024-05-06/a.txt"},
        LayoutCase{"LegacyWeekly", [] { return Dated([](auto& a) { a.legacyMode = true; a.limit = 3; }); }, "",
                   nullptr, "1 Monday/a.txt"},
        LayoutCase{"LegacyMonthly", [] { return Dated([](auto& a) { a.legacyMode = true; a.limit = 20; }); }, "",
                   nullptr, "Day 06/a.txt"},
        LayoutCase{"LegacyYearly",
                   [] { return Dated([](auto& a) { a.legacyMode = true; a.manage = false; }); }, "", nullptr,
                   "05 May/Day 06/a.txt"},
        LayoutCase{"RawByType", [] { return std::make_unique<CRawArchive>(); }, "", "Image data",
                   "Image data/2024-05-06/07-08/a.txt"},
        LayoutCase{"RawTypeFromFileIsOneFolder", [] { return std::make_unique<CRawArchive>(); }, "",
                   "../../outside", "outside/2024-05-06/07-08/a.txt"},
        LayoutCase{"NameFromFileIsOneComponent", [] { return Dated(); }, "../../../escape.txt", nullptr,
                   "2024-05-06/07-08/escape.txt"},
        LayoutCase{"BufferIsFlat",
                   [] {
                       auto a = std::make_unique<CBufferArchive>();
                       // A newly built buffer archive has a limit of 0, so the defaults are
                       // applied explicitly.
                       a->SetDefaults();
                       return a;
                   },
                   "", nullptr, "a.txt"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ArchiveFolders, Defaults) {
    CDatedArchive dated;
    EXPECT_FALSE(dated.enabled);
    EXPECT_TRUE(dated.manage);
    EXPECT_EQ(dated.limit, 1);
    EXPECT_EQ(dated.appendedTimeFormat, " [%H-%M]");
    CBufferArchive buffer;
    EXPECT_EQ(buffer.limit, 0);  // until its owner sets the defaults
    buffer.SetDefaults();
    EXPECT_EQ(buffer.limit, 1);
    CRawArchive raw;
    // Set to something non-empty so that the check below proves SetDefaults clears it.
    raw.typeName = "x";
    raw.SetDefaults();
    EXPECT_TRUE(raw.byType);
    EXPECT_EQ(raw.typeName, "");
}

TEST(ArchiveFolders, StreamRoundTripAndLayout) {
    CDatedArchive a;
    a.enabled = true;
    a.path = "/srv/arc";
    a.limit = 9;
    a.dateFormat = "%Y/%j";
    a.legacyMode = true;
    // A negative offset, so the round trip also shows that the sign survives the 8-byte field.
    a.SetArchiveTime(-18000);
    std::vector<uint8_t> bytes;
    {
        // The inner scope ends the storing stream before the bytes are examined.
        CArchiveStream out(&bytes, CArchiveStream::kStore);
        a.Serialize(out);
    }
    // version, enabled, path, manage, limit, append time, format, local time, offset,
    // version, by date, by time, date format, time format, legacy mode
    EXPECT_EQ(bytes.size(), 4u + 4 + 9 + 4 + 4 + 4 + 9 + 4 + 8 + 4 + 4 + 4 + 6 + 6 + 4);
    EXPECT_EQ(bytes[0], 1);
    // Offset 8 follows the 4-byte version and the 4-byte enabled flag; the value is also 8 because
    // the path has eight characters.
    EXPECT_EQ(bytes[8], 8);  // the path's length prefix
    CDatedArchive b;
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    b.Serialize(in);
    EXPECT_TRUE(b.enabled);
    EXPECT_EQ(b.path, "/srv/arc");
    EXPECT_EQ(b.limit, 9);
    EXPECT_EQ(b.dateFormat, "%Y/%j");
    EXPECT_TRUE(b.legacyMode);
    EXPECT_EQ(b.archiveTimeOffset, -18000);
    // Drops one byte of the last field, legacy mode. Loading must throw even when everything
    // before it could be read.
    bytes.pop_back();
    CDatedArchive c;
    CArchiveStream truncated(&bytes, CArchiveStream::kLoad);
    EXPECT_THROW(c.Serialize(truncated), CArchiveException);
}

// Builds a tree of old and fresh items, lets one Archive call expire it, and then checks each
// survivor. A folder's own stamp decides whether it is entered, so the same old file is removed
// from "mixed" but kept in "newdir".
TEST(ArchiveFolders, BufferExpiryRemovesExactlyTheExpiredItems) {
    test::TempDir dir;
    fs::path root = dir / "Buffer";
    fs::path outside = dir / "outside";
    const int64_t now = CManagedArchive().Now().GetTime();
    // With the default limit of 1, an age of 7200 seconds is expired and an age of 600 is not.
    const int64_t old = now - 2 * 3600, fresh = now - 600;

    struct Item { const char* path; int64_t stamp; bool survives; };
    const Item items[] = {
        {"old.dat", old, false},
        {"fresh.dat", fresh, true},
        {"olddir/x.dat", old, false},        // an old folder with only old items goes
        {"olddir/y.dat", old, false},
        {"mixed/old.dat", old, false},       // an old folder keeps its fresh items
        {"mixed/new.dat", fresh, true},
        {"newdir/old.dat", old, true},       // a fresh folder is not entered
        {"mixed/.hvAbc123.tmp", old, true},  // a temporary being written, its source's time copied
    };
    for (const auto& i : items) WriteFile(root / i.path);
    WriteFile(outside / "keep.dat");
    fs::create_directory_symlink(outside, root / "link-to-folder");
    fs::create_symlink(outside / "keep.dat", root / "link-to-file");
    for (const auto& i : items) SetFileStamp((root / i.path).string(), i.stamp);
    // Folders are stamped after all files and links exist, since creating an entry updates the
    // modification time of the folder holding it.
    for (const char* d : {"olddir", "mixed"}) SetFileStamp((root / d).string(), old);
    SetFileStamp((root / "newdir").string(), fresh);
    for (const char* l : {"link-to-folder", "link-to-file"}) {
        // Leaves the access time alone and sets the modification time. AT_SYMLINK_NOFOLLOW stamps
        // the link itself; otherwise the target would be stamped and the link would still look
        // fresh.
        timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(old), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (root / l).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // The target is old as well, so an expiry that followed either link would delete it and be
    // noticed.
    SetFileStamp((outside / "keep.dat").string(), old);

    CBufferArchive buffer;
    buffer.SetDefaults();
    buffer.enabled = true;
    buffer.path = root.string();
    WriteFile(dir / "new.dat");
    // No separate expiry call is made: archiving the new item triggers the run that the checks
    // below examine.
    ASSERT_TRUE(buffer.Archive((dir / "new.dat").string(), CTimeEx(now), "", false, true));

    for (const auto& i : items) EXPECT_EQ(fs::exists(root / i.path), i.survives) << i.path;
    EXPECT_FALSE(fs::exists(root / "olddir"));
    EXPECT_TRUE(fs::exists(root / "mixed"));
    // Deleting an entry normally sets the folder's modification time to the present. If that
    // stuck, "mixed" would count as fresh and later runs would not enter it.
    EXPECT_EQ(Stamp(root / "mixed"), old);  // its stamp survives the deletions
    EXPECT_TRUE(fs::exists(root / "new.dat"));
    // Links are removed as links; what they point at is untouched.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link-to-folder")));
    // symlink_status looks at the link itself. A plain exists follows it and would also report
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link-to-file")));
    EXPECT_TRUE(fs::exists(outside / "keep.dat"));
    // One report for the run: four files and two links.
    EXPECT_EQ(buffer.TakeManagementReport(), "Removed 6 expired items from \"" + root.string() + "\"");
    EXPECT_EQ(buffer.TakeManagementReport(), "");

    // Everything expired: the root itself stays.
    buffer.SetClock([now] { return now + 10 * 86400; });  // the temporary is a minute old by now
    // Clock and passed time both move ten days ahead. Now the item just archived, the contents of
    // "newdir" and the temporary are all expired too.
    EXPECT_TRUE(buffer.RemoveExpiredFrom(root.string(), CTimeEx(now + 10 * 86400)));
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));
}

TEST(ArchiveFolders, UnsafeRootsArchiveAndExpireNothing) {
    test::TempDir dir;
    WriteFile(dir / "old.dat");
    SetFileStamp((dir / "old.dat").string(), 1000);
    WriteFile(test::ProcessRoot() / "home-file.dat");
    SetFileStamp((test::ProcessRoot() / "home-file.dat").string(), 1000);
    fs::path cwd = fs::current_path();
    // An empty or relative root would resolve against the working folder, so that folder is made
    // the one holding old.dat, where a wrongful expiry would show.
    fs::current_path(dir.path());

    // HOME must be set, because a std::string cannot be built from a null pointer. The variants
    // with "/.." and a trailing slash name the same folders as "/" and HOME, so comparing plain
    // text would not catch them.
    for (std::string root : {std::string(), std::string("relative/arc"), std::string("/"), std::string("/.."),
                             std::string(getenv("HOME")), std::string(getenv("HOME")) + "/"}) {
        CBufferArchive buffer;
        buffer.SetDefaults();
        buffer.enabled = true;
        buffer.path = root;
        // Passes copy as true, so archiving itself would not take old.dat away; if it disappears,
        // expiry did it.
        EXPECT_FALSE(buffer.Archive((dir / "old.dat").string(), CTimeEx(2000), "", true, true)) << root;
        EXPECT_FALSE(buffer.RemoveExpired()) << root;
    }
    // Restored before the temporary folder goes out of scope, so later tests do not run in a
    // deleted working folder.
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(dir / "old.dat"));
    EXPECT_TRUE(fs::exists(test::ProcessRoot() / "home-file.dat"));
}

TEST(ArchiveFolders, FailuresLeaveNoTemporaryFile) {
    test::TempDir dir;
    CDatedArchive archive;
    archive.path = (dir / "Arc").string();
    WriteFile(dir / "a.txt");
    EXPECT_FALSE(archive.Archive((dir / "a.txt").string(), kItemTime, "", true, false));  // disabled
    // A disabled archive returns false before creating even its root.
    EXPECT_FALSE(fs::exists(dir / "Arc"));

    archive.enabled = true;
    // Tries a missing source as a copy and then as a move. The dated folders exist afterwards but
    // must be empty.
    EXPECT_FALSE(archive.Archive((dir / "missing.txt").string(), kItemTime, "", true, false));
    EXPECT_FALSE(archive.Archive((dir / "missing.txt").string(), kItemTime, "", false, false));
    EXPECT_TRUE(fs::is_empty(dir / "Arc" / "2024-05-06" / "07-08"));

    // A copy keeps the source.
    ASSERT_TRUE(archive.Archive((dir / "a.txt").string(), kItemTime, "b.txt", true, false));
    EXPECT_TRUE(fs::exists(dir / "a.txt"));
    EXPECT_TRUE(fs::exists(dir / "Arc" / "2024-05-06" / "07-08" / "b.txt"));
}

// An item of a name already archived: with keep set, other bytes keep the earlier one beside
// it under the next free number (and its stamp, so it expires with its time) and say where;
// the same bytes stay one file; without keep (outputs rewriting their own items) it is replaced.
TEST(ArchiveFolders, ASecondItemOfANameKeepsTheEarlierOneWhenAsked) {
    test::TempDir dir;
    CDatedArchive archive;
    archive.enabled = true;
    archive.path = (dir / "Arc").string();
    const fs::path folder = dir / "Arc" / "2024-05-06" / "07-08";
    // Files new bytes under the same name and time on each call, so all calls compete for one
    // path, and returns where the earlier item was kept, or an empty string if none was.
    auto put = [&](const std::string& bytes, bool keep) {
        WriteFile(dir / "in", bytes);
        archive.SetKeepReplaced(keep);
        std::string archived;
        EXPECT_TRUE(archive.Archive((dir / "in").string(), kItemTime, "x", true, false, &archived));
        EXPECT_EQ(archived, (folder / "x").string());
        return archive.GetReplacedKept();
    };
    EXPECT_EQ(put("first", true), "");
    EXPECT_EQ(put("first", true), "") << "the same bytes";
    EXPECT_FALSE(fs::exists(folder / "x.~1~"));
    // The newest bytes take the name "x" and the earlier ones move aside, so after "third" the
    // numbered files hold "first" and "second" in order of arrival.
    EXPECT_EQ(put("second", true), (folder / "x.~1~").string());
    EXPECT_EQ(put("third", true), (folder / "x.~2~").string());
    std::ifstream kept(folder / "x.~1~"), later(folder / "x.~2~"), now(folder / "x");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "first");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(later), {}), "second");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(now), {}), "third");
    EXPECT_EQ(Stamp(folder / "x.~1~"), kItemSeconds);
    // Without keep, "fourth" overwrites "third" and no number 3 appears.
    EXPECT_EQ(put("fourth", false), "");
    EXPECT_FALSE(fs::exists(folder / "x.~3~"));
    // An empty path gives an empty note, and a real one starts with a space, so a caller can
    // append the result to a message unconditionally.
    EXPECT_EQ(ReplacedKeptNote(""), "");
    EXPECT_EQ(ReplacedKeptNote("/a/x.~1~"), " in place of an earlier delivery with other bytes, kept as \"/a/x.~1~\"");
}

// An archived file gets the mode any file the user writes gets, whether copied or moved in:
// a received file's set-id, sticky, execute and world-write bits never reach the archive.
// The umask is the process's own, so each case runs in a child process.
TEST(ArchiveFolders, ArchivedFilesTakeTheUmaskModeWhateverTheInputMode) {
    test::TempDir dir;
    int index = 0;
    for (const mode_t mask : {mode_t{022}, mode_t{077}})
        for (const mode_t input : {mode_t{06777}, mode_t{0600}})
            for (const bool copy : {true, false}) {
                // A new number for each of the eight combinations keeps their sources and roots
                // apart.
                const fs::path root = dir / ("Arc" + std::to_string(++index));
                const fs::path source = dir / ("in" + std::to_string(index)) / "a.txt";
                WriteFile(source, "payload");
                // Done after writing, because the umask limits the mode at creation and a write
                // can clear the set-id bits.
                ASSERT_EQ(::chmod(source.c_str(), input), 0);
                const pid_t pid = fork();
                if (pid == 0) {
                    ::umask(mask);
                    CDatedArchive archive;
                    archive.enabled = true;
                    archive.path = root.string();
                    // _exit skips destructors and exit handlers, so the child neither deletes the
                    // temporary folder its parent still uses nor reports test results of its own.
                    _exit(archive.Archive(source.string(), kItemTime, "", copy, false) ? 0 : 1);
                }
                // Starting at -1 also covers a failed fork: waitpid then returns -1, equal to pid,
                // but this status does not count as a normal exit.
                int status = -1;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << ", input " << input
                                                << (copy ? ", copied" : ", moved"));
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                struct stat st {};
                ASSERT_EQ(::stat((root / "2024-05-06/07-08/a.txt").c_str(), &st), 0);
                // Umask 022 gives 0644 and 077 gives 0600 for both inputs, so a 0600 source is
                // widened under 022 just as 06777 is narrowed. The mask 07777 leaves out the file
                // type bits.
                EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << std::oct << (st.st_mode & 07777);
            }
}

TEST(ArchiveFolders, RawArchiveArray) {
    test::TempDir dir;
    WriteFile(dir / "a.txt");
    CRawArchiveArray array;
    std::string out;
    // A disabled array reports success while doing nothing and adds no entry, unlike a disabled
    // single archive, which returns false.
    EXPECT_TRUE(array.ArchiveByType("HRIT", (dir / "a.txt").string(), kItemTime, "Image", "", true, true, &out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(array.entries.empty());

    array.enabled = true;
    EXPECT_FALSE(array.IsArchiveEnabled("HRIT"));  // added with its defaults
    EXPECT_EQ(array.entries.size(), 1u);
    // With the array enabled, the entry's own flag decides, and a default entry is disabled.
    EXPECT_FALSE(array.ArchiveByType("HRIT", (dir / "a.txt").string(), kItemTime, "Image", "", true, true));

    array.Entry("HRIT").enabled = true;
    array.Entry("HRIT").path = (dir / "Raw").string();
    array.SetArchiveTime(3600);
    CRawArchiveArray copy;
    copy.CopyFrom(array);
    ASSERT_TRUE(copy.ArchiveByType("HRIT", (dir / "a.txt").string(), kItemTime, "Image", "", true, true, &out));
    // The offset of 3600 reaches the copied entry, yet the folder stays 07-08 and not 08-08,
    // because local time is off by default.
    EXPECT_EQ(out, (dir / "Raw/Image/2024-05-06/07-08/a.txt").string());
    EXPECT_EQ(copy.Entry("HRIT").archiveTimeOffset, 3600);
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

TEST(ArchiveFolders, RegistryValuesAndRawArchiveEntries) {
    const std::string key = "Software\\Morvane\\Halvarn\\Test\\Archive";
    CRawArchive raw;
    ASSERT_TRUE(raw.Load(RegCurrentUser(), key, true, nullptr));  // first load writes the defaults
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), key, &k), kRegSuccess);
    std::string name;
    std::vector<std::string> names;
    // Collects names until enumeration stops succeeding. The comparison below fixes their order as
    // well as the set, with "By type" coming last, after the values a dated archive also has.
    for (uint32_t i = 0; RegEnumValue(k, i, &name) == kRegSuccess; ++i) names.push_back(name);
    RegCloseKey(k);
    EXPECT_EQ(names, (std::vector<std::string>{"Enabled", "Path", "Manage", "Limit", "Append time",
                                               "Appended time format", "Use local time", "By date", "By time",
                                               "Date format", "Time format", "Legacy mode", "By type"}));
    raw.path = "/srv/raw";
    raw.limit = 12;
    // The opposite of the default, as 12 is different from the default limit of 1, so a load that
    // merely kept defaults would fail the checks.
    raw.byType = false;
    ASSERT_TRUE(raw.Save(RegCurrentUser(), key, nullptr));
    CRawArchive back;
    ASSERT_TRUE(back.Load(RegCurrentUser(), key, true, nullptr));
    EXPECT_EQ(back.path, "/srv/raw");
    EXPECT_EQ(back.limit, 12);
    EXPECT_FALSE(back.byType);

    CRawArchiveArray array;
    array.enabled = true;
    array.Entry("HRIT").path = "/srv/hrit";
    array.Entry("LRIT").limit = 4;
    ASSERT_TRUE(array.Save(RegCurrentUser(), key + "Set", nullptr));
    CRawArchiveArray loaded;
    // Both entries exist with default values before loading, so the checks show that Load replaces
    // the values of existing entries.
    loaded.Entry("HRIT");
    loaded.Entry("LRIT");
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), key + "Set", true, nullptr));
    EXPECT_TRUE(loaded.enabled);
    EXPECT_EQ(loaded.Entry("HRIT").path, "/srv/hrit");
    EXPECT_EQ(loaded.Entry("LRIT").limit, 4);
    // Each entry is stored in a subkey of the array's key, named after the entry.
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), key + "Set\\HRIT"));
}

}  // namespace
}  // namespace halvarn
