// The counts of MTG FCI chunks for the image outputs, on ncgen-made files: the channel's group
// found by its lower-case name under "data", the counts of "measured/effective_radiance" taken
// as the output base reads them (reduced, inverted), and chunks refused whose cold range or
// dimensions cannot be trusted. The area cut of an FCI navigation beside it.
#include "outputs/mtg_fci_segment_pixels.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "forge/mtg_fci_files.h"
#include "missions/mtg_fci_navigation.h"
#include "outputs/image_output.h"
#include "outputs/lightning_fixtures.h"
#include "platform/format.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The counts written: 3 lines of 4, first line first.
const std::vector<uint16_t> kCounts = {0, 15, 16, 4095, 100, 200, 300, 400, 2048, 2047, 1, 4080};

// The defaults describe a chunk that reads well; each refusal case changes only what it is about.
// x times y must stay 12, the size of kCounts, whichever way round they are set.
struct Chunk {
    std::string group = "ir_105";
    // The range and the dimension list go into the CDL as text, so a case can alter the number of
    // range values or the order of the dimensions as well as the numbers.
    std::string range = "0US, 4095US";
    std::string dims = "y, x";
    int x = 4, y = 3;
};

// The format arguments must follow the order of the placeholders: y comes before x in the
// dimensions block, while the order of the variable's own dimensions comes from c.dims alone.
std::string ChunkCdl(const Chunk& c) {
    std::string values;
    for (size_t i = 0; i < kCounts.size(); ++i) values += (i ? ", " : "") + std::to_string(kCounts[i]);
    return StrFormat(R"(netcdf chunk {
group: data {
  group: %s {
    group: measured {
      dimensions:
        y = %d ;
        x = %d ;
      variables:
        ushort effective_radiance(%s) ;
          effective_radiance:valid_cold_range = %s ;
      data:
        effective_radiance = %s ;
    }
  }
}
}
)",
                     c.group.c_str(), c.y, c.x, c.dims.c_str(), c.range.c_str(), values.c_str());
}

// Both ends of the grid are inclusive, so 101 to 100 + columns is exactly that many columns.
// Starting at column 101 and row 11 rather than 1 exposes code that takes a grid number for an
// offset into the chunk.
std::unique_ptr<CMTGFCINavigation> Navigation(int columns, int lines) {
    auto nav = std::make_unique<CMTGFCINavigation>();
    CMTGFCINavigation::Grid grid;
    grid.equatorialRadius = 6378137.0;
    grid.polarRadius = 6356752.3;
    grid.startColumn = 101;
    grid.endColumn = 100 + columns;
    grid.startRow = 11;
    grid.endRow = 10 + lines;
    nav->SetGrid(grid);
    return nav;
}

class FCIChunkPixels : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, for every test of the fixture, including the
    // one that writes its chunk without ncgen.
    void SetUp() override {
        if (!test::HaveProgram("ncgen")) GTEST_SKIP() << "ncgen missing";
    }
    // Calls with the default name give the same path, so each case's chunk takes the place of the
    // one before. A failed build is only recorded; the path is returned all the same and the read
    // after it fails too.
    std::string Make(const Chunk& chunk, const char* name = "chunk.nc") {
        const fs::path path = dir.path() / name;
        EXPECT_TRUE(test::MakeNetCDF(path, ChunkCdl(chunk), "nc4"));
        return path.string();
    }
    test::TempDir dir;
};

