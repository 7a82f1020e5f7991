// The ERDAS IMAGINE export sink, read back by GDAL: for every projection it accepts, the
// size, bands, types, band names and projection GDAL sees and the latitude and longitude
// gdaltransform gives sample pixels; the values in their 64 x 64 blocks; the histogram and
// statistics against numpy's; the projections and earth models it refuses; and failures that
// leave no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "outputs/export/erdas_sink.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/hfa_statistics.h"
#include "outputs/export/sink_failure_support.h"
#include "outputs/export/sink_test_support.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::Files;
using test::MakePlane;

CCartographicNavigation Map(int code, int spheroid) {
    CCartographicNavigation nav;
    nav.projectionCode = code;
    nav.spheroidCode = spheroid;
    nav.latitude = code == 6 ? 90 : 45;
    nav.longitude = 10;
    nav.standardParallel1 = 35;
    nav.standardParallel2 = 55;
    nav.falseEasting = 120;  // km
    nav.falseNorthing = -40;
    // Two by two blocks, the last holding 36 x 6 image values.
    nav.width = 100;
    nav.height = 70;
    nav.pixelSize = 25;
    nav.centreColumn = 47;
    nav.centreLine = 31;
    return nav;
}

std::string Compact(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class ERDASSink : public ::testing::Test {
protected:
    void SetUp() override {
        sink.SetTempFolder(work.path().string());
        sink.SetSourceName("XRIT");
        sink.SetSatelliteName("MSG4");
        sink.SetStationName("Halvarn");
        sink.SetDataTime(CTimeEx(2026, 1, 5, 12, 0, 0, 0, false));
        settings.fileName = (out / "export.img").string();
    }
    void AddPlanes(int w, int h) {
        ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "IR_108 - raw", true, w, h,
                                            [](int c, int l) { return 1 + c * 7 + l * 900; })));
        auto calibrated = MakePlane(work.path(), "IR_108 - temperature", false, w, h,
                                    [](int c, int l) { return -50.25 + c * 0.5 - l; });
        calibrated.wavelength = 10.8;
        calibrated.unitCode = CProjectedExporterPlane::kCelsius;
        ASSERT_TRUE(sink.AddPlane(calibrated));
    }
    // GDAL's reader warns that the calibrated layer's NaN no-data value has no integer form (it
    // reads it as NaN all the same): that warning is left out.
    std::string Info() {
        std::string info = Compact(test::CommandOutput("gdalinfo -json '" + settings.fileName + "' 2>&1"));
        const std::string nanWarning = "Warning1:NaNconvertedtoINT_MAX.";
        for (size_t at = info.find(nanWarning); at != std::string::npos; at = info.find(nanWarning))
            info.erase(at, nanWarning.size());
        return info;
    }

    test::TempDir work{"work"};
    test::TempDir out{"out"};
    CERDASProjectedExporterSink sink;
    CProjectedExporterSettings settings;
};

TEST_F(ERDASSink, GDALReadsEveryProjectionItAccepts) {
    if (!test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no GDAL";
    const struct {
        int projection, spheroid;
        // GDAL's proj4 method, null where it reads none from the file (Hammer and Wagner IV and
        // VII its reader names but does not know).
        const char* method;
    } cases[] = {
        {3, 12, "+proj=aea"},   {4, 12, "+proj=lcc"},  {5, 12, "+proj=merc"}, {6, 12, "+proj=stere"},
        {7, 12, "+proj=poly"},  {10, 19, "+proj=stere"}, {11, 19, "+proj=laea"}, {12, 19, "+proj=aeqd"},
        {13, 19, "+proj=gnom"}, {14, 19, "+proj=ortho"}, {16, 19, "+proj=sinu"}, {17, 19, "+proj=eqc"},
        {18, 19, "+proj=mill"}, {19, 19, "+proj=vandg"}, {25, 19, "+proj=moll"}, {27, 19, nullptr},
        {28, 19, nullptr},      {29, 19, nullptr},
        // Projections that work on the sphere whatever spheroid the map names.
        {16, 12, "+proj=sinu"}, {11, 8, "+proj=laea"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.projection << "/" << c.spheroid);
        CCartographicNavigation nav = Map(c.projection, c.spheroid);
        ASSERT_TRUE(sink.CanExport(&nav));
        AddPlanes(nav.width, nav.height);
        ASSERT_TRUE(sink.CreateFile(&settings, &nav, nullptr));
        sink.ReleasePlanes();
        EXPECT_EQ(Files(out.path()), (std::vector<fs::path>{"export.img"}));
        EXPECT_TRUE(Files(work.path()).empty());

        const std::string file = settings.fileName;
        const std::string info = Info();
        EXPECT_NE(info.find("\"driverShortName\":\"HFA\""), std::string::npos) << info;
        // (For the projections it does not know GDAL itself complains of its engineering CRS.)
        if (c.method) {
            EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
        }
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        EXPECT_NE(info.find("\"size\":[100,70]"), std::string::npos) << info;
        EXPECT_EQ(Occurrences(info, "\"type\":\"UInt16\""), 1u);
        EXPECT_EQ(Occurrences(info, "\"type\":\"Float32\""), 1u);
        EXPECT_EQ(Occurrences(info, "\"noDataValue\":0.0,"), 1u) << info;
        EXPECT_EQ(Occurrences(info, "\"noDataValue\":\"NaN\""), 1u) << info;
        EXPECT_NE(info.find("\"description\":\"IR_108-raw\""), std::string::npos) << info;
        EXPECT_NE(info.find("\"description\":\"IR_108-temperature(10.800\xB5m,\xB0" "C)\""), std::string::npos)
            << info;
        const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + file + "' 2>/dev/null");
        if (!c.method) {
            EXPECT_EQ(proj4.find("+proj="), std::string::npos) << proj4;
        } else {
            EXPECT_NE(proj4.find(c.method), std::string::npos) << proj4;
            test::ExpectGdalPlacesPixels(file, work.path(), nav,
                                         {{0, 0}, {99, 0}, {0, 69}, {99, 69}, {47, 31}, {70, 66}});
        }
        fs::remove(file);
    }
}

