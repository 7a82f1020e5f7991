/*
 * Creates, damages, copies and imports tiled image files in temporary directories, and checks them
 * both through CImageFile and as raw bytes. A file starts with a 20-byte prologue that gives the
 * data start and the header offset; the pixel blocks follow, and the header with palette and block
 * records comes last. Tiles are reached through scratch slots: take a tile for an index, read into
 * it, change or check it, write it back, and free the slots at the end. Tiles painted with the
 * pattern from the test helpers show whether each block landed in its own place.
 */
#include "imaging/tiled_image_file.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "imaging/image_progress.h"
#include "imaging/image_tile.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::Le32;
using test::Le64;
using test::ReadBytes;

// Counts the progress reports and cancels once asked to.
class RecordingProgress : public PLIProgressNotification {
public:
    void OnProgress(double part) override { parts.push_back(part); }
    // A negative cancelAfter never cancels. With 2, the answer turns true as soon as two reports
    // have been recorded.
    bool IsCancelled() override { return cancelAfter >= 0 && static_cast<int>(parts.size()) >= cancelAfter; }
    std::vector<double> parts;
    int cancelAfter = -1;
};

// Builds a file whose tiles carry the pattern: a blank file, then every tile rewritten.
void WritePatternFile(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel) {
    CImageFile file;
    ASSERT_TRUE(file.Create(path, width, height, bitsPerPixel, nullptr, 0, nullptr));
    // The braces start every slot empty. The slots own the tiles handed out below, so the pointers
    // end with FreeScratchTiles.
    TScratchSlots scratch{};
    for (int32_t i = 0; i < file.GetTileCount(); ++i) {
        CImageTile* tile = file.GetScratchTile(i, scratch, bitsPerPixel, file.GetPaletteArray(), 0);
        ASSERT_NE(tile, nullptr);
        // The read comes before the fill because the pattern depends on the tile's index, which is
        // -1 on a tile that has not been read.
        ASSERT_TRUE(file.ReadTile(i, tile));
        test::FillPattern(*tile);
        ASSERT_TRUE(file.WriteTileData(tile));
    }
    CImageFile::FreeScratchTiles(scratch);
}

TEST(TiledImageFile, AnEmptyFileOpenedForWritingGetsABlankPrologueAndHeader) {
    test::TempDir dir;
    const fs::path path = dir / "empty.qzd";
    CImageFile file;
    ASSERT_TRUE(file.Open(path.string(), true));
    EXPECT_TRUE(file.IsWritable());
    const auto bytes = ReadBytes(path);
    // 52 is the 20-byte prologue plus eight 4-byte header fields. There is no palette and no block
    // record.
    ASSERT_EQ(bytes.size(), 52u);
    EXPECT_EQ(Le32(bytes, 0), 1u);
    // Data start and header offset are both 20, since no pixel data lies between prologue and
    // header.
    EXPECT_EQ(Le64(bytes, 4), 20);
    EXPECT_EQ(Le64(bytes, 12), 20);
    EXPECT_EQ(Le32(bytes, 20), 1u);
    for (size_t offset = 24; offset < 52; offset += 4) EXPECT_EQ(Le32(bytes, offset), 0u) << offset;
    EXPECT_EQ(file.GetTileCount(), 0);
    // An open image without tiles has count 0 but no index for any point.
    EXPECT_EQ(file.GetTileIndexAt(0, 0), -1);

    // Read back, it is a valid (empty) image; a second writer is refused while it is open.
    CImageFile second;
    EXPECT_FALSE(second.Open(path.string(), true));
    // Closing gives up the writer's hold on the file, so the second object can open it.
    ASSERT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(second.Open(path.string(), false));
    EXPECT_FALSE(second.IsWritable());
    EXPECT_EQ(second.GetBitsPerPixel(), 0);
}

