// The MTG FCI tree's previews, chunk by chunk, and the small layers around it.
#include "missions/mtg_fci_available_data.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <fstream>

#include "forge/mtg_fci_files.h"
#include "foundation/netcdf_reader.h"
#include "foundation/time_ex.h"
#include "missions/mtg_fci_calibration.h"
#include "missions/mission_classes.h"
#include "missions/mtg_fci_file.h"
#include "missions/mtg_fci_session_layer.h"
#include "layers/layer_test_support.h"
#include "platform/image_kit/dib_bitmap.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Chunk n of IR_105 (real rows), every count the same; columns other than the channel's make
// it larger than the channel's image.
fs::path WriteIR105(const fs::path& folder, int chunk, uint16_t count, int32_t columns = 5568) {
    test::FCIChannelChunk c{"IR_105", columns};
    test::ChunkRows(5568, chunk, 40, &c.startRow, &c.endRow);
    c.counts.assign(size_t(c.endRow - c.startRow + 1) * size_t(columns), count);
    const fs::path path = folder / test::FCIChunkName("FDHSI", "FD", "BODY", 73, chunk);
    EXPECT_TRUE(test::WriteFCIChunk(path.string(), {c}));
    return path;
}

// Overwrites the middle of the stored (compressed) counts of IR_105.
void DamageCounts(const fs::path& path) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t set = H5Dopen2(file, "/data/ir_105/measured/effective_radiance", H5P_DEFAULT);
    const hsize_t origin[2] = {0, 0};
    unsigned mask = 0;
    haddr_t address = 0;
    hsize_t size = 0;
    ASSERT_GE(H5Dget_chunk_info_by_coord(set, origin, &mask, &address, &size), 0);
    H5Dclose(set);
    H5Fclose(file);
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(address + size / 3));
    const std::string junk(static_cast<size_t>(size / 3), '\xA5');
    out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

class MTGFCITree : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterMTGFCIClasses();
        layer.SetLogger(&logger);
        tree.SetLayer(&layer);
        tree.SetUpdatePreviews(true);
    }
    // Files the chunk; the IR_105 product afterwards.
    CAvailableDataProduct* File(const fs::path& path) {
        auto* file = new CMTGFCIFile;
        EXPECT_TRUE(file->Open(path.string(), false));
        logger.Clear();
        EXPECT_TRUE(tree.AddFile(file));
        CAvailableDataProduct* product = nullptr;
        tree.FindProduct("FCI L1c", file->GetTypeCode(true), "Full disc", UTCSecondsFromDate(2024, 1, 1, 12, 0, 0),
                         "IR_105", &product);
        return product;
    }
    bool Logged(const std::string& text) const {
        const auto lines = logger.Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // The chunks lie in the tree's folder, as in the layers' shared working folder.
    test::TempDir dir{"fcitree"};
    fs::path work = dir.path();
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CMTGFCIAvailableData tree{work.string()};
};

TEST_F(MTGFCITree, ChunksDrawIntoOneWholeDiscPreview) {
    CAvailableDataProduct* product = File(WriteIR105(work, 2, 1000));
    ASSERT_TRUE(product);
    const std::string preview = product->m_strPreviewImagePath;
    EXPECT_TRUE(Logged("Updated preview \"" + preview + "\"")) << ::testing::PrintToString(logger.Lines());
    product = File(WriteIR105(work, 3, 2000));
    EXPECT_EQ(product->m_strPreviewImagePath, preview);
    EXPECT_TRUE(Logged("Updated preview \"" + preview + "\""));

    // A damaged chunk fails its preview and nothing else; the next one draws. Its layer says
    // why, once for the file: the preview it could not draw is not said besides.
    const fs::path damaged = WriteIR105(work, 4, 3000);
    DamageCounts(damaged);
    File(damaged);
    EXPECT_FALSE(Logged("Failed to update preview")) << ::testing::PrintToString(logger.Lines());
    EXPECT_FALSE(Logged("Updated preview"));
    // The reader says why, once, for the file's layer to report.
    std::string why;
    EXPECT_TRUE(TakeNetCDFReadFailure(damaged.string(), &why));
    EXPECT_EQ(why.rfind("the counts of ir_105 cannot be read: ", 0), 0u) << why;
    EXPECT_FALSE(TakeNetCDFReadFailure(damaged.string(), &why));
    File(WriteIR105(work, 5, 4000));
    EXPECT_TRUE(Logged("Updated preview"));

    // 12 bits shifted by 4 and inverted (infra-red); the rows of other chunks stay as they were.
    CDibBitmap bitmap;
    image_kit::DecodePictureFile(preview, bitmap);
    ASSERT_EQ(bitmap.Width(), 800);
    auto rowsOf = [&](uint8_t value) {
        int rows = 0;
        for (int y = 0; y < bitmap.Height(); ++y) rows += bitmap.Row(y)[400] == value;
        return rows;
    };
    const uint8_t untouched = bitmap.Row(0)[400];
    EXPECT_EQ(rowsOf(255 - (1000 >> 4)), 20);  // 139 rows at 5568 / 800
    EXPECT_EQ(rowsOf(255 - (2000 >> 4)), 20);
    EXPECT_EQ(rowsOf(255 - (4000 >> 4)), 20);
    EXPECT_EQ(rowsOf(255 - (3000 >> 4)), 0);
    EXPECT_EQ(rowsOf(untouched), bitmap.Height() - 60);
    // The chunks lie at the bottom (rows count from the south): chunk 2 below chunk 3.
    int lastOf2 = -1, lastOf3 = -1;
    for (int y = 0; y < bitmap.Height(); ++y) {
        if (bitmap.Row(y)[400] == 255 - (1000 >> 4)) lastOf2 = y;
        if (bitmap.Row(y)[400] == 255 - (2000 >> 4)) lastOf3 = y;
    }
    EXPECT_GT(lastOf2, lastOf3);
    EXPECT_GT(lastOf2, bitmap.Height() - 45);
}

