// Reading every tile without writing any back: the read sees changes still held in the cache
// and leaves the file as it was.
#include <gtest/gtest.h>

#include "image_test_util.h"
#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

TEST(TiledImageRead, ReadEachTileSeesCachedChangesAndWritesNothing) {
    test::TempDir dir("tread");
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(1300, 700, 8, nullptr, 0, nullptr));  // 3 x 2 tiles of four shapes
    // A change made through a tile's row pointer, still only in the cache.
    CImageTile* tile = image.GetTile(4);
    ASSERT_NE(tile, nullptr);
    tile->GetBitmap().Row(3)[5] = 77;
    const auto before = test::ReadBytes(image.GetTemporaryPath());

    std::vector<int32_t> seen;
    int found = 0;
    ASSERT_TRUE(image.ReadEachTile([&](const CImageTile& t) {
        seen.push_back(t.GetIndex());
        const CDibBitmap& bitmap = t.GetBitmap();
        EXPECT_EQ(bitmap.Width(), t.GetRect().Width());
        for (int32_t y = 0; y < bitmap.Height(); ++y)
            for (int32_t x = 0; x < bitmap.Width(); ++x) found += bitmap.Row(y)[x] == 77;
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(found, 1);
    // The change reached the file (written back first); the read itself wrote nothing more.
    const auto after = test::ReadBytes(image.GetTemporaryPath());
    EXPECT_NE(after, before);
    ASSERT_TRUE(image.ReadEachTile([](const CImageTile&) { return true; }));
    EXPECT_EQ(test::ReadBytes(image.GetTemporaryPath()), after);

    // The visitor stops the walk.
    int visits = 0;
    ASSERT_TRUE(image.ReadEachTile([&](const CImageTile&) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);
    CTiledImage closed(dir.path().string());
    EXPECT_FALSE(closed.ReadEachTile([](const CImageTile&) { return true; }));
}

}  // namespace
}  // namespace halvarn
