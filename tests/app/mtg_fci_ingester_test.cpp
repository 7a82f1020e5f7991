// The EUMETCast MTG FCI ingester as the program runs it: a made FDHSI full-disc repeat cycle
// at real sizes (40 body chunks of all 16 channels and the trailer) dropped into its source
// folder is taken, archived per type, filed as 16 products with one whole-disc preview each
// (those of one channel of each kind equal to an independent numpy rendering of the counts),
// and written by the raw output: each chunk copied as it came into each channel job's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_names.h"
#include "app/eumetcast_mtg_transport_layers.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "forge/mtg_fci_files.h"
#include "foundation/time_ex.h"
#include "missions/mtg_fci_file.h"
#include "missions/mtg_fci_presentation_layer.h"
#include "outputs/binary_output.h"
#include "pipeline/ingester.h"
#include "platform/image_kit/dib_bitmap.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "session/session_layer_settings.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"
#include "transport/transport_layer_settings.h"
#include "transport/transport_layer_status.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The source folder as stored, and every file kept in the session layer's archive per type.
fs::path PrepareLayers(CIngester& ingester, const fs::path& archive, const fs::path& raw) {
    std::unique_ptr<CLayerSettings> record = ingester.GetTransportLayer()->NewSettings();
    auto* transport = dynamic_cast<CTransportLayerSettings*>(record.get());
    EXPECT_TRUE(transport && ingester.GetTransportLayerSettings(transport, false, nullptr));
    if (!transport) return {};
    const fs::path source = transport->sourcePath;
    fs::create_directories(source);

    std::unique_ptr<CLayerSettings> sessionRecord = ingester.GetSessionLayer()->NewSettings();
    auto* session = dynamic_cast<CSessionLayerSettings*>(sessionRecord.get());
    EXPECT_TRUE(session && ingester.GetSessionLayer()->GetSettingsIfChanged(session, false));
    session->outputArchive.enabled = true;
    for (auto& [type, entry] : session->outputArchive.entries) {
        entry.enabled = true;
        entry.path = (archive / type).string();
    }
    EXPECT_TRUE(ingester.SetSessionLayerSettings(session));

    std::unique_ptr<CLayerSettings> presentationRecord = ingester.GetPresentationLayer()->NewSettings();
    auto* presentation = dynamic_cast<CPresentationLayerSettings*>(presentationRecord.get());
    EXPECT_TRUE(presentation && ingester.GetPresentationLayerSettings(presentation, false, nullptr));
    CDataOutputSettings* output = presentation->outputs.FindType(0)->FindOutput(4030);
    EXPECT_TRUE(output);
    presentation->outputs.enabled = true;
    output->enabled = true;
    for (int n = 0; n < 16; ++n) {
        auto* job = static_cast<CBinaryOutputJob*>(output->AddJob(nullptr));
        job->name = MTGFCIChannelName(n);
        job->service = "FCI L1c";
        job->subType = "Full disc";
        job->products = {{0, MTGFCIChannelName(n)}};
        job->appendExtension = false;
        job->useDefaultPath = false;
        job->path = (raw / MTGFCIChannelName(n)).string();
        fs::create_directories(job->path);
    }
    EXPECT_TRUE(ingester.SetPresentationLayerSettings(presentation));
    return source;
}

TEST(MTGFCITransportLayer, DefaultFoldersAndPattern) {
    CEUMETCastMTGFCITransportLayerSettings transport;
    EXPECT_TRUE(transport.lookForFiles);
    EXPECT_NE(transport.sourcePath.find("Data/FCI/Acquired"), std::string::npos) << transport.sourcePath;
    EXPECT_NE(transport.archive.path.find("Data/FCI/Raw"), std::string::npos) << transport.archive.path;
    CEUMETCastMTGFCITransportLayer layer;
    std::unique_ptr<CAcquiredFile> made(layer.CreateAcquiredFile(nullptr));
    ASSERT_TRUE(made || (RegisterProgramClasses(), made.reset(layer.CreateAcquiredFile(nullptr)), made));
    EXPECT_EQ(made->GetClassCode(), CAcquiredFile::kMTGFCIFile);
}

TEST(MTGFCIIngesterThreads, FDHSICycleIsArchivedFiledPreviewedAndWritten) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A whole cycle at real sizes is minutes of JPEG-LS work even in the plain build; the
    // sanitizer builds cover the filter and the chunk readers through the smaller tests.
    GTEST_SKIP() << "a full FDHSI cycle is run by the plain build only";
