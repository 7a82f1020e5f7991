// The projected-export framework: the job settings in the store, the plane and sink bases, and
// an export driven through the geostationary exporter onto an orthographic map whose corners
// are off the earth, with a sink that reads back every plane it is handed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/registry_helpers.h"
#include "foundation/time_ex.h"
#include "navigation/cartographic_navigation.h"
#include "navigation/map_options.h"
#include "orbits/solar_angles.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/exporter_sink.h"
#include "outputs/export/geostationary_source.h"
#include "outputs/export/projected_exporter.h"
#include "presentation/available_data.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> ProductValues(const std::string& key) {
    std::map<std::string, std::string> values;
    HKEY sub = nullptr;
    if (OpenRegistryKey(RegCurrentUser(), key + "\\Products", &sub, nullptr, false) != kRegSuccess) return values;
    std::string name, text;
    for (uint32_t i = 0; EnumRegistryValue(sub, i, &name) == kRegSuccess; ++i) {
        ReadRegistryString(sub, name, &text, "");
        values[name] = text;
    }
    CloseRegistryKey(sub);
    return values;
}

TEST(ProjectedExporterSettings, RoundTripsWithItsKeyLayout) {
    const std::string key = "Software\\Test\\Export job";
    CProjectedExporterSettings settings;
    EXPECT_TRUE(settings.raw && settings.calibrated && settings.additional && settings.dayData);
    EXPECT_FALSE(settings.nudgeX || settings.nudgeY);
    settings.mapOption = "Europe";
    settings.calibrated = false;
    settings.nudgeY = true;
    settings.previewGreyProduct = "IR_108";
    settings.fileName = "/data/out.tif";
    settings.products = {"IR_039", "IR_108", "VIS006", "WV_062", "WV_073"};
    ASSERT_TRUE(settings.Save(RegCurrentUser(), key, nullptr));

    HKEY k = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), key, &k, nullptr, false), kRegSuccess);
    std::string text;
    uint32_t flag = 9;
    EXPECT_EQ(ReadRegistryString(k, "Map option", &text, ""), kRegSuccess);
    EXPECT_EQ(text, "Europe");
    EXPECT_EQ(ReadRegistryDword(k, "Calibrated", &flag, 9), kRegSuccess);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(ReadRegistryDword(k, "Nudge y", &flag, 9), kRegSuccess);
    EXPECT_EQ(flag, 1u);
    // Any non-zero number in the store reads as a set flag.
    ASSERT_EQ(WriteRegistryDword(k, "Nudge x", 5), kRegSuccess);
    CloseRegistryKey(k);
    EXPECT_EQ(ProductValues(key), (std::map<std::string, std::string>{
                                      {"0", "IR_039"}, {"1", "IR_108"}, {"2", "VIS006"}, {"3", "WV_062"}, {"4", "WV_073"}}));

    CProjectedExporterSettings loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), key, true, nullptr));
    EXPECT_EQ(loaded.mapOption, "Europe");
    EXPECT_FALSE(loaded.calibrated);
    EXPECT_TRUE(loaded.nudgeX);
    EXPECT_TRUE(loaded.nudgeY);
    EXPECT_EQ(loaded.previewGreyProduct, "IR_108");
    EXPECT_EQ(loaded.fileName, "/data/out.tif");
    EXPECT_EQ(loaded.products, settings.products);
    std::string product;
    std::vector<std::string> walked;
    for (bool more = loaded.GetFirstProduct(&product); more; more = loaded.GetNextProduct(&product))
        walked.push_back(product);
    EXPECT_EQ(walked, settings.products);

    // A shorter list leaves no stale entries behind.
    loaded.products = {"HRV", "IR_016"};
    ASSERT_TRUE(loaded.Save(RegCurrentUser(), key, nullptr));
    EXPECT_EQ(ProductValues(key), (std::map<std::string, std::string>{{"0", "HRV"}, {"1", "IR_016"}}));
    CProjectedExporterSettings copy(loaded);
    EXPECT_EQ(copy.products, loaded.products);
    EXPECT_TRUE(copy.nudgeX);
}