// Values in and across the 64 x 64 blocks, the lower right block's padding unseen.
TEST_F(ERDASSink, ValuesAsStored) {
    if (!test::HaveProgram("gdallocationinfo")) GTEST_SKIP() << "no GDAL";
    CCartographicNavigation nav = Map(5, 12);
    AddPlanes(nav.width, nav.height);
    ASSERT_TRUE(sink.CreateFile(&settings, &nav, nullptr));
    const struct {
        int column, line;
        const char* values;
    } pixels[] = {
        {0, 0, "1\n-50.25\n"},   {63, 0, "442\n-18.75\n"}, {64, 0, "449\n-18.25\n"},
        {5, 63, "56736\n-110.75\n"}, {5, 64, "57636\n-111.75\n"}, {99, 69, "62794\n-69.75\n"},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(test::CommandOutput("gdallocationinfo -valonly '" + settings.fileName + "' " +
                                      std::to_string(p.column) + " " + std::to_string(p.line)),
                  p.values)
            << p.column << "," << p.line;
}


// The histogram and statistics each layer carries, as GDAL reads them, against numpy's; the
// bands: spread values with zeros among them, all zero, all negative, one constant.
TEST_F(ERDASSink, HistogramAndStatisticsEqualNumpys) {
    if (!test::HaveProgram("gdalinfo") || std::system("/usr/bin/python3 -c 'import numpy, osgeo' 2>/dev/null") != 0)
        GTEST_SKIP() << "no GDAL or numpy";
    CCartographicNavigation nav = Map(5, 12);
    const int w = nav.width, h = nav.height;
    ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "spread", true, w, h, [](int c, int l) {
        return (c + l) % 9 == 0 ? 0 : 100 + (c * 37 + l * 11) % 3000;
    })));
    ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "zero", false, w, h, [](int, int) { return 0.0; })));
    ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "negative", false, w, h,
                                        [](int c, int l) { return -80.5 + 0.25 * ((c * 3 + l) % 101); })));
    ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "constant", true, w, h, [](int, int) { return 42; })));
    ASSERT_TRUE(sink.CreateFile(&settings, &nav, nullptr));
    const std::string oracle = std::string(HALVARN_SOURCE_DIR) + "/tests/outputs/export/hfa_statistics_oracle.py";
    EXPECT_EQ(test::CommandOutput("/usr/bin/python3 '" + oracle + "' '" + settings.fileName + "' 2>&1"), "ok\n");

    // What the plainer cases must show on their own.
    const std::string info = Compact(test::CommandOutput("gdalinfo -json '" + settings.fileName + "' 2>/dev/null"));
    auto statistic = [&](int band, const std::string& name) {
        size_t at = info.find("\"band\":" + std::to_string(band) + ",");
        at = info.find("\"STATISTICS_" + name + "\":\"", at);
        return at == std::string::npos ? std::string("?") : info.substr(at + name.size() + 15, 12);
    };
    EXPECT_EQ(statistic(2, "MINIMUM").substr(0, 2), "0\"");  // not the largest double
    EXPECT_EQ(statistic(2, "MAXIMUM").substr(0, 2), "0\"");
    EXPECT_EQ(statistic(2, "STDDEV").substr(0, 2), "0\"");
    EXPECT_EQ(statistic(3, "MAXIMUM").substr(0, 6), "-55.5\"");
    EXPECT_EQ(statistic(4, "MEDIAN").substr(0, 3), "42\"");
    EXPECT_EQ(statistic(4, "STDDEV").substr(0, 2), "0\"");
}

