// A projected GeoTIFF job on the EUMETCast HRIT ingester as the program runs it: the real
// Meteosat files and their next cycle go through the "Received" folder, and when the next cycle
// supersedes the 12:00 set the job writes a GeoTIFF of IR_108 that GDAL reads with the map
// option's projection; and hostile files as map options or preview overlays are refused with
// lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "navigation/map_options.h"
#include "navigation/overlay_tracer.h"
#include "outputs/export/mission_projected_outputs.h"
#include "layers/layer.h"
#include "layers/layer_test_support.h"
#include "pipeline/ingester.h"
#include "platform/format.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "calibration/calibration.h"
#include "layers/layer_test_support.h"
#include "missions/msg_real_cycle.h"
#include "support/msg_cycle_files.h"
#include "support/projected_jobs.h"
#include "support/ingester_runs.h"
#include "session/session_layer_settings.h"
#include "support/test_env.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer_status.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

using test::BandNamed;
using test::WaitFor;

// A GeoTIFF job of IR_108 on the map option, writing into out.
void AddGeoTIFFJob(CIngester& ingester, const std::string& mapOption, const fs::path& out) {
    test::AddProjectedJob(ingester, CXRITGeoTIFFOutput::kOutputTypeId, [&](CProjectedOutputJob& job) {
        job.products = {{0, "IR_108"}};
        job.path = out.string();
        job.exporterSettings.mapOption = mapOption;
        job.exporterSettings.products = {"IR_108"};
    });
}

// A new EUMETCast HRIT ingester working in tmp, its log recorded by logger.
void NewRecordedIngester(const fs::path& tmp, std::unique_ptr<CIngester>* ingester, test::RecordingLogger** logger) {
    *ingester = CreateIngester(2, tmp.string());
    ASSERT_TRUE(*ingester);
    (*ingester)->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    ASSERT_TRUE(SetUpNewIngester(**ingester, 2, false, nullptr));
    auto owned = std::make_unique<test::RecordingLogger>();
    *logger = owned.get();
    (*ingester)->SetLogger(std::move(owned));
}

// Runs the EUMETCast HRIT ingester with a projected job of IR_108 (GeoTIFF unless told) on the
// map option over the real files and their next cycle; answers the file of that extension
// written (empty when none was).
fs::path ExportRealCycle(const std::string& mapOption, const fs::path& out,
                         int32_t outputTypeId = CXRITGeoTIFFOutput::kOutputTypeId, const char* extension = ".tif") {
    const fs::path real = test::SharedDir() / "testdata/msg";
    std::unique_ptr<CIngester> ingester = CreateIngester(2, (out.parent_path() / "tmp").string());
    EXPECT_TRUE(ingester);
    if (!ingester) return {};
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    EXPECT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
    fs::create_directories(out);
    test::AddProjectedJob(*ingester, outputTypeId, [&](CProjectedOutputJob& job) {
        job.products = {{0, "IR_108"}};
        job.path = out.string();
        job.exporterSettings.mapOption = mapOption;
        job.exporterSettings.products = {"IR_108"};
    });
    if (::testing::Test::HasFatalFailure()) return {};

    test::ForgetHeldFiles(GetDefaultReceivedFolder());

    EXPECT_TRUE(ingester->Start(true, false, false));
    EXPECT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    // The 12:00 set is produced once the next cycle supersedes it.
    test::FeedCycleAndNext(*ingester, real, GetDefaultReceivedFolder());

    fs::path written;
    auto found = [&] {
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().extension() == extension) written = e.path();
        return !written.empty();
    };
    EXPECT_TRUE(WaitFor(found, 120));
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    return written;
}

// The maximum of IR_108's raw plane (band 3) as GDAL computes it.
double RawMaximum(const fs::path& written) {
    const std::string range = test::CommandOutput("gdalinfo -mm '" + written.string() + "' 2>/dev/null");
    size_t at = range.find("Band 3 ");
    at = at == std::string::npos ? at : range.find("Computed Min/Max=", at);
    EXPECT_NE(at, std::string::npos) << range;
    return at == std::string::npos ? 0.0 : std::stod(range.substr(range.find(',', at) + 1));
}

