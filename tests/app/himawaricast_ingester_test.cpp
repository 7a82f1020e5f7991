// The HimawariCast HRIT ingester as the program runs it: the real bzip2-compressed segment put
// into its source folder is taken, decompressed (the ".bz2" removed only after), filed in the
// "Himawari" tree with a preview of the whole image that this last segment fills at the
// bottom, and written by a raw output job when the run ends.
// HALVARN_KEEP_PREVIEWS=folder keeps the preview there for a look.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "foundation/time_ex.h"
#include "layers/layer_test_support.h"
#include "outputs/binary_output.h"
#include "pipeline/ingester.h"
#include "platform/image_kit/image_kit.h"
#include "platform/stream_decompress.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/xrit_presentation_layer.h"
#include "session/session_layer_status.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"
#include "transport/transport_layer_settings.h"
#include "transport/transport_layer_status.h"
#include "navigation/navigation.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

void UseSourceFolder(CIngester& ingester, const fs::path& folder) {
    CLayer* layer = ingester.GetTransportLayer();
    ASSERT_TRUE(layer);
    std::unique_ptr<CLayerSettings> record = layer->NewSettings();
    auto* settings = dynamic_cast<CTransportLayerSettings*>(record.get());
    ASSERT_TRUE(settings && layer->GetSettingsIfChanged(settings, false));
    settings->sourcePath = folder.string();
    settings->lookForFiles = false;  // the layer looks whatever it is told
    ASSERT_TRUE(layer->ApplySettings(settings));
}

