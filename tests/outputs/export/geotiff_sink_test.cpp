// The GeoTIFF export sink, read back by GDAL and listgeo: for every projection it accepts, the
// size, bands, sample type and projection GDAL sees, and the latitude and longitude gdaltransform
// gives sample pixels against the navigation's own; the GeoKeys listgeo lists; the projections
// and maps it refuses; and failures (a plane that will not open, no planes, a write cut short by a
// file-size limit in a child) that leave no file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/geotiff_sink.h"
#include "outputs/export/grid.h"
#include "support/test_env.h"
#include "outputs/export/sink_failure_support.h"
#include "outputs/export/sink_test_support.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

using test::Files;
using test::MakePlane;

CCartographicNavigation Map(int code) {
    CCartographicNavigation nav;
    nav.projectionCode = code;
    nav.latitude = code == 6 ? 90 : 45;
    nav.longitude = 10;
    nav.standardParallel1 = 35;
    nav.standardParallel2 = 55;
    nav.falseEasting = 120;  // km; the file leaves the false origin out of its coordinates
    nav.falseNorthing = -40;
    nav.width = 60;
    nav.height = 40;
    nav.pixelSize = 25;
    nav.centreColumn = 30;
    nav.centreLine = 20;
    return nav;
}

class GeoTIFFSink : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveProgram("gdalinfo") || !test::HaveProgram("listgeo")) GTEST_SKIP() << "no GDAL or listgeo";
        sink.SetTempFolder(work.path().string());
        settings.fileName = (out / "export.tif").string();
    }
    void AddPlanes(int w, int h) {
        ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "IR_108 - raw", true, w, h,
                                            [](int c, int l) { return c * 7 + l * 1000; })));
        auto calibrated = MakePlane(work.path(), "IR_108 - temperature", false, w, h,
                                    [](int c, int l) { return -50.25 + c * 0.5 - l; });
        calibrated.wavelength = 10.8;
        calibrated.unitCode = CProjectedExporterPlane::kCelsius;
        ASSERT_TRUE(sink.AddPlane(calibrated));
    }

    test::TempDir work{"work"};
    test::TempDir out{"out"};
    CGeoTIFFProjectedExporterSink sink;
    CProjectedExporterSettings settings;
};

TEST_F(GeoTIFFSink, GDALReadsEveryProjectionItAccepts) {
    const std::pair<int, const char*> projections[] = {
        {3, "+proj=aea"},   {4, "+proj=lcc"},   {5, "+proj=merc"},  {6, "+proj=stere"},  {7, "+proj=poly"},
        {10, "+proj=stere"}, {11, "+proj=laea"}, {12, "+proj=aeqd"}, {13, "+proj=gnom"}, {14, "+proj=ortho"},
        {16, "+proj=sinu"}, {17, "+proj=eqc"},  {18, "+proj=mill"}, {19, "+proj=vandg"},
    };
    for (const auto& [code, method] : projections) {
        SCOPED_TRACE(code);
        CCartographicNavigation nav = Map(code);
        ASSERT_TRUE(sink.CanExport(&nav));
        AddPlanes(nav.width, nav.height);
        ASSERT_TRUE(sink.CreateFile(&settings, &nav, nullptr));
        sink.ReleasePlanes();
        std::string written;
        ASSERT_TRUE(sink.GetFirstWrittenFile(&written));
        EXPECT_EQ(written, settings.fileName);
        EXPECT_EQ(Files(out.path()), std::vector<fs::path>{"export.tif"});
        EXPECT_TRUE(Files(work.path()).empty());

        const std::string file = settings.fileName;
        std::string info = test::CommandOutput("gdalinfo -json '" + file + "' 2>/dev/null");
        std::erase_if(info, [](char c) { return c == ' ' || c == '\n'; });
        EXPECT_NE(info.find("\"size\":[60,40]"), std::string::npos) << info;
        size_t floats = 0;
        for (size_t at = info.find("\"type\":\"Float32\""); at != std::string::npos;
             at = info.find("\"type\":\"Float32\"", at + 1))
            ++floats;
        EXPECT_EQ(floats, 2u);
        // The texts are 7-bit ASCII, as TIFF's ASCII tags are, and every band is named.
        EXPECT_NE(info.find("\"TIFFTAG_IMAGEDESCRIPTION\":\"IR_108-raw,IR_108-temperature(10.800um,degC)\""),
                  std::string::npos)
            << info;
        EXPECT_TRUE(std::all_of(info.begin(), info.end(), [](char c) { return (c & 0x80) == 0; })) << info;
        const std::string plain = test::CommandOutput("gdalinfo '" + file + "' 2>&1");
        for (const char* band : {"Band 1 Block=60x1 Type=Float32, ColorInterp=Gray\n  Description = IR_108 - raw\n",
                                 "Band 2 Block=60x1 Type=Float32, ColorInterp=Undefined\n"
                                 "  Description = IR_108 - temperature (10.800um, deg C)\n"})
            EXPECT_NE(plain.find(band), std::string::npos) << plain;
        EXPECT_NE(info.find("\"wkt\":\"PROJCRS["), std::string::npos);
        const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + file + "'");
        EXPECT_NE(proj4.find(method), std::string::npos) << proj4;

        // Pixel centres through GDAL to latitude and longitude, and back into the navigation's pixels.
        test::ExpectGdalPlacesPixels(file, work.path(), nav, {{0, 0}, {59, 0}, {0, 39}, {59, 39}, {30, 20}, {13, 27}});

        // The values as stored: raw counts exactly, calibrated values as floats (the same for
        // every projection, so read once).
        if (code == 3) {
            EXPECT_EQ(test::CommandOutput("gdallocationinfo -valonly '" + file + "' 5 3"), "3035\n-50.75\n");
            EXPECT_EQ(test::CommandOutput("gdallocationinfo -valonly '" + file + "' 59 39"), "39413\n-59.75\n");
        }
    }
}

