#include "platform/file_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "support/refusing_folder.h"
#include "support/small_disk.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

dev_t DeviceOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A writable folder on another file system than the test's own folder, or empty.
fs::path OtherFileSystemFolder(const fs::path& near) {
    for (const char* candidate : {"/dev/shm", "/run/user", "/tmp"}) {
        if (::access(candidate, W_OK) != 0 || DeviceOf(candidate) == DeviceOf(near)) continue;
        std::string templ = std::string(candidate) + "/halvarn-xfs-XXXXXX";
        if (::mkdtemp(templ.data())) return templ;
    }
    return {};
}

// Files of settings folders open for reading only as regular files: a FIFO is refused at
// once (a plain open would wait for a writer), so are folders and devices; a link to a
// regular file is followed. A file above the reader's cap (a sparse 20 GB one costs no disk)
// is refused before a byte is read.
TEST(FileHelpers, OnlyRegularFilesOpenForReading) {
    test::TempDir dir;
    WriteFile(dir / "plain", "text");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "plain", dir / "link");
    WriteFile(dir / "huge", "");
    fs::resize_file(dir / "huge", uint64_t{20} << 30);
    struct Case {
        fs::path path;
        const char* why;  // empty: opens
        uint64_t cap = UINT64_MAX;
    };
    const Case cases[] = {
        {dir / "plain", ""},
        {dir / "plain", "", 4},
        {dir / "link", ""},
        {dir / "fifo", "not a regular file", 4},
        {dir / "folder", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {"/dev/zero", "not a regular file", 4},
        {dir / "missing", "No such file or directory"},
        {dir / "plain", "too large: 4 bytes, where no such file is larger than 3", 3},
        {dir / "huge", "too large: 21474836480 bytes, where no such file is larger than 4096", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string why;
        std::FILE* file = OpenRegularFileForReading(c.path.string(), &why, c.cap);
        if (*c.why == 0) {
            ASSERT_NE(file, nullptr) << why;
            char text[8] = {};
            EXPECT_EQ(std::fread(text, 1, sizeof text, file), 4u);  // plain blocking reads
            EXPECT_STREQ(text, "text");
            std::fclose(file);
        } else {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(why, c.why);
        }
    }
}

TEST(FileHelpers, MoveWithinOneFileSystem) {
    test::TempDir dir;
    WriteFile(dir / "a", "first");
    WriteFile(dir / "b", "second");

    // Without replacing, an existing target refuses and both files stay.
    errno = 0;
    EXPECT_FALSE(MoveFilePath((dir / "a").string(), (dir / "b").string(), false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(dir / "a"), "first");
    EXPECT_EQ(ReadFile(dir / "b"), "second");

    EXPECT_TRUE(MoveFilePath((dir / "a").string(), (dir / "b").string(), true));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(ReadFile(dir / "b"), "first");

    EXPECT_TRUE(MoveFilePath((dir / "b").string(), (dir / "c").string(), false));
    EXPECT_EQ(ReadFile(dir / "c"), "first");

    errno = 0;
    EXPECT_FALSE(MoveFilePath((dir / "missing").string(), (dir / "d").string()));
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileHelpers, MoveAcrossFileSystemsCopiesThenRemovesTheSource) {
    test::TempDir dir;
    const fs::path other = OtherFileSystemFolder(dir.path());
    if (other.empty()) GTEST_SKIP() << "no second writable file system";
    struct Cleanup {
        fs::path p;
        ~Cleanup() { std::error_code ec; fs::remove_all(p, ec); }
    } cleanup{other};

    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
    WriteFile(dir / "data.bin", big);
    ::chmod((dir / "data.bin").c_str(), 0640);
    ASSERT_TRUE(SetFileModificationTime((dir / "data.bin").string(), 1700000000));

    // There and back again, each time across the file-system boundary.
    ASSERT_TRUE(MoveFilePath((dir / "data.bin").string(), (other / "moved.bin").string(), false));
    EXPECT_FALSE(fs::exists(dir / "data.bin"));
    EXPECT_EQ(ReadFile(other / "moved.bin"), big);
    ASSERT_TRUE(MoveFilePath((other / "moved.bin").string(), (dir / "back.bin").string(), true));
    EXPECT_FALSE(fs::exists(other / "moved.bin"));
    EXPECT_EQ(ReadFile(dir / "back.bin"), big);
    int64_t mtime = 0;
    ASSERT_TRUE(GetFileModificationTime((dir / "back.bin").string(), mtime));
    EXPECT_EQ(mtime, 1700000000);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "back.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // An existing target is kept when replacing is not asked for; with it, it is replaced.
    WriteFile(other / "taken", "old");
    errno = 0;
    EXPECT_FALSE(MoveFilePath((dir / "back.bin").string(), (other / "taken").string(), false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(other / "taken"), "old");
    EXPECT_EQ(ReadFile(dir / "back.bin"), big);
    EXPECT_TRUE(MoveFilePath((dir / "back.bin").string(), (other / "taken").string(), true));
    EXPECT_EQ(ReadFile(other / "taken"), big);

    // A failed copy (no target folder) leaves the source where it was, and no debris.
    WriteFile(dir / "keep", "precious");
    EXPECT_FALSE(MoveFilePath((dir / "keep").string(), (other / "no/such/folder/keep").string()));
    EXPECT_EQ(ReadFile(dir / "keep"), "precious");
    // Folders are not carried across file systems.
    fs::create_directory(dir / "folder");
    errno = 0;
    EXPECT_FALSE(MoveFilePath((dir / "folder").string(), (other / "folder").string()));
    EXPECT_EQ(errno, EXDEV);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));

    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(other)) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "taken");
    }
    EXPECT_EQ(entries, 1u);
}