// With 512-pixel tiles the image splits into two columns, 512 and 488 wide, and two rows, 512 and
// 188 high. The numbers below follow from these four shapes.
TEST(TiledImageFile, A1000By700ImageIsWrittenByteForByte) {
    test::TempDir dir;
    const fs::path path = dir / "image.qzd";
    CImageFile file;
    RecordingProgress progress;
    ASSERT_TRUE(file.Create(path.string(), 1000, 700, 8, nullptr, 0, &progress));
    // Four tiles give a report at each quarter, and one more 1.0 closes the creation.
    EXPECT_EQ(progress.parts, (std::vector<double>{0.25, 0.5, 0.75, 1.0, 1.0}));
    // Adds up the rows of every tile: 512 + 512 + 188 + 188.
    EXPECT_EQ(file.GetTotalTileLines(), 1400);
    EXPECT_EQ(file.GetTileIndexAt(999, 699), 3);
    EXPECT_EQ(file.GetTileIndexAt(1000, 0), -1);
    EXPECT_EQ(file.GetTileIndexAt(-1, 0), -1);
    EXPECT_EQ(file.GetTileIndex(1, 1), 3);
    EXPECT_EQ(file.GetTileIndex(2, 0), -1);
    // With false the walk goes down a column before it moves right: 0, 2, 1, 3, then -1 at the
    // end.
    EXPECT_EQ(file.GetNextTileIndex(1, false), 3);
    EXPECT_EQ(file.GetNextTileIndex(2, false), 1);
    EXPECT_EQ(file.GetNextTileIndex(3, false), -1);

    const auto bytes = ReadBytes(path);
    // 20 bytes of prologue, 1000 * 700 of pixels and 1184 of header. Both tile widths are
    // multiples of four, so no padding is added at 8 bits.
    ASSERT_EQ(bytes.size(), 701204u);
    EXPECT_EQ(Le32(bytes, 0), 1u);
    EXPECT_EQ(Le64(bytes, 4), 20);
    ASSERT_EQ(Le64(bytes, 12), 700020);
    const size_t h = 700020;
    // 28 bytes of fixed fields, 1024 of palette, 4 for the block count and four records of 32 make
    // 1184.
    EXPECT_EQ(bytes.size() - h, 1184u);
    // In file order: a leading 1, image width and height, tile width and height, bits per pixel,
    // palette count.
    const uint32_t fixed[] = {1, 1000, 700, 512, 512, 8, 256};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(Le32(bytes, h + 4 * i), fixed[i]) << i;
    // A null palette at 8 bits gives the grey ramp.
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Le32(bytes, h + 28 + 4 * i), i * 0x010101u);
    ASSERT_EQ(Le32(bytes, h + 1052), 4u);
    struct Record {
        int64_t offset;
        uint32_t size;
        uint32_t left, top, right, bottom;
    };
    // Each block starts where the one before it ends: 20 + 262144 = 262164, and so on up to 608276
    // + 91744 = 700020, the header offset. A size is row bytes times rows, as in 488 * 512 =
    // 249856.
    const Record records[] = {{20, 262144, 0, 0, 512, 512},
                              {262164, 249856, 512, 0, 1000, 512},
                              {512020, 96256, 0, 512, 512, 700},
                              {608276, 91744, 512, 512, 1000, 700}};
    for (size_t i = 0; i < 4; ++i) {
        // 1056 is the end of the block count. A record holds a 4-byte 1, an 8-byte offset, a
        // 4-byte size and four 4-byte edges.
        const size_t r = h + 1056 + 32 * i;
        EXPECT_EQ(Le32(bytes, r), 1u);
        EXPECT_EQ(Le64(bytes, r + 4), records[i].offset) << i;
        EXPECT_EQ(Le32(bytes, r + 12), records[i].size) << i;
        EXPECT_EQ(Le32(bytes, r + 16), records[i].left) << i;
        EXPECT_EQ(Le32(bytes, r + 20), records[i].top) << i;
        EXPECT_EQ(Le32(bytes, r + 24), records[i].right) << i;
        EXPECT_EQ(Le32(bytes, r + 28), records[i].bottom) << i;
    }
    // Black is palette index 0 everywhere.
    for (size_t i = 20; i < h; i += 4093) ASSERT_EQ(bytes[i], 0) << i;

    CImageFile deep;
    ASSERT_TRUE(deep.Create((dir / "deep.qzd").string(), 1000, 700, 32, nullptr, 0, nullptr));
    // Four times the 8-bit sizes above, since a pixel now takes four bytes.
    const int32_t sizes32[] = {1048576, 999424, 385024, 366976};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(deep.GetHeader().blocks[i].size, sizes32[i]);
    EXPECT_EQ(deep.GetPaletteSize(), 0);
}

