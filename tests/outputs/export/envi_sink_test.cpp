// The ENVI export sink, read back by GDAL: for every projection it accepts, the size, bands,
// sample type, band names and projection GDAL sees, and the latitude and longitude
// gdaltransform gives sample pixels against the navigation's own; the header's text and the
// data's bytes; the projections and earth models it refuses; and failures (a plane that will
// not open, no planes, a cancel, a write cut short by a file-size limit in a child) that leave
// no file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "outputs/export/envi_sink.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/sink_failure_support.h"
#include "outputs/export/sink_test_support.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::Files;
using test::MakePlane;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

CCartographicNavigation Map(int code) {
    CCartographicNavigation nav;
    nav.projectionCode = code;
    nav.spheroidCode = code >= 10 ? 19 : 12;
    nav.latitude = code == 6 ? 90 : 45;
    nav.longitude = 10;
    nav.standardParallel1 = 35;
    nav.standardParallel2 = 55;
    nav.falseEasting = 120;  // km; ENVI keeps the false origin in its coordinates
    nav.falseNorthing = -40;
    nav.width = 60;
    nav.height = 40;
    nav.pixelSize = 25;
    // Off the raster's middle: the header must place the map by the navigation's own centre.
    nav.centreColumn = 27;
    nav.centreLine = 22;
    return nav;
}

class ENVISink : public ::testing::Test {
protected:
    void SetUp() override {
        sink.SetTempFolder(work.path().string());
        sink.SetSourceName("XRIT");
        sink.SetSatelliteName("MSG4");
        sink.SetStationName("Halvarn");
        sink.SetDataTime(CTimeEx(2026, 1, 5, 12, 0, 0, 0, false));
        settings.fileName = (out / "export.dat").string();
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
    CENVIProjectedExporterSink sink;
    CProjectedExporterSettings settings;
};

TEST_F(ENVISink, GDALReadsEveryProjectionItAccepts) {
    if (!test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no GDAL";
    // The method GDAL's ENVI reader makes of each, or null where it reads no projection from
    // the header's "projection info" (it knows none of ENVI's types 20, 35, 36 and 13 on).
    const std::pair<int, const char*> projections[] = {
        {3, "+proj=aea"}, {4, "+proj=lcc"}, {5, nullptr},  {6, "+proj=stere"}, {7, "+proj=poly"},
        {10, nullptr},    {11, nullptr},    {12, "+proj=aeqd"}, {13, nullptr},  {14, nullptr},
        {16, nullptr},    {17, nullptr},    {18, nullptr}, {19, nullptr},       {21, nullptr},
        {25, nullptr},    {27, nullptr},    {28, nullptr}, {29, nullptr},
    };
    for (const auto& [code, method] : projections) {
        SCOPED_TRACE(code);
        CCartographicNavigation nav = Map(code);
        ASSERT_TRUE(sink.CanExport(&nav));
        AddPlanes(nav.width, nav.height);
        ASSERT_TRUE(sink.CreateFile(&settings, &nav, nullptr));
        sink.ReleasePlanes();
        EXPECT_EQ(Files(out.path()), (std::vector<fs::path>{"export.dat", "export.hdr"}));
        EXPECT_TRUE(Files(work.path()).empty());

        const std::string file = settings.fileName;
        std::string info = test::CommandOutput("gdalinfo -json '" + file + "' 2>/dev/null");
        std::erase_if(info, [](char c) { return c == ' ' || c == '\n'; });
        EXPECT_NE(info.find("\"driverShortName\":\"ENVI\""), std::string::npos) << info;
        EXPECT_NE(info.find("\"size\":[60,40]"), std::string::npos) << info;
        size_t floats = 0;
        for (size_t at = info.find("\"type\":\"Float32\""); at != std::string::npos;
             at = info.find("\"type\":\"Float32\"", at + 1))
            ++floats;
        EXPECT_EQ(floats, 2u);
        EXPECT_NE(info.find("\"description\":\"IR_108-raw\""), std::string::npos) << info;
        // In ASCII, as the GeoTIFF names them: readers take the header as UTF-8.
        EXPECT_NE(info.find("\"description\":\"IR_108-temperature(10.800um;degC)\""), std::string::npos) << info;
        if (!method) continue;
        EXPECT_NE(info.find("\"wkt\":\"PROJCRS["), std::string::npos);
        const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + file + "' 2>/dev/null");
        EXPECT_NE(proj4.find(method), std::string::npos) << proj4;
        test::ExpectGdalPlacesPixels(file, work.path(), nav, {{0, 0}, {59, 0}, {0, 39}, {59, 39}, {27, 22}, {13, 31}});

        // The values as stored: raw counts exactly, calibrated values as floats (the same for
        // every projection, so read once).
        if (code == 3) {
            EXPECT_EQ(test::CommandOutput("gdallocationinfo -valonly '" + file + "' 5 3"), "3035\n-50.75\n");
            EXPECT_EQ(test::CommandOutput("gdallocationinfo -valonly '" + file + "' 59 39"), "39413\n-59.75\n");
        }
        fs::remove(file);
        fs::remove(CENVIProjectedExporterSink::HeaderPath(file));
    }
}

TEST_F(ENVISink, HeaderAndDataAsWritten) {
    CCartographicNavigation nav = Map(5);
    nav.width = 3;
    nav.height = 2;
    ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "raw", true, 3, 2, [](int c, int l) { return 65535 - c - l; })));
    auto second = MakePlane(work.path(), "plain", false, 3, 2, [](int c, int l) { return 0.1 * c + l; });
    ASSERT_TRUE(sink.AddPlane(second));
    ASSERT_TRUE(sink.CreateFile(&settings, &nav, nullptr));
    std::vector<std::string> written;
    std::string path;
    for (bool more = sink.GetFirstWrittenFile(&path); more; more = sink.GetNextWrittenFile(&path))
        written.push_back(path);
    EXPECT_EQ(written, (std::vector<std::string>{settings.fileName, (out / "export.hdr").string()}));

    // Little-endian floats, band after band, row after row.
    const std::string data = ReadAll(settings.fileName);
    ASSERT_EQ(data.size(), 3u * 2 * 2 * 4);
    std::vector<float> values(12);
    std::memcpy(values.data(), data.data(), data.size());
    EXPECT_EQ(values, (std::vector<float>{65535, 65534, 65533, 65534, 65533, 65532, 0.0f, 0.1f, 0.2f, 1.0f, 1.1f,
                                          1.2f}));

    const std::string header = ReadAll(out / "export.hdr");
    EXPECT_EQ(header.substr(0, header.find("map info")),
              "ENVI\r\ndescription = {\r\nMorvane XRIT image converted to ENVI/IDL format\r\n"
              "MSG4 acquired Mon, Jan 5, 2026 at 12:00:00 (UTC)\r\nStation: Halvarn\r\nSwathe: 0.0000\r\n"
              "Inclination: 0.0000 }\r\nsamples = 3\r\nlines = 2\r\nbands = 2\r\nheader offset = 0\r\n"
              "file type = ENVI standard\r\ndata type = 4\r\ninterleave = bsq\r\nsensor type = AVHRR\r\n"
              "byte order = 0\r\ndata ignore value = nan\r\n");
    // The map origin at the centre of native pixel (0, 0): ENVI's 1-based corner counting.
    EXPECT_NE(header.find("map info = { Mercator, 28.5000, 23.5000, 0.00000000, 0.00000000, 25000.00000000, "
                          "25000.00000000, "),
              std::string::npos)
        << header;
    const std::string navigationLines = nav.GetENVIMapInfo();
    EXPECT_NE(header.find(navigationLines.substr(navigationLines.find("projection info"))), std::string::npos);
    // The second plane has neither wavelength nor unit: no annotation.
    EXPECT_TRUE(header.ends_with("band names = {\r\nraw,\r\nplain }\r\n")) << header;
}