TEST(ProjectedExporterPlane, UnitAndWavelengthTexts) {
    CProjectedExporterPlane plane;
    struct Unit {
        int code;
        const char *text, *ascii;
    };
    const Unit units[] = {{0, "", ""},           {1, "\xB0", "deg"},          {2, "%", "%"},
                          {3, "\xB0" "C", "deg C"}, {4, "\xB0" "F", "deg F"}, {5, "", ""}};
    for (const Unit& u : units) {
        plane.unitCode = u.code;
        EXPECT_EQ(plane.GetUnitText(), u.text) << u.code;
        EXPECT_EQ(plane.GetUnitText(true), u.ascii) << u.code;
    }
    plane.wavelength = 10.8;
    EXPECT_EQ(plane.GetWavelengthText(6), "10.800\xB5m");
    EXPECT_EQ(plane.GetWavelengthText(6, true), "10.800um");
    plane.wavelength = 635.4;
    EXPECT_EQ(plane.GetWavelengthText(7), "635nm");
    EXPECT_EQ(plane.GetWavelengthText(0), "");

    const int codes[][3] = {{1, 0, 2}, {1, 1, 2}, {2, 0, 3}, {2, 1, 4}, {2, 2, 0}, {0, 0, 0}, {3, 0, 0}};
    for (const auto& c : codes) EXPECT_EQ(GetPlaneUnitCode(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
}

// A format that reads back every plane it is handed and writes their names, one a line.
class ReadingSink : public CProjectedExporterSink {
public:
    ReadingSink() : CProjectedExporterSink("Test format", ".txt") {}

    bool CreateFile(CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                    CExportProgress* progress) override {
        if (!CProjectedExporterSink::CreateFile(settings, navigation, progress)) return false;
        seen.clear();
        std::string text;
        for (const CProjectedExporterPlane* plane = GetFirstPlane(); plane; plane = GetNextPlane()) {
            Seen entry{plane->name, plane->gridPath, plane->ownsFile, {}};
            if (plane->elementKind != CProjectedExporterPlane::kDouble || !OpenCalibratedPlane(*plane)) return false;
            for (int line = 0; line < calibratedGrid_.GetRowCount(); ++line) {
                const double* row = calibratedGrid_.GetRow(line, true);
                if (!row) return false;
                entry.rows.emplace_back(row, row + calibratedGrid_.GetRowLength());
            }
            CloseGrids();
            seen.push_back(entry);
            text += plane->name + "\n";
        }
        const std::string temp = BeginOutput(settings->fileName);
        if (temp.empty()) return false;
        std::ofstream(temp) << text;
        return CommitOutput(temp, settings->fileName);
    }

    struct Seen {
        std::string name, path;
        bool owns;
        std::vector<std::vector<double>> rows;
    };
    std::vector<Seen> seen;
};

class CountingProgress : public CExportProgress {
public:
    void SetText(const std::string& text) override { texts.push_back(text); }
    void SetStepCount(int count, bool) override { steps = count; }
    bool OnProgress(double) override { return ++calls == cancelAt; }
    void NextStep() override {}
    std::vector<std::string> texts;
    int steps = 0, calls = 0, cancelAt = -1;
};

TEST(ProjectedExporterSink, DescriptionsAndPlaneOwnership) {
    struct Case {
        bool raw, calibrated, additional;
        const char* kinds;
        const char* described;
    };
    const Case cases[] = {
        {true, true, true, "Raw data, Calibrated data", "Raw data, Calibrated data, Solar zenith and azimuth"},
        {true, false, false, "Raw data", "Raw data"},
        {false, true, true, "Calibrated data", "Calibrated data, Solar zenith and azimuth"},
        {false, false, true, "", "Solar zenith and azimuth"},
        {false, false, false, "", ""},
    };
    CProjectedExporter exporter("");
    EXPECT_FALSE(exporter.GetWorkFolder().empty());
    EXPECT_EQ(exporter.DescribeData(nullptr), "");
    EXPECT_FALSE(exporter.SupportsProjection(5));
    exporter.SetSink(std::make_unique<ReadingSink>());
    exporter.SetSource(std::make_unique<CGeostationaryProjectedExporterSource>("XRIT"));
    for (const Case& c : cases) {
        CProjectedExporterSettings settings;
        settings.raw = c.raw;
        settings.calibrated = c.calibrated;
        settings.additional = c.additional;
        EXPECT_EQ(exporter.GetSink()->GetDataKindText(&settings), c.kinds);
        EXPECT_EQ(exporter.DescribeData(&settings), c.described);
    }
    EXPECT_EQ(exporter.GetFormatName(), "Test format");
    EXPECT_EQ(exporter.GetExtension(), ".txt");

    // The base accepts every projection and earth model, but not a missing navigation.
    CProjectedExporterSink& sink = *exporter.GetSink();
    CCartographicNavigation navigation;
    for (int code : {0, 1, 6, 14, 22, 99}) EXPECT_TRUE(sink.SupportsEarthModel(code, 31) && sink.SupportsProjection(code));
    EXPECT_TRUE(sink.CanExport(&navigation));
    EXPECT_FALSE(sink.CanExport(nullptr));
    CProjectedExporterSettings settings;
    EXPECT_FALSE(sink.CreateFile(&settings, nullptr, nullptr));

    test::TempDir dir;
    const fs::path owned = dir / "owned.grd", shared = dir / "shared.grd";
    std::ofstream(owned) << "x";
    std::ofstream(shared) << "x";
    CProjectedExporterPlane plane;
    plane.gridPath = owned.string();
    plane.ownsFile = true;
    ASSERT_TRUE(sink.AddPlane(plane));
    plane.gridPath = shared.string();
    plane.ownsFile = false;
    ASSERT_TRUE(sink.AddPlane(plane));
    plane.gridPath.clear();
    plane.ownsFile = true;
    ASSERT_TRUE(sink.AddPlane(plane));
    EXPECT_EQ(sink.GetPlaneCount(), 3);
    sink.ReleasePlanes();
    EXPECT_EQ(sink.GetPlaneCount(), 0);
    EXPECT_FALSE(fs::exists(owned));
    EXPECT_TRUE(fs::exists(shared));
}

// An orthographic map of 40 x 30 pixels of 500 km around 10 east, 45 north: the earth's disc
// fills the middle and the corners are off it.
CCartographicNavigation OrthographicMap() {
    CCartographicNavigation navigation;
    navigation.projectionCode = 14;
    navigation.latitude = 45;
    navigation.longitude = 10;
    navigation.width = 40;
    navigation.height = 30;
    navigation.pixelSize = 500;
    navigation.centreColumn = 20;
    navigation.centreLine = 15;
    return navigation;
}

class GeostationaryExport : public ::testing::Test {
protected:
    void SetUp() override {
        set.m_time = CTimeEx(2026, 6, 21, 11, 30, 0, 0, false);
        set.m_products["IR_108"].m_strSpacecraftName = "MSG4";
        exporter.SetSink(std::make_unique<ReadingSink>());
        exporter.SetSource(std::make_unique<CGeostationaryProjectedExporterSource>("XRIT"));
        settings.fileName = (dir / "out.txt").string();
        settings.products = {"IR_108", "WV_062"};
    }
    ReadingSink& Sink() { return static_cast<ReadingSink&>(*exporter.GetSink()); }
    bool Run(CExportProgress* progress = nullptr, bool fresh = true) {
        return exporter.Run(&set, &settings, &navigation, nullptr, progress, fresh);
    }
    std::vector<fs::path> Files() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path().filename());
        return files;
    }

    test::TempDir dir;
    CAvailableDataTime set;
    CProjectedExporterSettings settings;
    CCartographicNavigation navigation = OrthographicMap();
    CGeostationaryProjectedExporter exporter{dir.path().string()};
};

