/*
 * Checks the path, folder, version and byte-swap helpers against small tables and against real
 * folders on disk. Many of the helpers return a bool and write through an output argument, so the
 * tests preload that output with a marker such as "kept" or "?" to tell a value left alone from
 * one written. What a refusal does to the output differs: the name and extension calls keep it,
 * GetSpecialFolder empties it and GetFileVersion resets it to -1. Files and folders made here live
 * below a test::TempDir, and their times are read back through the file helpers.
 */
#include "foundation/path_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <regex>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/time_ex.h"
#include "halvarn_version.h"
#include "platform/file_helpers.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The three parts are cut independently: the folder ends before the last slash, the name starts
// after it, and the title is the name up to its last dot. So "/a/x.tar.gz" gives "/a", "x.tar.gz"
// and "x.tar", and ".profile", whose only dot comes first, has an empty title. A path ending in a
// slash has an empty name and still succeeds.
TEST(PathUtils, NamesAndFolders) {
    struct Case {
        const char* path;
        const char* name;
        const char* title;
        const char* folder;
    } cases[] = {
        {"/data/xrit/H-000-MSG4.hrit", "H-000-MSG4.hrit", "H-000-MSG4", "/data/xrit"},
        {"file.txt", "file.txt", "file", ""},
        {"plain", "plain", "plain", ""},
        {"/top", "top", "top", "/"},
        {"/", "", "", "/"},
        {"a/b/", "", "", "a/b"},
        {"dir.old/file", "file", "file", "dir.old"},
        {"C:file.txt", "C:file.txt", "C:file", ""},  // a colon is part of a POSIX name
        {"/a/x.tar.gz", "x.tar.gz", "x.tar", "/a"},
        {"/a/.profile", ".profile", "", "/a"},
    };
    for (const auto& c : cases) {
        // The "?" shows that an empty answer was really written, not just left from an empty
        // string.
        std::string name = "?", title = "?", folder = "?";
        EXPECT_TRUE(GetFileName(c.path, name));
        EXPECT_TRUE(GetFileTitle(c.path, title));
        EXPECT_TRUE(GetFolderPath(c.path, folder));
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(title, c.title) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
    }
    std::string out = "kept";
    EXPECT_FALSE(GetFileName("", out));
    EXPECT_FALSE(GetFileTitle("", out));
    EXPECT_FALSE(GetFolderPath("", out));
    EXPECT_EQ(out, "kept");
}

TEST(PathUtils, ExtensionsLookAtTheFileNameOnly) {
    struct Case {
        const char* path;
        // Counts dot-separated parts from the end of the name. 0 gives the same as 1 here, the
        // last part.
        int parts;
        bool withDot;
        bool ok;
        const char* extension;
    } cases[] = {
        {"x.tar.gz", 1, false, true, "gz"},
        {"x.tar.gz", 0, true, true, ".gz"},
        {"x.tar.gz", 2, true, true, ".tar.gz"},
        {"x.tar.gz", 2, false, true, "tar.gz"},
        {"x.tar.gz", 3, true, false, "?"},
        {"/data/dir.old/file", 1, false, true, ""},   // a dot in a folder is not an extension
        {"/data/dir.old/file.z", 2, false, false, "?"},
        {"/data/dir.old/a.b.c", 2, true, true, ".b.c"},
        {"README", 1, true, true, ""},
        {"name.", 1, false, true, ""},
        {".profile", 1, false, true, "profile"},
    };
    // One part missing is a success with an empty extension, but asking for two or more that the
    // name lacks is a failure that keeps the "?". "x.tar.gz" has two dots, so 2 gives "tar.gz" and
    // 3 fails.
    for (const auto& c : cases) {
        std::string ext = "?";
        EXPECT_EQ(GetFileExtension(c.path, ext, c.parts, c.withDot), c.ok) << c.path << " " << c.parts;
        EXPECT_EQ(ext, c.extension) << c.path << " " << c.parts;
    }
    std::string ext;
    EXPECT_FALSE(GetFileExtension("", ext));

    struct {
        const char* path;
        const char* without;
    } removals[] = {
        {"/data/dir.old/file", "/data/dir.old/file"},
        {"/data/dir.old/file.txt", "/data/dir.old/file"},
        {"x.tar.gz", "x.tar"},
        {"plain", "plain"},
    };
    // One extension goes per call, so "x.tar.gz" keeps its ".tar"; a path without one comes back
    // unchanged and still counts as a success.
    for (const auto& r : removals) {
        std::string out;
        EXPECT_TRUE(RemoveFileExtension(r.path, out));
        EXPECT_EQ(out, r.without) << r.path;
    }
    std::string out;
    EXPECT_FALSE(RemoveFileExtension("", out));
}

