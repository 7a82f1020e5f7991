#include "imaging/tiled_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "imaging/image_tile.h"
#include "support/test_env.h"
#include "tiled_image_workload.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Reads the first byte of a tile row of an 8-bit image straight from the working copy on disk
// (the block holds the rows bottom-up).
uint8_t ByteOnDisk(const CTiledImage& image, int32_t index, int32_t tileRow) {
    const auto bytes = test::ReadBytes(image.GetTemporaryPath());
    const CImageData& block = image.GetFile().GetHeader().blocks.at(static_cast<size_t>(index));
    const int32_t height = block.rect.Height();
    const int64_t stride = block.size / height;
    return bytes.at(static_cast<size_t>(block.offset + (height - 1 - tileRow) * stride));
}

int FilesIn(const fs::path& folder) {
    return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Writes value into every pixel of one row that tile index holds, as an output would.
void WriteTileRow(CTiledImage& image, int32_t index, int32_t y, uint8_t value) {
    CImageTile* tile = image.GetTile(index);
    ASSERT_NE(tile, nullptr);
    std::memset(tile->GetBitmap().Row(tile->ToTileRow(y)), value, static_cast<size_t>(tile->GetWidth()));
}

TEST(TiledImage, WorkingCopyIsPrivateToItsOwnerAndGoesWithTheImage) {
    test::TempDir dir;
    {
        CTiledImage image(dir.path().string());
        ASSERT_TRUE(image.Create(1000, 700, 8, nullptr, 0, nullptr));
        EXPECT_EQ(image.GetWidth(), 1000);
        EXPECT_EQ(image.GetBitsPerPixel(), 8);
        const fs::path copy = image.GetTemporaryPath();
        EXPECT_EQ(copy.parent_path(), dir.path());
        EXPECT_EQ(copy.filename().string().substr(0, 3), "TIM");
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_TRUE(image.Create(20, 20, 24, nullptr, 0, nullptr));  // a new working copy
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_EQ(FilesIn(dir.path()), 1);
    }
    EXPECT_EQ(FilesIn(dir.path()), 0);  // destruction deletes it

    CTiledImage missing((dir / "no such folder").string());
    EXPECT_FALSE(missing.Create(100, 100, 8, nullptr, 0, nullptr));
    EXPECT_EQ(missing.GetWidth(), 0);
    EXPECT_TRUE(missing.GetTemporaryPath().empty());

    // A failed create leaves nothing behind either.
    CTiledImage image(dir.path().string());
    EXPECT_FALSE(image.Create(0, 100, 8, nullptr, 0, nullptr));
    EXPECT_EQ(FilesIn(dir.path()), 0);
}

TEST(TiledImage, TileIndicesAndWalksFollowTheGrid) {
    test::TempDir dir;
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(1000, 700, 8, nullptr, 0, nullptr));
    EXPECT_EQ(image.GetTileIndex(999, 699), 3);
    EXPECT_EQ(image.GetTileIndex(1000, 0), -1);
    for (bool rowMajor : {true, false}) {
        std::vector<int32_t> visited;
        for (CImageTile* tile = image.GetFirstTile(rowMajor); tile; tile = image.GetNextTile(rowMajor)) {
            visited.push_back(tile->GetIndex());
        }
        EXPECT_EQ(visited, rowMajor ? (std::vector<int32_t>{0, 1, 2, 3}) : (std::vector<int32_t>{0, 2, 1, 3}));
    }
    EXPECT_EQ(image.GetTile(4), nullptr);
    EXPECT_EQ(image.GetTile(-1), nullptr);
    EXPECT_FALSE(image.SetPixel8(1000, 0, 1));
    ASSERT_TRUE(image.SetPixel8(999, 699, 9));
    EXPECT_EQ(image.GetTile(3)->GetBitmap().Row(187)[487], 9);
    // A palette change reaches the tiles in memory too.
    ASSERT_TRUE(image.SetPaletteEntry(5, 0xFF112233));
    EXPECT_EQ(image.GetFile().GetHeader().palette[5], 0x00332211u);
    EXPECT_EQ(image.GetTile(3)->GetBitmap().ColourTable()[5], (TRgbQuad{0x33, 0x22, 0x11, 0}));
    EXPECT_FALSE(image.SetPaletteEntry(256, 0));

    CTiledImage rgb(dir.path().string());
    ASSERT_TRUE(rgb.Create(40, 40, 32, nullptr, 0, nullptr));
    EXPECT_FALSE(rgb.SetPixel8(0, 0, 1));
    EXPECT_EQ(rgb.GetTile(0)->GetBitmap().Row(0)[3], 255);  // black with 255 in the fourth byte
}