TEST_F(GeostationaryExport, SolarPlanesFollowTheMapAndMarkOffEarthPixels) {
    CountingProgress progress;
    ASSERT_TRUE(Run(&progress));
    // Grids, two products, solar planes.
    EXPECT_EQ(progress.steps, 4);
    EXPECT_EQ(progress.texts.front(), "Creating grids...");
    EXPECT_EQ(progress.texts.back(), "Creating Test format file...");
    EXPECT_EQ(Sink().GetSatelliteName(), "MSG4");
    EXPECT_EQ(Sink().GetSourceName(), "XRIT");
    EXPECT_EQ(Sink().GetDataTime().GetTime(), set.m_time.GetTime());

    ASSERT_EQ(Sink().seen.size(), 2u);
    const auto& zenith = Sink().seen[0];
    const auto& azimuth = Sink().seen[1];
    EXPECT_EQ(zenith.name, "Solar zenith");
    EXPECT_EQ(azimuth.name, "Solar azimuth");
    EXPECT_FALSE(zenith.owns || azimuth.owns);
    ASSERT_EQ(zenith.rows.size(), 30u);
    ASSERT_EQ(zenith.rows[0].size(), 40u);
    int off = 0, on = 0;
    const int day = GetDayOfYear(set.m_time, false), minute = GetMinuteOfDay(set.m_time, false);
    for (int line = 0; line < 30; ++line)
        for (int column = 0; column < 40; ++column) {
            double latitude = 0, longitude = 0;
            if (!navigation.DisplayToLatLon(column, line, &latitude, &longitude)) {
                ++off;
                EXPECT_TRUE(std::isnan(zenith.rows[line][column]));
                EXPECT_TRUE(std::isnan(azimuth.rows[line][column]));
                continue;
            }
            ++on;
            double z = 0, a = 0;
            CalculateSolarAngles(latitude, longitude, day, minute, &z, &a);
            EXPECT_EQ(zenith.rows[line][column], z);
            EXPECT_EQ(azimuth.rows[line][column], a);
        }
    EXPECT_GT(off, 100);
    EXPECT_GT(on, 300);
    // The written file is this export's only one; the sink's planes are gone, while the solar
    // grids stay with the source until it releases them.
    std::string written;
    ASSERT_TRUE(exporter.GetFirstWrittenFile(&written));
    EXPECT_EQ(written, settings.fileName);
    EXPECT_FALSE(exporter.GetNextWrittenFile(&written));
    EXPECT_EQ(Sink().GetPlaneCount(), 0);
    EXPECT_TRUE(fs::exists(zenith.path));
    exporter.GetSource()->ReleaseGrids();
    EXPECT_FALSE(fs::exists(zenith.path));
    EXPECT_EQ(Files(), std::vector<fs::path>{"out.txt"});
}