// Every tile shape at every depth: tiles written with a pattern read back identical, also
// through a copy.
TEST(TiledImageFile, EveryTileShapeAndDepthReadsBackPixelIdentical) {
    // The tile count is columns times rows, each rounded up: 1025 by 17 has three columns, the
    // last one pixel wide. Its 3 bytes at 24 bits pad to a stride of 4. In the same way 1001
    // leaves 489 pixels, which is 1467 bytes padded to 1468.
    struct Case {
        int32_t width, height, bitsPerPixel;
        int64_t tiles;
        int32_t lastColumnStride;  // row bytes of the last tile column
    };
    const Case cases[] = {
        {1000, 700, 8, 4, 488},   {1000, 700, 24, 4, 1464}, {1000, 700, 32, 4, 1952},
        {1001, 513, 8, 4, 492},   {1001, 513, 24, 4, 1468}, {1001, 513, 32, 4, 1956},
        {300, 200, 8, 1, 300},    {300, 200, 24, 1, 900},   {512, 1024, 32, 2, 2048},
        {1025, 17, 24, 3, 4},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bitsPerPixel);
        const std::string path = (dir / "pattern.qzd").string();
        const std::string copyPath = (dir / "copy.qzv").string();
        // The cases share two paths, so what the previous case left is removed before the files
        // are built anew.
        fs::remove(path);
        fs::remove(copyPath);
        WritePatternFile(path, c.width, c.height, c.bitsPerPixel);

        CImageFile file;
        ASSERT_TRUE(file.Open(path, false));
        ASSERT_EQ(file.GetTileCount(), c.tiles);
        int32_t width = 0;
        int32_t height = 0;
        file.GetSize(width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        ASSERT_TRUE(file.CopyTo(copyPath, nullptr));
        CImageFile copy;
        ASSERT_TRUE(copy.Open(copyPath, false));
        EXPECT_EQ(ReadBytes(copyPath), ReadBytes(path));

        TScratchSlots scratch{};
        int64_t area = 0;
        for (int32_t i = 0; i < c.tiles; ++i) {
            CImageTile* tile = file.GetScratchTile(i, scratch, c.bitsPerPixel, file.GetPaletteArray(), 0);
            ASSERT_NE(tile, nullptr);
            ASSERT_TRUE(file.ReadTile(i, tile)) << i;
            EXPECT_TRUE(test::HoldsPattern(*tile)) << i;
            // The tile areas must add up to the whole image, so a gap or an overlap that changes
            // the sum is noticed.
            area += static_cast<int64_t>(tile->GetRect().Width()) * tile->GetRect().Height();
            // -1 is no valid origin, so a call that returns true without setting the outputs
            // cannot pass.
            int32_t x = -1;
            int32_t y = -1;
            ASSERT_TRUE(file.GetTileOrigin(i, x, y));
            EXPECT_EQ(tile->GetRect().left, x);
            EXPECT_EQ(tile->GetRect().top, y);
            // The last tile lies in the last column, so its column number picks out the tiles that
            // the expected stride applies to.
            if (file.GetTileColumn(i) == file.GetTileColumn(static_cast<int32_t>(c.tiles) - 1)) {
                EXPECT_EQ(tile->GetBitmap().Stride(), static_cast<size_t>(c.lastColumnStride));
            }
        }
        EXPECT_EQ(area, static_cast<int64_t>(c.width) * c.height);
        // The count itself is the first index past the end and gets no tile.
        EXPECT_EQ(file.GetScratchTile(static_cast<int32_t>(c.tiles), scratch, c.bitsPerPixel, nullptr, 0), nullptr);
        CImageFile::FreeScratchTiles(scratch);
    }
}

