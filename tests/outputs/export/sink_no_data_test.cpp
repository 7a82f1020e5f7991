// Every format declares each band's no-data value where it has a place for it, and GDAL's
// statistics leave the fill out: a raw plane's fill is 0, a calibrated plane's NaN. GeoTIFF and
// ENVI have one value for the whole file: NaN as soon as a plane is not raw, and a raw plane's
// fill is then written as NaN too. PCIDSK keeps it in each channel's metadata ("NO_DATA_VALUE"),
// which GDAL lists with the band but does not apply.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "navigation/cartographic_navigation.h"
#include "outputs/export/envi_sink.h"
#include "outputs/export/erdas_sink.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/geotiff_sink.h"
#include "outputs/export/pcidsk_sink.h"
#include "outputs/export/sink_test_support.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

constexpr int kWidth = 100, kHeight = 60;

CCartographicNavigation Map() {
    CCartographicNavigation nav;
    nav.projectionCode = 4;
    nav.spheroidCode = 12;
    nav.latitude = 50;
    nav.longitude = 10;
    nav.standardParallel1 = 35;
    nav.standardParallel2 = 65;
    nav.width = kWidth;
    nav.height = kHeight;
    nav.pixelSize = 20;
    nav.centreColumn = kWidth / 2;
    nav.centreLine = kHeight / 2;
    return nav;
}

// Every fifth pixel has no data.
bool Fill(int c, int l) { return (c + l) % 5 == 0; }

// What gdalinfo says of one band: the text from "Band n " to the next band.
std::string BandText(const std::string& info, int band) {
    const size_t at = info.find("\nBand " + std::to_string(band) + " ");
    if (at == std::string::npos) return {};
    return info.substr(at, info.find("\nBand ", at + 1) - at);
}

std::string Field(const std::string& text, const std::string& name) {
    const size_t at = text.find(name);
    if (at == std::string::npos) return "?";
    const size_t from = at + name.size();
    return text.substr(from, text.find_first_of(",\n", from) - from);
}

TEST(SinkNoData, EveryBandDeclaresItsFillAndStatisticsLeaveItOut) {
    if (!test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no GDAL";
    const struct Case {
        const char* extension;
        std::function<std::unique_ptr<CProjectedExporterSink>()> make;
        bool perBand;
        const char* declared;  // how gdalinfo shows the value
    } cases[] = {
        {".tif", [] { return std::make_unique<CGeoTIFFProjectedExporterSink>(); }, false, "NoData Value="},
        {".dat", [] { return std::make_unique<CENVIProjectedExporterSink>(); }, false, "NoData Value="},
        {".img", [] { return std::make_unique<CERDASProjectedExporterSink>(); }, true, "NoData Value="},
        {".pix", [] { return std::make_unique<CPCIProjectedExporterSink>(); }, true, "NO_DATA_VALUE="},
    };
    for (const Case& k : cases)
        for (bool withCalibrated : {true, false}) {
            SCOPED_TRACE(std::string(k.extension) + (withCalibrated ? " raw and calibrated" : " raw only"));
            test::TempDir work("work"), out("out");
            std::unique_ptr<CProjectedExporterSink> sink = k.make();
            sink->SetTempFolder(work.path().string());
            ASSERT_TRUE(sink->AddPlane(test::MakePlane(work.path(), "IR_108 - raw", true, kWidth, kHeight,
                                                       [](int c, int l) { return Fill(c, l) ? 0 : 100 + c; })));
            if (withCalibrated)
                ASSERT_TRUE(sink->AddPlane(
                    test::MakePlane(work.path(), "IR_108 - temperature", false, kWidth, kHeight, [](int c, int l) {
                        // 0.0 (at column 82) is a temperature like any other.
                        return Fill(c, l) ? std::nan("") : -20.5 + c * 0.25;
                    })));
            CProjectedExporterSettings settings;
            settings.fileName = (out / (std::string("export") + k.extension)).string();
            CCartographicNavigation nav = Map();
            ASSERT_TRUE(sink->CreateFile(&settings, &nav, nullptr));

            const std::string info = test::CommandOutput("gdalinfo -stats '" + settings.fileName + "' 2>&1");
            const std::string raw = BandText(info, 1);
            ASSERT_FALSE(raw.empty()) << info;
            // One value per file: NaN once a plane is calibrated.
            const std::string rawNoData = k.perBand || !withCalibrated ? "0" : "nan";
            EXPECT_EQ(Field(raw, k.declared), rawNoData) << raw;
            // GDAL leaves PCIDSK's no-data value to the metadata.
            if (std::string(k.extension) != ".pix") EXPECT_EQ(Field(raw, "Minimum="), "100.000") << raw;
            EXPECT_EQ(Field(raw, "Maximum="), "199.000") << raw;
            // GDAL counts valid pixels where it computes the statistics itself.
            if (raw.find("STATISTICS_VALID_PERCENT") != std::string::npos)
                EXPECT_EQ(Field(raw, "STATISTICS_VALID_PERCENT="), "80") << raw;
            if (!withCalibrated) continue;
            const std::string calibrated = BandText(info, 2);
            EXPECT_EQ(Field(calibrated, k.declared), "nan") << calibrated;
            EXPECT_EQ(Field(calibrated, "Minimum="), "-20.500") << calibrated;
            if (calibrated.find("STATISTICS_VALID_PERCENT") != std::string::npos)
                EXPECT_EQ(Field(calibrated, "STATISTICS_VALID_PERCENT="), "80") << calibrated;
        }
}

}  // namespace
}  // namespace halvarn