// The latitude and longitude grids, read through a source that hands them to the sink too.
class GridExposingSource : public CGeostationaryProjectedExporterSource {
public:
    GridExposingSource() : CGeostationaryProjectedExporterSource("XRIT") {}
    bool Export(CAvailableDataTime* set, CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                CProjectedExporterSink* sink, CAvailableData* tree, CExportProgress* progress) override {
        if (!CGeostationaryProjectedExporterSource::Export(set, settings, navigation, sink, tree, progress)) return false;
        zenithBuilt = zenithGrid_.HasRowBuffer();
        azimuthBuilt = azimuthGrid_.HasRowBuffer();
        for (auto* grid : {&latitudeGrid_, &longitudeGrid_}) {
            CProjectedExporterPlane plane;
            plane.name = grid == &latitudeGrid_ ? "Latitude" : "Longitude";
            plane.elementKind = CProjectedExporterPlane::kDouble;
            plane.gridPath = grid->DetachPath(false);
            if (!sink->AddPlane(plane)) return false;
        }
        return true;
    }
    bool zenithBuilt = false, azimuthBuilt = false;
};

TEST_F(GeostationaryExport, GridsFollowTheNudgeAndTheAskedPlanes) {
    struct Case {
        const char* what;
        bool raw, calibrated, additional, nudgeX, nudgeY;
        bool zenith, azimuth;
        int steps;
    };
    const Case cases[] = {
        {"raw only", true, false, false, false, false, false, false, 3},
        {"calibrated only", false, true, false, true, false, true, false, 3},
        {"everything", true, true, true, false, true, true, true, 4},
        {"solar only", false, false, true, true, true, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = std::make_unique<GridExposingSource>();
        GridExposingSource* exposed = source.get();
        exporter.SetSource(std::move(source));
        settings.raw = c.raw;
        settings.calibrated = c.calibrated;
        settings.additional = c.additional;
        settings.nudgeX = c.nudgeX;
        settings.nudgeY = c.nudgeY;
        CountingProgress progress;
        ASSERT_TRUE(Run(&progress));
        EXPECT_EQ(progress.steps, c.steps);
        EXPECT_EQ(exposed->zenithBuilt, c.zenith);
        EXPECT_EQ(exposed->azimuthBuilt, c.azimuth);
        // Solar planes reach the sink only with the additional planes.
        const size_t solar = c.additional ? 2 : 0;
        ASSERT_EQ(Sink().seen.size(), solar + 2);
        const auto& latitudes = Sink().seen[solar].rows;
        const auto& longitudes = Sink().seen[solar + 1].rows;
        for (int line = 0; line < 30; line += 7)
            for (int column = 0; column < 40; column += 3) {
                double latitude = -400.0, longitude = -400.0;
                if (!navigation.DisplayToLatLon(column - c.nudgeX, line - c.nudgeY, &latitude, &longitude))
                    latitude = longitude = -400.0;
                EXPECT_EQ(latitudes[line][column], latitude) << column << "," << line;
                EXPECT_EQ(longitudes[line][column], longitude) << column << "," << line;
            }
        // The nudge lasts only while the grids are built.
        EXPECT_EQ(navigation.viewOriginColumn, 0);
        EXPECT_EQ(navigation.viewOriginLine, 0);
    }
}

TEST_F(GeostationaryExport, FailuresWriteNothing) {
    // No products in the set, no source, a cancel while the grids are built.
    CAvailableDataTime empty;
    EXPECT_FALSE(exporter.Run(&empty, &settings, &navigation, nullptr, nullptr, true));
    CountingProgress cancelling;
    cancelling.cancelAt = 5;
    EXPECT_FALSE(Run(&cancelling));
    EXPECT_FALSE(exporter.GetSource()->AreGridsBuilt());
    exporter.GetSource()->ReleaseGrids();
    exporter.GetSink()->ReleasePlanes();
    CGeostationaryProjectedExporter bare(dir.path().string());
    EXPECT_FALSE(bare.Run(&set, &settings, &navigation, nullptr, nullptr, true));
    // A map option that does not exist.
    test::TempDir maps;
    settings.mapOption = "No such map";
    EXPECT_FALSE(exporter.ExportProduct(&set, &settings, nullptr, nullptr, true, maps.path().string()));
    EXPECT_TRUE(Files().empty());
}

TEST_F(GeostationaryExport, LoadsTheMapOptionByName) {
    CReprojectionDefinition option;
    option.navigation = OrthographicMap();
    ASSERT_TRUE(option.SaveByName("Ortho", dir.path().string(), nullptr));
    settings.mapOption = "Ortho";
    settings.calibrated = settings.additional = false;
    ASSERT_TRUE(exporter.ExportProduct(&set, &settings, nullptr, nullptr, true, dir.path().string()));
    EXPECT_TRUE(fs::exists(settings.fileName));
}

}  // namespace
}  // namespace halvarn
