/*
 * Runs the tar extractor on archives made by the system's tar, head and dd, and checks its block
 * helpers on a hand-built header. Each extraction goes through Open and then ExtractNext, where an
 * empty path passed in asks for a new temporary file and an empty path coming back with success
 * means the end of the archive. The output folder is listed afterwards to show that neither
 * temporary files nor partial members stay behind.
 */
#include "session/tar_extractor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "archive_fixtures.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"

namespace halvarn {
namespace {

using test::Payload;
using test::ReadAll;
using test::RunIn;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// Extracts every member into new temporary files; false when the extractor failed.
bool ExtractAll(CTarExtractor& tar, std::vector<std::vector<uint8_t>>& members) {
    for (;;) {
        // The path must start empty on each pass, since a filled one would be taken as the
        // destination for the next member.
        std::string path;
        if (!tar.ExtractNext(&path)) return false;
        if (path.empty()) return true;
        members.push_back(ReadAll(path));
        // Removing the member here leaves the output folder to the extractor's own files, so the
        // later check for an empty folder tests only those.
        fs::remove(path);
    }
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// GNU tar archives (plain and gzip-compressed as "tgz") with a long name, a folder, a symbolic
// link and an empty file give the regular files' bytes in order; the gunzipped copy is gone
// after Close.
TEST(TarExtractor, ArchivesOfGnuTarGiveTheirRegularMembers) {
    TempDir dir;
    fs::create_directories(dir / "in/folder");
    // 150 characters do not fit the 100-byte name field of a tar header, so GNU tar stores the
    // name in an extra record ahead of the member.
    const std::string longName(150, 'n');
    // 70000 bytes are 136 full blocks and 368 bytes, so the last block is padded; the 512-byte
    // member below fills its block exactly and has no padding.
    WriteBytes(dir / "in/a.dat", Payload(70000, 1));
    WriteBytes(dir / "in/folder" / longName, Payload(512, 2));
    WriteBytes(dir / "in/empty", {});
    RunIn(dir.path(), "cd in && ln -s a.dat link && tar --format=gnu -cf ../x.tar a.dat folder link empty && "
                      "tar --format=gnu -czf ../x.tgz a.dat folder link empty && tar -tvf ../x.tar > ../list");
    fs::create_directories(dir / "out");
    for (const char* name : {"x.tar", "x.tgz"}) {
        SCOPED_TRACE(name);
        CAcquiredFile file((dir / name).string());
        CTarExtractor tar((dir / "out").string());
        ASSERT_TRUE(tar.Open(&file)) << tar.GetError();
        std::vector<std::vector<uint8_t>> members;
        EXPECT_TRUE(ExtractAll(tar, members)) << tar.GetError();
        // The archive also lists the folder and the link, which yield no file; a.dat, the
        // long-named file and the empty one remain.
        ASSERT_EQ(members.size(), 3u);
        EXPECT_EQ(members[0], Payload(70000, 1));
        EXPECT_EQ(members[1], Payload(512, 2));
        EXPECT_TRUE(members[2].empty());
        tar.Close();
        EXPECT_TRUE(Names(dir / "out").empty());
    }
    // A caller's path receives the member.
    CAcquiredFile file((dir / "x.tar").string());
    CTarExtractor tar((dir / "out").string());
    ASSERT_TRUE(tar.Open(&file));
    std::string path = (dir / "out/first").string();
    ASSERT_TRUE(tar.ExtractNext(&path));
    EXPECT_EQ(ReadAll(path), Payload(70000, 1));
}

// Damaged, cut, oversized and escaping archives fail with a reason; the file at the path is
// deleted and nothing is written outside the output folder.
TEST(TarExtractor, DamagedOrEscapingArchivesFail) {
    TempDir dir;
    fs::create_directories(dir / "work/deeper");
    fs::create_directories(dir / "out");
    WriteBytes(dir / "work/a.dat", Payload(3000, 3));
    WriteBytes(dir / "work/deeper/b.dat", Payload(1000, 4));
    // The -P option keeps the leading "../" and "/" that GNU tar would otherwise strip. In
    // good.tar the 3000 data bytes follow a 512-byte header, so 300 bytes end inside the header
    // and 2000 bytes leave 1488 of the data. Offset 10 lies in the name field behind "a.dat", so
    // the added Z spoils the checksum but not the name.
    RunIn(dir.path(),
          "cd work && tar -cf ../good.tar a.dat && tar -cf ../big.tar a.dat"
          " && cd deeper && tar -cPf ../../dots.tar ../a.dat && tar -cPf ../../abs.tar \"$PWD/b.dat\""
          " && cd ../.. && head -c 300 good.tar > cut-header.tar && head -c 2000 good.tar > cut-data.tar"
          " && cp good.tar bad-sum.tar && printf 'Z' | dd of=bad-sum.tar bs=1 seek=10 conv=notrunc status=none");
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"cut-header.tar", "archive cut inside a header"},
        {"cut-data.tar", "archive cut inside a member"},
        {"bad-sum.tar", "header checksum does not verify"},
        {"big.tar", "member of 3000 bytes exceeds the limit of 2048 bytes"},
        {"dots.tar", "member name \"../a.dat\" leaves the archive's folder"},
        {"abs.tar", "member name \"/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CAcquiredFile file((dir / c.file).string());
        CTarExtractor tar((dir / "out").string());
        // big.tar is a sound archive like good.tar and fails only through this limit.
        if (std::string(c.file) == "big.tar") tar.SetOutputLimit(2048);
        // Opening succeeds even for the damaged archives; the fault shows when the first member is
        // read.
        ASSERT_TRUE(tar.Open(&file));
        std::string path;
        EXPECT_FALSE(tar.ExtractNext(&path));
        EXPECT_TRUE(path.empty());
        // Only the start is compared, because the message for abs.tar goes on with the temporary
        // folder's path.
        EXPECT_EQ(tar.GetError().substr(0, std::strlen(c.error)), c.error) << tar.GetError();
        EXPECT_TRUE(Names(dir / "out").empty());
    }
    // Had "../a.dat" been followed from the out folder, an a.dat would appear in this list.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"abs.tar", "bad-sum.tar", "big.tar", "cut-data.tar",
                                                            "cut-header.tar", "dots.tar", "good.tar", "out", "work"}));
}