#endif
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path made = dir / "made", archive = dir / "archive", raw = dir / "raw", oracle = dir / "oracle";
    for (const fs::path& p : {made, archive, raw, oracle}) fs::create_directories(p);
    const std::vector<std::string> cycle = test::WriteFDHSICycle(made.string(), 73);
    ASSERT_EQ(cycle.size(), 41u);

    std::unique_ptr<CIngester> ingester = CreateIngester(18, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    const fs::path source = PrepareLayers(*ingester, archive, raw);
    ASSERT_FALSE(source.empty());
    EXPECT_NE(source.string().find("Data/FCI/Acquired"), std::string::npos) << source;
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(test::WaitFor([&] { return ingester->AreAllLayersRunning(); }, 30, std::chrono::milliseconds(100)));

    // Dropped in as a receiver does: under another name, then renamed.
    for (const std::string& path : cycle) {
        const fs::path from(path);
        fs::copy_file(from, source / ".incoming");
        fs::rename(source / ".incoming", source / from.filename());
    }

    CMTGFCIPresentationLayerStatus status;
    const int64_t time = UTCSecondsFromDate(2024, 1, 1, 12, 0, 0);
    auto previewed = [&] {
        ingester->GetPresentationLayerStatus(&status, false, nullptr);
        CAvailableData* tree = status.GetTreeCopy();
        if (!tree) return false;
        for (int n = 0; n < 16; ++n) {
            CAvailableDataProduct* product = nullptr;
            if (!tree->FindProduct("FCI L1c", 0, "Full disc", time, MTGFCIChannelName(n), &product) ||
                product->GetSegmentCount() != 40 || product->m_strPreviewImagePath.empty())
                return false;
        }
        return tree->FindProduct("FCI L1c", 1, "Full disc", time, "VIS_04");
    };
    ASSERT_TRUE(test::WaitFor(previewed, 600, std::chrono::milliseconds(100)));
    auto written = [&] {
        for (int n = 0; n < 16; ++n)
            if (test::FilePathsBelow(raw / MTGFCIChannelName(n)).size() < 40) return false;
        return true;
    };
    EXPECT_TRUE(test::WaitFor(written, 300, std::chrono::milliseconds(100)));

    // One whole-disc preview per product, equal to the numpy rendering of the counts.
    CAvailableData* tree = status.GetTreeCopy();
    std::string specs;
    std::vector<std::pair<std::string, CDibBitmap>> previews;
    for (int n = 0; n < 16; ++n) {
        const std::string channel = MTGFCIChannelName(n);
        CAvailableDataProduct* product = nullptr;
        ASSERT_TRUE(tree->FindProduct("FCI L1c", 0, "Full disc", time, channel, &product));
        EXPECT_TRUE(product->IsComplete());
        CDibBitmap bitmap;
        ASSERT_NO_THROW(image_kit::DecodePictureFile(product->m_strPreviewImagePath, bitmap)) << channel;
        EXPECT_EQ(bitmap.BitsPerPixel(), 8);
        EXPECT_EQ(bitmap.Width(), 800);
        EXPECT_GE(bitmap.Height(), 799);
        // The oracle renders one channel of each kind and size (reading a whole disc is slow).
        if (channel != "VIS_06" && channel != "NIR_16" && channel != "IR_38" && channel != "WV_63" &&
            channel != "IR_105")
            continue;
        specs += " " + channel + ":" + std::to_string(bitmap.Width()) + ":" + std::to_string(bitmap.Height());
        previews.emplace_back(channel, std::move(bitmap));
    }
    int status_code = -1;
    const std::string output = test::CommandOutput(
        "HDF5_PLUGIN_PATH=" + (test::BinaryDir() / "hdf5-plugins").string() + " /usr/bin/python3 " +
            (test::SourceDir() / "tests/app/mtg_fci_preview_oracle.py").string() + " " + made.string() + " " +
            oracle.string() + specs + " 2>&1",
        &status_code);
    ASSERT_EQ(status_code, 0) << output;
    for (auto& [channel, bitmap] : previews) {
        SCOPED_TRACE(channel);
        std::ifstream in(oracle / (channel + ".u8"), std::ios::binary);
        std::vector<char> expected((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(expected.size(), size_t(bitmap.Width()) * size_t(bitmap.Height()));
        size_t differing = 0;
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x)
                if (bitmap.Row(y)[x] != static_cast<uint8_t>(expected[size_t(y) * size_t(bitmap.Width()) + size_t(x)]))
                    ++differing;
        EXPECT_EQ(differing, 0u);
    }

    EXPECT_TRUE(StopIngesterBounded(*ingester, 120000));
    // Archived per type: the 40 chunks as image data (beside the products' previews), the
    // trailer on its own.
    auto chunks = [](const fs::path& folder) {
        size_t n = 0;
        for (const fs::path& p : test::FilePathsBelow(folder)) n += p.extension() == ".nc";
        return n;
    };
    EXPECT_EQ(chunks(archive / "Image data"), 40u);
    EXPECT_EQ(test::FilePathsBelow(archive / "Image data").size(), 40u + 16u * 3u);  // preview, ".nav", ".nmf"
    EXPECT_EQ(test::FilePathsBelow(archive / "Repeat cycle trailer").size(), 1u);
    EXPECT_TRUE(test::UnheldFileNamesBelow(source).empty());  // the newest set's files may stay held
    // Each channel's job folder holds the 40 chunks as they came, under their own names (the
    // trailer is a set of its own, with no job here).
    std::vector<std::string> names;
    for (size_t i = 0; i < 40; ++i) names.push_back(fs::path(cycle[i]).filename().string());
    std::sort(names.begin(), names.end());
    for (int n = 0; n < 16; ++n) {
        SCOPED_TRACE(MTGFCIChannelName(n));
        std::vector<std::string> got = test::FileNamesBelow(raw / MTGFCIChannelName(n));
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, names);
        for (size_t i = 0; i < 40; ++i)
            EXPECT_EQ(fs::file_size(raw / MTGFCIChannelName(n) / fs::path(cycle[i]).filename()),
                      fs::file_size(cycle[i]));
    }
    // One folder compared byte for byte.
    for (size_t i = 0; i < 40; ++i) {
        const fs::path copy = raw / MTGFCIChannelName(0) / fs::path(cycle[i]).filename();
        EXPECT_EQ(test::CommandOutput("cmp '" + copy.string() + "' '" + cycle[i] + "' && echo same"), "same\n") << copy;
    }
}

}  // namespace
}  // namespace halvarn