TEST_F(FCIChunkPixels, ReadsTheChannelsCountsAsTheOutputsTakeThem) {
    const std::string path = Make({});
    struct Case {
        const char* channel;
        int outputBits;
        bool invert;
        // What the state's reader should give for a written count. With 12 significant bits, an
        // 8-bit output drops the low 4: 15 gives 0, 16 gives 1, 4080 gives 255, or 0 inverted. A
        // 16-bit output has nothing to drop and inverts against 4095, not 65535, so 15 becomes
        // 4080.
        uint16_t (*expected)(uint16_t);
    } cases[] = {
        {"ir_105", 8, false, [](uint16_t v) { return uint16_t(v >> 4); }},
        {"IR_105", 8, true, [](uint16_t v) { return uint16_t(255 - (v >> 4)); }},  // the lower-case group
        {"Ir_105", 16, false, [](uint16_t v) { return v; }},
        {"IR_105", 16, true, [](uint16_t v) { return uint16_t(4095 - v); }},
        {"IR_105", 10, false, [](uint16_t v) { return uint16_t(v >> 2); }},
    };
    const auto navigation = Navigation(4, 3);
    const CMTGFCINavigation& nav = *navigation;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + " " + std::to_string(c.outputBits) + (c.invert ? " inverted" : ""));
        CMTGFCISegmentPixels pixels;
        std::string message;
        ASSERT_TRUE(pixels.Read(path, c.channel, nav, &message)) << message;
        EXPECT_EQ(pixels.SignificantBits(), 12);
        ASSERT_EQ(pixels.Count(), kCounts.size());
        // The raw counts have to be compared before LoadIntoState, which takes the buffer away.
        EXPECT_EQ(std::vector<uint16_t>(pixels.Values(), pixels.Values() + pixels.Count()), kCounts);
        CImageOutputProductState state;
        // The state keeps 16-bit pixels of 12 significant bits whatever outputBits is; reduction
        // and inversion show only in the values its reader returns.
        ASSERT_TRUE(pixels.LoadIntoState(&state, c.outputBits, c.invert));
        EXPECT_EQ(state.bitsPerPixel, 16);
        EXPECT_EQ(state.significantBits, 12);
        EXPECT_EQ(pixels.Count(), 0u) << "the buffer moved into the state";
        // Every pixel by the index the navigation gives it.
        for (int line = 11; line <= 13; ++line) {
            for (int column = 101; column <= 104; ++column) {
                int64_t index = -1;
                ASSERT_TRUE(nav.PixelToIndex(column, line, &index));
                uint16_t value = 0;
                ASSERT_TRUE(state.reader.Read(state.data.data(), state.dataSize, state.validDataBits, index, &value));
                EXPECT_EQ(value, c.expected(kCounts[size_t(index)])) << column << "," << line;
            }
        }
        uint16_t value = 0;
        // Twelve pixels have the indices 0 to 11, so 12 is the first one past the end and must be
        // refused.
        EXPECT_FALSE(state.reader.Read(state.data.data(), state.dataSize, state.validDataBits, 12, &value));
    }
}

TEST_F(FCIChunkPixels, RefusesChunksItCannotTrust) {
    struct Case {
        const char* what;
        Chunk chunk;
        int navColumns, navLines;
        const char* channel;
        int status;  // the error number the message names
        const char* during;
    } cases[] = {
        {"cold range maximum 0", {.range = "0US, 0US"}, 4, 3, "IR_105", NC_ERANGE, "reading from"},
        {"cold range maximum 1", {.range = "0US, 1US"}, 4, 3, "IR_105", NC_ERANGE, "reading from"},
        {"cold range of three", {.range = "0US, 7US, 4095US"}, 4, 3, "IR_105", NC_EBADTYPE, "reading from"},
        {"wider than the navigation", {}, 3, 3, "IR_105", NC_EEDGE, "reading from"},
        {"navigation wider than the chunk", {}, 6, 2, "IR_105", NC_EEDGE, "reading from"},
        {"more lines than the navigation", {}, 4, 2, "IR_105", NC_EEDGE, "reading from"},
        {"dimensions the other way", {.dims = "x, y", .x = 3, .y = 4}, 3, 4, "IR_105", NC_EBADDIM, "reading from"},
        {"another channel", {}, 4, 3, "VIS_06", NC_ENOGRP, "reading from"},
    };
    // Sizes are compared one by one, not as a pixel total: a navigation of 6 by 2 has the chunk's
    // 12 pixels and is still refused. In the swapped case x = 3 and y = 4 both fit the navigation,
    // so only the order of the dimensions is wrong.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Make(c.chunk);
        CMTGFCISegmentPixels pixels;
        std::string message;
        EXPECT_FALSE(pixels.Read(path, c.channel, *Navigation(c.navColumns, c.navLines), &message));
        EXPECT_EQ(message, StrFormat("NetCDF error %d (%s) while %s file \"%s\"", c.status, nc_strerror(c.status),
                                     c.during, path.c_str()));
        // A refused read leaves nothing behind that an output could take up as an image.
        EXPECT_EQ(pixels.Count(), 0u);
        CImageOutputProductState state;
        EXPECT_FALSE(pixels.LoadIntoState(&state, 8, false));
    }
    // A 16-bit range is the widest taken.
    CMTGFCISegmentPixels pixels;
    std::string message;
    EXPECT_TRUE(pixels.Read(Make({.range = "0US, 65535US"}), "ir_105", *Navigation(4, 3), &message)) << message;
    EXPECT_EQ(pixels.SignificantBits(), 16);

    // Files that do not open name the open.
    const std::string missing = (dir.path() / "missing.nc").string();
    EXPECT_FALSE(pixels.Read(missing, "ir_105", *Navigation(4, 3), &message));
    EXPECT_NE(message.find("while opening file \"" + missing + "\""), std::string::npos) << message;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // read below.
    std::ofstream(dir.path() / "text.nc") << "not netCDF";
    EXPECT_FALSE(pixels.Read((dir.path() / "text.nc").string(), "ir_105", *Navigation(4, 3), &message));
    EXPECT_NE(message.find("while opening file"), std::string::npos) << message;
}