TEST(TarExtractor, BlockHelpers) {
    uint8_t block[512] = {};
    EXPECT_TRUE(CTarExtractor::IsEndBlock(block, 512));
    EXPECT_FALSE(CTarExtractor::IsEndBlock(block, 511));
    // Fills 11 bytes of the 12-byte size field with leading spaces, octal digits, a space and a
    // NUL; octal 1750 is 1000.
    std::memcpy(block + 124, "  0001750 \0", 11);
    EXPECT_EQ(CTarExtractor::ParseOctal(block, 512, 124, 12), 01750u);
    // 505 + 12 is 517, past the block's 512 bytes, so the result is 0 and nothing beyond the block
    // may be read.
    EXPECT_EQ(CTarExtractor::ParseOctal(block, 512, 505, 12), 0u);  // field outside the block
    EXPECT_FALSE(CTarExtractor::IsEndBlock(block, 512));
    // The checksum counts its own eight bytes, 148 to 155, as spaces, hence 8 * 32 = 256. The size
    // text adds 445, which makes 701, written as octal 001275.
    unsigned sum = 8 * 32;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 0 : block[i];
    std::snprintf(reinterpret_cast<char*>(block + 148), 8, "%06o", sum);
    EXPECT_TRUE(CTarExtractor::IsHeaderChecksumValid(block, 512));
    // One more in any byte outside the checksum field makes the sum 702 against the stored 701.
    block[0] = 1;
    EXPECT_FALSE(CTarExtractor::IsHeaderChecksumValid(block, 512));
}

}  // namespace
}  // namespace halvarn
