/*
 * Checks a single tile held in memory: creation and filling at 8, 24 and 32 bits, pixel writes in
 * image coordinates, copying from a larger bitmap and drawing through a painter. A tile is first
 * created with a size and depth, then moved to its place in the image, and from then on its calls
 * take image coordinates. Expected values are worked out by hand from three layouts: colours given
 * as 0x00BBGGRR, pixels stored blue first, and rows padded to a multiple of four bytes.
 */
#include "imaging/image_tile.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <vector>

namespace halvarn {
namespace {

std::vector<uint32_t> GreyPalette() {
    std::vector<uint32_t> palette(256);
    // Repeats i in the three colour bytes: entry 0x80 is 0x00808080.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x010101u;
    return palette;
}

TEST(ImageTile, NewTileIsFilledAndDirtyAtEveryDepth) {
    const auto grey = GreyPalette();
    CImageTile tile8;
    ASSERT_TRUE(tile8.Create(16, 4, 8, &grey, 0));
    EXPECT_TRUE(tile8.IsDirty());
    EXPECT_FALSE(tile8.IsInUse());
    EXPECT_EQ(tile8.GetIndex(), -1);
    EXPECT_EQ(tile8.GetRect(), (TImageRect{0, 0, 16, 4}));
    // Column 15 is the last pixel of a row, so a fill that stops early shows here. Black maps to
    // index 0, the first grey.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(tile8.GetBitmap().Row(y)[15], 0);

    CImageTile tile32;
    ASSERT_TRUE(tile32.Create(3, 2, 32, nullptr, 0x000000FF));  // red
    const uint8_t* buffer = tile32.GetBitmap().Buffer();
    // The colour has red in its low byte, while the buffer holds blue, green, red and then a
    // fourth byte that the fill sets to 255.
    for (size_t i = 0; i < tile32.GetBitmap().BufferSize(); i += 4) {
        EXPECT_EQ(buffer[i], 0x00);
        EXPECT_EQ(buffer[i + 1], 0x00);
        EXPECT_EQ(buffer[i + 2], 0xFF);
        EXPECT_EQ(buffer[i + 3], 0xFF);
    }

    CImageTile tile24;
    ASSERT_TRUE(tile24.Create(5, 2, 24, nullptr, 0x00332211));
    // Five pixels take 15 bytes, and the row is padded to 16.
    EXPECT_EQ(tile24.GetBitmap().Stride(), 16u);
    const uint8_t* row = tile24.GetBitmap().Row(1);
    // The last pixel starts at byte 4 * 3 = 12.
    EXPECT_EQ(row[12], 0x33);  // blue of the last pixel
    EXPECT_EQ(row[13], 0x22);
    EXPECT_EQ(row[14], 0x11);

    CImageTile bad;
    // 12 bits is no supported depth. The refused tile stays uncreated, and later calls on it
    // return false instead of touching a buffer.
    EXPECT_FALSE(bad.Create(4, 4, 12, nullptr, 0));
    EXPECT_FALSE(bad.IsCreated());
    EXPECT_FALSE(bad.Fill(0));
    EXPECT_FALSE(bad.SetPixel8(0, 0, 1));
}

TEST(ImageTile, FillPicksTheFirstNearestPaletteEntryAndLeavesRowPaddingAlone) {
    // Every other entry is white and far from the fill colour. Entries 7 and 9 both lie 0x10 away
    // from red 0x20, so the tie must go to the lower index.
    std::vector<uint32_t> palette(256, 0x00FFFFFF);
    palette[7] = 0x00000010;   // red 0x10
    palette[9] = 0x00000030;   // red 0x30: as near to 0x20 as entry 7
    CImageTile tile;
    ASSERT_TRUE(tile.Create(489, 3, 8, &palette, 0x00FFFFFF));
    // 489 bytes round up to 492, which leaves bytes 489 to 491 of each row as padding.
    ASSERT_EQ(tile.GetBitmap().Stride(), 492u);
    // Mark the padding, then fill: the padding must survive.
    for (int y = 0; y < 3; ++y) tile.GetBitmap().Row(y)[489] = 0xAB;
    ASSERT_TRUE(tile.Fill(0x00000020));
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(tile.GetBitmap().Row(y)[0], 7);
        EXPECT_EQ(tile.GetBitmap().Row(y)[488], 7);
        EXPECT_EQ(tile.GetBitmap().Row(y)[489], 0xAB);
    }
    // The palette became the colour table, with 255 in the fourth byte.
    EXPECT_EQ(tile.GetBitmap().ColourTable()[7], (TRgbQuad{0x00, 0x00, 0x10, 0xFF}));
}

TEST(ImageTile, PixelWritesRespectTheRectangleAndTheBottomUpBuffer) {
    CImageTile tile;
    ASSERT_TRUE(tile.Create(8, 4, 8, nullptr, 0));
    tile.SetIndex(3);
    // Moving changes the position and keeps the size: 100 + 8 = 108 and 50 + 4 = 54.
    tile.MoveTo(100, 50);
    EXPECT_EQ(tile.GetRect(), (TImageRect{100, 50, 108, 54}));
    EXPECT_FALSE(tile.SetPixel8(108, 50, 1));  // right is exclusive
    EXPECT_FALSE(tile.SetPixel8(99, 50, 1));
    EXPECT_FALSE(tile.SetPixel8(100, 54, 1));
    ASSERT_TRUE(tile.SetPixel8(100, 50, 42));
    // Row pointer 0 is the top row, which the buffer keeps last.
    EXPECT_EQ(tile.GetBitmap().Row(0)[0], 42);
    EXPECT_EQ(tile.GetBitmap().Buffer()[3 * tile.GetBitmap().Stride()], 42);
    int32_t x = 103;
    int32_t y = 52;
    // Both arguments are changed in place by taking off the tile's corner: 103 - 100 = 3 and 52 -
    // 50 = 2.
    tile.ToTileCoords(x, y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(tile.ToTileRow(53), 3);

    CImageTile tile32;
    ASSERT_TRUE(tile32.Create(8, 4, 32, nullptr, 0));
    // Index writes and palette entries are refused on a tile that holds colours rather than
    // indices.
    EXPECT_FALSE(tile32.SetPixel8(0, 0, 1));
    EXPECT_FALSE(tile32.SetPaletteEntry(0, 0));

    tile.Clear();
    EXPECT_EQ(tile.GetIndex(), 3);  // a cleared tile still names its tile
    EXPECT_FALSE(tile.IsCreated());
    EXPECT_FALSE(tile.IsDirty());
}

TEST(ImageTile, CopyFromBitmapCutsTheTilesAreaAndTakesTheColourTable) {
    CDibBitmap picture;
    ASSERT_TRUE(picture.Create(40, 30, 8));
    for (int y = 0; y < 30; ++y) {
        // The value wraps at 256: column 30 of row 20 holds 830 mod 256 = 62.
        for (int x = 0; x < 40; ++x) picture.Row(y)[x] = static_cast<uint8_t>(x + 40 * y);
    }
    picture.ColourTable()[5] = TRgbQuad{1, 2, 3, 0};

    CImageTile tile8;
    ASSERT_TRUE(tile8.Create(10, 10, 8, nullptr, 0));
    // The tile covers (30, 20) to (40, 30), exactly the bottom right corner of the picture, so an
    // area that touches both far edges is still inside.
    tile8.MoveTo(30, 20);
    ASSERT_TRUE(tile8.CopyFromBitmap(&picture, 0, 0));
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) ASSERT_EQ(tile8.GetBitmap().Row(y)[x], picture.Row(20 + y)[30 + x]);
    }
    EXPECT_EQ(tile8.GetBitmap().ColourTable()[5], (TRgbQuad{1, 2, 3, 0}));

