// The PCIDSK export sink, read back by GDAL: for every projection it accepts, the size,
// channels, types, channel names and projection GDAL sees and the latitude and longitude
// gdaltransform gives sample pixels; the block layout of a small file byte by byte; the
// format's number texts; the projections and earth models it refuses; and failures that leave
// no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/pcidsk_sink.h"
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
    nav.longitude = -20;  // west: the sign must survive
    nav.standardParallel1 = 35;
    nav.standardParallel2 = 55;
    nav.falseEasting = 120;  // km
    nav.falseNorthing = -40;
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

class PCIDSKSink : public ::testing::Test {
protected:
    void SetUp() override {
        sink.SetTempFolder(work.path().string());
        sink.SetSourceName("XRIT");
        sink.SetSatelliteName("MSG4");
        sink.SetDataTime(CTimeEx(2026, 1, 5, 12, 0, 0, 0, false));
        settings.fileName = (out / "export.pix").string();
    }
    // A calibrated plane listed first: the raw channels still come first in the file.
    void AddPlanes(int w, int h) {
        auto calibrated = MakePlane(work.path(), "IR_108 - temperature", false, w, h,
                                    [](int c, int l) { return -50.25 + c * 0.5 - l; });
        calibrated.wavelength = 10.8;
        calibrated.unitCode = CProjectedExporterPlane::kCelsius;
        ASSERT_TRUE(sink.AddPlane(calibrated));
        ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "IR_108 - raw", true, w, h,
                                            [](int c, int l) { return 1 + c * 7 + l * 900; })));
    }

    test::TempDir work{"work"};
    test::TempDir out{"out"};
    CPCIProjectedExporterSink sink;
    CProjectedExporterSettings settings;
};