// Layers are found by GDAL only through the tree's links: two planes, both read, each with its
// own name; a name of 70 characters is cut to the 64 its entry holds (of which GDAL shows 63,
// keeping room for its own NUL).
TEST_F(ERDASSink, LayersLinkedAndNamed) {
    if (!test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no GDAL";
    CCartographicNavigation nav = Map(4, 12);
    const std::string longName(70, 'n');
    ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "first", true, nav.width, nav.height,
                                        [](int, int) { return 7; })));
    ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), longName, false, nav.width, nav.height,
                                        [](int, int) { return 2.5; })));
    ASSERT_TRUE(sink.CreateFile(&settings, &nav, nullptr));
    const std::string info = Compact(test::CommandOutput("gdalinfo -json '" + settings.fileName + "' 2>/dev/null"));
    EXPECT_NE(info.find("\"description\":\"first\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"description\":\"" + longName.substr(0, 63) + "\""), std::string::npos) << info;
    EXPECT_EQ(info.find("\"band\":3"), std::string::npos);
    EXPECT_EQ(test::CommandOutput("gdallocationinfo -valonly '" + settings.fileName + "' 99 69"), "7\n2.5\n");
}

TEST(ERDASSinkNames, ProjectionsAndEarthModels) {
    CERDASProjectedExporterSink sink;
    for (int code : {3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 16, 17, 18, 19, 25, 27, 28, 29})
        EXPECT_TRUE(sink.SupportsProjection(code)) << code;
    for (int code : {0, 1, 2, 8, 9, 15, 20, 21, 22, 24, 26, 30}) EXPECT_FALSE(sink.SupportsProjection(code)) << code;
    for (int spheroid : {0, 19, 30}) EXPECT_TRUE(sink.SupportsEarthModel(16, spheroid)) << spheroid;
    for (int spheroid : {-1, 31}) EXPECT_FALSE(sink.SupportsEarthModel(5, spheroid)) << spheroid;
    EXPECT_EQ(CERDASProjectedExporterSink::ProjectionNumber(21), 24);
    EXPECT_EQ(CERDASProjectedExporterSink::ProjectionNumber(29), 32);
    EXPECT_EQ(CERDASProjectedExporterSink::ProjectionNumber(15), -1);
    EXPECT_EQ(sink.GetFormatName(), "ERDAS IMAGINE");
    EXPECT_EQ(sink.GetExtension(), ".img");
}

TEST_F(ERDASSink, FailuresAndCancelsLeaveNoFile) {
    CCartographicNavigation nav = Map(5, 12);
    // No planes.
    EXPECT_FALSE(sink.CreateFile(&settings, &nav, nullptr));
    // A cancel after the first band of blocks.
    AddPlanes(nav.width, nav.height);
    test::StopAfter cancel(1);
    EXPECT_FALSE(sink.CreateFile(&settings, &nav, &cancel));
    EXPECT_TRUE(Files(out.path()).empty());
    // A plane whose grid is gone, after two good ones.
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

// The file grows past a file-size limit half-way: the child's export fails and nothing is
// left.
TEST_F(ERDASSink, AWriteCutShortFailsAndLeavesNothing) {
    CCartographicNavigation nav = Map(5, 12);
    nav.width = 400;
    nav.height = 300;
    AddPlanes(nav.width, nav.height);  // grids of 240 KB and 960 KB; the file needs some 860 KB
    EXPECT_FALSE(test::RunWithFileSizeLimit(500 * 1024, [&] {
        const bool written = sink.CreateFile(&settings, &nav, nullptr);
        sink.ReleasePlanes();
        return written;
    }));
    sink.ReleasePlanes();
    EXPECT_TRUE(Files(out.path()).empty());
    EXPECT_TRUE(Files(work.path()).empty());
}

// A constant plane, and one of only its no-data value: statistics of zeros, not the starting
// extremes; the no-data pixels are not counted, NaN never is, and 0 is data where it is not the
// no-data value.
TEST(HfaStatistics, ConstantPlanesAndNoData) {
    const double nan = std::nan("");
    const struct {
        double value, noData, counted;
    } cases[] = {{0.0, 0.0, 0}, {nan, nan, 0}, {nan, 0.0, 0}, {0.0, nan, 50}, {-3.0, 0.0, 50}, {-3.0, nan, 50}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.value) + " no-data " + std::to_string(k.noData));
        const std::vector<double> values(50, k.value);
        CHfaStatistics s(k.noData);
        s.Range(values.data(), int(values.size()));
        s.Count(values.data(), int(values.size()));
        s.Finish();
        const double v = k.counted ? k.value : 0.0;
        EXPECT_EQ(s.minimum, v);
        EXPECT_EQ(s.maximum, v);
        EXPECT_EQ(s.mean, v);
        EXPECT_EQ(s.median, v);
        EXPECT_EQ(s.mode, v);
        EXPECT_EQ(s.deviation, 0.0);
        EXPECT_EQ(s.Histogram()[0], k.counted);
    }
}

}  // namespace
}  // namespace halvarn