TEST_F(GeoTIFFSink, ListgeoShowsTheGeoKeys) {
    CCartographicNavigation nav = Map(17);
    nav.spheroidCode = 12;
    AddPlanes(nav.width, nav.height);
    ASSERT_TRUE(sink.CreateFile(&settings, &nav, nullptr));
    const std::string keys = test::CommandOutput("listgeo '" + settings.fileName + "'");
    for (const char* want : {"GTModelTypeGeoKey (Short,1): ModelTypeProjected",
                             "GTRasterTypeGeoKey (Short,1): RasterPixelIsArea",
                             "GeographicTypeGeoKey (Short,1): User-Defined",
                             "GeogPrimeMeridianGeoKey (Short,1): PM_Greenwich",
                             "GeogAngularUnitsGeoKey (Short,1): Angular_Degree",
                             "ProjectedCSTypeGeoKey (Short,1): User-Defined",
                             "PCSCitationGeoKey (Ascii,", "ProjCoordTransGeoKey (Short,1): CT_Equirectangular",
                             "ProjLinearUnitsGeoKey (Short,1): Linear_Meter", "ProjStdParallel1GeoKey (Double,1): 45",
                             "ProjCenterLongGeoKey (Double,1): 10", "ModelPixelScaleTag (1,3):"})
        EXPECT_NE(keys.find(want), std::string::npos) << want << "\n" << keys;
    EXPECT_NE(keys.find(nav.GetProjectionCodeName() + ", " + nav.GetSpheroidName()), std::string::npos) << keys;
}

TEST_F(GeoTIFFSink, RefusesWhatItCannotDescribe) {
    for (int code : {0, 1, 2, 8, 9, 15, 20, 21, 22}) EXPECT_FALSE(sink.SupportsProjection(code)) << code;
    CCartographicNavigation nav = Map(14);
    EXPECT_TRUE(sink.CanExport(&nav));
    nav.pixelSize = 250;  // the orthographic map's corners are off the earth
    EXPECT_FALSE(sink.CanExport(&nav));
    EXPECT_FALSE(sink.CanExport(nullptr));
}

TEST_F(GeoTIFFSink, FailuresLeaveNoFile) {
    CCartographicNavigation nav = Map(5);
    // No planes.
    EXPECT_FALSE(sink.CreateFile(&settings, &nav, nullptr));
    // A plane whose grid is gone.
    AddPlanes(nav.width, nav.height);
    CProjectedExporterPlane lost;
    lost.name = "lost";
    lost.gridPath = (work / "missing.grd").string();
    ASSERT_TRUE(sink.AddPlane(lost));
    EXPECT_FALSE(sink.CreateFile(&settings, &nav, nullptr));
    std::string written;
    EXPECT_FALSE(sink.GetFirstWrittenFile(&written));
    sink.ReleasePlanes();
    EXPECT_TRUE(Files(out.path()).empty());
    EXPECT_TRUE(Files(work.path()).empty());
}

// The file grows past a file-size limit half-way: the child's export fails and nothing is left.
TEST_F(GeoTIFFSink, AWriteCutShortFailsAndLeavesNothing) {
    CCartographicNavigation nav = Map(5);
    nav.width = 400;
    nav.height = 300;
    nav.centreColumn = 200;
    nav.centreLine = 150;
    AddPlanes(nav.width, nav.height);  // grids of 240 KB and 960 KB; the file needs 960 KB
    EXPECT_FALSE(test::RunWithFileSizeLimit(600 * 1024, [&] {
        const bool written = sink.CreateFile(&settings, &nav, nullptr);
        sink.ReleasePlanes();
        return written;
    }));
    EXPECT_TRUE(Files(out.path()).empty());
    // The child released the planes: their grid files are gone as well.
    EXPECT_TRUE(Files(work.path()).empty());
}

}  // namespace
}  // namespace halvarn