TEST(PathUtils, NoNetworkPathsAndSeparatorReplacement) {
    std::string server = "kept";
    // Neither slash style makes a network path here, and the server lookup must fail without
    // touching its output.
    EXPECT_FALSE(IsUNCPath("//srv/share/dir"));
    EXPECT_FALSE(IsUNCPath("\\\\srv\\share"));
    EXPECT_FALSE(GetUNCServer("//srv/share", server));
    EXPECT_EQ(server, "kept");
    EXPECT_TRUE(ContainsColon("a:b"));
    EXPECT_FALSE(ContainsColon("/a/b"));
    EXPECT_TRUE(ContainsTilde("~/x"));
    EXPECT_FALSE(ContainsTilde("/x"));
    // Slash, colon and backslash all become the replacement character, while the underscore
    // already in "IR_108" stays as it is.
    EXPECT_EQ(ReplacePathSeparators("MSG4/IR_108:2024\\x", '_'), "MSG4_IR_108_2024_x");
}

TEST(PathUtils, SpecialTemporaryAndApplicationFolders) {
    std::string folder;
    ASSERT_TRUE(GetSpecialFolder(kFolderAppData, folder));
    EXPECT_EQ(folder, GetAppDataFolder());
    // The extra bit 0x8000 on the folder's number must not change the answer.
    ASSERT_TRUE(GetSpecialFolder(kFolderAppData | 0x8000, folder));
    EXPECT_EQ(folder, GetAppDataFolder());
    ASSERT_TRUE(GetSpecialFolder(kFolderPersonal, folder));
    EXPECT_EQ(folder, GetDocumentsFolder());
    // An unsupported number fails and empties the output, which still held the documents folder
    // from the call before.
    EXPECT_FALSE(GetSpecialFolder(0x0027, folder));
    EXPECT_EQ(folder, "");

    setenv("TMPDIR", test::ProcessRoot().c_str(), 1);
    ASSERT_TRUE(GetTempFolder(folder));
    // The temporary folder ends in a slash, unlike the current and application folders below, so
    // callers can append a name directly.
    EXPECT_EQ(folder, test::ProcessRoot().string() + "/");

    ASSERT_TRUE(GetCurrentFolder(folder));
    EXPECT_EQ(folder, fs::current_path().string());
    EXPECT_EQ(GetApplicationFolder(), fs::canonical("/proc/self/exe").parent_path().string());
}

// The name is built from at most three characters of the prefix, six generated characters and
// ".tmp": "TARGET" gives "TAR", then the six, then the ending.
TEST(PathUtils, MakeTempFileName) {
    test::TempDir dir;
    struct {
        const char* prefix;
        const char* stem;
    } cases[] = {{"FAL", "FAL"}, {"TIM", "TIM"}, {"GRD", "GRD"}, {"TARGET", "TAR"}, {"DDL", "DDL"}};
    for (const auto& c : cases) {
        std::string path;
        ASSERT_TRUE(MakeTempFileName(dir.path().string(), c.prefix, path));
        // The file must exist on return, so the call reserves the name and does not merely propose
        // it.
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::path(path).parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex(std::string(c.stem) + ".{6}\\.tmp")))
            << path;
    }
    std::string path = "kept";
    EXPECT_FALSE(MakeTempFileName("", "FAL", path));
    EXPECT_FALSE(MakeTempFileName((dir / "missing").string(), "FAL", path));
    EXPECT_EQ(path, "kept");
}