TEST(HimawariCastHRITIngesterThreads, TheRealSegmentIsDecompressedFiledPreviewedAndWritten) {
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester = CreateIngester(13, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    const fs::path source = dir / "received", raw = dir / "raw";
    fs::create_directories(source);
    fs::create_directories(raw);
    UseSourceFolder(*ingester, source);
    test::AddRawFileJob(*ingester, 4010, "HimawariCast", "Image", {{0, "DK01B05"}}, raw);

    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(test::WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    const std::string name = "IMG_DK01B05_202009201110_010.hrit.bz2";
    fs::copy_file(test::SharedDir() / "testdata/himawaricast" / name, source / name);

    CXRITPresentationLayerStatus presentation;
    CAvailableDataProduct product;
    const int64_t time = UTCSecondsFromDate(2020, 9, 20, 11, 10, 0);
    auto filed = [&] {
        ingester->GetPresentationLayerStatus(&presentation, false, nullptr);
        CAvailableData* tree = presentation.GetTreeCopy();
        return tree && tree->GetProduct("HimawariCast", 0, "Image", time, "DK01B05", &product) &&
               !product.m_strPreviewImagePath.empty() && fs::exists(product.m_strPreviewImagePath);
    };
    ASSERT_TRUE(test::WaitFor(filed, 90));
    EXPECT_EQ(product.m_nChannelNumber, 5);
    EXPECT_DOUBLE_EQ(product.m_dWavelength, 1.6);
    EXPECT_EQ(product.m_nLastSegment, 10);
    EXPECT_EQ(product.GetSegmentCount(), 1);
    EXPECT_TRUE(product.m_segments.count(10));

    // The preview shows the whole image of 2750 lines: this last segment fills its bottom tenth.
    ASSERT_TRUE(product.m_pNavigation);
    EXPECT_EQ(product.m_pNavigation->GetLines(), 2750);
    CDibBitmap bitmap;
    image_kit::DecodePictureFile(product.m_strPreviewImagePath, bitmap);
    ASSERT_GT(bitmap.Height(), 0);
    std::printf("preview %s: %d x %d\n", product.m_strPreviewImagePath.c_str(), bitmap.Width(), bitmap.Height());
    if (const char* keep = std::getenv("HALVARN_KEEP_PREVIEWS"); keep && *keep)
        fs::copy_file(product.m_strPreviewImagePath, fs::path(keep) / fs::path(product.m_strPreviewImagePath).filename(),
                      fs::copy_options::overwrite_existing);
    // Above the segment every pixel keeps the blank preview's fill; within it space is black
    // and the lit limb bright.
    const int bytes = bitmap.Width() * bitmap.BitsPerPixel() / 8;
    const uint8_t fill = bitmap.Row(0)[0];
    const int border = bitmap.Height() * 9 / 10;
    int changedAbove = 0, black = 0, bright = 0;
    for (int row = 0; row < border - 1; ++row)
        for (int i = 0; i < bytes; ++i) changedAbove += bitmap.Row(row)[i] != fill;
    for (int row = border + 1; row < bitmap.Height(); ++row)
        for (int i = 0; i < bytes; ++i) {
            black += bitmap.Row(row)[i] == 0;
            bright += bitmap.Row(row)[i] > 100;
        }
    EXPECT_EQ(changedAbove, 0) << "nothing drawn above the segment";
    EXPECT_GT(black, bytes * 20) << "space below the disc";
    EXPECT_GT(bright, 50) << "the lit limb";

    // The same segment of the next image (11:20) supersedes the set, which goes to the raw
    // output however incomplete.
    {
        std::vector<uint8_t> data;
        std::string error;
        ASSERT_TRUE(Bunzip2File((test::SharedDir() / "testdata/himawaricast" / name).string(), 0, 1 << 26, data, error));
        std::string text(data.begin(), data.end());
        const size_t at = text.find("IMG_DK01B05_202009201110_010");
        ASSERT_NE(at, std::string::npos);
        text.replace(at + 22, 2, "20");
        std::ofstream(source / "IMG_DK01B05_202009201120_010", std::ios::binary) << text;
    }
    EXPECT_TRUE(test::WaitFor([&] { return !test::FileNamesBelow(raw).empty(); }, 60));
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    std::printf("raw output: %s\n", ::testing::PrintToString(test::FileNamesBelow(raw)).c_str());
    // Taken, decompressed in the folder and the compressed file removed after; only the newest
    // segment, whose set no later one has superseded yet, stays held for its outputs.
    EXPECT_TRUE(test::UnheldFileNamesBelow(source).empty()) << ::testing::PrintToString(test::FileNamesBelow(source));
    EXPECT_EQ(test::HeldFileNamesBelow(source), std::vector<std::string>{"IMG_DK01B05_202009201120_010"});
    CTransportLayerStatus transport;
    ingester->GetTransportLayerStatus(&transport, false, nullptr);
    uint32_t files = 0;
    for (const auto& [code, row] : transport.m_types) files += row.m_nFiles;
    EXPECT_EQ(files, 2u);
}

// A segment cut short in its transfer says so, and is kept aside.
TEST(HimawariCastHRITIngesterThreads, ATruncatedSegmentIsReportedTruncatedAndKept) {
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester = CreateIngester(13, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    auto owned = std::make_unique<test::RecordingLogger>();
    test::RecordingLogger& logger = *owned;
    ingester->SetLogger(std::move(owned));
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    const fs::path source = dir / "received";
    fs::create_directories(source);
    UseSourceFolder(*ingester, source);
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(test::WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    const std::string name = "IMG_DK01B05_202009201110_010.hrit.bz2";
    {
        std::ifstream in(test::SharedDir() / "testdata/himawaricast" / name, std::ios::binary);
        std::string head(4096, '\0');
        in.read(head.data(), head.size());
        std::ofstream(source / name, std::ios::binary) << head;
    }
    const fs::path kept = source / ".failed" / name;
    EXPECT_TRUE(test::WaitFor([&] { return fs::exists(kept); }, 60));
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    const std::vector<std::string> lines = logger.LinesOf("FACQ: !!! Failed to decompress");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(logger.Lines());
    EXPECT_NE(lines[0].find("truncated bzip2 data"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace halvarn
