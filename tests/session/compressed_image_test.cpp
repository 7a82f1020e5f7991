// The JPEG, JPEG 2000 and T.4 image kinds on xRIT files: the session road replaces a file's
// compressed data field with the decoder's output, and its headers then say it is
// uncompressed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "layers/layer_test_support.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/t4/t4_decoder.h"
#include "session/compressed_data.h"
#include "session/session_layer.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"
#include "transport/xrit_file.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector rather than an error, so the first test
// asserts that the field is not empty.
std::vector<uint8_t> Vector(const std::string& relative) {
    std::ifstream in(test::SharedDir() / "xrit-compression" / relative, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

enum class Kind { kJpeg, kT4 };

// Decompresses with the kind of the case and replaces the file, as the xRIT session layers do.
class ImageSessionLayer : public CSessionLayer {
public:
    using CSessionLayer::CSessionLayer;
    // Stops the worker while this class is still whole: after this body, kind is gone and a
    // virtual call no longer reaches this Decompress.
    ~ImageSessionLayer() override { StopWorker(); }
    Kind kind = Kind::kJpeg;
    bool Decompress(CSessionLayerJob& job, bool proceed) override {
        auto* file = dynamic_cast<CXRITFile*>(job.m_pFile);
        // With proceed false, or a file that is not a CXRITFile, the job is left untouched and
        // proceed is handed back.
        if (!proceed || !file) return proceed;
        std::unique_ptr<CCompressedData> image;
        if (kind == Kind::kJpeg) image = std::make_unique<CJPEGImage>();
        else image = std::make_unique<CT4Image>();
        if (!image->Decompress(file)) {
            Log("!!! " + image->GetName() + " decompression failed: " + image->GetError());
            job.m_nResult = CSessionLayerJob::kDecompressError;
            return false;
        }
        // The header changes come before the replacement, so that the new file can be written with
        // them; the test reopens it from disk and checks both.
        file->m_primaryHeader.dataFieldLength = image->GetDataLengthBits();
        file->MarkDecompressed();
        return ReplaceWithDecompressed(job, *image, file->GetPath() + ".out", true);
    }
};

class Keeper : public test::SinkLayer {
public:
    Keeper() : SinkLayer("Presentation", "PRES", 5) {}
    ~Keeper() override { StopWorker(); }
};

TEST(CompressedImage, XritFilesComeOutDecompressedWithHeadersSayingSo) {
    struct Case {
        const char* vector;
        Kind kind;
        uint8_t nb;
        uint16_t nc, nl;
        uint8_t compression;
    };
    const Case cases[] = {
        {"vectors/jpeg/jly03_8bit_1000x37_q90_ri7.jpg", Kind::kJpeg, 8, 1000, 37, 2},
        {"vectors/jpeg/jly02_8bit_17x9_q50.jpg", Kind::kJpeg, 8, 17, 9, 2},
        {"vectors/jpeg/jly06_10to12_255x33_q75.jpg", Kind::kJpeg, 12, 255, 33, 2},
        {"vectors/jpeg/jll05_10bit_255x33_p5.jpg", Kind::kJpeg, 10, 255, 33, 1},
        {"vectors/jpeg/jll06_12bit_61x7_p6.jpg", Kind::kJpeg, 12, 61, 7, 1},
        {"vectors/t4/t4_01_1003x64_mixed.t4", Kind::kT4, 1, 1003, 64, 1},
    };
    test::TempDir dir;
    test::RecordingLogger logger;
    // Declared before the layer, which is therefore destroyed first: its destructor stops the
    // worker while the next layer, the logger and the folder still exist.
    Keeper keeper;
    ImageSessionLayer layer((dir / "work").string());
    layer.SetLogger(&logger);
    layer.SetNextLayer(&keeper);
    layer.Initialise();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vector);
        const std::vector<uint8_t> field = Vector(c.vector);
        ASSERT_FALSE(field.empty());
        // The expected bytes come from calling the decoder directly, so this test checks the way
        // through the layer and not the decoder's own correctness. The JPEG call takes the field's
        // size in bytes, the T.4 call in bits.
        std::vector<uint8_t> expected;
        if (c.kind == Kind::kJpeg)
            ASSERT_EQ(DecodeJpegField(field.data(), field.size(), c.nb, c.nc, c.nl, expected), JpegResult::kOk);
        else
            ASSERT_EQ(DecodeT4Field(field.data(), field.size() * 8, c.nb, c.nc, c.nl, expected), T4Result::kOk);

        // The counter gives a new name per case, so an output left by an earlier case cannot
        // satisfy the exists check.
        const fs::path path = dir / "work" / ("IMG_" + std::to_string(++n) + ".lrit");
        fs::create_directories(path.parent_path());
        test::XritWriter().ImageStructure(c.nb, c.nc, c.nl, c.compression).Data(field).WriteTo(path.string());
        // The test deletes neither object: the file passes to the job, and the job to the layer's
        // queue.
        auto* file = new CXRITStandInFile(110);
        ASSERT_TRUE(file->Open(path.string(), true));
        // Set before the job is queued, because Decompress picks the decoder from it when the job
        // is handled.
        layer.kind = c.kind;
        auto* job = new CSessionLayerJob(file);
        ASSERT_TRUE(layer.EnqueueJob(job));
        layer.LoopTurn();

        const fs::path out = path.string() + ".out";
        ASSERT_TRUE(fs::exists(out));
        EXPECT_FALSE(fs::exists(path));
        CXRITStandInFile result(110);
        ASSERT_TRUE(result.Open(out.string(), false));
        EXPECT_FALSE(result.IsCompressed(false));
        // Counted in bits because a field need not fill whole bytes: 12 bits at 61 x 7 make 5124
        // bits, or 640.5 bytes. Widening the first factor makes the product 64-bit.
        EXPECT_EQ(result.GetDataLengthBits(), uint64_t{c.nb} * c.nc * c.nl);
        std::vector<uint8_t> data;
        uint64_t size = 0;
        ASSERT_TRUE(result.ReadData(data, size, 1, true));
        EXPECT_EQ(data, expected);
    }
}