TEST(PathUtils, ResolveFolder) {
    test::TempDir dir;
    const std::string data = (dir / "data").string();
    fs::create_directory(data);

    std::string path;
    EXPECT_TRUE(ResolveFolder(data, "b.txt", &path, false));
    EXPECT_EQ(path, data + "/b.txt");
    // A folder given with its trailing slash must not produce a double slash in the joined path;
    // the root below is the same case.
    EXPECT_TRUE(ResolveFolder(data + "/", "b.txt", &path, false));
    EXPECT_EQ(path, data + "/b.txt");
    EXPECT_TRUE(ResolveFolder("/", "n", &path, false));
    EXPECT_EQ(path, "/n");

    // Missing without create: false, and the path is still given.
    EXPECT_FALSE(ResolveFolder(data + "/x/y", "n", &path, false));
    EXPECT_EQ(path, data + "/x/y/n");
    EXPECT_FALSE(fs::exists(data + "/x"));
    // A file is no folder.
    { std::ofstream(data + "/file") << "x"; }
    // Creation is allowed here, yet a regular file in the folder's place still makes the call
    // fail.
    EXPECT_FALSE(ResolveFolder(data + "/file", "n", &path, true));

    // With create, both missing folders are made, each with the creation time.
    const CTimeEx stamp(2024, 3, 1, 6, 0, 0, -1, false);
    EXPECT_TRUE(ResolveFolder(data + "/x/y", "n", &path, true, &stamp));
    EXPECT_EQ(path, data + "/x/y/n");
    for (const char* made : {"/x", "/x/y"}) {
        ASSERT_TRUE(fs::is_directory(data + made));
        int64_t seconds = 0;
        ASSERT_TRUE(GetFileCreationTimeSeconds(data + made, seconds));
        EXPECT_EQ(seconds, stamp.GetTime()) << made;
    }
    // The existing parent keeps its own time.
    int64_t parent = 0;
    ASSERT_TRUE(GetFileCreationTimeSeconds(data, parent));
    // The stamp goes to folders the call made itself. "data" existed before, so finding the stamp
    // on it would mean the walk up the path had overwritten an existing folder's time.
    EXPECT_NE(parent, stamp.GetTime());

    // An empty folder is the current directory.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(ResolveFolder("", "n", &path, false));
    EXPECT_EQ(path, dir.path().string() + "/n");
    // The working directory belongs to the whole process, so it is put back for whatever runs
    // next. The checks above are EXPECTs, which do not leave the test early and skip this.
    fs::current_path(before);
    // The output is optional: with null the call just tells whether the folder is there.
    EXPECT_TRUE(ResolveFolder(data, "n", nullptr, false));
}

// Eight threads race to make the same four missing levels. A thread that finds a level just made
// by another must treat it as present, or some of the results would be 0.
TEST(PathUtils, ResolveFolderFromManyThreadsAtOnce) {
    test::TempDir dir;
    const std::string target = (dir / "a/b/c/d").string();
    std::vector<std::thread> threads;
    // Chars rather than bools: std::vector<bool> packs its elements into shared words, so threads
    // writing neighbouring results would race.
    std::vector<char> results(8, 0);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = ResolveFolder(target, "f", nullptr, true) ? 1 : 0; });
    for (auto& t : threads) t.join();
    for (char r : results) EXPECT_EQ(r, 1);
}

TEST(PathUtils, CreateFolderTree) {
    test::TempDir dir;
    const std::string top = (dir / "2024/03/01").string();
    const CTimeEx stamp(1700000000);
    EXPECT_TRUE(CreateFolderTree(top, &stamp));
    for (const char* made : {"/2024", "/2024/03", "/2024/03/01"}) {
        int64_t seconds = 0;
        ASSERT_TRUE(GetFileCreationTimeSeconds(dir.path().string() + made, seconds)) << made;
        EXPECT_EQ(seconds, 1700000000) << made;
    }
    // Success here means the folder was made, so an existing target is a failure, whereas
    // ResolveFolder accepts one.
    EXPECT_FALSE(CreateFolderTree(top));  // exists already
    EXPECT_TRUE(CreateFolderTree(top + "/x/"));  // a trailing separator is tolerated
    EXPECT_FALSE(CreateFolderTree(""));
    { std::ofstream((dir / "file").string()) << "x"; }
    // A regular file in the middle of the path cannot hold a folder, so the tree cannot be made.
    EXPECT_FALSE(CreateFolderTree((dir / "file/sub").string()));
}

