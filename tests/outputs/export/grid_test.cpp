// The file-backed grid on real files: the header and row layout, reading back, ownership of the
// temporary file, damaged headers, a header that cannot be written, and rows past 4 GB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outputs/export/grid.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

std::vector<int32_t> Header(const fs::path& path) {
    std::vector<int32_t> fields(3, -1);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(fields.data()), 12);
    return fields;
}

void WriteFile(const fs::path& path, const std::vector<int32_t>& header, size_t payloadBytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size() * 4));
    out << std::string(payloadBytes, '\x01');
}

std::vector<fs::path> Files(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    return files;
}

TEST(Grid, WritesHeaderAndRowsAndReadsThemBackInAnyOrder) {
    test::TempDir dir;
    CGrid<double> grid;
    ASSERT_TRUE(grid.SetFolder(dir.path().string()));
    ASSERT_TRUE(grid.Create(5, false));
    const fs::path path = grid.GetPath();
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_EQ(path.filename().string().rfind("GRD", 0), 0u);
    ASSERT_TRUE(grid.CloseFile(true));
    EXPECT_EQ(fs::file_size(path), 12u);
    EXPECT_EQ(Header(path), (std::vector<int32_t>{8, 5, 0}));

    for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < 5; ++c) grid.GetRowBuffer()[c] = row * 10 + c + 0.5;
        ASSERT_TRUE(grid.AppendRow(false));
    }
    // The file's count lags until asked for; the grid's own count is current.
    EXPECT_EQ(grid.GetRowCount(), 3);
    ASSERT_TRUE(grid.CloseFile(true));
    EXPECT_EQ(Header(path), (std::vector<int32_t>{8, 5, 3}));
    EXPECT_EQ(fs::file_size(path), 12u + 3 * 5 * 8);

    for (int row : {2, 0, 1}) {
        const double* values = grid.GetRow(row, true);
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(values[4], row * 10 + 4.5);
    }
    EXPECT_EQ(grid.GetRow(3, true), nullptr);
    EXPECT_EQ(grid.GetRow(-1, true), nullptr);

    // The cached row is answered from memory; without the cache it is read again.
    ASSERT_NE(grid.GetRow(1, true), nullptr);
    ASSERT_TRUE(grid.CloseFile(false));
    {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(12 + 5 * 8);
        const double changed = -1.0;
        file.write(reinterpret_cast<const char*>(&changed), 8);
    }
    EXPECT_EQ(grid.GetRow(1, true)[0], 10.5);
    EXPECT_EQ(grid.GetRow(1, false)[0], -1.0);
}

TEST(Grid, CreateFailuresLeaveNoFile) {
    test::TempDir dir;
    CGrid<unsigned short> grid;
    ASSERT_TRUE(grid.SetFolder(dir.path().string()));
    EXPECT_FALSE(grid.Create(0, false));
    EXPECT_FALSE(grid.Create(-3, false));
    EXPECT_TRUE(Files(dir.path()).empty());

    CGrid<unsigned short> noFolder;
    EXPECT_FALSE(noFolder.Create(4, false));
    // An empty folder asks for the system's temporary folder.
    ASSERT_TRUE(noFolder.SetFolder(""));
    EXPECT_FALSE(noFolder.GetFolder().empty());
    ASSERT_TRUE(noFolder.SetFolder(dir.path().string()));
    ASSERT_TRUE(noFolder.SetFolder(""));
    EXPECT_EQ(noFolder.GetFolder(), dir.path().string());
}

// A header that cannot be written (a full disk, here a file-size limit) fails the Create
// instead of failing at the first row, and the file goes.
TEST(Grid, CreateFailsWhenTheHeaderCannotBeWritten) {
    test::TempDir dir;
    CGrid<double> grid;
    ASSERT_TRUE(grid.SetFolder(dir.path().string()));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = 6;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool created = grid.Create(4, false);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(created);
    EXPECT_FALSE(grid.HasRowBuffer());
    EXPECT_TRUE(Files(dir.path()).empty());
}

TEST(Grid, OpenChecksTheHeaderAgainstTheTypeAndTheFile) {
    struct Case {
        const char* what;
        std::vector<int32_t> header;
        size_t payload;
        bool opens;
    };
    const Case cases[] = {
        {"sound, two rows", {2, 3, 2}, 12, true},
        {"sound, no rows", {2, 3, 0}, 0, true},
        {"another element size", {8, 3, 2}, 48, false},
        {"rows beyond the file", {2, 3, 3}, 12, false},
        {"row length zero", {2, 0, 0}, 0, false},
        {"negative row length", {2, -1, 0}, 0, false},
        {"negative row count", {2, 3, -1}, 12, false},
        {"huge row length", {2, 0x7fffffff, 0}, 0, false},
        {"huge count times length", {2, 0x10000, 0x10000}, 12, false},
        {"header cut short", {2, 3}, 0, false},
        {"empty file", {}, 0, false},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / "grid.bin";
        WriteFile(path, c.header, c.payload);
        CGrid<unsigned short> grid;
        EXPECT_EQ(grid.Open(path.string(), true, false), c.opens);
        if (c.opens) {
            EXPECT_EQ(grid.GetRowLength(), c.header[1]);
            EXPECT_EQ(grid.GetRowCount(), c.header[2]);
        } else {
            EXPECT_FALSE(grid.HasRowBuffer());
            // Only a grid that opened a file may delete it.
            EXPECT_TRUE(fs::exists(path));
        }
        grid.Release();
    }
    EXPECT_FALSE(CGrid<unsigned short>().Open((dir / "missing").string(), false, false));
}

