// Tile walks on several workers: every tile once, changes in the cache seen first, updates
// written back and the cache brought up to date with them; the scan shows every pixel once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

TEST(TiledImageWalkThreads, EveryTileOnceAndUpdatesReachFileAndCache) {
    test::TempDir dir("twalk");
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(2100, 1300, 8, nullptr, 0, nullptr));  // 5 x 3 tiles of four shapes
    const int32_t count = static_cast<int32_t>(image.GetFile().GetTileCount());
    // A change made through a held tile's row pointer, still only in the cache.
    CImageTile* held = image.GetTile(7);
    ASSERT_NE(held, nullptr);
    held->GetBitmap().Row(2)[3] = 40;

    std::mutex mutex;
    std::vector<int32_t> visits(static_cast<size_t>(count), 0);
    std::atomic<int32_t> found{0};
    ASSERT_TRUE(image.ReadEachTile(4, [&](const CImageTile& tile, int32_t worker) {
        EXPECT_TRUE(worker >= 0 && worker < 4);
        const CDibBitmap& bitmap = tile.GetBitmap();
        for (int32_t y = 0; y < bitmap.Height(); ++y)
            for (int32_t x = 0; x < bitmap.Width(); ++x) found += bitmap.Row(y)[x] == 40;
        std::lock_guard<std::mutex> lock(mutex);
        ++visits[static_cast<size_t>(tile.GetIndex())];
        return true;
    }));
    EXPECT_EQ(visits, std::vector<int32_t>(static_cast<size_t>(count), 1));
    EXPECT_EQ(found.load(), 1);

    // Each pixel becomes its tile's index plus one more than it was.
    ASSERT_TRUE(image.UpdateEachTile(3, [](CImageTile& tile, int32_t) {
        CDibBitmap& bitmap = tile.GetBitmap();
        for (int32_t y = 0; y < bitmap.Height(); ++y)
            for (int32_t x = 0; x < bitmap.Width(); ++x)
                bitmap.Row(y)[x] = static_cast<uint8_t>(bitmap.Row(y)[x] + tile.GetIndex() + 1);
        return true;
    }));
    // The held tile shows the update (read again), and so does the file.
    EXPECT_EQ(held->GetIndex(), 7);
    EXPECT_EQ(held->GetBitmap().Row(2)[3], 48);
    EXPECT_EQ(held->GetBitmap().Row(0)[0], 8);
    int32_t wrong = 0;
    ASSERT_TRUE(image.ReadEachTile([&](const CImageTile& tile) {
        const CDibBitmap& bitmap = tile.GetBitmap();
        for (int32_t y = 0; y < bitmap.Height(); ++y)
            for (int32_t x = 0; x < bitmap.Width(); ++x) {
                const bool changed = tile.GetIndex() == 7 && y == 2 && x == 3;
                wrong += bitmap.Row(y)[x] != (changed ? 48 : tile.GetIndex() + 1);
            }
        return true;
    }));
    EXPECT_EQ(wrong, 0);

    // A visitor that refuses stops the walk early; a closed image can't be walked.
    std::atomic<int32_t> calls{0};
    ASSERT_TRUE(image.UpdateEachTile(3, [&](CImageTile&, int32_t) { return ++calls > 100; }));
    EXPECT_LE(calls.load(), 3);
    CTiledImage closed(dir.path().string());
    EXPECT_FALSE(closed.ReadEachTile(3, [](const CImageTile&, int32_t) { return true; }));
    EXPECT_FALSE(closed.UpdateEachTile(3, [](CImageTile&, int32_t) { return true; }));
}

// Each pixel of a 24-bit image holds its own number (x + y * width): the scan, whose pieces of
// rows divide the full tiles unevenly at this depth, shows each exactly once and no padding.
TEST(TiledImageWalkThreads, ScanShowsEveryPixelOnceAndNoPadding) {
    test::TempDir dir("tscan");
    constexpr int32_t kWidth = 2101, kHeight = 1300;  // odd edge tiles: rows padded
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(kWidth, kHeight, 24, nullptr, 0, nullptr));
    for (CImageTile* tile = image.GetFirstTile(true); tile; tile = image.GetNextTile(true)) {
        CDibBitmap& bitmap = tile->GetBitmap();
        for (int32_t y = 0; y < bitmap.Height(); ++y)
            for (int32_t x = 0; x < bitmap.Width(); ++x) {
                const uint32_t number = static_cast<uint32_t>(tile->GetRect().left + x) +
                                        static_cast<uint32_t>(tile->GetRect().top + y) * kWidth;
                uint8_t* px = bitmap.Row(y) + x * 3;
                px[0] = static_cast<uint8_t>(number);
                px[1] = static_cast<uint8_t>(number >> 8);
                px[2] = static_cast<uint8_t>(number >> 16);
            }
        ASSERT_TRUE(image.WriteTileData(tile));
    }
    std::vector<std::atomic<uint8_t>> seen(static_cast<size_t>(kWidth) * kHeight);
    std::atomic<int32_t> strays{0};
    ASSERT_TRUE(image.ScanEachTile(4, [&](const uint8_t* rows, int32_t count, int32_t width, size_t stride, int32_t worker) {
        EXPECT_TRUE(worker >= 0 && worker < 4);
        EXPECT_EQ(stride % 4, 0u);
        for (int32_t y = 0; y < count; ++y, rows += stride)
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t number = rows[x * 3] | (rows[x * 3 + 1] << 8) | (rows[x * 3 + 2] << 16);
                if (number < seen.size())
                    ++seen[number];
                else
                    ++strays;
            }
        return true;
    }));
    EXPECT_EQ(strays.load(), 0);
    int32_t wrong = 0;
    for (const auto& count : seen) wrong += count.load() != 1;
    EXPECT_EQ(wrong, 0);

    // Rows past a block's end, or a record of no block, are refused.
    int32_t width = 0, height = 0;
    size_t stride = 0;
    ASSERT_TRUE(image.GetFile().GetBlockRows(0, width, height, stride));
    std::vector<uint8_t> rows(stride * 2);
    EXPECT_TRUE(image.GetFile().ReadBlockRows(0, height - 2, 2, rows.data()));
    EXPECT_FALSE(image.GetFile().ReadBlockRows(0, height - 1, 2, rows.data()));
    EXPECT_FALSE(image.GetFile().ReadBlockRows(0, -1, 1, rows.data()));
    EXPECT_FALSE(image.GetFile().GetBlockRows(static_cast<int32_t>(image.GetFile().GetTileCount()), width, height, stride));

    std::atomic<int32_t> calls{0};
    ASSERT_TRUE(image.ScanEachTile(3, [&](const uint8_t*, int32_t, int32_t, size_t, int32_t) { return ++calls > 100; }));
    EXPECT_LE(calls.load(), 3);
    CTiledImage closed(dir.path().string());
    EXPECT_FALSE(closed.ScanEachTile(3, [](const uint8_t*, int32_t, int32_t, size_t, int32_t) { return true; }));
}

}  // namespace
}  // namespace halvarn