TEST(PathUtils, PathRootIsTheMountPoint) {
    test::TempDir dir;
    std::string root;
    const std::string mount = GetMountPoint(dir.path().string());
    ASSERT_FALSE(mount.empty());
    // The last argument chooses whether the root ends in a slash. The folder need not exist yet:
    // it is created, and the answer is the mount point that holds it.
    EXPECT_TRUE(GetPathRoot((dir / "new/folder").string(), root, false));
    EXPECT_EQ(root, mount);
    EXPECT_TRUE(fs::is_directory(dir / "new/folder"));  // made on the way
    EXPECT_TRUE(GetPathRoot(dir.path().string(), root, true));
    // When the mount point is "/" itself, no second slash is added.
    EXPECT_EQ(root, mount == "/" ? "/" : mount + "/");
    EXPECT_TRUE(GetPathRoot("/", root, false));
    EXPECT_EQ(root, "/");
    // Runs just where /dev/shm is writable and a mount of its own; elsewhere this case is passed
    // over.
    if (::access("/dev/shm", W_OK) == 0 && GetMountPoint("/dev/shm") == "/dev/shm") {
        EXPECT_TRUE(GetPathRoot("/dev/shm", root, true));
        EXPECT_EQ(root, "/dev/shm/");
    }
    { std::ofstream((dir / "file").string()) << "x"; }
    EXPECT_FALSE(GetPathRoot((dir / "file").string(), root, true));
}

TEST(PathUtils, SetFileCreationTime) {
    test::TempDir dir;
    const std::string file = (dir / "f").string();
    { std::ofstream(file) << "x"; }
    const CTimeEx t(2024, 1, 15, 12, 0, 0, -1, false);
    ASSERT_TRUE(SetFileCreationTime(file, t));
    int64_t seconds = 0;
    // The time set is read back as the modification time, so that is where the helper must store
    // it.
    ASSERT_TRUE(GetFileModificationTime(file, seconds));
    EXPECT_EQ(seconds, t.GetTime());
    EXPECT_FALSE(SetFileCreationTime((dir / "missing").string(), t));
}

TEST(PathUtils, VersionsAndSystemTexts) {
    FileVersion v;
    ASSERT_TRUE(GetFileVersion("/proc/self/exe", v));
    EXPECT_EQ(v.major, HALVARN_VERSION_MAJOR);
    EXPECT_EQ(v.minor, HALVARN_VERSION_MINOR);
    EXPECT_EQ(v.build, HALVARN_VERSION_PATCH);
    // The program's own version is found through its real path as well as through the /proc link.
    ASSERT_TRUE(GetFileVersion(fs::canonical("/proc/self/exe").string(), v));
    EXPECT_FALSE(GetFileVersion("/bin/sh", v));
    // The call before filled in real numbers, so -1 in the three fields proves that a failure
    // resets them.
    EXPECT_EQ(v.major, -1);
    EXPECT_EQ(v.minor, -1);
    EXPECT_EQ(v.build, -1);
    EXPECT_FALSE(GetFileVersion("/no/such/file", v));
    EXPECT_FALSE(GetFileVersion("", v));

    // The build number becomes a letter counted from "a": 2 gives "b", and 30 gives "~", character
    // 96 + 30 = 126. 31 would be 127, which is not printable, so the whole text is empty. Major 14
    // is accepted and 15 is not; negative numbers and 0.0 give an empty text too.
    struct {
        int32_t major, minor, build;
        const char* text;
    } formats[] = {{3, 12, 2, "3.12b"}, {3, 12, 0, "3.12"}, {15, 0, 0, ""},   {0, 0, 0, ""},
                   {0, 1, 0, "0.1"},    {14, 14, 30, "14.14~"}, {1, 0, 31, ""}, {1, 0, 1, "1.0a"},
                   {-1, -1, -1, ""},    {1, -2, 0, ""}};
    for (const auto& f : formats) {
        FileVersion fv;
        fv.major = f.major;
        fv.minor = f.minor;
        fv.build = f.build;
        EXPECT_EQ(FormatVersion(fv), f.text) << f.major << "." << f.minor << "." << f.build;
    }

    EXPECT_FALSE(IsWindows10());
    EXPECT_FALSE(IsWindows11());
    const std::string name = GetWindowsVersionText(false, false);
    ASSERT_FALSE(name.empty());
    EXPECT_NE(name, "(not available)");
    // The second flag appends the kernel release in parentheses; tr drops the newline that uname
    // prints, which would break the comparison.
    EXPECT_EQ(GetWindowsVersionText(false, true), name + " (" + test::CommandOutput("uname -r | tr -d '\\n'") + ")");
    EXPECT_EQ(GetWindowsVersionText(true, false).find(' '), std::string::npos);
}