    // A 32-bit tile receives the colours; an origin shifts the area.
    CImageTile tile32;
    ASSERT_TRUE(tile32.Create(2, 1, 32, nullptr, 0));
    tile32.MoveTo(10, 5);
    ASSERT_TRUE(tile32.CopyFromBitmap(&picture, 10, 5));  // area (0, 0) .. (2, 1): indices 0 and 1
    // Pixel 0 now uses the entry set above. The second copy must deliver its bytes 1, 2, 3, with
    // 255 in place of the entry's fourth byte 0.
    picture.Row(0)[0] = 5;
    ASSERT_TRUE(tile32.CopyFromBitmap(&picture, 10, 5));
    const uint8_t* row = tile32.GetBitmap().Row(0);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[1], 2);
    EXPECT_EQ(row[2], 3);
    EXPECT_EQ(row[3], 255);

    CImageTile outside;
    ASSERT_TRUE(outside.Create(4, 4, 8, nullptr, 0));
    outside.MoveTo(100, 100);
    // The tile's area does not meet the 40 by 30 picture at all, which counts as a failure, as
    // does a missing picture.
    EXPECT_FALSE(outside.CopyFromBitmap(&picture, 0, 0));
    EXPECT_FALSE(outside.CopyFromBitmap(nullptr, 0, 0));
}

TEST(ImageTile, DrawToDCCopiesAtEqualSizeAndStretchesOtherwise) {
    std::vector<uint32_t> palette(256, 0);
    palette[1] = 0x000000FF;  // red
    palette[2] = 0x00FF0000;  // blue
    CImageTile tile;
    ASSERT_TRUE(tile.Create(4, 4, 8, &palette, 0));
    tile.MoveTo(100, 200);
    for (int y = 0; y < 4; ++y) {
        // The two left columns are red and the two right ones blue, so a shifted column shows as
        // the wrong colour.
        for (int x = 0; x < 4; ++x) tile.GetBitmap().Row(y)[x] = x < 2 ? 1 : 2;
    }
    QImage device(16, 16, QImage::Format_RGB32);
    device.fill(Qt::white);
    {
        QPainter painter(&device);
        // Source columns 101 and 102 are tile columns 1 and 2, one red and one blue, which puts
        // the colour change between device columns 0 and 1.
        ASSERT_TRUE(tile.DrawToDC({101, 200, 103, 202}, &painter, {0, 0, 2, 2}));   // copy
        ASSERT_TRUE(tile.DrawToDC({100, 200, 104, 204}, &painter, {8, 8, 16, 16}));  // stretched twice
    }
    EXPECT_EQ(device.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(device.pixel(1, 1), qRgb(0, 0, 255));
    EXPECT_EQ(device.pixel(2, 2), qRgb(255, 255, 255));
    // At double size, device column 11 comes from tile column (11 - 8) / 2 = 1 and column 12 from
    // column 2. The exact colours on both sides rule out blending at the edge.
    EXPECT_EQ(device.pixel(11, 15), qRgb(255, 0, 0));
    EXPECT_EQ(device.pixel(12, 8), qRgb(0, 0, 255));
    EXPECT_FALSE(tile.DrawToDC({100, 200, 104, 204}, nullptr, {0, 0, 4, 4}));
}

}  // namespace
}  // namespace halvarn