TEST(EUMETCastProjectedExport, WritesAGeoTIFFOfTheRealFiles) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real) || !test::HaveProgram("gdalsrsinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    RegisterProgramClasses();
    test::TempDir dir;

    // The user's map option: an orthographic view of Europe and Africa.
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe and Africa", 30, 300, 30));

    const fs::path written = ExportRealCycle("Europe and Africa", dir / "projected");
    ASSERT_FALSE(written.empty());
    const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + written.string() + "' 2>/dev/null");
    EXPECT_NE(proj4.find("+proj=ortho +lat_0=30 +lon_0=0"), std::string::npos) << proj4;
    const std::string info = test::CommandOutput("gdalinfo '" + written.string() + "' 2>/dev/null");
    EXPECT_NE(info.find("Size is 300, 300"), std::string::npos) << info;
    EXPECT_NE(info.find("IR_108 - raw"), std::string::npos) << info;
    // Every band is named, and the texts are 7-bit ASCII as TIFF's are.
    int bands = 0;
    for (size_t band = info.find("\nBand "); band != std::string::npos; band = info.find("\nBand ", band + 1), ++bands)
        EXPECT_EQ(info.compare(info.find('\n', band + 1), 17, "\n  Description = "), 0) << info.substr(band, 120);
    EXPECT_GE(bands, 3) << info;
    EXPECT_TRUE(std::all_of(info.begin(), info.end(), [](char c) { return (c & 0x80) == 0; })) << info;
    // The received segment (the northern eighth of the disc) is in the raw plane: its maximum is
    // no longer 0.
    EXPECT_GT(RawMaximum(written), 100.0);
}

// A new operator's first job: the shipped disc map of the 0 degree position, installed by the
// first start, exports the real cycle without any map built by hand.
TEST(EUMETCastProjectedExport, AShippedDiscMapExportsOnAFirstStart) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real) || !test::HaveProgram("gdalsrsinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    RegisterProgramClasses();
    fs::remove_all(GetMapOptionsFolder("", false, nullptr));
    ASSERT_TRUE(InstallDefaultMapOptions([](const std::string&) {}));
    test::TempDir dir;
    const fs::path written = ExportRealCycle("Disc 0.0E (Meteosat)", dir / "projected");
    ASSERT_FALSE(written.empty());
    const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + written.string() + "' 2>/dev/null");
    EXPECT_NE(proj4.find("+proj=ortho +lat_0=0 +lon_0=0"), std::string::npos) << proj4;
    // GDAL names the 6370997 m sphere "sphere".
    EXPECT_TRUE(proj4.find("+ellps=sphere") != std::string::npos || proj4.find("+R=6370997") != std::string::npos)
        << proj4;
    const std::string info = test::CommandOutput("gdalinfo '" + written.string() + "' 2>/dev/null");
    EXPECT_NE(info.find("Size is 1000, 1000"), std::string::npos) << info;
    EXPECT_NE(info.find("IR_108 - raw"), std::string::npos) << info;
    // 13 km pixels with the disc's centre in the middle.
    EXPECT_NE(info.find("Pixel Size = (13000.000000000000000,-13000.000000000000000)"), std::string::npos) << info;
    EXPECT_GT(RawMaximum(written), 100.0);
}

// A renamed duplicate of a job with only its map option changed writes the same file into the
// same folder: the second "Written" line says whose file it replaced.
TEST(EUMETCastProjectedExport, TheSecondOfTwoJobsWritingOneFileSaysWhoseFileItReplaced) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* logger = nullptr;
    ASSERT_NO_FATAL_FAILURE(NewRecordedIngester(dir / "tmp", &ingester, &logger));
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 30, 120, 60));
    ASSERT_TRUE(test::SaveOrthographicMapOption("North", 60, 120, 60));
    const fs::path out = dir / "projected";
    fs::create_directories(out);
    for (const char* map : {"Europe", "North"})
        test::AddProjectedJob(*ingester, CXRITGeoTIFFOutput::kOutputTypeId, [&](CProjectedOutputJob& job) {
            job.name = std::string("IR108 GeoTIFF ") + map;
            job.products = {{0, "IR_108"}};
            job.path = out.string();
            job.buildAutomatically = true;
            job.includeStream = job.includeSubType = false;
            job.includeService = job.includeProducts = job.includeTime = true;
            job.exporterSettings.mapOption = map;
            job.exporterSettings.products = {"IR_108"};
        });
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    test::FeedCycleAndNext(*ingester, real, GetDefaultReceivedFolder());
    auto written = [&] { return logger->LinesOf("OUTP: GeoTIFF output: Written \"" + out.string()); };
    EXPECT_TRUE(WaitFor([&] { return written().size() >= 2; }, 120));
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    const std::vector<std::string> lines = written();
    ASSERT_GE(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].find("replacing"), std::string::npos) << lines[0];
    // Both lines name the one file; the second names the other job, whose file it replaced.
    const std::string replacing = lines[0] + ", replacing the file of output \"IR108 GeoTIFF ";
    EXPECT_TRUE(lines[1] == replacing + "Europe\"" || lines[1] == replacing + "North\"")
        << testing::PrintToString(lines);
}