// Four full tiles written row by row: the tiles of the current tile row stay in memory unwritten
// and are written once, at the end of the first run of the next tile row.
TEST(TiledImage, ARowByRowWriterKeepsOneTileRowAndWritesEachTileOnce) {
    test::TempDir dir;
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(1024, 1024, 8, nullptr, 0, nullptr));
    const TTiledImageCache& cache = image.GetCache();
    EXPECT_TRUE(image.EndTileAccess(true, true));  // no run: nothing to do

    for (int32_t y = 0; y < 512; ++y) {
        ASSERT_TRUE(image.BeginTileAccess());
        WriteTileRow(image, 0, y, 10);
        WriteTileRow(image, 1, y, 11);
        ASSERT_TRUE(image.EndTileAccess(true, true));
    }
    // Tiles 0 and 1 share the full-tile slot: one stands in it, the other waits in the map.
    EXPECT_EQ(cache.scratch[0]->GetIndex(), 1);
    EXPECT_EQ(cache.tiles.count(0), 1u);
    EXPECT_EQ(ByteOnDisk(image, 0, 0), 0);
    EXPECT_EQ(ByteOnDisk(image, 1, 511), 0);

    ASSERT_TRUE(image.BeginTileAccess());
    WriteTileRow(image, 2, 512, 12);
    WriteTileRow(image, 3, 512, 13);
    ASSERT_TRUE(image.EndTileAccess(true, true));
    EXPECT_EQ(ByteOnDisk(image, 0, 0), 10);
    EXPECT_EQ(ByteOnDisk(image, 1, 511), 11);
    EXPECT_EQ(cache.tiles.count(0), 0u);
    EXPECT_EQ(cache.tiles.count(1), 0u);
    EXPECT_EQ(ByteOnDisk(image, 2, 0), 0);

    ASSERT_TRUE(image.FlushCache(true, true));
    EXPECT_FALSE(cache.active);
    EXPECT_EQ(ByteOnDisk(image, 2, 0), 12);
    EXPECT_EQ(ByteOnDisk(image, 3, 0), 13);
}

// Outside a run one scratch object serves every tile of a shape; a tile it leaves is written
// back first, so changes made through the row pointers survive. Inside a run it waits in the map.
TEST(TiledImage, GetTileKeepsChangesInsideAndOutsideRuns) {
    test::TempDir dir;
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(512, 1024, 8, nullptr, 0, nullptr));
    CImageTile* first = image.GetTile(0);
    ASSERT_NE(first, nullptr);
    first->GetBitmap().Row(0)[0] = 77;
    EXPECT_EQ(image.GetTile(1), first);  // the same object, now tile 1
    EXPECT_EQ(first->GetIndex(), 1);
    EXPECT_EQ(image.GetTile(0)->GetBitmap().Row(0)[0], 77);

    ASSERT_TRUE(image.BeginTileAccess());
    CImageTile* zero = image.GetTile(0);
    CImageTile* one = image.GetTile(1);
    EXPECT_NE(zero, one);
    EXPECT_EQ(image.GetCache().tiles.at(0), zero);
    EXPECT_EQ(image.GetTile(0), zero);  // back from the map into the slot
    EXPECT_EQ(image.GetCache().scratch[0], zero);
    ASSERT_TRUE(image.FlushCache(true, false));
    EXPECT_TRUE(image.GetCache().tiles.empty());
    image.ReleaseCache();
    EXPECT_EQ(image.GetCache().scratch[0], nullptr);
}

// Tiles of four shapes never leave their scratch; rows below the first tile row write the upper
// tiles back at the end of every run.
TEST(TiledImage, FourShapesStayInTheirSlots) {
    test::TempDir dir;
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(1000, 700, 8, nullptr, 0, nullptr));
    for (int32_t y = 0; y < 700; y += 100) {
        ASSERT_TRUE(image.BeginTileAccess());
        const int32_t row = y < 512 ? 0 : 2;
        WriteTileRow(image, row, y, static_cast<uint8_t>(y / 100 + 1));
        WriteTileRow(image, row + 1, y, 50);
        ASSERT_TRUE(image.EndTileAccess(true, true));
        EXPECT_TRUE(image.GetCache().tiles.empty());
    }
    EXPECT_EQ(ByteOnDisk(image, 0, 500), 6);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(image.GetCache().scratch[static_cast<size_t>(i)]->GetIndex(), i);
}

