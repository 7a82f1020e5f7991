// The MTG FCI Tolma image output (kind 1130) as the MTG FCI presentation layer runs it on
// level-1c chunks written with the netCDF library: the data image of the job's area (its first
// column one after "Area left", rows counted from the south) holds each chunk's counts reduced
// to their top 8 bits and inverted for thermal channels; a missing chunk, and a chunk whose cold
// range gives no bit depth, leave their lines as created. The product filter of the job dialog
// and the kind's registration beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "forge/mtg_fci_files.h"
#include "layers/layer_test_support.h"
#include "missions/mission_classes.h"
#include "missions/mtg_fci_available_data.h"
#include "missions/mtg_fci_file.h"
#include "missions/mtg_fci_presentation_layer.h"
#include "navigation/navigation.h"
#include "outputs/mtg_fci_tolma_image_output.h"
#include "outputs/tolma_document.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "session/presentation_layer_job.h"
#include "support/test_env.h"
#include "tiled_image_pixels.h"
#include "presentation/produced_sets.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

constexpr int kColumns = 5568, kChunks = 40;
const char* const kBase = "FCI";

// The count of a made chunk's pixel (column from 0): varying along rows and columns and from
// chunk to chunk, within the channel's bits.
uint16_t Count(int chunk, int row, int column, int bits) {
    return static_cast<uint16_t>((chunk * 1000 + row * 29 + column * 3) % (1 << bits));
}

int FirstRow(int chunk) {
    int32_t first = 0, last = 0;
    test::ChunkRows(kColumns, chunk, kChunks, &first, &last);
    return first;
}

int LastRow(int chunk) {
    int32_t first = 0, last = 0;
    test::ChunkRows(kColumns, chunk, kChunks, &first, &last);
    return last;
}

class FCITolmaImage : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterMTGFCIClasses();
        RegisterTolmaImageOutputs();
        RegisterMTGFCITolmaImageOutputs();
        for (const fs::path& folder : {work, out, scratch}) fs::create_directories(folder);
    }

    // Chunk n of the cycle holding the channel; its counts of so many bits, its cold range
    // maximum coldMax.
    fs::path Chunk(const std::string& channel, int n, int bits, uint16_t coldMax) {
        test::FCIChannelChunk chunk;
        chunk.channel = channel;
        chunk.columns = kColumns;
        test::ChunkRows(kColumns, n, kChunks, &chunk.startRow, &chunk.endRow);
        for (int row = chunk.startRow; row <= chunk.endRow; ++row)
            for (int column = 0; column < kColumns; ++column) chunk.counts.push_back(Count(n, row, column, bits));
        chunk.coldRange[1] = coldMax;
        chunk.validRange[1] = uint16_t((1 << bits) - 1);
        const fs::path path = work / test::FCIChunkName("FDHSI", "FD", "BODY", 73, n);
        std::string why;
        EXPECT_TRUE(test::WriteFCIChunk(path.string(), {chunk}, {}, &why)) << why;
        return path;
    }

    // The layer with one grey job of kind 1130 for the channel over the area.
    void StartLayer(CMTGFCIFile& probe, const std::string& channel, int left, int right, int bottom, int top) {
        // Each case stands for a station of its own: nothing its jobs produced before counts.
        std::filesystem::remove_all(CProducedSets::Folder());
        layer = std::make_unique<CMTGFCIPresentationLayer>(work.string());
        layer->SetLogger(&logger);
        CMTGFCIPresentationLayerSettings settings;
        settings.outputs.enabled = true;
        CDataOutputSettings* kind = settings.outputs.GetOrAddType(probe.GetTypeCode(true), "Image data")
                                        ->GetOrAddOutput(CMTGFCITolmaImageOutput::kOutputTypeId);
        ASSERT_NE(kind, nullptr);
        auto* job = dynamic_cast<CTolmaImageOutputJob*>(kind->AddJob(nullptr));
        ASSERT_NE(job, nullptr);
        job->name = "FCI";
        job->service = probe.GetSourceName(true);
        job->subType = probe.GetSubtypeName(true);
        job->products = {{0, channel}};
        job->bitDepth = 8;
        job->entireProduct = false;
        job->areaLeft = left, job->areaRight = right, job->areaBottom = bottom, job->areaTop = top;
        job->useDefaultPath = false;
        job->path = out.string();
        job->buildAutomatically = false, job->useJobName = false, job->useOriginalName = false;
        job->fileName = kBase;
        job->useDefaultArchive = false;
        job->archive.enabled = false;
        job->useDefaultOverlays = false;
        job->overlays.enabled = false;
        ASSERT_TRUE(layer->ApplySettings(&settings));
        ASSERT_TRUE(layer->Initialise());
    }

    // Hands the chunks to the layer; the last ends the run, so the incomplete set is produced.
    void Feed(const std::vector<fs::path>& chunks) {
        for (size_t i = 0; i < chunks.size(); ++i) {
            auto* file = new CMTGFCIFile;
            ASSERT_TRUE(file->Open(chunks[i].string(), false));
            auto* job = new CPresentationLayerJob;
            job->m_pFile = file;
            job->m_strArchivedPath = (work / ("archived-" + chunks[i].filename().string())).string();
            job->m_bEndOfData = i + 1 == chunks.size();
            ASSERT_TRUE(layer->EnqueueJob(job));
            layer->LoopTurn();
        }
    }

    test::TempDir dir;
    fs::path work = dir / "work", out = dir / "out", scratch = dir / "scratch";
    test::RecordingLogger logger;
    std::unique_ptr<CMTGFCIPresentationLayer> layer;
};