// Shipped maps in every format: each writes a file GDAL reads with the map's projection and
// size, and the middle of its middle pixel at the map's centre.
TEST(EUMETCastProjectedExport, ShippedMapsExportInEveryFormat) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real) || !test::HaveProgram("gdaltransform")) GTEST_SKIP() << "no shared test data or GDAL";
    RegisterProgramClasses();
    fs::remove_all(GetMapOptionsFolder("", false, nullptr));
    ASSERT_TRUE(InstallDefaultMapOptions([](const std::string&) {}));
    struct Case {
        int32_t outputTypeId;
        const char* extension;
        const char* mapOption;
        const char* proj;
        int width, height;
        double latitude, longitude;  // of the centre
    } cases[] = {
        {6110, ".pix", "Disc 9.5E (Meteosat)", "+proj=ortho", 1000, 1000, 0, 9.5},
        {6120, ".img", "The Americas", "+proj=laea", 900, 1300, 10, -85},
        // GDAL's ENVI reader knows no orthographic, azimuthal equal-area nor Mercator header.
        {6130, ".dat", "Europe", "+proj=lcc", 1200, 1000, 52, 10},
        {6140, ".tif", "North Atlantic", "+proj=merc", 1400, 900, 45, -40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mapOption);
        test::TempDir dir;
        const fs::path written = ExportRealCycle(c.mapOption, dir / "projected", c.outputTypeId, c.extension);
        ASSERT_FALSE(written.empty());
        const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + written.string() + "' 2>/dev/null");
        EXPECT_NE(proj4.find(c.proj), std::string::npos) << proj4;
        const std::string info = test::CommandOutput("gdalinfo '" + written.string() + "' 2>/dev/null");
        EXPECT_NE(info.find(StrFormat("Size is %d, %d", c.width, c.height)), std::string::npos) << info;
        // gdaltransform answers longitude and latitude of a pixel position.
        const std::string centre = test::CommandOutput(StrFormat("echo %d.5 %d.5 | gdaltransform -t_srs EPSG:4326 '%s'",
                                                                 c.width / 2, c.height / 2, written.c_str()));
        double longitude = 0, latitude = 0;
        ASSERT_EQ(std::sscanf(centre.c_str(), "%lf %lf", &longitude, &latitude), 2) << centre;
        EXPECT_NEAR(latitude, c.latitude, 0.2) << centre;
        EXPECT_NEAR(longitude, c.longitude, 0.2) << centre;
    }
}


// The values of band at pixels (column, line) of file, as GDAL reads them; NaN where none.
std::vector<double> ValuesAt(const fs::path& file, int band, const std::vector<std::pair<int, int>>& pixels) {
    std::string points;
    for (const auto& [column, line] : pixels) points += std::to_string(column) + " " + std::to_string(line) + "\n";
    std::istringstream text(test::CommandOutput("printf '" + points + "' | gdallocationinfo -valonly -b " +
                                                std::to_string(band) + " '" + file.string() + "' 2>/dev/null"));
    std::vector<double> values;
    for (std::string line; std::getline(text, line);) values.push_back(line.empty() ? std::nan("") : std::stod(line));
    values.resize(pixels.size(), std::nan(""));
    return values;
}

// The regular files directly in folder: received files not yet taken.
std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

fs::path OnlyFileWithExtension(const fs::path& folder, const std::string& extension, const std::string& part) {
    fs::path found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == extension && e.path().filename().string().find(part) != std::string::npos)
            found = e.path();
    return found;
}