TEST(TiledImage, SavedAndOpenedImagesAreCopiesOfTheDiskState) {
    test::TempDir dir;
    CTiledImage image(dir.path().string());
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (255 - i) << 16 | i;
    ASSERT_TRUE(image.Create(700, 600, 8, palette.data(), 256, nullptr));
    const fs::path blank = dir / "blank.qzd";
    ASSERT_TRUE(image.SaveAs(blank.string(), nullptr));

    size_t peak = 0;
    ASSERT_TRUE(test::WriteRows(image, &peak));
    ASSERT_TRUE(image.SetPaletteEntry(3, 0x00102030));
    const fs::path saved = dir / "IMAGE.QZV";
    ASSERT_TRUE(image.SaveAs(saved.string(), nullptr));
    EXPECT_FALSE(image.SaveAs(image.GetTemporaryPath(), nullptr));  // never onto its own copy

    CTiledImage opened(dir.path().string());
    ASSERT_TRUE(opened.Open(saved.string(), nullptr));
    EXPECT_EQ(opened.GetWidth(), 700);
    EXPECT_EQ(opened.GetUnreadableTileCount(), 0);
    EXPECT_EQ(opened.GetFile().GetHeader().palette[3], 0x00302010u);
    EXPECT_EQ(opened.GetFile().GetHeader().palette[4], (251u << 0) | (4u << 16));
    uint64_t expected = 0;
    uint64_t sum = 0;
    ASSERT_TRUE(test::ChecksumTiles(image, {0, 1, 2, 3}, expected));
    ASSERT_TRUE(test::ChecksumTiles(opened, {3, 2, 1, 0}, sum));
    EXPECT_EQ(sum, expected);

    CTiledImage duplicate(dir.path().string());
    ASSERT_TRUE(duplicate.Duplicate(&opened, nullptr));
    ASSERT_TRUE(test::ChecksumTiles(duplicate, {2, 0, 3, 1}, sum));
    EXPECT_EQ(sum, expected);
    ASSERT_TRUE(duplicate.Duplicate(&image, nullptr));  // reuses its working copy
    EXPECT_EQ(FilesIn(dir.path()), 2 + 3);

    CTiledImage blankCopy(dir.path().string());
    ASSERT_TRUE(blankCopy.CopyFrom(&opened));
    EXPECT_EQ(blankCopy.GetFile().GetHeader().palette, opened.GetFile().GetHeader().palette);
    EXPECT_EQ(blankCopy.GetTile(3)->GetBitmap().Row(0)[0], 3);  // the entry nearest to black
    ASSERT_TRUE(blankCopy.CopyFrom(nullptr));
    EXPECT_EQ(blankCopy.GetWidth(), 0);

    // The copy saved right after Create is a complete black image.
    CTiledImage black(dir.path().string());
    ASSERT_TRUE(black.Open(blank.string(), nullptr));
    for (CImageTile* tile = black.GetFirstTile(true); tile; tile = black.GetNextTile(true)) {
        const CDibBitmap& bitmap = tile->GetBitmap();
        EXPECT_EQ(*std::max_element(bitmap.Buffer(), bitmap.Buffer() + bitmap.BufferSize()), 0);
    }
}

TEST(TiledImage, OpenImportsPicturesAndCleansUpAfterFailures) {
    test::TempDir dir;
    test::TempDir work;
    QImage picture(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) picture.setPixel(x, y, qRgb(x, y, 200));
    }
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "chart.png").string())));
    test::WriteBytes(dir / "noextension", test::ReadBytes(dir / "chart.png"));

    CTiledImage image(work.path().string());
    ASSERT_TRUE(image.Open((dir / "chart.png").string(), nullptr));
    EXPECT_EQ(image.GetBitsPerPixel(), 24);
    EXPECT_EQ(image.GetTile(0)->GetBitmap().Row(29)[3 * 39 + 2], 39);  // red of (39, 29)

    EXPECT_FALSE(image.Open((dir / "noextension").string(), nullptr));
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(FilesIn(work.path()), 0);
    EXPECT_FALSE(image.Open((dir / "missing.qzd").string(), nullptr));
    EXPECT_FALSE(image.Open((dir / "missing.png").string(), nullptr));
    EXPECT_EQ(FilesIn(work.path()), 0);
}