// The length is in bytes, and just the whole values within it are swapped. With 4-byte values,
// length 7 holds one value, so 1 2 3 4 becomes 4 3 2 1 and bytes 5, 6 and 7 stay; length 11 holds
// two and leaves three.
TEST(PathUtils, ByteSwaps) {
    const uint8_t source[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    struct Case {
        bool (*swap)(const void*, size_t, void*);
        size_t length;
        uint8_t expected[11];
    } cases[] = {
        {SwapBytes16, 11, {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 11}},
        {SwapBytes16, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {SwapBytes32, 7, {4, 3, 2, 1, 5, 6, 7, 8, 9, 10, 11}},  // the last 3 stay
        {SwapBytes32, 11, {4, 3, 2, 1, 8, 7, 6, 5, 9, 10, 11}},
        {SwapBytes64, 11, {8, 7, 6, 5, 4, 3, 2, 1, 9, 10, 11}},
        {SwapBytes64, 7, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {SwapBytes32, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const auto& c : cases) {
        // In place.
        uint8_t buffer[11];
        std::memcpy(buffer, source, sizeof buffer);
        EXPECT_TRUE(c.swap(buffer, c.length, nullptr));
        EXPECT_EQ(0, std::memcmp(buffer, c.expected, sizeof buffer)) << c.length;
        // Into another buffer: the input stays, the output past the values is not touched.
        uint8_t out[11];
        // Filled with the source beforehand, so the bytes past the swapped values match the same
        // expected row as the in-place run.
        std::memcpy(out, source, sizeof out);
        EXPECT_TRUE(c.swap(source, c.length, out));
        EXPECT_EQ(0, std::memcmp(out, c.expected, sizeof out)) << c.length;
        // Into itself through the output.
        std::memcpy(buffer, source, sizeof buffer);
        // Input and output may be the same buffer, so a value must be read whole before its bytes
        // are written back.
        EXPECT_TRUE(c.swap(buffer, c.length, buffer));
        EXPECT_EQ(0, std::memcmp(buffer, c.expected, sizeof buffer)) << c.length;
    }
    EXPECT_EQ(source[0], 1);
    uint8_t out[8];
    // A null input with a length is refused, with or without an output buffer.
    EXPECT_FALSE(SwapBytes16(nullptr, 8, out));
    EXPECT_FALSE(SwapBytes32(nullptr, 8, out));
    EXPECT_FALSE(SwapBytes64(nullptr, 8, nullptr));

    // A big-endian field as the xRIT headers carry them.
    uint8_t be[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    uint64_t value = 0;
    SwapBytes64(be, 8, &value);
    // On a little-endian machine the swap moves 0x12, first in the field, to the highest address,
    // where it is the most significant byte.
    EXPECT_EQ(value, 0x123456789ABCDEF0ULL);
}

}  // namespace
}  // namespace halvarn
