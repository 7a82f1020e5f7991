// After a restart the latest data is read back from the archive; when the files of such a set
// go (archive management, a hand) or are cut short before the next cycle supersedes it, the
// outputs write nothing for it and the log names the file. Run as the program runs it: the real
// Meteosat cycle through the EUMETCast HRIT ingester, a second ingester reading the archive
// back, and the next cycle through that one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "foundation/data_root.h"
#include "layers/layer_test_support.h"
#include "navigation/map_options.h"
#include "outputs/export/mission_projected_outputs.h"
#include "pipeline/ingester.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "session/session_layer_settings.h"
#include "support/ingester_runs.h"
#include "support/msg_cycle_files.h"
#include "support/projected_jobs.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

std::unique_ptr<CIngester> NewIngester(const fs::path& temporary) {
    std::unique_ptr<CIngester> ingester = CreateIngester(2, temporary.string());
    if (!ingester) return nullptr;
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    return ingester;
}

// A raw job and a GeoTIFF job of the three channels.
void AddJobs(CIngester& ingester, const fs::path& raw, const fs::path& tif) {
    test::AddRawJob(ingester, raw);
    test::AddProjectedJob(ingester, CXRITGeoTIFFOutput::kOutputTypeId, [&](CProjectedOutputJob& job) {
        job.products = {{0, "IR_039"}, {1, "IR_108"}, {2, "IR_134"}};
        job.path = tif.string();
        job.exporterSettings.mapOption = "Small";
        job.exporterSettings.products = {"IR_039", "IR_108", "IR_134"};
        job.exporterSettings.raw = job.exporterSettings.calibrated = true;
    });
}

std::vector<std::string> ArchiveFolders(CIngester& ingester) {
    std::unique_ptr<CLayerSettings> record = ingester.GetSessionLayer()->NewSettings();
    auto* settings = dynamic_cast<CSessionLayerSettings*>(record.get());
    if (!settings || !ingester.GetSessionLayerSettings(settings, false, nullptr)) return {};
    // As the page does: the folders that exist.
    std::vector<std::string> folders = settings->OutputArchiveFolders();
    std::erase_if(folders, [](const std::string& folder) { return !fs::is_directory(folder); });
    return folders;
}

// Archive management off, so that only the row changes the archived files (the test data are
// far older than any limit).
void StopArchiveManagement(CIngester& ingester) {
    std::unique_ptr<CLayerSettings> record = ingester.GetSessionLayer()->NewSettings();
    auto* settings = dynamic_cast<CSessionLayerSettings*>(record.get());
    ASSERT_TRUE(settings && ingester.GetSessionLayerSettings(settings, false, nullptr));
    for (auto& [name, archive] : settings->outputArchive.entries) archive.manage = false;
    ASSERT_TRUE(ingester.SetSessionLayerSettings(settings));
}

// The archived segment files of the 12:00 cycle's image channels (not their previews).
std::vector<fs::path> ArchivedSegments(const std::vector<std::string>& folders) {
    std::vector<fs::path> found;
    for (const std::string& folder : folders)
        for (const fs::path& path : test::FilePathsBelow(folder))
            if (path.filename().string().find("-000008___-201001191200") != std::string::npos)
                found.push_back(path);
    return found;
}

struct Row {
    const char* what;
    // What happens to the archived 12:00 segments after the restart read them back.
    void (*change)(const std::vector<fs::path>& segments);
    const char* logged;  // in a line of the presentation layer's log
};

const Row kRows[] = {
    {"every file of the set removed, as archive management does",
     [](const std::vector<fs::path>& segments) {
         for (const fs::path& p : segments) fs::remove(p);
     },
     "\" from the available data: \""},
    {"one file deleted by hand",
     [](const std::vector<fs::path>& segments) {
         for (const fs::path& p : segments)
             if (p.filename().string().find("IR_108") != std::string::npos) fs::remove(p);
     },
     "IR_108 2010-01-19 12:00\" from the available data: \""},
    {"one file cut short",
     [](const std::vector<fs::path>& segments) {
         for (const fs::path& p : segments)
             if (p.filename().string().find("IR_134") != std::string::npos) fs::resize_file(p, fs::file_size(p) / 2);
     },
     "IR_134___-000008___-201001191200-__\" is cut short"},
};

