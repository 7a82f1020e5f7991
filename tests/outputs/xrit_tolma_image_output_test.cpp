// The xRIT Tolma image output (kind 1111) on the real 10-bit Meteosat IR_108 segment, cut to an
// area: the segment is decompressed as the MSG session layer does it, filed in the MSG tree,
// and the data image is compared with the independent decoder's samples (the reference vector),
// reduced to their 8 most significant bits and inverted (infra-red). The product-eligibility
// rule of the job dialogs is checked on the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "missions/mission_classes.h"
#include "missions/msg_available_data.h"
#include "missions/msg_xrit_file.h"
#include "navigation/navigation.h"
#include "outputs/xrit_tolma_image_output.h"
#include "layers/layer_test_support.h"
#include "platform/file_helpers.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "session/compressed_data.h"
#include "support/test_env.h"
#include "tiled_image_pixels.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

const fs::path kSegment =
    fs::path(HALVARN_SHARED_DIR) / "testdata" / "msg" / "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
const fs::path kSamples =
    fs::path(HALVARN_SHARED_DIR) / "xrit-compression" / "vectors" / "real" / "msg2_ir108_seg8_201001191200.expected.raw16";
constexpr int kColumns = 3712, kLines = 464;

class MSGTolmaImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kSegment) || !fs::exists(kSamples)) GTEST_SKIP() << "no shared test data";
        RegisterMSGXRITFileClasses();
        RegisterMSGCalibrationsAndNavigation();
        RegisterTolmaImageOutputs();
        RegisterXRITTolmaImageOutputs();
        layer.SetLogger(&logger);
        settings.enabled = true;
        fs::create_directories(work);
        fs::create_directories(out);
    }
    // The segment decompressed beside its copy in the working folder, as the session layer
    // leaves it; filed (the tree owns the file) when file is set, else left compressed.
    CMSGXRITFile* File(bool decompress, const fs::path& source = kSegment) {
        const fs::path copy = work / source.filename();
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        auto* file = new CMSGXRITFile;
        EXPECT_TRUE(file->Open(copy.string(), false));
        if (!decompress) return file;
        CWaveletImage data;
        EXPECT_TRUE(data.Decompress(file)) << data.GetError();
        file->m_primaryHeader.dataFieldLength = data.GetDataLengthBits();
        file->MarkDecompressed();
        const std::string plain = file->GetDecompressedName(true, true);
        EXPECT_TRUE(WriteFileReplacing(plain, "DEC", [&](std::FILE* f) { return file->WriteHeaders(f) && data.WriteTo(f); }));
        delete file;
        file = new CMSGXRITFile;
        EXPECT_TRUE(file->Open(plain, false));
        return file;
    }

    // Files the segment and produces the display area (x0, y0, w, h) of its product as a grey
    // image named "IR_108 area".
    // A colour job takes the three products of files (red, green, blue) and names its image
    // "colour".
    bool ProduceArea(CMSGXRITFile* file, int x0, int y0, int w, int h, std::vector<CMSGXRITFile*> files = {}) {
        const std::string service = file->GetSourceName(true), subtype = file->GetSubtypeName(true);
        const int32_t type = file->GetTypeCode(true);
        const int64_t time = file->GetTime(true);
        std::vector<CAvailableDataProduct*> touched;
        if (!tree.AddFile(file, &touched) || touched.size() != 1 || !touched[0]->m_pNavigation) return false;
        CAvailableDataProduct* product = touched[0];
        std::map<int, std::string> products = {{0, product->m_strName}};
        for (size_t i = 0; i < files.size(); ++i) {
            if (!tree.AddFile(files[i], &touched) || touched.empty()) return false;
            products[int(i) + 1] = touched[0]->m_strName;
        }
        // The area as the job dialog gives it: the native corners of a part of the display.
        int first[2], beyond[2];
        CNavigation& whole = *product->m_pNavigation;
        const double previewDivisor = whole.divisor;
        whole.divisor = 1.0;
        const bool located = whole.DisplayToNative(x0, y0, first) && whole.DisplayToNative(x0 + w, y0 + h, beyond);
        whole.divisor = previewDivisor;
        if (!located) return false;

        CDataOutputSettings* kind = settings.GetOrAddType(type, "")->GetOrAddOutput(1111);
        auto* job = kind ? dynamic_cast<CTolmaImageOutputJob*>(kind->AddJob(nullptr)) : nullptr;
        if (!job) return false;
        job->service = service;
        job->subType = subtype;
        job->products = products;
        job->bitDepth = files.empty() ? 8 : 24;
        job->entireProduct = false;
        job->areaLeft = first[0], job->areaTop = first[1], job->areaRight = beyond[0], job->areaBottom = beyond[1];
        job->useDefaultPath = false;
        job->path = out.string();
        job->buildAutomatically = false, job->useJobName = true;
        job->name = files.empty() ? "IR_108 area" : "colour";
        job->archive.enabled = false;
        job->useDefaultArchive = false;
        job->useDefaultOverlays = false;
        job->overlays.enabled = false;
        return outputs.GetOrAddType(type)->GetOrCreateOutput(1111, &layer) &&
               outputs.Produce(&tree, service, type, subtype, CTimeEx(time), &settings, true, true, false, false);
    }

    test::TempDir dir;
    fs::path work = dir / "work", out = dir / "out";
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CMSGXRITAvailableData tree{work.string()};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
};

