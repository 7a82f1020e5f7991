// The reader's bounds of an MTG FCI chunk: a file of a few kilobytes may declare counts of any
// size that were never written (read as fill values), so the channels, their grids and their
// counts together are checked against what a chunk can hold before anything is read.
#include "missions/mtg_fci_chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forge/mtg_fci_files.h"
#include "foundation/netcdf_reader.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

std::vector<test::FCIDeclaredChannel> Channels(int count, size_t x, size_t y) {
    std::vector<test::FCIDeclaredChannel> channels;
    for (int n = 0; n < count; ++n) channels.push_back({"ch_" + std::to_string(n), x, y});
    return channels;
}

TEST(MTGFCIChunk, DeclaredSizesBeyondAChunkAreRefusedBeforeAnyRead) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::vector<test::FCIDeclaredChannel> channels;
        const char* said;  // empty: read
    } cases[] = {
        {"three full-disc grids of the 0.5 km channels",
         {{"vis_06_hr", 22272, 22272}, {"nir_22_hr", 22272, 22272}, {"vis_06", 22272, 22272}},
         "the counts of vis_06_hr are 22272 x 22272 pixels, more than an FCI chunk holds (22272 x 2784)"},
        {"sixty-four channels", Channels(64, 5568, 139), "it has 64 channel groups, more than an FCI chunk holds (32)"},
        {"strips each within bounds, too many together", Channels(3, 22272, 2784),
         "its counts come to more than an FCI chunk holds (256 MB)"},
        {"a wide strip under its narrow neighbours", {{"ir_105", 5568, 139}, {"vis_06", 22273, 10}},
         "the counts of vis_06 are 22273 x 10 pixels, more than an FCI chunk holds (22272 x 2784)"},
        // The largest real chunk: high resolution over Europe, a tenth of 6558 lines.
        {"a high-resolution Europe chunk",
         {{"vis_06_hr", 22272, 656}, {"nir_22_hr", 22272, 656}, {"ir_38_hr", 11136, 328}, {"ir_105_hr", 11136, 328}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / (std::string(c.what) + ".nc");
        ASSERT_TRUE(test::WriteDeclaredFCIChunk(path.string(), c.channels));
        std::string why;
        const std::shared_ptr<const CMTGFCIChunk> chunk = LoadMTGFCIChunk(path.string(), &why);
        std::string noted;
        const bool failed = TakeNetCDFReadFailure(path.string(), &noted);
        if (*c.said) {
            EXPECT_FALSE(chunk);
            EXPECT_EQ(why, c.said);
            EXPECT_TRUE(failed);
            EXPECT_EQ(noted, c.said);
            continue;
        }
        ASSERT_TRUE(chunk) << why;
        EXPECT_FALSE(failed) << noted;
        ASSERT_EQ(chunk->channels.size(), c.channels.size());
        for (const test::FCIDeclaredChannel& declared : c.channels) {
            const MTGFCIChunkChannel* read = chunk->Find(declared.channel);
            ASSERT_TRUE(read) << declared.channel;
            EXPECT_EQ(read->x, declared.x);
            EXPECT_EQ(read->y, declared.y);
            EXPECT_TRUE(read->values) << declared.channel << ": " << read->countsWhy;
        }
    }
}

}  // namespace
}  // namespace halvarn