// GeoTIFF and ENVI jobs with raw and calibrated planes of the three channels, fed the real cycle
// with its prologue and later cycles without one. The cycle with its prologue gets calibrated
// planes that hold the prologue's calibration of each raw count (in degrees Celsius); a cycle
// without its prologue gets no calibrated plane at all, and the log, an alarm and its "Produced"
// line say so.
TEST(EUMETCastProjectedExport, CalibratedPlanesOfTheRealCycleTakeItsPrologue) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real) || !test::HaveProgram("gdallocationinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* logger = nullptr;
    ASSERT_NO_FATAL_FAILURE(NewRecordedIngester(dir / "tmp", &ingester, &logger));

    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));

    const std::vector<std::string> channels = {"IR_039", "IR_108", "IR_134"};
    const fs::path tif = dir / "tif", envi = dir / "envi";
    {
        CLayer* layer = ingester->GetPresentationLayer();
        std::unique_ptr<CLayerSettings> record = layer->NewSettings();
        auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester->GetPresentationLayerSettings(settings, false, nullptr));
        settings->outputs.enabled = true;
        for (const auto& [kindId, folder] : {std::pair{CXRITGeoTIFFOutput::kOutputTypeId, tif},
                                             std::pair{CXRITENVIOutput::kOutputTypeId, envi}}) {
            fs::create_directories(folder);
            CDataOutputSettings* kind = settings->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(kindId);
            ASSERT_TRUE(kind);
            kind->enabled = true;
            auto* job = static_cast<CProjectedOutputJob*>(kind->AddJob(nullptr));
            ASSERT_TRUE(job);
            job->service = "MSG2";
            job->subType = "MSG2";
            job->products = {{0, "IR_039"}, {1, "IR_108"}, {2, "IR_134"}};
            job->includeTime = true;
            job->timeFormat = "%H%M";
            job->useDefaultPath = false;
            job->path = folder.string();
            job->archive.enabled = false;
            job->exporterSettings.mapOption = "Europe";
            job->exporterSettings.products = channels;
            job->exporterSettings.raw = true;
            job->exporterSettings.calibrated = true;
        }
        ASSERT_TRUE(ingester->SetPresentationLayerSettings(settings));
    }

    test::ForgetHeldFiles(GetDefaultReceivedFolder());

    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    const fs::path received = GetDefaultReceivedFolder();
    for (const auto& e : fs::directory_iterator(real)) fs::copy_file(e.path(), received / e.path().filename());
    // 12:15 and 12:30 come without prologue or epilogue: each supersedes the one before.
    auto outputLines = [&](const std::string& part) {
        std::vector<std::string> lines;
        for (const std::string& line : logger->LinesOf("OUTP: "))
            if (line.find(part) != std::string::npos) lines.push_back(line);
        return lines;
    };
    for (const char* cycle : {"201001191215", "201001191230"}) {
        ASSERT_TRUE(WaitFor([&] { return FilesIn(received).empty(); }, 60));
        for (const auto& e : fs::directory_iterator(real))
            if (e.path().filename().string().find("-IR_") != std::string::npos)
                test::CopyAsNextCycle(e.path(), received, cycle);
    }
    // Two jobs, two sets each: 12:00 and 12:15.
    const bool both = WaitFor([&] { return outputLines("Produced \"").size() >= 4; }, 180);
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    ASSERT_TRUE(both) << testing::PrintToString(outputLines(""));

    // The oracle: the real cycle's calibration of each channel, read from its prologue.
    test::RealMSGCycle cycle;
    std::map<std::string, std::unique_ptr<CCalibration>> oracle;
    for (const std::string& channel : channels) {
        CAcquiredFile* file = cycle.File(channel);
        ASSERT_TRUE(file);
        oracle[channel].reset(file->CreateCalibration(true));
        ASSERT_TRUE(oracle[channel] && oracle[channel]->InitialiseFromPlane(cycle.Product(channel), file, &cycle.tree));
        ASSERT_TRUE(oracle[channel]->IsCalibrated());
    }
    for (const auto& [folder, extension] : {std::pair{tif, ".tif"}, std::pair{envi, ".dat"}}) {
        SCOPED_TRACE(folder);
        const fs::path noon = OnlyFileWithExtension(folder, extension, "1200");
        ASSERT_FALSE(noon.empty());
        const std::string info = test::CommandOutput("gdalinfo '" + noon.string() + "' 2>/dev/null");
        int compared = 0;
        for (const std::string& channel : channels) {
            SCOPED_TRACE(channel);
            const int raw = BandNamed(info, channel + " - raw"), celsiusBand = BandNamed(info, channel + " - temperature");
            ASSERT_GT(raw, 0) << info;
            ASSERT_GT(celsiusBand, 0) << info;
            // The raw plane of a thermal channel holds inverted counts; the calibration takes
            // the stored ones.
            CAcquiredFile* file = cycle.File(channel);
            const int mask = file->IsThermalChannel("", true) ? (1 << file->GetSignificantBits("", true)) - 1 : 0;
            std::vector<std::pair<int, int>> pixels;
            for (int line = 0; line < 120; line += 7)
                for (int column = 0; column < 200; column += 13) pixels.emplace_back(column, line);
            const std::vector<double> counts = ValuesAt(noon, raw, pixels), values = ValuesAt(noon, celsiusBand, pixels);
            for (size_t i = 0; i < pixels.size(); ++i) {
                if (std::isnan(counts[i]) || counts[i] <= 0) continue;  // off the disc or the segment
                const int count = mask ? mask - int(counts[i]) : int(counts[i]);
                if (count == 0) continue;  // no data: no value
                double celsius = 0;
                ASSERT_TRUE(oracle[channel]->ToPhysical(count, &celsius, 0));
                EXPECT_NEAR(values[i], celsius, 0.01)
                    << "count " << count << " at " << pixels[i].first << "," << pixels[i].second;
                ++compared;
            }
        }
        EXPECT_GT(compared, 60);
        // 12:15 had no prologue: raw planes only, never a plane of zeros.
        const fs::path quarter = OnlyFileWithExtension(folder, extension, "1215");
        ASSERT_FALSE(quarter.empty());
        const std::string later = test::CommandOutput("gdalinfo '" + quarter.string() + "' 2>/dev/null");
        EXPECT_GT(BandNamed(later, "IR_108 - raw"), 0) << later;
        EXPECT_EQ(later.find("uncalibrated"), std::string::npos) << later;
        EXPECT_EQ(later.find("temperature"), std::string::npos) << later;
    }
    // Each job says once per channel of the 12:15 set why it holds no calibrated plane, and its
    // "Produced" line names what the product lacks; the 12:00 products lack nothing.
    for (const std::string& channel : channels)
        EXPECT_EQ(outputLines(": no calibration for " + channel).size(), 2u) << testing::PrintToString(outputLines(""));
    const std::vector<std::string> produced = outputLines("Produced \"");
    EXPECT_EQ(std::count_if(produced.begin(), produced.end(),
                            [](const std::string& line) {
                                return line.ends_with("\" without the calibrated planes of IR_039, IR_108, IR_134: "
                                                      "no calibration for them came with the set");
                            }),
              2)
        << testing::PrintToString(produced);
    EXPECT_EQ(std::count_if(produced.begin(), produced.end(),
                            [](const std::string& line) { return line.back() == '"'; }),
              2)
        << testing::PrintToString(produced);
    // The set's missing calibration is one fault: one alarm, whatever the number of jobs.
    std::vector<std::string> alarms;
    for (const std::string& alarm : logger->Alarms())
        if (alarm.find("calibration") != std::string::npos) alarms.push_back(alarm);
    ASSERT_EQ(alarms.size(), 1u) << testing::PrintToString(logger->Alarms());
    EXPECT_NE(alarms[0].find("The MSG2 set of 2010-01-19 12:15:00 UTC came without the calibration of IR_039, "
                             "IR_108, IR_134: its projected exports are made without their calibrated planes."),
              std::string::npos)
        << alarms[0];
}

