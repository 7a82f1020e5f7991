// The MTG FCI PGM output (1230) on made level-1c chunks filed in the FCI tree: the chunks'
// counts, read from their netCDF files, in a picture of the job's area (the chunks' rows).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "forge/mtg_fci_files.h"
#include "missions/mission_classes.h"
#include "missions/mtg_fci_available_data.h"
#include "missions/mtg_fci_file.h"
#include "outputs/pgm_output.h"
#include "layers/layer_test_support.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

constexpr int kColumns = 5568;

// The count of a made chunk's pixel: varying along rows and columns and from chunk to chunk.
uint16_t Count(int chunk, int row, int column) { return static_cast<uint16_t>((chunk * 1000 + row * 29 + column * 3) % 4096); }

TEST(MTGFCIPGMOutput, ChunksCountsMakeThePictureOfTheirRows) {
    RegisterMTGFCIClasses();
    RegisterPGMOutputs();
    test::TempDir dir;
    const fs::path out = dir / "out";
    test::RecordingLogger logger;
    CPresentationLayer layer;
    layer.SetLogger(&logger);
    CMTGFCIAvailableData tree{dir.path().string()};
    tree.SetLayer(&layer);
    tree.SetUpdatePreviews(true);

    // Chunks 2 and 4 of 40 of IR_105 (12-bit counts); chunk 3 never comes.
    int32_t type = 0;
    int64_t time = 0;
    std::string service, subType;
    int32_t firstRow[5] = {}, lastRow[5] = {};
    for (int n : {2, 4}) {
        test::FCIChannelChunk chunk{"IR_105", kColumns};
        test::ChunkRows(5568, n, 40, &chunk.startRow, &chunk.endRow);
        for (int row = chunk.startRow; row <= chunk.endRow; ++row)
            for (int column = 0; column < kColumns; ++column) chunk.counts.push_back(Count(n, row, column));
        const fs::path path = dir / test::FCIChunkName("FDHSI", "FD", "BODY", 73, n);
        ASSERT_TRUE(test::WriteFCIChunk(path.string(), {chunk}));
        auto* file = new CMTGFCIFile;
        ASSERT_TRUE(file->Open(path.string(), false));
        type = file->GetTypeCode(true);
        service = file->GetSourceName(true), subType = file->GetSubtypeName(true);
        time = file->GetTime(true);
        ASSERT_TRUE(tree.AddFile(file));
    }
    test::ChunkRows(5568, 2, 40, &firstRow[2], &lastRow[2]);
    test::ChunkRows(5568, 4, 40, &firstRow[4], &lastRow[4]);
    const int rows = lastRow[4] - firstRow[2] + 1;

    CDataOutputSettingsArray settings;
    settings.enabled = true;
    CDataOutputArray outputs;
    outputs.GetOrAddType(type)->GetOrCreateOutput(1230, &layer);
    CDataOutputSettings* kind = settings.GetOrAddType(type, "")->GetOrAddOutput(1230);
    for (int depth : {8, 16}) {
        auto* job = static_cast<CPGMOutputJob*>(kind->AddJob(nullptr));
        job->service = service;
        job->subType = subType;
        job->products = {{0, "IR_105"}};
        job->useDefaultPath = false;
        job->path = out.string();
        job->buildAutomatically = false;
        job->fileName = "ir" + std::to_string(depth);
        job->bitDepth = depth;
        job->byteOrder = CPGMOutputJob::kBigEndian;
        // The FCI window of the area, chunks 2 to 4: columns from left + 1 to right, rows from
        // bottom to top.
        job->entireProduct = false;
        job->areaLeft = 0, job->areaRight = kColumns;
        job->areaBottom = firstRow[2], job->areaTop = lastRow[4];
    }
    ASSERT_TRUE(outputs.Produce(&tree, service, type, subType, CTimeEx(time), &settings, true, true, false, false))
        << ::testing::PrintToString(logger.Lines());

    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        std::ifstream in(out / ("ir" + std::to_string(depth) + ".pgm"), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string pgm = bytes.str();
        const std::string header = CPGMOutput::FormatPGMHeader(kColumns, rows, depth == 8 ? 255 : 4095);
        ASSERT_EQ(pgm.substr(0, header.size()), header) << ::testing::PrintToString(logger.Lines());
        ASSERT_EQ(pgm.size(), header.size() + size_t(kColumns) * rows * (depth / 8));
        // North up: rows count from the south, so the top line is chunk 4's last row. Infra-red,
        // so inverted; 8 bits keep the top 8 of the 12. The missing chunk's rows stay 0 and the
        // chunk below it is still read.
        int wrong = 0;
        for (int y = 0; y < rows && wrong < 3; ++y) {
            const int row = lastRow[4] - y;
            const int n = row >= firstRow[4] ? 4 : row <= lastRow[2] ? 2 : 3;
            for (int x = 0; x < kColumns && wrong < 3; ++x) {
                const uint16_t count = Count(n, row, x);
                const uint16_t want = n == 3 ? 0 : depth == 8 ? uint16_t(255 - (count >> 4)) : uint16_t(4095 - count);
                const auto* at = reinterpret_cast<const uint8_t*>(pgm.data()) + header.size() +
                                 (size_t(y) * kColumns + x) * (depth / 8);
                const uint16_t got = depth == 8 ? at[0] : uint16_t(at[0] << 8 | at[1]);
                if (got != want && ++wrong) ADD_FAILURE() << "at " << x << "," << y << ": " << got << " for " << want;
            }
        }
    }
}

}  // namespace
}  // namespace halvarn
