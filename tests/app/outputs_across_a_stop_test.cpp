// What a stop of the EUMETCast HRIT ingester does to its outputs, as the program runs it with
// the real Meteosat files and their later cycles: a long GeoTIFF export shows its steps and
// the files waiting behind it, a Stop cancels it at its next step and leaves no partial file,
// the files queued behind it and the cancelled set reach the output after the next start,
// never older than what the output produced last; a set left open at the stop, and a late
// set older than the latest, are each told in one log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "layers/layer.h"
#include "layers/layer_test_support.h"
#include "navigation/map_options.h"
#include "outputs/export/mission_projected_outputs.h"
#include "pipeline/ingester.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "support/ingester_runs.h"
#include "support/msg_cycle_files.h"
#include "support/projected_jobs.h"
#include "support/test_env.h"
#include "transport/transport_layer_status.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

class OutputsAcrossAStop : public ::testing::Test {
protected:
    void SetUp() override {
        real = test::SharedDir() / "testdata/msg";
        if (!fs::exists(real) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
        RegisterProgramClasses();
        ingester = CreateIngester(2, (dir / "tmp").string());
        ASSERT_TRUE(ingester);
        ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
        auto owned = std::make_unique<test::RecordingLogger>();
        logger = owned.get();
        ingester->SetLogger(std::move(owned));
        fs::create_directories(out);

        // A map large enough that its export takes a few seconds.
        CReprojectionDefinition option;
        option.navigation.projectionCode = 14;
        option.navigation.latitude = 30;
        option.navigation.longitude = 0;
        option.navigation.width = option.navigation.height = kSize;
        option.navigation.centreColumn = option.navigation.centreLine = kSize / 2;
        option.navigation.pixelSize = 3;
        ASSERT_TRUE(option.SaveByName("Large Europe", "", nullptr));

        test::AddProjectedJob(*ingester, CXRITGeoTIFFOutput::kOutputTypeId, [&](CProjectedOutputJob& job) {
            job.name = "Europe";
            job.products = {{0, "IR_108"}};
            job.path = out.string();
            job.buildAutomatically = true;
            job.includeStream = job.includeService = job.includeSubType = false;
            job.includeProducts = job.includeTime = true;
            job.timeFormat = "%H%M";
            job.exporterSettings.mapOption = "Large Europe";
            job.exporterSettings.products = {"IR_108"};
        });
    }
    void TearDown() override {
        if (ingester) StopIngesterBounded(*ingester, 60000, false);
    }

    bool Start() {
        return ingester->Start(true, false, false) && WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10);
    }
    uint32_t Taken() {
        CTransportLayerStatus transport;
        ingester->GetTransportLayerStatus(&transport, false, nullptr);
        uint32_t files = 0;
        for (const auto& [code, row] : transport.m_types) files += row.m_nFiles;
        return files;
    }
    // The image segments of the test files as the cycle given ("YYYYMMDDhhmm").
    void ReceiveCycle(const std::string& cycle, const char* only = "-IR_") {
        for (const auto& e : fs::directory_iterator(real))
            if (e.path().filename().string().find(only) != std::string::npos)
                test::CopyAsCycle(e.path(), GetDefaultReceivedFolder(), cycle);
    }
    std::string Activity() {
        std::string text;
        ingester->GetPresentationLayer()->GetStatusText(&text);
        return text;
    }
    // The log lines holding text, from line since on.
    std::vector<std::string> LogLines(const std::string& text, size_t since = 0) {
        const std::vector<std::string> lines = logger->Lines();
        std::vector<std::string> found;
        for (size_t i = since; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) found.push_back(lines[i]);
        return found;
    }
    size_t LogLength() { return logger->Lines().size(); }
    std::vector<std::string> Written() {
        std::vector<std::string> names = test::FileNamesBelow(out);
        std::sort(names.begin(), names.end());
        return names;
    }

    static constexpr int kSize = 3000;
    test::TempDir dir;
    fs::path real;
    fs::path out = dir / "projected";
    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* logger = nullptr;
};