// A restart reads the archive back, which may hold later cycles than the files it takes again
// (the archive runs ahead of a lagging output). Those files stay held until their own set has
// been produced, whatever the archive holds: a second restart before that takes the prologue
// again, and the set gets its calibrated planes.
TEST(EUMETCastProjectedExport, FilesTakenAgainStayHeldUntilTheirSetIsProducedWhateverTheArchiveHolds) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path received = GetDefaultReceivedFolder(), tif = dir / "tif";
    fs::create_directories(tif);
    test::ForgetHeldFiles(received);
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    // A run of a new ingester object, as after a restart: the archive read back, then started.
    auto start = [&](bool job, std::unique_ptr<CIngester>* ingester, test::RecordingLogger** logger) {
        ASSERT_NO_FATAL_FAILURE(NewRecordedIngester(dir / "tmp", ingester, logger));
        if (job)
            test::AddInfraredGeoTiffJob(**ingester, tif.string());
        std::unique_ptr<CLayerSettings> record = (*ingester)->GetSessionLayer()->NewSettings();
        auto* session = dynamic_cast<CSessionLayerSettings*>(record.get());
        ASSERT_TRUE(session && (*ingester)->GetSessionLayerSettings(session, false, nullptr));
        std::vector<std::string> folders = session->OutputArchiveFolders();
        std::erase_if(folders, [](const std::string& folder) { return !fs::is_directory(folder); });
        auto* outputs = dynamic_cast<CPresentationLayer*>((*ingester)->GetPresentationLayer());
        ASSERT_TRUE(outputs);
        if (!folders.empty()) outputs->RebuildAvailableData(folders);
        ASSERT_TRUE((*ingester)->Start(true, false, false));
        ASSERT_TRUE(WaitFor([&] { return (*ingester)->AreAllLayersRunning(); }, 10));
    };
    auto processed = [](test::RecordingLogger* logger, const std::string& cycle) {
        size_t files = 0;
        for (const std::string& line : logger->LinesOf("OUTP: "))
            files += line.find("Processing") != std::string::npos && line.find(cycle) != std::string::npos;
        return files;
    };
    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* logger = nullptr;
    // The archive holds five cycles, 12:00 to 13:00.
    ASSERT_NO_FATAL_FAILURE(start(false, &ingester, &logger));
    const char* const cycles[] = {"201001191200", "201001191215", "201001191230", "201001191245", "201001191300"};
    for (const char* cycle : cycles)
        for (const auto& e : fs::directory_iterator(real)) test::CopyAsCycle(e.path(), received, cycle);
    ASSERT_TRUE(WaitFor([&] { return processed(logger, "20100119") == 25; }, 60));
    ASSERT_TRUE(StopIngesterBounded(*ingester, 30000));
    // What a run left held whose output lagged: the 12:15 cycle, not produced yet.
    test::ForgetHeldFiles(received);
    const fs::path hold = HoldFolderOf(received.string());
    fs::create_directories(hold);
    fs::permissions(hold, fs::perms::owner_all);
    std::vector<std::string> quarter;
    for (const auto& e : fs::directory_iterator(real)) {
        test::CopyAsCycle(e.path(), hold, "201001191215");
        std::string name = e.path().filename().string();
        quarter.push_back(name.replace(name.find("201001191200"), 12, "201001191215"));
    }
    std::sort(quarter.begin(), quarter.end());
    auto held = [&] {
        std::vector<std::string> names = test::HeldFileNamesBelow(received);
        std::sort(names.begin(), names.end());
        return names;
    };
    // A start takes them again and files them; nothing later has come in this run, so their set
    // is not produced, and they stay held through a stop.
    ASSERT_NO_FATAL_FAILURE(start(true, &ingester, &logger));
    ASSERT_TRUE(WaitFor([&] { return processed(logger, "201001191215") == quarter.size(); }, 60));
    EXPECT_TRUE(WaitFor([&] { return ingester->GetPresentationLayer()->GetQueueLength() == 0; }, 30));
    EXPECT_EQ(held(), quarter);
    ASSERT_TRUE(StopIngesterBounded(*ingester, 30000));
    EXPECT_EQ(held(), quarter);
    // The next start takes them again, and the next cycle's images supersede their set.
    ASSERT_NO_FATAL_FAILURE(start(true, &ingester, &logger));
    ASSERT_TRUE(WaitFor([&] { return processed(logger, "201001191215") == quarter.size(); }, 60));
    for (const auto& e : fs::directory_iterator(real))
        if (e.path().filename().string().find("-IR_") != std::string::npos)
            test::CopyAsCycle(e.path(), received, "201001191230");
    auto written = [&] {
        for (const auto& e : fs::directory_iterator(tif))
            if (e.path().filename().string().find("1215") != std::string::npos) return e.path();
        return fs::path();
    };
    const bool produced = WaitFor([&] { return !written().empty(); }, 60) &&
                          WaitFor([&] { return held().size() == 3; }, 30);
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    ASSERT_TRUE(produced) << testing::PrintToString(logger->LinesOf("OUTP: "));
    for (const std::string& line : logger->LinesOf("OUTP: "))
        EXPECT_EQ(line.find("without the calibrated planes"), std::string::npos) << line;
    const std::string info = test::CommandOutput("gdalinfo '" + written().string() + "' 2>/dev/null");
    EXPECT_GT(BandNamed(info, "IR_108 - temperature"), 0) << info;
    // Produced, its files go; the images of 12:30 are held for their own set.
    EXPECT_EQ(held().size(), 3u) << testing::PrintToString(held());
    test::ForgetHeldFiles(received);
}