TEST(MissingSetFiles, ASetWhoseFilesWentIsNotProduced) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    RegisterProgramClasses();
    CReprojectionDefinition option;
    option.navigation.projectionCode = 14;
    option.navigation.latitude = 50;
    option.navigation.width = option.navigation.height = 60;
    option.navigation.centreColumn = option.navigation.centreLine = 30;
    option.navigation.pixelSize = 60;
    ASSERT_TRUE(option.SaveByName("Small", "", nullptr));

    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // Each row starts from an empty archive: only its own 12:00 set is read back.
        fs::remove_all(fs::path(GetDataRootFolder()) / "Archive");
        test::ForgetHeldFiles(GetDefaultReceivedFolder());
        test::TempDir dir;
        const fs::path raw = dir / "raw", tif = dir / "tif";
        fs::create_directories(raw);
        fs::create_directories(tif);
        std::vector<std::string> folders;
        {
            // The first run files and archives the 12:00 cycle.
            std::unique_ptr<CIngester> first = NewIngester(dir / "tmp1");
            ASSERT_TRUE(first);
            ASSERT_TRUE(SetUpNewIngester(*first, 2, false, nullptr));
            ASSERT_TRUE(first->Start(true, false, false));
            ASSERT_TRUE(WaitFor([&] { return first->AreAllLayersRunning(); }, 10));
            const fs::path received = GetDefaultReceivedFolder();
            for (const auto& e : fs::directory_iterator(real)) fs::copy_file(e.path(), received / e.path().filename());
            ASSERT_TRUE(WaitFor([&] { return ArchivedSegments(folders = ArchiveFolders(*first)).size() == 3; }, 60))
                << testing::PrintToString(folders) << testing::PrintToString(test::FileNamesBelow(GetDataRootFolder()));
            EXPECT_TRUE(StopIngesterBounded(*first, 30000));
        }
        // Its set was never superseded, so its received files stay held for the next start;
        // here only the archive holds the set: the held files go.
        test::ForgetHeldFiles(GetDefaultReceivedFolder());
        const std::vector<fs::path> segments = ArchivedSegments(folders);
        ASSERT_EQ(segments.size(), 3u);

        // The restart: the page reads the archive back before the ingester starts.
        std::unique_ptr<CIngester> second = NewIngester(dir / "tmp2");
        ASSERT_TRUE(second);
        ASSERT_TRUE(SetUpNewIngester(*second, 2, false, nullptr));
        StopArchiveManagement(*second);
        AddJobs(*second, raw, tif);
        auto* layer = dynamic_cast<CPresentationLayer*>(second->GetPresentationLayer());
        ASSERT_TRUE(layer && layer->RebuildAvailableData(folders));
        CAvailableDataProduct* product = nullptr;
        ASSERT_TRUE(layer->GetAvailableData()->FindLatestProduct("MSG2", 0, "MSG2", "IR_108", &product));
        auto owned = std::make_unique<test::RecordingLogger>();
        test::RecordingLogger* logger = owned.get();
        second->SetLogger(std::move(owned));

        row.change(segments);
        ASSERT_TRUE(second->Start(true, false, false));
        ASSERT_TRUE(WaitFor([&] { return second->AreAllLayersRunning(); }, 10));
        const fs::path received = GetDefaultReceivedFolder();
        for (const auto& e : fs::directory_iterator(real))
            if (e.path().filename().string().find("-IR_") != std::string::npos)
                test::CopyAsNextCycle(e.path(), received);
        auto said = [&] {
            for (const std::string& line : logger->LinesOf("OUTP: "))
                if (line.find(row.logged) != std::string::npos) return true;
            return false;
        };
        const bool logged = WaitFor(said, 60);
        // The 12:15 files have reached the layer: the 12:00 set had its turn.
        EXPECT_TRUE(WaitFor([&] { return FilesIn(received).empty(); }, 60));
        EXPECT_TRUE(WaitFor([&] { return logger->LinesOf("OUTP: Processing file").size() >= 3; }, 60));
        EXPECT_TRUE(StopIngesterBounded(*second, 30000));
        EXPECT_TRUE(logged) << testing::PrintToString(logger->LinesOf("OUTP: "));
        // Nothing written for the set: no empty, partial or plane-less product.
        EXPECT_TRUE(test::FilePathsBelow(raw).empty()) << testing::PrintToString(test::FileNamesBelow(raw));
        EXPECT_TRUE(test::FilePathsBelow(tif).empty()) << testing::PrintToString(test::FileNamesBelow(tif));
        EXPECT_TRUE(logger->LinesOf("OUTP: Produced").empty()) << testing::PrintToString(logger->LinesOf("OUTP: "));
        // A refusal carries its reason, in the log and in the alarm.
        for (const std::string& line : logger->LinesOf("OUTP: !!! Failed to produce"))
            EXPECT_NE(line.find("\": \""), std::string::npos) << line;
    }
}