TEST(TiledImageFile, GeometryAndPaletteRulesHold) {
    test::TempDir dir;
    CImageFile file;
    EXPECT_FALSE(file.SetDefaultPalette());  // closed
    EXPECT_EQ(file.GetTileRow(0), -1);
    ASSERT_TRUE(file.Open((dir / "g.qzd").string(), true));
    ASSERT_TRUE(file.SetGeometry(600, 40, 8, 512, 512));
    // The image is lower than a tile, so the tile height is cut from 512 to 40.
    EXPECT_EQ(file.GetHeader().tileHeight, 40);
    ASSERT_TRUE(file.SetDefaultPalette());

    // Colours come in as 0xAARRGGBB and are kept as 0x00BBGGRR: red and blue change places and the
    // top byte is dropped.
    std::vector<uint32_t> colours(256, 0xFF112233);  // blue 0x33, green 0x22, red 0x11
    EXPECT_FALSE(file.SetPalette(colours.data(), 255));
    EXPECT_EQ(file.GetPaletteSize(), 0);  // a failed set leaves no palette
    ASSERT_TRUE(file.SetPalette(colours.data(), 256));
    EXPECT_EQ(file.GetHeader().palette[0], 0x00332211u);
    ASSERT_TRUE(file.SetPaletteEntry(1, 0x00ABCDEF));
    EXPECT_EQ(file.GetHeader().palette[1], 0x00EFCDABu);
    EXPECT_FALSE(file.SetPaletteEntry(256, 0));
    std::vector<uint32_t> back(256);
    EXPECT_FALSE(file.GetPalette(back.data(), 255));
    ASSERT_TRUE(file.GetPalette(back.data(), 256));
    // The way out puts 255 into the top byte, also for entry 1, which was set with 0 there.
    EXPECT_EQ(back[0], 0xFF112233u);
    EXPECT_EQ(back[1], 0xFFABCDEFu);

    TScratchSlots scratch{};
    CImageTile* tile = file.GetScratchTile(0, scratch, 8, file.GetPaletteArray(), 0);
    ASSERT_NE(tile, nullptr);
    // No read has given this tile an index, so it is set by hand before the write.
    tile->SetIndex(0);
    EXPECT_EQ(file.WriteTile(tile), 0);
    // Once a block has been written the geometry is fixed. ResetBlocks drops the records, after
    // which a valid geometry is accepted again.
    EXPECT_FALSE(file.SetGeometry(10, 10, 8, 512, 512));
    file.ResetBlocks();
    EXPECT_FALSE(file.SetGeometry(1 << 20, 1 << 20, 8, 1, 1));  // more tiles than indices
    // Rounding this width up to whole tiles would add 511 and leave the int32 range.
    EXPECT_FALSE(file.SetGeometry(INT32_MAX, 10, 8, 512, 512));
    ASSERT_TRUE(file.SetGeometry(600, 40, 8, 512, 512));
    // A record-less index reads nothing and leaves the tile alone.
    CImageTile* other = file.GetScratchTile(1, scratch, 8, file.GetPaletteArray(), 0);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(file.ReadTile(1, other));
    EXPECT_EQ(other->GetIndex(), -1);
    CImageFile::FreeScratchTiles(scratch);
    // Freeing also empties the slots, so the same array can be used again.
    EXPECT_EQ(scratch[0], nullptr);

    // Palettes belong to 8-bit images only.
    ASSERT_TRUE(file.Open((dir / "rgb.qzd").string(), true));
    ASSERT_TRUE(file.SetGeometry(20, 20, 24, 512, 512));
    EXPECT_FALSE(file.SetDefaultPalette());
    EXPECT_EQ(file.GetPaletteArray(), nullptr);
}

TEST(TiledImageFile, CreateStopsOnCancelAndRefusesEmptyImages) {
    test::TempDir dir;
    CImageFile file;
    RecordingProgress cancel;
    cancel.cancelAfter = 2;
    // 2000 by 600 makes 4 * 2 = 8 tiles. Creation must stop after the second report and leave the
    // object closed.
    EXPECT_FALSE(file.Create((dir / "c.qzd").string(), 2000, 600, 8, nullptr, 0, &cancel));
    EXPECT_EQ(cancel.parts.size(), 2u);
    EXPECT_FALSE(file.IsOpen());
    // A width of 0 and a depth of 12 bits are each refused.
    EXPECT_FALSE(file.Create((dir / "z.qzd").string(), 0, 10, 8, nullptr, 0, nullptr));
    EXPECT_FALSE(file.Create((dir / "d.qzd").string(), 40, 10, 12, nullptr, 0, nullptr));
    // Any other existing file is no tiled image file and is not overwritten.
    test::WriteBytes(dir / "text.qzd", std::vector<uint8_t>(100, 'x'));
    EXPECT_FALSE(file.Create((dir / "text.qzd").string(), 40, 10, 8, nullptr, 0, nullptr));
    EXPECT_EQ(ReadBytes(dir / "text.qzd"), std::vector<uint8_t>(100, 'x'));
}