TEST(FileHelpers, CopyKeepsSourceAndHonoursFailIfExists) {
    test::TempDir dir;
    WriteFile(dir / "src", "content");
    ASSERT_TRUE(SetFileModificationTime((dir / "src").string(), 1234567890));
    ASSERT_TRUE(CopyFilePath((dir / "src").string(), (dir / "dst").string(), true));
    EXPECT_EQ(ReadFile(dir / "src"), "content");
    EXPECT_EQ(ReadFile(dir / "dst"), "content");
    int64_t mtime = 0;
    ASSERT_TRUE(GetFileModificationTime((dir / "dst").string(), mtime));
    EXPECT_EQ(mtime, 1234567890);

    WriteFile(dir / "src", "newer");
    errno = 0;
    EXPECT_FALSE(CopyFilePath((dir / "src").string(), (dir / "dst").string(), true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(dir / "dst"), "content");
    EXPECT_TRUE(CopyFilePath((dir / "src").string(), (dir / "dst").string(), false));
    EXPECT_EQ(ReadFile(dir / "dst"), "newer");
    EXPECT_FALSE(CopyFilePath((dir / "none").string(), (dir / "x").string()));
    EXPECT_FALSE(fs::exists(dir / "x"));
}

// Large files are copied inside the kernel where it can, and through a buffer across file
// systems that cannot; either way, flushed or not, the bytes arrive whole.
TEST(FileHelpers, CopiesLargeFilesWholeWithinAndAcrossFileSystems) {
    test::TempDir dir;
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(dir / "big", bytes);
    std::vector<fs::path> targets = {dir / "copy"};
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    if (fs::is_directory(shm, ec)) {
        const fs::path elsewhere = shm / dir.path().filename();
        fs::create_directories(elsewhere, ec);
        if (!ec) targets.push_back(elsewhere / "copy");
    }
    for (const fs::path& target : targets) {
        for (const bool flush : {true, false}) {
            SCOPED_TRACE(target.string() + (flush ? " flushed" : " not flushed"));
            ASSERT_TRUE(CopyFilePath((dir / "big").string(), target.string(), false, flush));
            EXPECT_TRUE(ReadFile(target) == bytes);
        }
    }
    if (targets.size() > 1) fs::remove_all(targets.back().parent_path(), ec);
}

TEST(FileHelpers, TemporaryFilesAreUniqueExclusiveAndNamedByPrefix) {
    test::TempDir dir;
    struct Case {
        const char* prefix;
        const char* stem;
    } cases[] = {{"FAL", "FAL"}, {"TIM", "TIM"}, {"GRD", "GRD"}, {"ZIPPED", "ZIP"}, {"T", "T"}, {"", ""}};
    for (const auto& c : cases) {
        std::string path;
        ASSERT_TRUE(CreateTempFile(dir.path().string(), c.prefix, path)) << c.prefix;
        const fs::path p(path);
        EXPECT_EQ(p.parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(std::string(c.stem) + "[A-Za-z0-9]{6}\\.tmp")))
            << path;
        EXPECT_EQ(fs::file_size(p), 0u);
    }

    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        std::string path;
        int fd = -1;
        ASSERT_TRUE(CreateTempFile(dir.path().string(), "FAL", path, &fd));
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        EXPECT_TRUE(names.insert(path).second) << path;
    }

    // Without a folder the file goes to the temporary folder.
    setenv("TMPDIR", (dir / "").c_str(), 1);
    std::string path;
    ASSERT_TRUE(CreateTempFile("", "GRD", path));
    EXPECT_EQ(fs::path(path).parent_path(), dir.path());

    EXPECT_FALSE(CreateTempFile((dir / "missing").string(), "FAL", path));
    errno = 0;
    EXPECT_FALSE(CreateTempFile(dir.path().string(), "../x", path));
    EXPECT_EQ(errno, EINVAL);
}