TEST_F(MSGTolmaImage, TheRealIR108SegmentCutToAnArea) {
    tree.SetUpdatePreviews(true);
    CMSGXRITFile* file = File(true);
    ASSERT_FALSE(file->IsCompressed(true));
    const int x0 = 1600, y0 = 250, w = 400, h = 150;
    ASSERT_TRUE(ProduceArea(file, x0, y0, w, h)) << ::testing::PrintToString(logger.Lines());

    test::TImagePixels image;
    ASSERT_TRUE(test::ReadTiledImage((out / "IR_108 area.qzd").string(), dir.path().string(), &image));
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);

    // The decoder's samples, big-endian 16-bit, stored from the south-east corner: segment 8
    // is the northernmost, the display's lines 0 to 463.
    std::ifstream in(kSamples, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(raw.size(), size_t(kColumns) * kLines * 2);
    const auto expected = [&](int x, int y) {
        const size_t at = (size_t(kLines - 1 - y) * kColumns + (kColumns - 1 - x)) * 2;
        const int sample = raw[at] << 8 | raw[at + 1];
        return uint8_t(255 - (sample >> 2));
    };
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t want = expected(x0 + x, y0 + y), got = *image.At(x, y);
            if (got != want && ++wrong <= 3) ADD_FAILURE() << "at " << x << "," << y << ": " << int(got) << " for " << int(want);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Red from the job's first product, green from the second, blue from the third: each byte
// as the product's own grey image has it.
TEST_F(MSGTolmaImage, AColourJobTakesItsPlanesInOrder) {
    tree.SetUpdatePreviews(true);
    const fs::path folder = kSegment.parent_path();
    const std::string names[] = {"H-000-MSG2__-MSG2________-IR_039___-000008___-201001191200-C_",
                                 kSegment.filename().string(),
                                 "H-000-MSG2__-MSG2________-IR_134___-000008___-201001191200-C_"};
    const int x0 = 1700, y0 = 300, w = 200, h = 60;
    test::TImagePixels grey[3];
    for (int plane = 0; plane < 3; ++plane) {
        tree.RemoveAll();
        ASSERT_TRUE(ProduceArea(File(true, folder / names[plane]), x0, y0, w, h));
        ASSERT_TRUE(test::ReadTiledImage((out / "IR_108 area.qzd").string(), dir.path().string(), &grey[plane]));
        ASSERT_EQ(grey[plane].bytes.size(), size_t(w) * h);
    }
    EXPECT_NE(grey[0].bytes, grey[1].bytes);
    EXPECT_NE(grey[1].bytes, grey[2].bytes);
    tree.RemoveAll();
    ASSERT_TRUE(ProduceArea(File(true, folder / names[0]), x0, y0, w, h,
                            {File(true, folder / names[1]), File(true, folder / names[2])}))
        << ::testing::PrintToString(logger.Lines());
    test::TImagePixels colour;
    ASSERT_TRUE(test::ReadTiledImage((out / "colour.qzd").string(), dir.path().string(), &colour));
    ASSERT_EQ(colour.bytesPerPixel, 4);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* pixel = colour.At(x, y);
            if ((pixel[2] != *grey[0].At(x, y) || pixel[1] != *grey[1].At(x, y) || pixel[0] != *grey[2].At(x, y)) &&
                ++wrong <= 3)
                ADD_FAILURE() << "at " << x << "," << y;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(MSGTolmaImage, ASegmentStillCompressedIsLoggedForEveryLineItCovers) {
    tree.SetUpdatePreviews(true);
    ASSERT_TRUE(ProduceArea(File(false), 1600, 250, 400, 150)) << ::testing::PrintToString(logger.Lines());
    const std::vector<std::string> lines =
        logger.LinesOf("OUTP: Tolma image output: !!! Segment 8 of IR_108 product uses an unsupported data format (");
    EXPECT_EQ(lines.size(), 150u);
    // Nothing read: the files are still written, the image as created.
    test::TImagePixels image;
    ASSERT_TRUE(test::ReadTiledImage((out / "IR_108 area.qzd").string(), dir.path().string(), &image));
    EXPECT_TRUE(std::all_of(image.bytes.begin(), image.bytes.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(MSGTolmaImage, OnlyProductsFiledUncompressedAreEligible) {
    CMSGXRITFile* compressed = File(false);
    const std::string service = compressed->GetSourceName(true), subtype = compressed->GetSubtypeName(true);
    const int32_t type = compressed->GetTypeCode(true);
    std::string name;
    ASSERT_TRUE(compressed->GetFirstProductName(&name, true));
    const auto subType = [&]() -> CAvailableDataSubType* {
        CAvailableDataSubType* found = nullptr;
        return tree.FindSubType(service, type, subtype, &found) ? found : nullptr;
    };
    ASSERT_TRUE(tree.AddFile(compressed));
    EXPECT_FALSE(IsXRITTolmaProductEligible(subType(), name));
    EXPECT_FALSE(IsXRITTolmaProductEligible(subType(), "nothing of that name"));
    EXPECT_FALSE(IsXRITTolmaProductEligible(nullptr, name));
    tree.RemoveAll();
    ASSERT_TRUE(tree.AddFile(File(true)));
    EXPECT_TRUE(IsXRITTolmaProductEligible(subType(), name));
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

TEST(XRITTolmaImageOutput, MissionIdsMakeTheirKinds) {
    RegisterTolmaImageOutputs();
    RegisterXRITTolmaImageOutputs();
    const struct {
        int32_t id;
        int32_t held;  // the id the object holds
        bool goes;     // the kind that also cuts the GOES ABI fixed grid
    } kinds[] = {{1110, 1110, false}, {1111, 1110, false}, {1112, 1112, true},
                 {1113, 1110, false}, {1114, 1110, false}, {1115, 1110, false}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.id);
        std::unique_ptr<CDataOutput> output(CreateDataOutput(k.id, nullptr));
        ASSERT_NE(dynamic_cast<CXRITTolmaImageOutput*>(output.get()), nullptr);
        EXPECT_EQ(dynamic_cast<CGOESLRITTolmaImageOutput*>(output.get()) != nullptr, k.goes);
        EXPECT_EQ(output->GetOutputTypeId(), k.held);
        std::unique_ptr<CDataOutputSettings> settings(CreateDataOutputSettings(k.id));
        ASSERT_NE(dynamic_cast<CXRITTolmaImageOutputSettings*>(settings.get()), nullptr);
        EXPECT_EQ(settings->GetKindName(), "Tolma image");
        // A new job is a colour job of the Tolma kind.
        std::unique_ptr<CDataOutputJob> job(settings->CreateJob());
        auto* tolma = dynamic_cast<CTolmaImageOutputJob*>(job.get());
        ASSERT_NE(tolma, nullptr);
        EXPECT_EQ(tolma->bitDepth, 24);
    }
}

}  // namespace
}  // namespace halvarn
