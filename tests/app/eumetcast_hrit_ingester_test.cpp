// The EUMETCast HRIT ingester as the program runs it: a new user's ingester takes the real
// Meteosat files from the "Received" folder, decompresses, files and previews them, a raw
// output job writes them once the next cycle supersedes them, and the bounded stop works off
// every file already taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "foundation/time_ex.h"
#include "outputs/binary_output.h"
#include "layers/layer.h"
#include "pipeline/ingester.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/xrit_presentation_layer.h"
#include "session/session_layer_status.h"
#include "support/msg_cycle_files.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"
#include "transport/transport_layer_status.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

TEST(EUMETCastHRITIngesterThreads, NewUserIngestsTheRealFilesAndStopsWithoutLosingAny) {
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester = CreateIngester(2, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    // (An empty store gives the defaults; the preview overlays answer false for their missing list.)
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    std::string line;
    ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, &line));
    EXPECT_FALSE(SetUpNewIngester(*ingester, 2, true, nullptr)) << "only an ingester never stored";
    const fs::path received = GetDefaultReceivedFolder();
    EXPECT_TRUE(fs::is_directory(received));
    EXPECT_NE(line.find(received.string()), std::string::npos) << line;
    const fs::path raw = dir / "raw";
    fs::create_directories(raw);
    test::AddRawJob(*ingester, raw);

    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(test::WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    const fs::path real = test::SharedDir() / "testdata/msg";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(real)) {
        names.push_back(e.path().filename().string());
        fs::copy_file(e.path(), received / e.path().filename());
    }

    // Taken from the folder, decompressed, filed and previewed.
    CTransportLayerStatus transport;
    auto taken = [&] {
        ingester->GetTransportLayerStatus(&transport, false, nullptr);
        uint32_t files = 0;
        for (const auto& [code, row] : transport.m_types) files += row.m_nFiles;
        return files;
    };
    ASSERT_TRUE(test::WaitFor([&] { return taken() == names.size(); }, 60)) << taken();
    CXRITPresentationLayerStatus presentation;
    auto filed = [&] {
        ingester->GetPresentationLayerStatus(&presentation, false, nullptr);
        CAvailableData* tree = presentation.GetTreeCopy();
        CAvailableDataProduct* product = nullptr;
        return tree && tree->FindProduct("MSG2", 0, "MSG2", UTCSecondsFromDate(2010, 1, 19, 12, 0, 0), "IR_134",
                                         &product) &&
               !product->m_strPreviewImagePath.empty();
    };
    ASSERT_TRUE(test::WaitFor(filed, 60));

    // The 12:00 sets stay open until the next repeat cycle supersedes them: its segments make
    // the raw output write the job's three channels of 12:00, once, into one file.
    EXPECT_TRUE(test::FileNamesBelow(raw).empty());
    size_t next = 0;
    for (const std::string& name : names)
        if (name.find("-IR_") != std::string::npos) {
            test::CopyAsNextCycle(real / name, received);
            ++next;
        }
    const fs::path joined = raw / "HRIT MSG2 IR_039-IR_108-IR_134";
    EXPECT_TRUE(test::WaitFor([&] { return fs::exists(joined) && fs::file_size(joined) > 0; }, 60))
        << ::testing::PrintToString(test::FileNamesBelow(raw));
    // The first of them can supersede the sets before a later folder scan takes the rest; files
    // not yet taken rightly stay in the folder for the next start, so all are taken before stopping.
    ASSERT_TRUE(test::WaitFor([&] { return taken() == names.size() + next; }, 60)) << taken();
    // A stop leaves what is still queued held for the next start: here all is worked off first.
    CSessionLayerStatus session;
    auto decompressed = [&] {
        ingester->GetSessionLayerStatus(&session, false, nullptr);
        return session.m_results[CSessionLayerJob::kDecompressed].m_nCount;
    };
    EXPECT_TRUE(test::WaitFor([&] { return decompressed() == 6u; }, 60)) << decompressed();

    // The stop loses nothing: every file is taken, and only the files of the newest set, whose
    // outputs wait for the set that supersedes it, stay held for the next start.
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    EXPECT_TRUE(ingester->AreAllLayersStopped());
    EXPECT_TRUE(test::UnheldFileNamesBelow(received).empty())
        << ::testing::PrintToString(test::UnheldFileNamesBelow(received));
    for (const std::string& held : test::HeldFileNamesBelow(received))
        EXPECT_NE(held.find("-201001191215-"), std::string::npos) << held;
    EXPECT_EQ(decompressed(), 6u);
    EXPECT_EQ(test::FileNamesBelow(raw).size(), 1u);
    // Kept in the archive below the application data, not only in the temporary folder.
    const std::vector<std::string> kept = test::FileNamesBelow(GetApplicationDataFolder());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The decompressed file replaces "C_" by "__" at the end of the name.
        const std::string stem = name.substr(0, name.size() - 2);
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(),
                                [&](const std::string& k) { return k.rfind(stem, 0) == 0; }));
    }
}

}  // namespace
}  // namespace halvarn