// A file cut anywhere from the first block boundary on has lost its header: it never opens, and
// nothing is read beyond what the file holds.
TEST(TiledImageFile, AFileCutAtABlockBoundaryOrInItsHeaderFailsToOpen) {
    test::TempDir dir;
    const fs::path path = dir / "whole.qzd";
    {
        CImageFile file;
        ASSERT_TRUE(file.Create(path.string(), 1000, 700, 8, nullptr, 0, nullptr));
    }
    const auto whole = ReadBytes(path);
    // The first three cuts lie in or at the end of the prologue and the next three at the starts
    // of blocks 1 to 3. The rest leave no header, fixed fields one byte short, no block count, and
    // a last record that lacks one byte.
    const size_t cuts[] = {0, 10, 20, 262164, 512020, 608276, 700020, 700020 + 27, 700020 + 1052, 701203};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const fs::path cutPath = dir / "cut.qzd";
        test::WriteBytes(cutPath, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)));
        CImageFile file;
        // With cut 0 the file is empty, and opening that for writing would turn it into a valid
        // blank image. Hence just the read-only attempt is made.
        if (cut > 0) {
            EXPECT_FALSE(file.Open(cutPath.string(), true));
        }
        EXPECT_FALSE(file.Open(cutPath.string(), false));
        EXPECT_FALSE(file.IsOpen());
        // A closed object answers -1, which differs from the 0 of an open image without tiles.
        EXPECT_EQ(file.GetTileCount(), -1);
    }
}