// Every channel of a chunk comes from one reader run: the navigations, the calibration, the
// previews and the raw output's counts of the chunk share it.
TEST_F(MTGFCITree, AChunkIsReadOnceForAllItsChannels) {
    std::vector<test::FCIChannelChunk> channels;
    for (const char* name : {"IR_105", "VIS_06", "WV_63"}) {
        const MTGFCIChannel* info = FindMTGFCIChannel(name);
        ASSERT_TRUE(info);
        test::FCIChannelChunk c{name, info->columns};
        test::ChunkRows(info->linesFD, 2, 40, &c.startRow, &c.endRow);
        c.counts.assign(size_t(c.endRow - c.startRow + 1) * size_t(c.columns), 1000);
        channels.push_back(std::move(c));
    }
    const fs::path path = work / test::FCIChunkName("FDHSI", "FD", "BODY", 73, 2);
    ASSERT_TRUE(test::WriteFCIChunk(path.string(), channels));
    const uint64_t runs = NetCDFReaderRuns();
    auto* file = new CMTGFCIFile;
    ASSERT_TRUE(file->Open(path.string(), false));
    ASSERT_TRUE(tree.AddFile(file));
    for (const test::FCIChannelChunk& c : channels) {
        CAvailableDataProduct* product = nullptr;
        ASSERT_TRUE(tree.FindProduct("FCI L1c", 0, "Full disc", UTCSecondsFromDate(2024, 1, 1, 12, 0, 0), c.channel,
                                     &product))
            << c.channel;
        EXPECT_FALSE(product->m_strPreviewImagePath.empty()) << c.channel;
        std::unique_ptr<CCalibration> calibration(CCalibration::CreateByType(CMTGFCICalibration::kTypeCode));
        ASSERT_TRUE(calibration);
        EXPECT_TRUE(calibration->InitialiseFromPlane(product, file, &tree)) << c.channel;
    }
    EXPECT_EQ(NetCDFReaderRuns(), runs + 1);
}

TEST_F(MTGFCITree, OversizedChunksAndTrailers) {
    File(WriteIR105(work, 2, 1000, 5600));
    EXPECT_TRUE(Logged("is 5600 x 139 pixels, larger than the channel's 5568 x 5568: not drawn")) << ::testing::PrintToString(logger.Lines());
    EXPECT_TRUE(Logged("!!! Failed to update preview"));

    const fs::path trailer = work / test::FCIChunkName("FDHSI", "FD", "TRAIL", 73, 41);
    ASSERT_TRUE(test::WriteFCIChunk(trailer.string(), {}));
    CAvailableDataProduct* product = File(trailer);
    ASSERT_TRUE(product);
    EXPECT_TRUE(Logged("Preview not updated (Repeat cycle trailer previews not supported)"));
    EXPECT_TRUE(product->m_strPreviewImagePath.empty());
    EXPECT_FALSE(product->m_segments.begin()->second.m_pNavigation);
}

TEST(MTGFCISessionLayer, DefaultsArchivesAndKindWords) {
    CMTGFCISessionLayerSettings settings;
    EXPECT_TRUE(settings.outputFiles);
    EXPECT_NE(settings.compressedArchive.path.find("Data/FCI/Compressed"), std::string::npos);
    EXPECT_NE(settings.extractedArchive.path.find("Data/FCI/Extracted"), std::string::npos);
    std::vector<std::string> archives;
    for (const auto& [name, entry] : settings.outputArchive.entries) archives.push_back(name);
    std::sort(archives.begin(), archives.end());
    EXPECT_EQ(archives, (std::vector<std::string>{"BUFR data", "CAP data", "GRIB data", "Image data", "NetCDF data",
                                                  "Repeat cycle trailer", "Unknown"}));

    CMTGFCISessionLayer session;
    CSessionLayerJob job(nullptr);
    EXPECT_EQ(session.GetKindWord(job), "");
    for (const auto& [name, word] : std::vector<std::pair<std::string, std::string>>{
             {test::FCIChunkName("FDHSI", "FD", "BODY", 1, 1), "nc"}, {"W_XX-EUMETSAT-Darmstadt_x", ""}}) {
        CMTGFCIFile file;
        file.SetPath("/tmp/" + name);
        job.m_pFile = &file;
        EXPECT_EQ(session.GetKindWord(job), word) << name;
        job.m_pFile = nullptr;
    }
}

}  // namespace
}  // namespace halvarn