TEST(CompressedImage, ImpossibleFieldsFailNamingTheReason) {
    test::TempDir dir;
    struct Case {
        std::unique_ptr<CCompressedData> kind;
        uint8_t nb;
        std::vector<uint8_t> field;
        const char* reason;
    };
    // Filled by push_back because the unique_ptr member makes Case move-only, and an initializer
    // list would have to copy its elements.
    std::vector<Case> cases;
    // JPEG 2000 gives 16 bits a pixel only.
    cases.push_back({std::make_unique<CJPEG2000Image>(), 8, {0xFF, 0x4F, 0xFF, 0x51},
                     "segment 1: Invalid image parameters"});
    // A JPEG field cut after its first bytes.
    cases.push_back({std::make_unique<CJPEGImage>(), 8, Vector("vectors/jpeg/jly02_8bit_17x9_q50.jpg"),
                     "segment 1: Truncated data"});
    cases.back().field.resize(40);
    // A T.4 field of nothing but fill.
    cases.push_back({std::make_unique<CT4Image>(), 1, std::vector<uint8_t>(16, 0), "segment 1: Truncated data"});
    int n = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.kind->GetName());
        const fs::path path = dir / ("f" + std::to_string(++n));
        // The headers give 17 x 9 in every case, the true size of the JPEG vector, so that case
        // fails for its cut data and not for a wrong size.
        test::XritWriter().ImageStructure(c.nb, 17, 9, 1).Data(c.field).WriteTo(path.string());
        CXRITStandInFile file(110);
        ASSERT_TRUE(file.Open(path.string(), false));
        EXPECT_FALSE(c.kind->Decompress(&file));
        EXPECT_EQ(c.kind->GetError(), c.reason);
        // A failed decode must leave no partial output behind.
        EXPECT_EQ(c.kind->GetDataLength(), 0u);
    }
}

}  // namespace
}  // namespace halvarn