TEST_F(FCITolmaImage, ChunksBecomeAGreyImageOfTheJobsArea) {
    const struct Case {
        const char* what;
        const char* channel;
        int bits;
        bool thermal;
        std::vector<int> chunks;  // filed, in this order
        int refused;              // a chunk whose cold range maximum is 0 (0: none)
        int left, right, bottomChunk, topChunk;
    } cases[] = {
        {"IR_105, 12 bits, chunk 3 missing", "IR_105", 12, true, {4, 2}, 0, 100, 300, 2, 4},
        {"VIS_06, 10 bits, the group of its lower-case name", "VIS_06", 10, false, {2}, 0, 0, 250, 2, 2},
        {"IR_105 with chunk 4's cold range maximum 0", "IR_105", 12, true, {2, 4}, 4, 5000, 5568, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& folder : {work, out}) fs::remove_all(folder), fs::create_directories(folder);
        logger.Clear();
        std::vector<fs::path> chunks;
        fs::path refusedPath;
        for (int n : c.chunks) {
            const uint16_t coldMax = n == c.refused ? 0 : uint16_t((1 << c.bits) - 1);
            chunks.push_back(Chunk(c.channel, n, c.bits, coldMax));
            if (n == c.refused) refusedPath = chunks.back();
        }
        CMTGFCIFile probe;
        ASSERT_TRUE(probe.Open(chunks[0].string(), false));
        const int bottom = FirstRow(c.bottomChunk), top = LastRow(c.topChunk);
        StartLayer(probe, c.channel, c.left, c.right, bottom, top);
        Feed(chunks);
        ASSERT_FALSE(logger.LinesOf("OUTP: Tolma image output: Written document").empty())
            << ::testing::PrintToString(logger.Lines());

        std::vector<std::string> errors;
        for (const std::string& line : logger.Lines())
            if (line.find("!!! NetCDF error ") != std::string::npos) errors.push_back(line);
        if (c.refused) {
            ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(logger.Lines());
            EXPECT_NE(errors[0].find(" while reading from file \"" + refusedPath.string() + "\""), std::string::npos)
                << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        }

        test::TImagePixels image;
        ASSERT_TRUE(test::ReadTiledImage((out / (std::string(kBase) + ".qzd")).string(), scratch.string(), &image));
        const int width = c.right - c.left, height = top - bottom + 1;
        ASSERT_EQ(image.bytesPerPixel, 1);
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        // North up: the top line is the area's top row; the first column is grid column left + 1.
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            const int row = top - y;
            int n = 0;
            for (int chunk : c.chunks)
                if (row >= FirstRow(chunk) && row <= LastRow(chunk) && chunk != c.refused) n = chunk;
            for (int x = 0; x < width; ++x) {
                uint8_t want = 0;
                if (n) {
                    const uint8_t top8 = uint8_t(Count(n, row, c.left + x, c.bits) >> (c.bits - 8));
                    want = c.thermal ? uint8_t(255 - top8) : top8;
                }
                const uint8_t got = *image.At(x, y);
                if (got != want && ++wrong <= 3) ADD_FAILURE() << "at " << x << "," << y << ": " << int(got) << " for " << int(want);
            }
        }
        EXPECT_EQ(wrong, 0);

        CTolmaDocument document;
        ASSERT_TRUE(document.Load((out / (std::string(kBase) + ".qzc")).string(), false));
        EXPECT_EQ(document.characteristics.bitsPerPixel, 8);
        ASSERT_NE(document.GetNavigation(), nullptr);
        EXPECT_EQ(document.GetNavigation()->GetDisplayWidth(), width);
        EXPECT_EQ(document.GetNavigation()->GetDisplayHeight(), height);
        layer.reset();
    }
}

TEST_F(FCITolmaImage, TheJobDialogOffersEveryProductNameThatHasALatestProduct) {
    CMTGFCIAvailableData tree{(scratch / "tree").string()};
    const fs::path path = Chunk("IR_105", 2, 12, 4095);
    auto* file = new CMTGFCIFile;
    ASSERT_TRUE(file->Open(path.string(), false));
    const std::string service = file->GetSourceName(true), subtype = file->GetSubtypeName(true);
    const int32_t type = file->GetTypeCode(true);
    ASSERT_TRUE(tree.AddFile(file));
    CAvailableDataSubType* subType = nullptr;
    ASSERT_TRUE(tree.FindSubType(service, type, subtype, &subType));
    EXPECT_TRUE(IsMTGFCITolmaProductEligible(subType, "IR_105"));
    EXPECT_FALSE(IsMTGFCITolmaProductEligible(subType, "nothing of that name"));
    EXPECT_FALSE(IsMTGFCITolmaProductEligible(nullptr, "IR_105"));
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

TEST(FCITolmaImageOutput, KindAndSettingsUnder1130) {
    RegisterTolmaImageOutputs();
    RegisterMTGFCITolmaImageOutputs();
    std::unique_ptr<CDataOutput> output(CreateDataOutput(1130, nullptr));
    auto* fci = dynamic_cast<CMTGFCITolmaImageOutput*>(output.get());
    ASSERT_NE(fci, nullptr);
    EXPECT_EQ(fci->GetOutputTypeId(), 1130);
    EXPECT_EQ(fci->GetValueMask(), 255);
    std::unique_ptr<CDataOutputSettings> settings(CreateDataOutputSettings(1130));
    ASSERT_NE(dynamic_cast<CMTGFCITolmaImageOutputSettings*>(settings.get()), nullptr);
    EXPECT_EQ(settings->GetKindName(), "Tolma image");
    std::unique_ptr<CDataOutputJob> job(settings->CreateJob());
    ASSERT_NE(dynamic_cast<CTolmaImageOutputJob*>(job.get()), nullptr);
}

}  // namespace
}  // namespace halvarn