TEST(Grid, ReleaseDeletesOwnedFilesOnly) {
    test::TempDir dir;
    std::string kept, handed;
    {
        CGrid<double> owned;
        owned.SetFolder(dir.path().string());
        ASSERT_TRUE(owned.Create(2, true));
        kept = owned.GetPath();
        owned.Release();
        EXPECT_FALSE(fs::exists(kept));

        CGrid<double> detached;
        detached.SetFolder(dir.path().string());
        ASSERT_TRUE(detached.Create(2, true));
        ASSERT_TRUE(detached.AppendRow(false));
        handed = detached.DetachPath(true);
        EXPECT_TRUE(detached.GetPath().empty());

        // DetachPath(false) writes the count but the grid still deletes the file at release.
        CGrid<double> kept2;
        kept2.SetFolder(dir.path().string());
        ASSERT_TRUE(kept2.Create(2, true));
        ASSERT_TRUE(kept2.AppendRow(false));
        kept = kept2.DetachPath(false);
        EXPECT_EQ(Header(kept), (std::vector<int32_t>{8, 2, 1}));
    }
    EXPECT_FALSE(fs::exists(kept));
    ASSERT_TRUE(fs::exists(handed));
    EXPECT_EQ(Header(handed), (std::vector<int32_t>{8, 2, 1}));

    // An opened file is deleted only when Open was told it is the grid's.
    {
        CGrid<double> reader;
        ASSERT_TRUE(reader.Open(handed, false, false));
        // The file is locked while open: a second grid cannot take it.
        CGrid<double> second;
        EXPECT_FALSE(second.Open(handed, false, false));
    }
    EXPECT_TRUE(fs::exists(handed));
    {
        CGrid<double> reader;
        ASSERT_TRUE(reader.Open(handed, true, false));
    }
    EXPECT_FALSE(fs::exists(handed));
}

// A sparse grid of 32000-element double rows whose last row lies past 4 GB: read back, and a
// row appended after it lands at its 64-bit position.
TEST(Grid, RowsBeyondFourGigabytes) {
    test::TempDir dir;
    const int32_t length = 32000;
    const int64_t rowBytes = int64_t(length) * 8;
    const int32_t rows = int32_t((int64_t(5) << 30) / rowBytes);
    const fs::path path = dir / "big.grd";
    {
        std::vector<int32_t> header{8, length, rows};
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, header.data(), 12, 0), 12);
        std::vector<double> last(length);
        for (int32_t c = 0; c < length; ++c) last[size_t(c)] = c * 0.25;
        const int64_t at = 12 + int64_t(rows - 1) * rowBytes;
        ASSERT_GT(at, int64_t(1) << 32);
        ASSERT_EQ(pwrite(fd, last.data(), size_t(rowBytes), at), rowBytes);
        ::close(fd);
    }
    CGrid<double> grid;
    ASSERT_TRUE(grid.Open(path.string(), true, false));
    const double* row = grid.GetRow(rows - 1, false);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], 0.0);
    EXPECT_EQ(row[length - 1], (length - 1) * 0.25);

    for (int32_t c = 0; c < length; ++c) grid.GetRowBuffer()[c] = -c;
    ASSERT_TRUE(grid.AppendRow(true));
    EXPECT_EQ(int64_t(fs::file_size(path)), 12 + int64_t(rows + 1) * rowBytes);
    ASSERT_NE(grid.GetRow(rows, false), nullptr);
    EXPECT_EQ(grid.GetRowBuffer()[length - 1], -(length - 1));
    EXPECT_EQ(Header(path)[2], rows + 1);
}

TEST(Grid, PointGridsKeepColumnThenLine) {
    test::TempDir dir;
    CGrid<CGridPoint> grid;
    grid.SetFolder(dir.path().string());
    ASSERT_TRUE(grid.Create(2, false));
    grid.GetRowBuffer()[0] = {7, -9};
    grid.GetRowBuffer()[1] = {1, 2};
    ASSERT_TRUE(grid.AppendRow(true));
    ASSERT_TRUE(grid.ClearRow());
    EXPECT_EQ(grid.GetRowBuffer()[0].column, 0);
    std::ifstream in(grid.GetPath(), std::ios::binary);
    std::vector<int32_t> all(3 + 4);
    in.read(reinterpret_cast<char*>(all.data()), std::streamsize(all.size() * 4));
    EXPECT_EQ(all, (std::vector<int32_t>{8, 2, 1, 7, -9, 1, 2}));
}

}  // namespace
}  // namespace halvarn