// A chunk at its real size, as the forge writes the satellite's files (JPEG-LS compressed
// counts, every channel group beside it): every count as written.
TEST_F(FCIChunkPixels, ReadsAWholeCompressedChunkOfRealSize) {
    test::FCIChannelChunk ir{"IR_105", 5568};
    test::ChunkRows(5568, 21, 40, &ir.startRow, &ir.endRow);
    const int lines = ir.endRow - ir.startRow + 1;
    ir.counts.resize(size_t(lines) * 5568);
    for (size_t i = 0; i < ir.counts.size(); ++i) ir.counts[i] = uint16_t((i * 7 + i / 5568) % 4096);
    test::FCIChannelChunk vis{"VIS_06", 5568};
    vis.startRow = ir.startRow, vis.endRow = ir.endRow;
    const fs::path path = dir.path() / test::FCIChunkName("FDHSI", "FD", "BODY", 73, 21);
    std::string why;
    // The other channel goes first in the list and is given no counts here, so the read has to
    // pick its group by name.
    ASSERT_TRUE(test::WriteFCIChunk(path.string(), {vis, ir}, {}, &why)) << why;
    auto nav = Navigation(5568, lines);
    // Only the bounds are replaced, by the chunk's own rows and full width; the radii set by
    // Navigation stay.
    CMTGFCINavigation::Grid grid = nav->GetGrid();
    grid.startColumn = 1, grid.endColumn = 5568, grid.startRow = ir.startRow, grid.endRow = ir.endRow;
    nav->SetGrid(grid);
    CMTGFCISegmentPixels pixels;
    std::string message;
    ASSERT_TRUE(pixels.Read(path.string(), "IR_105", *nav, &message)) << message;
    EXPECT_EQ(pixels.SignificantBits(), 12);
    ASSERT_EQ(pixels.Count(), ir.counts.size());
    // The count is asserted first because this comparison reads as many values from the buffer as
    // were written.
    EXPECT_TRUE(std::equal(ir.counts.begin(), ir.counts.end(), pixels.Values()));
}

// The result is the smallest n for which 2 to the power n reaches the maximum: 4095 and 4096 both
// give 12. A maximum of 0 or 1 gives no bits, which is why Read refuses such ranges.
TEST(FCIChunkRange, SignificantBitsOfTheColdRangeMaximum) {
    const struct {
        uint16_t maximum;
        int bits;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {255, 8}, {1023, 10}, {4095, 12}, {4096, 12}, {65535, 16}};
    for (const auto& c : cases) EXPECT_EQ(CMTGFCISegmentPixels::BitsOfRange(c.maximum), c.bits) << c.maximum;
}

TEST(FCIAreaCut, TheWindowStartsOneColumnAfterAreaLeft) {
    const auto navigation = Navigation(5568, 5568);
    CMTGFCINavigation& nav = *navigation;
    CImageOutputJob job;
    job.entireProduct = true;
    // The cut changes the navigation in place, so this refusal must leave it whole for the cut
    // that follows.
    EXPECT_FALSE(CutMTGFCIWindowToArea(&nav, job));
    EXPECT_EQ(nav.GetDisplayWidth(), 5568);
    job.entireProduct = false;
    // The area is in grid numbers, not offsets from the grid's start at 101. Columns 1001 to 1400
    // make 400; rows count from the south, so the top is the larger number, and 2800 to 3000 with
    // both ends makes 201.
    job.areaLeft = 1000, job.areaRight = 1400, job.areaTop = 3000, job.areaBottom = 2800;
    ASSERT_TRUE(CutMTGFCIWindowToArea(&nav, job));
    int first = 0, last = 0;
    nav.GetColumnRange(&first, &last);
    EXPECT_EQ(first, 1001);
    EXPECT_EQ(last, 1400);
    nav.GetLineRange(&first, &last);
    EXPECT_EQ(first, 3000) << "the top display line is the last row";
    EXPECT_EQ(last, 2800);
    EXPECT_EQ(nav.GetDisplayWidth(), 400);
    EXPECT_EQ(nav.GetDisplayHeight(), 201);
    // Other navigations stay whole.
    auto xrit = CNavigation::CreateByType(CNavigation::kTypeXRIT);
    EXPECT_FALSE(CutMTGFCIWindowToArea(xrit.get(), job));
}

}  // namespace
}  // namespace halvarn