TEST(ENVISinkNames, HeaderPathReplacesTheFileNamesExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/out/a.dat", "/out/a.hdr"},
        {"/out/a.b.dat", "/out/a.b.hdr"},
        {"/out/noext", "/out/noext.hdr"},
        {"/out/v1.2/noext", "/out/v1.2/noext.hdr"},
        {"plain", "plain.hdr"},
    };
    for (const auto& [data, header] : cases) EXPECT_EQ(CENVIProjectedExporterSink::HeaderPath(data), header) << data;
}

TEST(ENVISinkNames, ProjectionsAndEarthModels) {
    CENVIProjectedExporterSink sink;
    for (int code : {0, 1, 2, 8, 9, 15, 20, 22, 23, 24, 26, 30, 31}) EXPECT_FALSE(sink.SupportsProjection(code)) << code;
    // Sphere-only projections take only the 6370997 m sphere; the others any listed spheroid.
    const struct {
        int projection, spheroid;
        bool accepted;
    } cases[] = {{21, 19, true}, {21, 12, false}, {10, 0, false}, {5, 12, true},  {5, 0, true},  {5, 17, true},
                 {5, 18, false}, {5, 19, false},  {5, 20, true},  {5, 21, false}, {5, 26, false}, {5, 27, true},
                 {5, 28, false}, {5, 29, true},   {5, 30, true},  {5, 31, false}, {5, -1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(sink.SupportsEarthModel(c.projection, c.spheroid), c.accepted) << c.projection << "/" << c.spheroid;
    CCartographicNavigation nav = Map(21);
    EXPECT_TRUE(sink.CanExport(&nav));
    nav.spheroidCode = 12;
    EXPECT_FALSE(sink.CanExport(&nav));
    EXPECT_EQ(sink.GetFormatName(), "ENVI/IDL");
    EXPECT_EQ(sink.GetExtension(), ".dat");
}

TEST_F(ENVISink, FailuresAndCancelsLeaveNoFile) {
    CCartographicNavigation nav = Map(5);
    // No planes.
    EXPECT_FALSE(sink.CreateFile(&settings, &nav, nullptr));
    // A cancel after the first row.
    AddPlanes(nav.width, nav.height);
    test::StopAfter cancel(1);
    EXPECT_FALSE(sink.CreateFile(&settings, &nav, &cancel));
    EXPECT_TRUE(Files(out.path()).empty());
    // A plane whose grid is gone.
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

// The data file grows past a file-size limit half-way: the child's export fails and nothing
// is left.
TEST_F(ENVISink, AWriteCutShortFailsAndLeavesNothing) {
    CCartographicNavigation nav = Map(5);
    nav.width = 400;
    nav.height = 300;
    AddPlanes(nav.width, nav.height);  // grids of 240 KB and 960 KB; the data file needs 960 KB
    EXPECT_FALSE(test::RunWithFileSizeLimit(600 * 1024, [&] {
        const bool written = sink.CreateFile(&settings, &nav, nullptr);
        sink.ReleasePlanes();
        return written;
    }));
    EXPECT_TRUE(Files(out.path()).empty());
    EXPECT_TRUE(Files(work.path()).empty());
}

}  // namespace
}  // namespace halvarn
