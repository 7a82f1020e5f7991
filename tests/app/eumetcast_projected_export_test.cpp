// A projected GeoTIFF job on the EUMETCast HRIT ingester as the program runs it: the real
// Meteosat files and their next cycle go through the "Received" folder, and when the next cycle
// supersedes the 12:00 set the job writes a GeoTIFF of IR_108 that GDAL reads with the map
// option's projection; and a FIFO in the map options folder fails the job with a line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "navigation/map_options.h"
#include "outputs/export/mission_projected_outputs.h"
#include "layers/layer.h"
#include "layers/layer_test_support.h"
#include "pipeline/ingester.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "support/msg_cycle_files.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"
#include "transport/transport_layer_status.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

using test::WaitFor;

// A GeoTIFF job of IR_108 on the map option, writing into out.
void AddGeoTIFFJob(CIngester& ingester, const std::string& mapOption, const fs::path& out) {
    CLayer* layer = ingester.GetPresentationLayer();
    std::unique_ptr<CLayerSettings> record = layer->NewSettings();
    auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
    ASSERT_TRUE(settings && ingester.GetPresentationLayerSettings(settings, false, nullptr));
    CDataOutputSettings* kind =
        settings->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(CXRITGeoTIFFOutput::kOutputTypeId);
    ASSERT_TRUE(kind);
    settings->outputs.enabled = true;
    kind->enabled = true;
    auto* job = static_cast<CProjectedOutputJob*>(kind->AddJob(nullptr));
    ASSERT_TRUE(job);
    job->service = "MSG2";
    job->subType = "MSG2";
    job->products = {{0, "IR_108"}};
    job->useDefaultPath = false;
    job->path = out.string();
    job->archive.enabled = false;
    job->exporterSettings.mapOption = mapOption;
    job->exporterSettings.products = {"IR_108"};
    ASSERT_TRUE(ingester.SetPresentationLayerSettings(settings));
}

// The real files through "Received", then their IR channels as the next cycle, which
// supersedes the 12:00 set and so produces it.
void FeedCycleAndNext(CIngester& ingester, const fs::path& real) {
    const fs::path received = GetDefaultReceivedFolder();
    size_t names = 0;
    for (const auto& e : fs::directory_iterator(real)) {
        fs::copy_file(e.path(), received / e.path().filename());
        ++names;
    }
    CTransportLayerStatus transport;
    auto taken = [&] {
        ingester.GetTransportLayerStatus(&transport, false, nullptr);
        uint32_t files = 0;
        for (const auto& [code, row] : transport.m_types) files += row.m_nFiles;
        return files;
    };
    ASSERT_TRUE(WaitFor([&] { return taken() == names; }, 60)) << taken();
    for (const auto& e : fs::directory_iterator(real))
        if (e.path().filename().string().find("-IR_") != std::string::npos)
            test::CopyAsNextCycle(e.path(), received);
}

TEST(EUMETCastProjectedExport, WritesAGeoTIFFOfTheRealFiles) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real) || !test::HaveProgram("gdalsrsinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester = CreateIngester(2, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));

    // The user's map option: an orthographic view of Europe and Africa.
    CReprojectionDefinition option;
    option.navigation.projectionCode = 14;
    option.navigation.latitude = 30;
    option.navigation.longitude = 0;
    option.navigation.width = option.navigation.height = 300;
    option.navigation.centreColumn = option.navigation.centreLine = 150;
    option.navigation.pixelSize = 30;
    ASSERT_TRUE(option.SaveByName("Europe and Africa", "", nullptr));

    const fs::path out = dir / "projected";
    fs::create_directories(out);
    ASSERT_NO_FATAL_FAILURE(AddGeoTIFFJob(*ingester, "Europe and Africa", out));
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    ASSERT_NO_FATAL_FAILURE(FeedCycleAndNext(*ingester, real));

    fs::path written;
    auto found = [&] {
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().extension() == ".tif") written = e.path();
        return !written.empty();
    };
    EXPECT_TRUE(WaitFor(found, 120));
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    ASSERT_FALSE(written.empty());
    const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + written.string() + "' 2>/dev/null");
    EXPECT_NE(proj4.find("+proj=ortho +lat_0=30 +lon_0=0"), std::string::npos) << proj4;
    const std::string info = test::CommandOutput("gdalinfo '" + written.string() + "' 2>/dev/null");
    EXPECT_NE(info.find("Size is 300, 300"), std::string::npos) << info;
    EXPECT_NE(info.find("IR_108 - raw"), std::string::npos) << info;
    // The received segment (the northern eighth of the disc) is in the raw plane: its maximum is
    // no longer 0.
    const std::string range = test::CommandOutput("gdalinfo -mm '" + written.string() + "' 2>/dev/null");
    size_t at = range.find("Band 3 ");
    at = at == std::string::npos ? at : range.find("Computed Min/Max=", at);
    ASSERT_NE(at, std::string::npos) << range;
    EXPECT_GT(std::stod(range.substr(range.find(',', at) + 1)), 100.0) << range.substr(at, 40);
}

// A FIFO where the map option's file should be is refused at once, with a line: the job
// fails and the presentation layer goes on (a plain open would wait for a writer forever).
TEST(EUMETCastProjectedExport, AFIFOInTheMapOptionsFolderFailsTheJobWithALine) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester = CreateIngester(2, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
    auto owned = std::make_unique<test::RecordingLogger>();
    test::RecordingLogger* logger = owned.get();
    ingester->SetLogger(std::move(owned));
    const std::string fifo = GetMapOptionPath("Piped", "", true, true);
    ASSERT_FALSE(fifo.empty());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Whatever happens, a reader held in open() is let go before the ingester is destroyed.
    struct Release {
        std::string path;
        ~Release() {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    } release{fifo};

    const fs::path out = dir / "projected";
    fs::create_directories(out);
    ASSERT_NO_FATAL_FAILURE(AddGeoTIFFJob(*ingester, "Piped", out));
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    ASSERT_NO_FATAL_FAILURE(FeedCycleAndNext(*ingester, real));

    const std::string line =
        "OUTP: GeoTIFF output: !!! Map option \"Piped\" not read from \"" + fifo + "\": not a regular file";
    auto logged = [&](const std::string& start) { return !logger->LinesOf(start).empty(); };
    EXPECT_TRUE(WaitFor([&] { return logged(line); }, 120)) << line;
    EXPECT_TRUE(WaitFor([&] { return logged("OUTP: GeoTIFF output: !!! Failed to produce"); }, 10));
    // Not held: it stops promptly and wrote nothing.
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    EXPECT_TRUE(test::FilePathsBelow(out).empty());
}

}  // namespace
}  // namespace halvarn
