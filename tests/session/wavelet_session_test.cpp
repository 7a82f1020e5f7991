// The real wavelet-compressed Meteosat segments pass through a session layer whose
// decompression hook uses the wavelet kind: each comes out under its decompressed name with
// headers that say it is no longer compressed, and data equal to the decoder's output.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_fixtures.h"
#include "layers/layer_test_support.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "session/compressed_data.h"
#include "session/presentation_layer_job.h"
#include "session/session_layer.h"
#include "session/session_layer_status.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"
#include "transport/xrit_file.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempDir;

// The xRIT decompression road: the wavelet image replaces the data field, the headers say so.
class WaveletSessionLayer : public CSessionLayer {
public:
    using CSessionLayer::CSessionLayer;
    // The worker is stopped here, while this class is still whole: by the time a base destructor
    // ran, the Decompress override would already be gone for a job in progress.
    ~WaveletSessionLayer() override { StopWorker(); }
    // Hands proceed back unchanged when it is false or the file is not xRIT, so such jobs pass
    // untouched. A failed decode returns false and leaves kDecompressError in the job.
    bool Decompress(CSessionLayerJob& job, bool proceed) override {
        auto* file = dynamic_cast<CXRITFile*>(job.m_pFile);
        if (!proceed || !file) return proceed;
        CWaveletImage image;
        if (!image.Decompress(file)) {
            Log("!!! " + image.GetName() + " decompression failed: " + image.GetError());
            job.m_nResult = CSessionLayerJob::kDecompressError;
            return false;
        }
        // The length in bits and the decompressed mark are set on the file before the replacement
        // is made, as the new file has to carry headers that match the decoded image.
        file->m_primaryHeader.dataFieldLength = image.GetDataLengthBits();
        file->MarkDecompressed();
        std::string path = file->GetPath();
        // The path must be at least two characters long, since the flag is taken to be the last
        // but one.
        path[path.size() - 2] = '_';  // "-C_" becomes "-__"
        return ReplaceWithDecompressed(job, image, path, true);
    }
};

class Keeper : public test::SinkLayer {
public:
    Keeper() : SinkLayer("Output", "OUTP", 5) {}
    ~Keeper() override { StopWorker(); }
    // The tests do not start this layer, so jobs handed up stay queued and the length is the
    // number passed on.
    size_t Count() { return GetQueueLength(); }
};

std::vector<fs::path> CompressedSegments() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg"))
        if (e.path().filename().string().size() > 2 && e.path().string().substr(e.path().string().size() - 2) == "C_")
            files.push_back(e.path());
    // Directory order is unspecified; sorting makes segments[0] the same file in each run over the
    // same folder.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(WaveletSession, RealMeteosatSegmentsComeOutDecompressed) {
    const std::vector<fs::path> segments = CompressedSegments();
    ASSERT_FALSE(segments.empty());
    TempDir dir;
    test::RecordingLogger logger;
    Keeper keeper;
    WaveletSessionLayer layer((dir / "work").string());
    layer.SetLogger(&logger);
    layer.SetNextLayer(&keeper);
    layer.Initialise();
    for (const fs::path& original : segments) {
        SCOPED_TRACE(original.filename().string());
        // The layer removes the file it replaces, so it is given a copy and the shared original
        // stays.
        const fs::path copy = dir / "work" / original.filename();
        fs::copy_file(original, copy);
        // The original is decoded here directly, without the layer, to get the bytes that the
        // layer's output must equal.
        CXRITStandInFile source(110);
        ASSERT_TRUE(source.Open(original.string(), false));
        ASSERT_TRUE(source.IsCompressed(false));
        std::vector<uint8_t> field, expected;
        uint64_t size = 0;
        ASSERT_TRUE(source.ReadData(field, size, 1, true));
        const int nb = source.GetBitsPerPixel({}, false), nc = source.GetColumns({}, false), nl = source.GetLines({}, false);
        ASSERT_EQ(DecodeWaveletField(field.data(), source.GetDataLengthBits(), nb, nc, nl, expected), WaveletResult::kOk);

        auto* file = new CXRITStandInFile(110);
        ASSERT_TRUE(file->Open(copy.string(), true));
        auto* job = new CSessionLayerJob(file);
        ASSERT_TRUE(layer.EnqueueJob(job));
        // One turn runs on the test's own thread, so the output can be checked as soon as it
        // returns.
        layer.LoopTurn();

        std::string name = original.filename().string();
        name[name.size() - 2] = '_';
        const fs::path out = dir / "work" / name;
        ASSERT_TRUE(fs::exists(out));
        EXPECT_FALSE(fs::exists(copy));
        CXRITStandInFile result(110);
        ASSERT_TRUE(result.Open(out.string(), false));
        EXPECT_FALSE(result.IsCompressed(false));
        EXPECT_EQ(result.GetDataLengthBits(), uint64_t{static_cast<uint64_t>(nb) * nc * nl});
        std::vector<uint8_t> data;
        ASSERT_TRUE(result.ReadData(data, size, 1, true));
        EXPECT_EQ(data, expected);
        EXPECT_EQ(result.GetColumns({}, false), nc);
    }
    CSessionLayerStatus status;
    layer.GetStatusIfChanged(&status, false);
    EXPECT_EQ(status.m_results[220].m_nCount, segments.size());
    EXPECT_EQ(keeper.Count(), segments.size());
}

// A damaged segment fails as a whole, saying which segment and why; the original stays.
TEST(WaveletSession, DamagedSegmentFailsNamingTheSegment) {
    const std::vector<fs::path> segments = CompressedSegments();
    ASSERT_FALSE(segments.empty());
    TempDir dir;
    test::RecordingLogger logger;
    Keeper keeper;
    WaveletSessionLayer layer((dir / "work").string());
    layer.SetLogger(&logger);
    layer.SetNextLayer(&keeper);
    layer.Initialise();
    const fs::path copy = dir / "work" / segments[0].filename();
    std::vector<uint8_t> bytes = ReadAll(segments[0]);
    // Overwrites eight bytes from the middle on with four FF 05 pairs: in a file of 1000 bytes,
    // those at 500 to 507. The headers at the front stay readable, so the file still opens and
    // gives its segment number.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; i += 2) {  // markers no field holds there
        bytes[i] = 0xFF;
        bytes[i + 1] = 0x05;
    }
    test::WriteBytes(copy, bytes);
    auto* file = new CXRITStandInFile(110);
    ASSERT_TRUE(file->Open(copy.string(), false));
    // Built before the job is queued, while the file is surely still there. The text is what
    // Decompress logs after its exclamation marks: the image's name, the words "decompression
    // failed" and the error.
    const std::string expected =
        "Wavelet decompression failed: segment " + std::to_string(file->GetSegmentNumber(true)) + ": Corrupt data";
    auto* job = new CSessionLayerJob(file);
    ASSERT_TRUE(layer.EnqueueJob(job));
    layer.LoopTurn();
    // The damaged copy must be left byte for byte, so it is compared with the bytes written above,
    // not with the shared segment.
    EXPECT_EQ(ReadAll(copy), bytes);
    bool named = false;
    for (const auto& line : logger.Lines())
        named |= line.find(expected) != std::string::npos;
    EXPECT_TRUE(named);
    EXPECT_EQ(keeper.Count(), 0u);
}

}  // namespace
}  // namespace halvarn