// Counts and offsets claimed by a damaged header are checked against the file before anything
// is allocated for them.
TEST(TiledImageFile, ImplausibleHeaderFieldsFailTheOpen) {
    test::TempDir dir;
    const fs::path path = dir / "base.qzd";
    {
        CImageFile file;
        ASSERT_TRUE(file.Create(path.string(), 600, 40, 8, nullptr, 0, nullptr));
    }
    const auto whole = ReadBytes(path);
    // The header offset is read from the file, and the damages below are placed relative to it.
    const size_t h = static_cast<size_t>(Le64(whole, 12));
    // wide chooses between an 8-byte and a 4-byte field, so a patch does not spill into the field
    // behind it.
    struct Damage {
        const char* what;
        size_t offset;
        int64_t value;
        bool wide;
    };
    // At 8 bits the block count follows 28 bytes of fields and 1024 of palette. The 600-pixel
    // image has two blocks, so a count of 3 asks for a record that lies past the end of the file.
    const Damage damages[] = {
        {"data start inside the prologue", 4, 8, true},
        {"header offset past the end", 12, 1LL << 40, true},
        {"negative header offset", 12, -5, true},
        {"negative width", h + 4, -1, false},
        {"huge height", h + 8, 0x7FFFFFFF, false},
        {"odd depth", h + 20, 7, false},
        {"tile wider than any tile", h + 12, 5000, false},
        {"palette count beyond the file", h + 24, 0x7FFFFFFF, false},
        {"negative palette count", h + 24, -1, false},
        {"block count beyond the file", h + 28 + 1024, 0x7FFFFFFF, false},
        {"one block more than stored", h + 28 + 1024, 3, false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Each round starts from the intact bytes, so exactly one field is damaged at a time.
        auto bytes = whole;
        if (d.wide) {
            test::PutLe64(bytes, d.offset, d.value);
        } else {
            test::PutLe32(bytes, d.offset, static_cast<uint32_t>(d.value));
        }
        test::WriteBytes(dir / "bad.qzd", bytes);
        CImageFile file;
        EXPECT_FALSE(file.Open((dir / "bad.qzd").string(), false));
    }
}

// A damaged block record fails that tile alone; the records behind it keep their indices.
TEST(TiledImageFile, ADamagedBlockRecordFailsOnlyItsOwnTile) {
    test::TempDir dir;
    const fs::path path = dir / "pattern.qzd";
    WritePatternFile(path.string(), 1000, 700, 24);
    const auto whole = ReadBytes(path);
    // 28 bytes of fixed fields and the 4-byte block count come before the records.
    const size_t records = static_cast<size_t>(Le64(whole, 12)) + 32;  // no palette at 24 bits
    struct Damage {
        const char* what;
        size_t field;  // within record 1
        int64_t value;
        bool wide;
    };
    // The record under test describes 488 by 512 pixels, 1464 * 512 = 749568 bytes, so the size
    // 786432 of a full tile does not fit it. An offset of INT64_MAX overflows once a size is
    // added. A left edge of 0x80000001 is -2147483647, and 1000 minus that no longer fits an int32
    // width.
    const Damage damages[] = {
        {"offset beyond the header", 4, Le64(whole, 12) + 100, true},
        {"offset at the end of the number range", 4, INT64_MAX, true},
        {"offset inside the prologue", 4, 4, true},
        {"size of another shape", 12, 262144 * 3, false},
        {"negative size", 12, static_cast<int64_t>(0xFFFFFFF0u), false},
        {"rectangle of another shape", 24, 1024, false},
        {"rectangle wider than the number range", 16, static_cast<int64_t>(0x80000001u), false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        auto bytes = whole;
        if (d.wide) {
            // The added 32 skips record 0, so the damage falls on tile 1.
            test::PutLe64(bytes, records + 32 + d.field, d.value);
        } else {
            test::PutLe32(bytes, records + 32 + d.field, static_cast<uint32_t>(d.value));
        }
        const fs::path bad = dir / "bad.qzd";
        test::WriteBytes(bad, bytes);
        CImageFile file;
        // The open itself must succeed: a bad record is found out when its tile is asked for, not
        // here.
        ASSERT_TRUE(file.Open(bad.string(), false));
        ASSERT_EQ(file.GetHeader().blocks.size(), 4u);
        TScratchSlots scratch{};
        for (int32_t i = 0; i < 4; ++i) {
            CImageTile* tile = file.GetScratchTile(i, scratch, 24, nullptr, 0);
            ASSERT_NE(tile, nullptr);
            int32_t width = 0, height = 0;
            size_t stride = 0;
            // The expected result is the comparison itself: false for tile 1, true for the others.
            EXPECT_EQ(file.GetBlockRows(i, width, height, stride), i != 1) << i;
            if (i == 1) {
                EXPECT_FALSE(file.ReadTile(i, tile));
                EXPECT_EQ(tile->GetIndex(), -1);  // still blank
            } else {
                ASSERT_TRUE(file.ReadTile(i, tile)) << i;
                EXPECT_TRUE(test::HoldsPattern(*tile)) << i;
            }
        }
        // Empties the slots so that they can serve the copy's tiles further down.
        CImageFile::FreeScratchTiles(scratch);

        // A copy takes the unreadable tile black, in its place, and says so.
        const fs::path copyPath = dir / "copy.qzd";
        // The copy from the previous damage is still there and has to go first.
        fs::remove(copyPath);
        // Starts at -1 so that the count of 1 must come from the copy.
        int32_t unreadable = -1;
        ASSERT_TRUE(file.CopyTo(copyPath.string(), nullptr, &unreadable));
        EXPECT_EQ(unreadable, 1);
        CImageFile copy;
        ASSERT_TRUE(copy.Open(copyPath.string(), false));
        // The copy's record has the rectangle that the tile grid gives, even in the rounds where
        // the source's rectangle was damaged.
        EXPECT_EQ(copy.GetHeader().blocks[1].rect, (TImageRect{512, 0, 1000, 512}));
        for (int32_t i = 0; i < 4; ++i) {
            // The scratch tile is filled white, so the black found in tile 1 must have been read
            // from the copy.
            CImageTile* tile = copy.GetScratchTile(i, scratch, 24, nullptr, 0x00FFFFFF);
            ASSERT_TRUE(copy.ReadTile(i, tile)) << i;
            if (i != 1) {
                EXPECT_TRUE(test::HoldsPattern(*tile)) << i;
            } else {
                const CDibBitmap& bitmap = tile->GetBitmap();
                EXPECT_EQ(bitmap.Row(0)[0], 0);
                // The last byte of the last pixel: 488 * 3 - 1 = 1463. With the first byte of the
                // top row it covers two opposite corners.
                EXPECT_EQ(bitmap.Row(bitmap.Height() - 1)[bitmap.Width() * 3 - 1], 0);
            }
        }
        CImageFile::FreeScratchTiles(scratch);
    }
}

// Pictures decoded by the image kit become tiled image files in their own depth.
TEST(TiledImageFile, PicturesAreImportedInTheirOwnDepth) {
    test::TempDir dir;
    QImage indexed(600, 40, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i) table.append(qRgb(i, 255 - i, (i * 3) & 0xFF));
    indexed.setColorTable(table);
    for (int y = 0; y < 40; ++y) {
        // The index wraps at 256 and depends on both x and y, so a shifted row or column changes
        // it.
        for (int x = 0; x < 600; ++x) indexed.scanLine(y)[x] = static_cast<uint8_t>(x + y);
    }
    ASSERT_TRUE(indexed.save(QString::fromStdString((dir / "indexed.png").string())));
    QImage rgb(30, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) rgb.setPixel(x, y, qRgb(x * 8, y * 12, 77));
    }
    ASSERT_TRUE(rgb.save(QString::fromStdString((dir / "rgb.png").string())));
    // 16 pixels is too narrow for an import, while the 30 by 20 picture above is accepted.
    QImage narrow(16, 40, QImage::Format_RGB32);
    narrow.fill(Qt::red);
    ASSERT_TRUE(narrow.save(QString::fromStdString((dir / "narrow.png").string())));
    QImage mono(40, 40, QImage::Format_Mono);
    mono.fill(1);
    ASSERT_TRUE(mono.save(QString::fromStdString((dir / "mono.bmp").string())));

    CImageFile file;
    RecordingProgress progress;
    ASSERT_TRUE(file.ImportPicture((dir / "indexed.png").string(), (dir / "a.qzd").string(), &progress));
    // An import's first report is 1.0 and its last 2.0, whereas a plain creation ends at 1.0. A
    // progress display has to allow for both.
    EXPECT_EQ(progress.parts.front(), 1.0);
    EXPECT_EQ(progress.parts.back(), 2.0);
    EXPECT_EQ(file.GetBitsPerPixel(), 8);
    EXPECT_EQ(file.GetTileCount(), 2);
    ASSERT_EQ(file.GetPaletteSize(), 256);
    EXPECT_EQ(file.GetHeader().palette[10], 0x001EF50Au);  // 0x00BBGGRR of (10, 245, 30)
    TScratchSlots scratch{};
    CImageTile* tile = file.GetScratchTile(1, scratch, 8, file.GetPaletteArray(), 0);
    ASSERT_TRUE(file.ReadTile(1, tile));
    // Tile 1 starts at image column 512, so its pixel (5, 3) holds 520 mod 256 = 8.
    EXPECT_EQ(tile->GetBitmap().Row(3)[5], static_cast<uint8_t>(512 + 5 + 3));
    CImageFile::FreeScratchTiles(scratch);

    // The object still has the first import open and is used again for the second.
    ASSERT_TRUE(file.ImportPicture((dir / "rgb.png").string(), (dir / "b.qzd").string(), nullptr));
    EXPECT_EQ(file.GetBitsPerPixel(), 24);
    tile = file.GetScratchTile(0, scratch, 24, nullptr, 0);
    ASSERT_TRUE(file.ReadTile(0, tile));
    // The last pixel of the picture: row 19, pixel 29 at three bytes each, in the order blue,
    // green, red.
    const uint8_t* pixel = tile->GetBitmap().Row(19) + 3 * 29;
    EXPECT_EQ(pixel[0], 77);
    EXPECT_EQ(pixel[1], 19 * 12);
    EXPECT_EQ(pixel[2], 29 * 8);
    CImageFile::FreeScratchTiles(scratch);

    EXPECT_FALSE(file.ImportPicture((dir / "narrow.png").string(), (dir / "c.qzd").string(), nullptr));
    // A failed import leaves the object closed, even though it held the previous image before the
    // call.
    EXPECT_FALSE(file.IsOpen());
    // A two-colour picture is decoded to 8 bits with its two colours at the head of the table.
    ASSERT_TRUE(file.ImportPicture((dir / "mono.bmp").string(), (dir / "d.qzd").string(), nullptr));
    EXPECT_EQ(file.GetBitsPerPixel(), 8);
    ASSERT_EQ(file.GetPaletteSize(), 256);
    // The mask leaves out the top byte, so the check is on the colour alone: the second colour is
    // white.
    EXPECT_EQ(file.GetHeader().palette[1] & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_FALSE(file.ImportPicture((dir / "missing.png").string(), (dir / "e.qzd").string(), nullptr));
    test::WriteBytes(dir / "junk.png", std::vector<uint8_t>(300, 0x89));
    // A file whose content is no picture fails in the same way as a file that does not exist.
    EXPECT_FALSE(file.ImportPicture((dir / "junk.png").string(), (dir / "f.qzd").string(), nullptr));
}

}  // namespace
}  // namespace halvarn