TEST_F(PCIDSKSink, GDALReadsEveryProjectionItAccepts) {
    if (!test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no GDAL";
    const struct {
        int projection, spheroid;
        const char* method;  // GDAL's proj4 method
    } cases[] = {
        {4, 12, "+proj=lcc"},   {5, 12, "+proj=merc"},   {6, 12, "+proj=stere"}, {7, 12, "+proj=poly"},
        {10, 19, "+proj=stere"}, {11, 19, "+proj=laea"}, {13, 19, "+proj=gnom"}, {14, 19, "+proj=ortho"},
        {16, 19, "+proj=sinu"}, {17, 19, "+proj=eqc"},   {18, 19, "+proj=mill"}, {19, 19, "+proj=vandg"},
        {21, 19, "+proj=robin"},
        // A projection that works on the sphere whatever spheroid the map names.
        {16, 12, "+proj=sinu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.projection << "/" << c.spheroid);
        CCartographicNavigation nav = Map(c.projection, c.spheroid);
        ASSERT_TRUE(sink.CanExport(&nav));
        AddPlanes(nav.width, nav.height);
        ASSERT_TRUE(sink.CreateFile(&settings, &nav, nullptr));
        sink.ReleasePlanes();
        EXPECT_EQ(Files(out.path()), (std::vector<fs::path>{"export.pix"}));
        EXPECT_TRUE(Files(work.path()).empty());

        const std::string file = settings.fileName;
        const std::string info = Compact(test::CommandOutput("gdalinfo -json '" + file + "' 2>&1"));
        EXPECT_NE(info.find("\"driverShortName\":\"PCIDSK\""), std::string::npos) << info;
        EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
        EXPECT_NE(info.find("\"size\":[100,70]"), std::string::npos) << info;
        const size_t first = info.find("\"band\":1,");
        const size_t second = info.find("\"band\":2,");
        ASSERT_NE(second, std::string::npos) << info;
        EXPECT_NE(info.find("\"type\":\"UInt16\"", first), std::string::npos);
        EXPECT_NE(info.find("\"type\":\"Float32\"", second), std::string::npos);
        EXPECT_NE(info.find("\"description\":\"IR_108-raw\""), std::string::npos) << info;
        EXPECT_NE(info.find("\"description\":\"IR_108-temperature(10.800\xB5m,\xB0" "C)\""), std::string::npos)
            << info;
        const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + file + "' 2>/dev/null");
        EXPECT_NE(proj4.find(c.method), std::string::npos) << proj4;
        // GDAL takes the sign, the metres and the false origin as written.
        EXPECT_NE(proj4.find("+lon_0=-20 "), std::string::npos) << proj4;
        EXPECT_NE(proj4.find("+x_0=120000 +y_0=-40000 "), std::string::npos) << proj4;
        // GCTP's Robinson, which the navigation uses, is not PROJ's (it lacks Robinson's 0.8487
        // scale of x), so only its method is GDAL's.
        if (c.projection != 21) {
            test::ExpectGdalPlacesPixels(file, work.path(), nav,
                                         {{0, 0}, {99, 0}, {0, 69}, {99, 69}, {47, 31}, {70, 66}});
        }
        if (c.projection == 5) {
            EXPECT_EQ(test::CommandOutput("gdallocationinfo -valonly '" + file + "' 99 69"), "62794\n-69.75\n");
            EXPECT_EQ(test::CommandOutput("gdallocationinfo -valonly '" + file + "' 5 3"), "2736\n-50.75\n");
        }
        fs::remove(file);
    }
}


// One raw and one calibrated plane of 100 x 100: 60000 bytes of image data in 118 blocks from
// block 70, completed by 416 zero bytes; the GEOREF segment at block 188, the METADATA segment
// with each channel's no-data value at block 196; 198 blocks in all.
TEST_F(PCIDSKSink, BlockLayoutOfASmallFile) {
    CCartographicNavigation nav = Map(6, 12);
    nav.width = nav.height = 100;
    ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "raw", true, 100, 100, [](int c, int l) { return c + 256 * l; })));
    ASSERT_TRUE(sink.AddPlane(MakePlane(work.path(), "cal", false, 100, 100, [](int, int) { return -2.0; })));
    ASSERT_TRUE(sink.CreateFile(&settings, &nav, nullptr));
    std::ifstream in(settings.fileName, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(file.size(), 198u * 512);
    EXPECT_EQ(file.substr(0, 8), "PCIDSK  ");
    EXPECT_EQ(file.substr(16, 16), std::string(13, ' ') + "198");
    EXPECT_EQ(file.substr(304, 16), std::string(14, ' ') + "70");
    EXPECT_EQ(file.substr(320, 16), std::string(13, ' ') + "118");
    EXPECT_EQ(file.substr(464, 16), "   0   0   1   1");
    EXPECT_EQ(file.substr(408, 16), " 2.500000000E+04");
    EXPECT_EQ(file.substr(512 + 160, 3), "16U");
    EXPECT_EQ(file.substr(3 * 512 + 160, 3), "32R");
    EXPECT_EQ(file.substr(5 * 512, 32), "A150GEOREF  " + std::string(8, ' ') + "188" + std::string(8, ' ') + "8");
    EXPECT_EQ(file.substr(5 * 512 + 32, 32), "A182METADATA" + std::string(8, ' ') + "196" + std::string(8, ' ') + "3");
    EXPECT_EQ(file.substr(5 * 512 + 64, 64 * 512 - 64), std::string(64 * 512 - 64, ' '));
    const size_t data = 69 * 512;
    // Big-endian: raw (1, 0) is 1, raw (0, 1) is 256; the first float is -2.0.
    EXPECT_EQ(file.substr(data, 4), std::string("\x00\x00\x00\x01", 4));
    EXPECT_EQ(file.substr(data + 200, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(file.substr(data + 20000, 4), std::string("\xC0\x00\x00\x00", 4));
    EXPECT_EQ(file.substr(data + 60000, 416), std::string(416, '\0'));
    const std::string georef = file.substr(187 * 512);
    EXPECT_EQ(georef.substr(1024, 16), "PROJECTION      ");
    EXPECT_EQ(georef.substr(1024 + 32, 16), "PS          E012");
    // Polar stereographic keeps its false northing as GDAL reads it.
    EXPECT_EQ(georef.substr(1024 + 80 + 7 * 26, 26), "-4.000000000000000000D+004");
    const std::string metadata = "METADATA_IMG_1_NO_DATA_VALUE: 0\nMETADATA_IMG_2_NO_DATA_VALUE: nan\n";
    EXPECT_EQ(file.substr(197 * 512), metadata + std::string(512 - metadata.size(), '\0'));
}

TEST(PCIDSKSinkTexts, NumbersNamesAndCodes) {
    const std::pair<double, const char*> numbers[] = {
        {2.0, " 2.000000000000000000D+000"},
        {-2.0, "-2.000000000000000000D+000"},
        {0.0, " 0.000000000000000000D+000"},
        {-120000.5, "-1.200005000000000000D+005"},
        {0.375, " 3.750000000000000000D-001"},
    };
    for (const auto& [value, text] : numbers) EXPECT_EQ(CPCIProjectedExporterSink::NumberField(value), text);
    EXPECT_EQ(CPCIProjectedExporterSink::PixelSizeField(5000), " 5.000000000E+03");
    EXPECT_EQ(CPCIProjectedExporterSink::PixelSizeField(4632.75), " 4.630000000E+03");
    EXPECT_EQ(CPCIProjectedExporterSink::EarthModelCode(26), "004");
    EXPECT_EQ(CPCIProjectedExporterSink::EarthModelCode(24), "010");
    EXPECT_EQ(CPCIProjectedExporterSink::EarthModelCode(30), "906");
    EXPECT_EQ(CPCIProjectedExporterSink::EarthModelCode(21), "   ");

    CPCIProjectedExporterSink sink;
    for (int code : {4, 5, 6, 7, 10, 11, 13, 14, 16, 17, 18, 19, 21}) EXPECT_TRUE(sink.SupportsProjection(code)) << code;
    // Albers and azimuthal equidistant have short names but are refused.
    for (int code : {3, 12, 25, 27, 0, 9}) EXPECT_FALSE(sink.SupportsProjection(code)) << code;
    for (int spheroid : {21, 31, -1}) EXPECT_FALSE(sink.SupportsEarthModel(5, spheroid)) << spheroid;
    for (int spheroid : {0, 20, 22, 30}) EXPECT_TRUE(sink.SupportsEarthModel(5, spheroid)) << spheroid;
    EXPECT_EQ(sink.GetFormatName(), "PCI Geomatica");
    EXPECT_EQ(sink.GetExtension(), ".pix");
}

TEST_F(PCIDSKSink, FailuresAndCancelsLeaveNoFile) {
    CCartographicNavigation nav = Map(5, 12);
    EXPECT_FALSE(sink.CreateFile(&settings, &nav, nullptr));  // no planes
    AddPlanes(nav.width, nav.height);
    test::StopAfter cancel(1);
    EXPECT_FALSE(sink.CreateFile(&settings, &nav, &cancel));
    EXPECT_TRUE(Files(out.path()).empty());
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

TEST_F(PCIDSKSink, AWriteCutShortFailsAndLeavesNothing) {
    CCartographicNavigation nav = Map(5, 12);
    nav.width = 400;
    nav.height = 300;
    AddPlanes(nav.width, nav.height);  // the file needs some 720 KB
    EXPECT_FALSE(test::RunWithFileSizeLimit(400 * 1024, [&] {
        const bool written = sink.CreateFile(&settings, &nav, nullptr);
        sink.ReleasePlanes();
        return written;
    }));
    sink.ReleasePlanes();
    EXPECT_TRUE(Files(out.path()).empty());
    EXPECT_TRUE(Files(work.path()).empty());
}

}  // namespace
}  // namespace halvarn