// A set that a later one supersedes before it holds every product its job needs is not
// produced, and not dropped without a word: the 12:00 cycle without its IR_134 segment, then
// the 12:15 cycle whole.
TEST(EUMETCastProjectedExport, ASupersededSetLackingAProductSaysWhichAndWhy) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* logger = nullptr;
    ASSERT_NO_FATAL_FAILURE(NewRecordedIngester(dir / "tmp", &ingester, &logger));
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 40, 100));
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_NO_FATAL_FAILURE(test::AddProjectedJob(*ingester, CXRITGeoTIFFOutput::kOutputTypeId,
                                                  [&](CProjectedOutputJob& job) {
        job.name = "Three channels";
        job.products = {{0, "IR_039"}, {1, "IR_108"}, {2, "IR_134"}};
        job.path = out.string();
        job.exporterSettings.mapOption = "Europe";
        job.exporterSettings.products = {"IR_039", "IR_108", "IR_134"};
    }));
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    const fs::path received = GetDefaultReceivedFolder();
    for (const auto& e : fs::directory_iterator(real))
        if (e.path().filename().string().find("-IR_134") == std::string::npos)
            fs::copy_file(e.path(), received / e.path().filename());
    ASSERT_TRUE(WaitFor([&] { return FilesIn(received).empty(); }, 60));
    for (const auto& e : fs::directory_iterator(real))
        if (e.path().filename().string().find("-IR_") != std::string::npos) test::CopyAsNextCycle(e.path(), received);
    const std::string line = "Not producing \"Three channels\" of 2010-01-19 12:00:00 UTC: the set lacks IR_134, "
                             "and a later set has superseded it";
    auto saying = [&] {
        const std::vector<std::string> lines = logger->LinesOf("OUTP: ");
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.ends_with(": " + line); });
    };
    // The 12:15 set is produced by nothing: it waits for the set that supersedes it.
    const bool said = WaitFor([&] { return saying() > 0; }, 60);
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    EXPECT_TRUE(said) << testing::PrintToString(logger->LinesOf("OUTP: "));
    EXPECT_EQ(saying(), 1) << testing::PrintToString(logger->LinesOf("OUTP: "));
    EXPECT_TRUE(fs::is_empty(out));
}