TEST_F(OutputsAcrossAStop, AStopCancelsTheExportAndTheNextStartProducesWhatItHeld) {
    ASSERT_TRUE(Start());
    for (const auto& e : fs::directory_iterator(real)) fs::copy_file(e.path(), GetDefaultReceivedFolder() / e.path().filename());
    ASSERT_TRUE(WaitFor([&] { return Taken() == 5; }, 60)) << Taken();

    // Row 1, a stop during a running export: 12:15 supersedes 12:00, whose export runs while
    // the rest of 12:15 waits behind it.
    ReceiveCycle("201001191215");
    std::string progress;
    ASSERT_TRUE(WaitFor(
        [&] {
            progress = Activity();
            return progress.find("waiting)") != std::string::npos;
        },
        60, std::chrono::milliseconds(5)))
        << Activity();
    EXPECT_TRUE(std::regex_match(progress, std::regex(R"(GeoTIFF: .+, step \d of \d, \d+% \(\d files? waiting\))")))
        << progress;
    const size_t stopAt = LogLength();
    ASSERT_TRUE(ingester->Stop(false, false));  // as the page's Stop does
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersStopped(); }, 20));
    // Cancelled at its next step: nothing written, nothing partial left.
    EXPECT_EQ(Written(), std::vector<std::string>{});
    EXPECT_EQ(LogLines("GeoTIFF output: Stopped producing \"", stopAt).size(), 1u);
    EXPECT_EQ(LogLines("GeoTIFF output: !!! Failed", stopAt).size(), 0u);
    EXPECT_EQ(LogLines("production cut short by the stop, produced again at the next start", stopAt).size(), 1u);
    // Row 2, a set open at the stop: 12:15 holds one segment of eight.
    EXPECT_EQ(LogLines("Sets still incomplete at the stop, produced when a later set supersedes them: "
                       "\"MSG2 MSG2 2010-01-19 12:15:00 UTC\"",
                       stopAt)
                  .size(),
              1u);

    // The next start produces the cancelled set first, then files what was held.
    const size_t startAt = LogLength();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(out / "IR_108 1200.tif"); }, 120))
        << ::testing::PrintToString(Written());
    // 12:30 supersedes the open set of 12:15, which the held files filed.
    ReceiveCycle("201001191230");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(out / "IR_108 1215.tif"); }, 120))
        << ::testing::PrintToString(Written());

    // Row 3, a late set: 11:45 after 12:30 is filed, and said to wait for its completion.
    const size_t lateAt = LogLength();
    ReceiveCycle("201001191145", "-IR_108");
    ASSERT_TRUE(WaitFor(
        [&] { return !LogLines("Set \"MSG2 MSG2 2010-01-19 11:45:00 UTC\" came after the later set of", lateAt).empty(); },
        60));
    ASSERT_TRUE(StopIngesterBounded(*ingester, 60000, false));

    // Each set once, in the order of their data times, and every file whole.
    const std::vector<std::string> written = LogLines("GeoTIFF output: Written \"", startAt);
    ASSERT_EQ(written.size(), 2u) << ::testing::PrintToString(written);
    EXPECT_NE(written[0].find("IR_108 1200.tif\""), std::string::npos) << written[0];
    EXPECT_NE(written[1].find("IR_108 1215.tif\""), std::string::npos) << written[1];
    EXPECT_EQ(LogLines("Producing \"", startAt).size(), 2u) << ::testing::PrintToString(LogLines("OUTP: ", startAt));
    EXPECT_EQ(Written(), (std::vector<std::string>{"IR_108 1200.tif", "IR_108 1215.tif"}));
    for (const std::string& name : Written()) {
        const std::string info = test::CommandOutput("gdalinfo -checksum '" + (out / name).string() + "' 2>&1");
        EXPECT_NE(info.find("Size is 3000, 3000"), std::string::npos) << name << info.substr(0, 400);
        EXPECT_EQ(info.find("ERROR"), std::string::npos) << name << info;
    }
}

}  // namespace
}  // namespace halvarn