// Opening a damaged data image copies the tile whose record is bad black and counts it.
TEST(TiledImage, OpenReportsTilesWhoseBlocksCantBeRead) {
    test::TempDir dir;
    const fs::path path = dir / "damaged.qzd";
    {
        CTiledImage image(dir.path().string());
        ASSERT_TRUE(image.Create(1000, 700, 8, nullptr, 0, nullptr));
        ASSERT_TRUE(test::WriteRows(image, nullptr));
        ASSERT_TRUE(image.SaveAs(path.string(), nullptr));
    }
    auto bytes = test::ReadBytes(path);
    const size_t record2 = static_cast<size_t>(test::Le64(bytes, 12)) + 28 + 1024 + 4 + 2 * 32;
    test::PutLe64(bytes, record2 + 4, 1LL << 40);
    test::WriteBytes(path, bytes);

    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Open(path.string(), nullptr));
    EXPECT_EQ(image.GetUnreadableTileCount(), 1);
    CImageTile* tile = image.GetTile(3);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->GetBitmap().Row(0)[0], test::WorkloadPixel(512, 512));
    tile = image.GetTile(2);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->GetRect(), (TImageRect{0, 512, 512, 700}));
    EXPECT_EQ(tile->GetBitmap().Row(5)[5], 0);
}

// The source (10, 10, 110, 110) onto (0, 0, 200, 200): one part of tile 0 stretched twice.
TEST(TiledImage, DrawScalesTheSourceOntoTheDestination) {
    test::TempDir dir;
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(1000, 700, 8, nullptr, 0, nullptr));
    CImageTile* tile = image.GetTile(0);
    for (int32_t y = 0; y < 512; ++y) {
        for (int32_t x = 0; x < 512; ++x) tile->GetBitmap().Row(y)[x] = static_cast<uint8_t>(x + 2 * y);
    }
    QImage device(200, 200, QImage::Format_RGB32);
    device.fill(Qt::black);
    {
        QPainter painter(&device);
        painter.setClipRect(0, 0, 200, 200);
        ASSERT_TRUE(image.Draw({10, 10, 110, 110}, &painter, {0, 0, 200, 200}));
        EXPECT_TRUE(image.Draw({10, 10, 10, 110}, &painter, {0, 0, 200, 200}));  // empty source
        EXPECT_TRUE(image.Draw({10, 10, 110, 110}, nullptr, {0, 0, 200, 200}));
    }
    for (int dy = 0; dy < 200; dy += 7) {
        for (int dx = 0; dx < 200; dx += 5) {
            const int grey = (10 + dx / 2 + 2 * (10 + dy / 2)) & 0xFF;
            ASSERT_EQ(device.pixel(dx, dy), qRgb(grey, grey, grey)) << dx << "," << dy;
        }
    }
    // A source across all four tiles draws each of them.
    QImage whole(100, 70, QImage::Format_RGB32);
    whole.fill(Qt::white);
    {
        QPainter painter(&whole);
        ASSERT_TRUE(image.Draw({0, 0, 1000, 700}, &painter, {0, 0, 100, 70}));
    }
    EXPECT_EQ(whole.pixel(99, 69), qRgb(0, 0, 0));
}

// The memory test, scaled: an image written row by row holds about one tile row in memory, and
// tiles read back in a random order match a plain in-memory copy of the same pixels. The
// benchmark bench_tiled_image runs the same workload at 20000 x 20000.
TEST(TiledImage, RowByRowWritingKeepsMemoryBoundedAndRandomReadsMatchAPlainCopy) {
    constexpr int32_t kWidth = 2600;
    constexpr int32_t kHeight = 2600;
    test::TempDir dir;
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(kWidth, kHeight, 8, nullptr, 0, nullptr));
    size_t peak = 0;
    ASSERT_TRUE(test::WriteRows(image, &peak));
    const int32_t columns = (kWidth + 511) / 512;
    EXPECT_LE(peak, static_cast<size_t>(columns + 4));  // one tile row plus the four scratch tiles
    EXPECT_LT(peak * 512 * 512, static_cast<size_t>(kWidth) * kHeight / 2);

    std::vector<uint8_t> plain(static_cast<size_t>(kWidth) * kHeight);
    uint64_t reference = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) plain[static_cast<size_t>(y) * kWidth + x] = test::WorkloadPixel(x, y);
    }
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) reference += test::PixelHash(x, y, plain[static_cast<size_t>(y) * kWidth + x]);
    }
    std::vector<int32_t> order(static_cast<size_t>(image.GetFile().GetTileCount()));
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(27));
    uint64_t sum = 0;
    ASSERT_TRUE(test::ChecksumTiles(image, order, sum));
    EXPECT_EQ(sum, reference);
    EXPECT_LE(test::CachedTiles(image), 4u);
}

}  // namespace
}  // namespace halvarn