// Settings-folder files no program writes are refused at once, each with a line, and nothing
// is made of them: a FIFO (a plain open would wait for a writer forever), a sparse 20 GB file
// and a file of zeros as map options fail their jobs; a FIFO, a device and a 20 GB file chosen
// as preview overlays are skipped, named once however many previews are drawn. The
// presentation layer goes on and stops promptly.
TEST(EUMETCastProjectedExport, HostileSettingsFilesAreRefusedWithLines) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* logger = nullptr;
    ASSERT_NO_FATAL_FAILURE(NewRecordedIngester(dir / "tmp", &ingester, &logger));

    const std::string fifo = GetMapOptionPath("Piped", "", true, true);
    const std::string huge = GetMapOptionPath("Huge", "", true, true);
    const std::string zeros = GetMapOptionPath("Zeros", "", true, true);
    ASSERT_FALSE(fifo.empty() || huge.empty() || zeros.empty());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Whatever happens, a reader held in open() is let go before the ingester is destroyed.
    struct Release {
        std::string path;
        ~Release() {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    } release{fifo};
    std::ofstream(huge).close();
    fs::resize_file(huge, uint64_t{20} << 30);
    std::ofstream(zeros).close();
    fs::resize_file(zeros, 4096);

    const fs::path overlays = dir / "overlays";
    fs::create_directories(overlays);
    ASSERT_EQ(::mkfifo((overlays / "Piped.qol").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", overlays / "Device.qol");
    std::ofstream(overlays / "Huge.qol").close();
    fs::resize_file(overlays / "Huge.qol", uint64_t{20} << 30);
    // A zero-filled overlay, and a real one cut to half its length.
    std::ofstream(overlays / "Zeros.qol").close();
    fs::resize_file(overlays / "Zeros.qol", 4096);
    const fs::path borders = test::SourceDir() / "share/halvarn/Map overlays/Preview borders.qol";
    fs::copy_file(borders, overlays / "Half.qol");
    fs::resize_file(overlays / "Half.qol", fs::file_size(borders) / 2);
    {
        CLayer* layer = ingester->GetPresentationLayer();
        ASSERT_TRUE(layer);
        std::unique_ptr<CLayerSettings> record = layer->NewSettings();
        auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester->GetPresentationLayerSettings(settings, false, nullptr));
        settings->previewOverlays.enabled = true;
        settings->previewOverlays.folder = overlays.string();
        settings->previewOverlays.RemoveAllOverlays();
        for (const char* name : {"Piped", "Device", "Huge", "Zeros", "Half"})
            settings->previewOverlays.AddOverlay(true, name, 0x00FF00, COverlay::kSolid, COverlay::kThin);
        ASSERT_TRUE(ingester->SetPresentationLayerSettings(settings));
    }

    const fs::path out = dir / "projected";
    for (const char* name : {"Piped", "Huge", "Zeros"}) {
        fs::create_directories(out / name);
        ASSERT_NO_FATAL_FAILURE(AddGeoTIFFJob(*ingester, name, out / name));
    }
    test::ForgetHeldFiles(GetDefaultReceivedFolder());
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    ASSERT_NO_FATAL_FAILURE(test::FeedCycleAndNext(*ingester, real, GetDefaultReceivedFolder()));

    const std::string tooLarge = "too large: 21474836480 bytes, where no such file is larger than ";
    const std::string refusals[] = {
        "OUTP: GeoTIFF output: !!! Map option \"Piped\" not read from \"" + fifo + "\": not a regular file",
        "OUTP: GeoTIFF output: !!! Map option \"Huge\" not read from \"" + huge + "\": " + tooLarge +
            std::to_string(CReprojectionDefinition::kMaxFileBytes),
        "OUTP: GeoTIFF output: !!! Map option \"Zeros\" not read from \"" + zeros + "\": not a map option file",
    };
    auto logged = [&](const std::string& start) { return logger->LinesOf(start).size(); };
    for (const std::string& line : refusals) EXPECT_TRUE(WaitFor([&] { return logged(line) > 0; }, 120)) << line;
    EXPECT_TRUE(WaitFor([&] { return logged("OUTP: GeoTIFF output: !!! Failed to produce") >= 3; }, 10));
    // Not held: it stops promptly and wrote nothing.
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    EXPECT_TRUE(test::FilePathsBelow(out).empty());

    const std::string skipped[] = {
        "OUTP: !!! Overlay \"Piped\" skipped: \"" + (overlays / "Piped.qol").string() + "\" is not a regular file",
        "OUTP: !!! Overlay \"Device\" skipped: \"" + (overlays / "Device.qol").string() + "\" is not a regular file",
        "OUTP: !!! Overlay \"Huge\" skipped: \"" + (overlays / "Huge.qol").string() + "\" is not read: " + tooLarge +
            std::to_string(COverlayTracer::kMaxFile),
        "OUTP: !!! Overlay \"Zeros\" is damaged: \"" + (overlays / "Zeros.qol").string() +
            "\" is not an overlay file (4096 bytes, and no point in any record)",
        "OUTP: !!! Overlay \"Half\" is damaged: \"" + (overlays / "Half.qol").string() + "\" is cut short (",
    };
    for (const std::string& line : skipped)
        EXPECT_EQ(logged(line), 1u) << line << "\n" << testing::PrintToString(logger->LinesOf("OUTP: !!!"));
}

}  // namespace
}  // namespace halvarn