// Jobs that cannot be produced say why, in the log line and the alarm, and write nothing: a
// Tolma image job with its dialog's defaults (a colour image) given one product, and a GeoTIFF
// job without a map option; the real cycle, superseded by the next, through the ingester.
TEST(MissingSetFiles, AFailedProductionSaysWhy) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    std::unique_ptr<CIngester> ingester = NewIngester(dir / "tmp");
    ASSERT_TRUE(ingester);
    ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
    auto owned = std::make_unique<test::RecordingLogger>();
    test::RecordingLogger* logger = owned.get();
    ingester->SetLogger(std::move(owned));
    {
        CLayer* layer = ingester->GetPresentationLayer();
        std::unique_ptr<CLayerSettings> record = layer->NewSettings();
        auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester->GetPresentationLayerSettings(settings, false, nullptr));
        settings->outputs.enabled = true;
        for (int32_t kindId : {1111, CXRITGeoTIFFOutput::kOutputTypeId}) {
            CDataOutputSettings* kind = settings->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(kindId);
            ASSERT_TRUE(kind);
            kind->enabled = true;
            CDataOutputJob* job = kind->AddJob(nullptr);  // the settings' new job: the dialog's defaults
            ASSERT_TRUE(job);
            job->service = job->subType = "MSG2";
            job->products = {{0, "IR_108"}};
            job->useDefaultPath = false;
            job->path = out.string();
            job->archive.enabled = false;
            if (auto* projected = dynamic_cast<CProjectedOutputJob*>(job)) projected->exporterSettings.products = {"IR_108"};
        }
        ASSERT_TRUE(ingester->SetPresentationLayerSettings(settings));
    }
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    const fs::path received = GetDefaultReceivedFolder();
    for (const auto& e : fs::directory_iterator(real)) fs::copy_file(e.path(), received / e.path().filename());
    ASSERT_TRUE(WaitFor([&] { return FilesIn(received).empty(); }, 60));
    for (const auto& e : fs::directory_iterator(real))
        if (e.path().filename().string().find("-IR_108") != std::string::npos) test::CopyAsNextCycle(e.path(), received);
    const bool both = WaitFor([&] { return logger->LinesOf("OUTP: ").size() > 0 && [&] {
        size_t failed = 0;
        for (const std::string& line : logger->LinesOf("OUTP: "))
            failed += line.find("!!! Failed to produce") != std::string::npos;
        return failed >= 2;
    }(); }, 60);
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    ASSERT_TRUE(both) << testing::PrintToString(logger->LinesOf("OUTP: "));
    const struct {
        const char* kind;
        const char* reason;
    } rows[] = {
        {"Tolma", ": plane 2 names no product of the set"},
        {"GeoTIFF", ": the job names no map option"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        bool logged = false;
        for (const std::string& line : logger->LinesOf("OUTP: "))
            logged = logged || (line.find(row.kind) != std::string::npos &&
                                line.find("!!! Failed to produce \"MSG2: MSG2: IR_108\"" + std::string(row.reason)) !=
                                    std::string::npos);
        EXPECT_TRUE(logged) << testing::PrintToString(logger->LinesOf("OUTP: "));
        bool alarmed = false;
        for (const std::string& alarm : logger->Alarms()) alarmed = alarmed || alarm.find(row.reason) != std::string::npos;
        EXPECT_TRUE(alarmed) << testing::PrintToString(logger->Alarms());
    }
    EXPECT_TRUE(test::FilePathsBelow(out).empty()) << testing::PrintToString(test::FileNamesBelow(out));
}

}  // namespace
}  // namespace halvarn