// Replaced files get the mode any file the user writes would get, whatever the umask, not
// the temporary file's 0600.
TEST(FileHelpers, ReplacedFilesTakeTheUmaskMode) {
    test::TempDir dir;
    const fs::path path = dir / "preview.png";
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        const mode_t saved = ::umask(mask);
        EXPECT_EQ(NewFileMode(), 0666u & ~mask);
        ASSERT_TRUE(WriteFileReplacing(path.string(), "IMG", [](std::FILE* f) { return std::fputs("x", f) >= 0; }));
        ::umask(saved);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << std::oct << mask;
    }
}

// A writer that takes a path: the good file stays until the new one is whole; a writer that
// fails, even half-way, leaves the old file as it was and no temporary file behind.
TEST(FileHelpers, PathWritersReplaceWholeOrNotAtAll) {
    test::TempDir dir;
    const fs::path path = dir / "image.qzd";
    WriteFile(path, "good");
    const auto write = [](const char* text, bool result) {
        return [text, result](const std::string& temp) {
            std::FILE* f = std::fopen(temp.c_str(), "wb");
            const bool ok = f && std::fputs(text, f) >= 0 && std::fclose(f) == 0;
            return ok && result;
        };
    };
    EXPECT_FALSE(WritePathReplacing(path.string(), kOwnTemporaryPrefix, write("half", false)));
    EXPECT_EQ(ReadFile(path), "good");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    ASSERT_TRUE(WritePathReplacing(path.string(), kOwnTemporaryPrefix, write("new", true)));
    EXPECT_EQ(ReadFile(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, NewFileMode());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(WritePathReplacing((dir / "missing" / "x").string(), kOwnTemporaryPrefix, write("x", true)));
}

TEST(FileHelpers, DiskFreeSpace) {
    test::TempDir dir;
    uint64_t avail = 0, total = 0, free = 0;
    ASSERT_TRUE(GetDiskFreeSpace(dir.path().string(), &avail, &total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(avail, free);
    EXPECT_LE(free, total);
    const std::string df = test::CommandOutput("df -B1 --output=size '" + dir.path().string() + "' | tail -n 1");
    EXPECT_EQ(std::to_string(total), df.substr(df.find_first_not_of(' '), df.find('\n') - df.find_first_not_of(' ')));
    EXPECT_TRUE(GetDiskFreeSpace(dir.path().string(), &avail));
    EXPECT_FALSE(GetDiskFreeSpace((dir / "missing").string(), &avail));
}

TEST(FileHelpers, ModificationTimeStandsInForCreationTime) {
    test::TempDir dir;
    WriteFile(dir / "f", "x");
    const int64_t times[] = {0, 951868800, 2208988800LL, -86400};
    for (int64_t t : times) {
        ASSERT_TRUE(SetFileCreationTimeSeconds((dir / "f").string(), t));
        int64_t back = 1;
        ASSERT_TRUE(GetFileCreationTimeSeconds((dir / "f").string(), back));
        EXPECT_EQ(back, t);
    }
    int64_t unused = 0;
    EXPECT_FALSE(SetFileCreationTimeSeconds((dir / "missing").string(), 5));
    EXPECT_FALSE(GetFileCreationTimeSeconds((dir / "missing").string(), unused));
}

TEST(FileHelpers, FolderStampSurvivesChangesToTheContents) {
    test::TempDir dir;
    const std::string folder = (dir / "day").string();
    fs::create_directory(folder);
    ASSERT_TRUE(SetFileCreationTimeSeconds(folder, 1700000000));
    int64_t stamp = 0;
    ASSERT_TRUE(GetFileCreationTimeSeconds(folder, stamp));
    EXPECT_EQ(stamp, 1700000000);

    if (::getxattr(folder.c_str(), "user.halvarn.stamp", nullptr, 0) < 0)
        GTEST_SKIP() << "no user attributes on this file system; the stamp is the modification time";
    WriteFile(dir / "day" / "file", "x");
    fs::create_directory(dir / "day" / "sub");
    fs::remove(dir / "day" / "file");
    ASSERT_TRUE(GetFolderStamp(folder, stamp));
    EXPECT_EQ(stamp, 1700000000);
    int64_t mtime = 0;
    ASSERT_TRUE(GetFileModificationTime(folder, mtime));
    EXPECT_NE(mtime, 1700000000);
}

TEST(FileHelpers, FolderStampFallsBackToModificationTime) {
    test::TempDir dir;
    const std::string folder = (dir / "plain").string();
    fs::create_directory(folder);
    ASSERT_TRUE(SetFileModificationTime(folder, 1600000000));
    int64_t stamp = 0;
    ASSERT_TRUE(GetFolderStamp(folder, stamp));
    EXPECT_EQ(stamp, 1600000000);
    // A damaged attribute is ignored.
    if (::setxattr(folder.c_str(), "user.halvarn.stamp", "12x", 3, 0) == 0) {
        ASSERT_TRUE(GetFolderStamp(folder, stamp));
        EXPECT_EQ(stamp, 1600000000);
    }
}

// A folder that refuses writes while its file system reports itself writable (a share its
// server made read-only): the wait after EROFS is over only once a file can be made there,
// and the probe leaves nothing behind.
TEST(StorageWait, AFolderThatRefusesWritesIsNotTakenForWritable) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a refusing folder";
    test::TempDir dir;
    test::RefusingFolder refusing(dir / "share", dir / "disk");
    if (!refusing.Mounted() || !refusing.Refuse(true)) GTEST_SKIP() << "cannot mount";
    const std::string folder = (dir / "share").string();
    ASSERT_NE(::mkdir((dir / "share" / "x").c_str(), 0755), 0);
    ASSERT_EQ(errno, EROFS);
    struct statvfs space {};
    ASSERT_EQ(::statvfs(folder.c_str(), &space), 0);
    ASSERT_EQ(space.f_flag & ST_RDONLY, 0u) << "the share reports itself writable";

    CStorageWait wait;
    const int64_t since = 1700000000;
    // Met in a folder the fault kept from being made: looked at in the folder it would be in.
    wait.Begin(EROFS, folder + "/day/job", since);
    for (int64_t at = since; at < since + CStorageWait::kRetrySeconds; at += 7) {
        ASSERT_FALSE(wait.HasRoom(at)) << at - since;
        ASSERT_FALSE(wait.RoomSeen());
    }
    ASSERT_TRUE(refusing.Refuse(false));
    EXPECT_TRUE(wait.HasRoom(since + 10));
    EXPECT_TRUE(wait.RoomSeen());
    EXPECT_EQ(wait.GetFolder(), folder);
    EXPECT_TRUE(fs::is_empty(dir / "share")) << "the probe is removed";
}

// Room made on a full disk before the wait's first look (the station short of descriptors
// looks at nothing for a while) is room all the same, once the wait has measured the room there
// was at the fault.
TEST(StorageWait, RoomMadeBeforeTheFirstLookIsSeen) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a full disk";
    test::TempDir dir;
    const test::SmallDisk disk(dir / "disk", 16 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount";
    ASSERT_TRUE(disk.Fill("filler", 64 * 1024));
    CStorageWait wait;
    const int64_t since = 1700000000;
    wait.Begin(ENOSPC, (dir / "disk" / "job").string(), since);
    wait.MeasureRoom();
    fs::remove(dir / "disk" / "filler");
    EXPECT_TRUE(wait.HasRoom(since + 1));
    EXPECT_TRUE(wait.RoomSeen());
    EXPECT_EQ(wait.GetFolder(), (dir / "disk").string());
}

// How long a wait lasts whatever is seen, and how long it waits before it looks for room: a
// fault met again soon after a wait ended is the same outage, waited out twice as long each
// time, so that work the folder refuses again and again is not tried at every look; a fault of
// the station's resources is tried again soon, then less and less often.
TEST(StorageWait, AnOutageMetAgainIsWaitedOutLongerEachTime) {
    test::TempDir dir;
    const std::string folder = dir.path().string();  // takes files: room is seen at every look
    struct Case {
        int error;
        int64_t retry[6];  // of the outage's first wait, and of each met again
        int64_t least[6];  // before room seen counts
    };
    const Case cases[] = {
        {EROFS, {300, 300, 300, 300, 300, 300}, {0, 20, 40, 80, 160, 300}},
        {EIO, {300, 300, 300, 300, 300, 300}, {0, 20, 40, 80, 160, 300}},
        {EMFILE, {20, 40, 80, 160, 300, 300}, {0, 20, 40, 80, 160, 300}},
        {ENFILE, {20, 40, 80, 160, 300, 300}, {0, 20, 40, 80, 160, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        CStorageWait wait;
        int64_t now = 1700000000;
        for (int n = 0; n < 6; ++n) {
            SCOPED_TRACE(n);
            wait.Begin(c.error, folder, now);
            EXPECT_EQ(wait.IsRepeat(), n > 0);
            EXPECT_EQ(wait.GetRetrySeconds(), c.retry[n]);
            const int64_t over = c.error == EROFS ? c.least[n] : c.retry[n];
            if (over > 0) EXPECT_FALSE(wait.HasRoom(now + over - 1));
            EXPECT_TRUE(wait.HasRoom(now + over));
            EXPECT_EQ(wait.RoomSeen(), c.error == EROFS);
            wait.End();
            now += over + 1;  // met again at once
        }
        // Met again only once the last wait is long over: a new outage.
        wait.Begin(c.error, folder, now + CStorageWait::kRetrySeconds);
        EXPECT_FALSE(wait.IsRepeat());
        EXPECT_EQ(wait.GetRetrySeconds(), c.retry[0]);
        // Forgotten on a new start.
        wait.End();
        wait.Reset();
        wait.Begin(c.error, folder, now + 1);
        EXPECT_FALSE(wait.IsRepeat());
    }
    EXPECT_EQ(CStorageWait::SpanText(1), "1 second");
    EXPECT_EQ(CStorageWait::SpanText(20), "20 seconds");
    EXPECT_EQ(CStorageWait::SpanText(160), "2 minutes");
    EXPECT_EQ(CStorageWait::SpanText(301), "5 minutes");
}

}  // namespace
}  // namespace halvarn
