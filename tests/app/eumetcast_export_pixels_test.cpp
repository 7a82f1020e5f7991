// Every pixel of projected exports of the real Meteosat cycle, as the EUMETCast HRIT ingester
// writes them, against independent readers: GDAL gives each target pixel's centre through the
// file's own georeferencing, PROJ's geos projection (sweep y, the CGMS earth) its CGMS column and
// line in the segment. The raw plane must hold the inverted count of the nearest segment pixel
// (a tie at exactly .5 may take either neighbour) and the calibrated plane that count's
// temperature by the cycle's prologue; pixels off the disc, beyond the received segment, at a
// count without a physical value or at the limb that the navigation keeps clear of must hold
// each band's declared no-data value.
//
// HALVARN_EXPORT_ORACLE_SHIPPED=FOLDER judges the shipped maps at their full size in every format
// instead of the small maps of the test, prints the figures and leaves the files in FOLDER.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "calibration/calibration.h"
#include "layers/layer.h"
#include "missions/msg_real_cycle.h"
#include "navigation/map_options.h"
#include "outputs/export/mission_projected_outputs.h"
#include "pipeline/ingester.h"
#include "platform/format.h"
#include "support/ingester_runs.h"
#include "support/msg_cycle_files.h"
#include "support/projected_jobs.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

using test::WaitFor;

constexpr double kDeg = 57.29577951308232;
constexpr double kHeight = 35785831.0;        // m above the CGMS equator
constexpr double kPixelsPerDegree = 13642337.0 / 65536.0;  // |CFAC|, |LFAC| of the 3 km channels
constexpr int kSize = 3712, kFirstLine = 3249, kLastLine = 3712;  // segment 8 of 8

struct Job {
    int32_t outputTypeId;
    const char* extension;
    std::string mapOption;
    fs::path folder;
    fs::path written;
};

// Runs the ingester with the jobs (raw and calibrated IR_108, no solar planes) over the real
// cycle and its next one; each job's file is in its written path afterwards.
void RunJobs(std::vector<Job>& jobs, const fs::path& tmp) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    std::unique_ptr<CIngester> ingester = CreateIngester(2, tmp.string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
    for (Job& job : jobs) {
        fs::create_directories(job.folder);
        ASSERT_NO_FATAL_FAILURE(test::AddProjectedJob(*ingester, job.outputTypeId, [&](CProjectedOutputJob& j) {
            j.products = {{0, "IR_108"}};
            j.path = job.folder.string();
            j.exporterSettings.mapOption = job.mapOption;
            j.exporterSettings.products = {"IR_108"};
            j.exporterSettings.raw = true;
            j.exporterSettings.calibrated = true;
            j.exporterSettings.additional = false;
        }));
    }
    test::ForgetHeldFiles(GetDefaultReceivedFolder());
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    ASSERT_NO_FATAL_FAILURE(test::FeedCycleAndNext(*ingester, real, GetDefaultReceivedFolder()));
    auto written = [&] {
        for (Job& job : jobs) {
            for (const auto& e : fs::directory_iterator(job.folder))
                if (e.path().extension() == job.extension) job.written = e.path();
            // An ENVI file is complete with its header.
            if (job.written.empty() ||
                (std::string(job.extension) == ".dat" && !fs::exists(fs::path(job.written).replace_extension(".hdr"))))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitFor(written, 600));
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
}

// One band of the file as 32-bit floats, through GDAL.
std::vector<float> ReadBand(const fs::path& file, int band, const fs::path& scratch) {
    const fs::path raw = scratch / ("band" + std::to_string(band) + ".bin");
    test::RunCommand("gdal_translate -q -of ENVI -ot Float32 -b " + std::to_string(band) + " '" + file.string() +
                     "' '" + raw.string() + "' >/dev/null 2>&1");
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// A band's no-data value in gdalinfo's text ("NoData Value=", or the "NO_DATA_VALUE" channel
// metadata of PCIDSK, which GDAL lists but does not apply); false when the band declares none.
bool BandNoData(const std::string& info, int band, double* value) {
    const size_t at = info.find("\nBand " + std::to_string(band) + " ");
    if (at == std::string::npos) return false;
    const std::string text = info.substr(at, info.find("\nBand ", at + 1) - at);
    for (const std::string key : {"NoData Value=", "NO_DATA_VALUE="}) {
        const size_t field = text.find(key);
        if (field == std::string::npos) continue;
        *value = std::strtod(text.c_str() + field + key.size(), nullptr);
        return true;
    }
    return false;
}

bool IsNoData(float v, double noData) { return std::isnan(noData) ? std::isnan(v) : double(v) == noData; }

struct Figures {
    int pixels = 0, data = 0, matched = 0, ties = 0;
    int offDisc = 0, beyondSegment = 0, countZero = 0, rim = 0;
    int wrongSource = 0, wrongValue = 0, dataWhereNone = 0, fillWhereData = 0;
};

// Judges every pixel of one exported file.
Figures Judge(const fs::path& file, const std::vector<uint16_t>& counts, CCalibration& calibration,
              const fs::path& scratch) {
    Figures f;
    const std::string info = test::CommandOutput("gdalinfo '" + file.string() + "' 2>/dev/null");
    int width = 0, height = 0;
    const size_t size = info.find("Size is ");
    EXPECT_NE(size, std::string::npos) << info;
    if (size == std::string::npos || std::sscanf(info.c_str() + size, "Size is %d, %d", &width, &height) != 2) return f;
    double rawNoData = 0, calibratedNoData = 0;
    EXPECT_TRUE(BandNoData(info, 1, &rawNoData)) << info;
    EXPECT_TRUE(BandNoData(info, 2, &calibratedNoData)) << info;
    EXPECT_TRUE(std::isnan(calibratedNoData)) << info;
    const std::vector<float> raw = ReadBand(file, 1, scratch), celsius = ReadBand(file, 2, scratch);
    EXPECT_EQ(raw.size(), size_t(width) * height);
    EXPECT_EQ(celsius.size(), raw.size());
    if (raw.size() != size_t(width) * height || celsius.size() != raw.size()) return f;

    // Pixel centres through the file's georeferencing as GDAL reads it (origin, pixel size and
    // projection) into longitude and latitude on the file's own earth, the numbers the
    // program's navigations exchange; "*" off the map's earth.
    double origin[2] = {0, 0}, pixel[2] = {0, 0};
    const size_t originAt = info.find("Origin = ("), sizeAt = info.find("Pixel Size = (");
    EXPECT_TRUE(originAt != std::string::npos && sizeAt != std::string::npos) << info;
    if (originAt == std::string::npos || sizeAt == std::string::npos ||
        std::sscanf(info.c_str() + originAt, "Origin = (%lf,%lf)", &origin[0], &origin[1]) != 2 ||
        std::sscanf(info.c_str() + sizeAt, "Pixel Size = (%lf,%lf)", &pixel[0], &pixel[1]) != 2)
        return f;
    std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + file.string() + "' 2>/dev/null");
    proj4 = proj4.substr(std::min(proj4.find("+proj="), proj4.size()));
    proj4 = proj4.substr(0, proj4.find_first_of("\r\n"));
    for (const std::string drop : {" +type=crs", " +no_defs"})
        if (const size_t at = proj4.find(drop); at != std::string::npos) proj4.erase(at, drop.size());
    EXPECT_EQ(proj4.rfind("+proj=", 0), 0u) << proj4;
    const fs::path map = scratch / "map.txt", places = scratch / "places.txt", cgms = scratch / "cgms.txt";
    {
        std::ofstream out(map);
        out.imbue(std::locale::classic());
        out.precision(17);
        for (int l = 0; l < height; ++l)
            for (int c = 0; c < width; ++c)
                out << origin[0] + (c + 0.5) * pixel[0] << ' ' << origin[1] + (l + 0.5) * pixel[1] << '\n';
    }
    test::RunCommand("proj -I -f %.12f " + proj4 + " < '" + map.string() + "' > '" + places.string() + "'");
    // PROJ's geos projection; "*" where the point is not seen from the satellite.
    test::RunCommand("proj -f %.9f +proj=geos +h=35785831 +a=6378169 +b=6356583.8 +lon_0=0 +sweep=y < '" +
                     places.string() + "' > '" + cgms.string() + "'");
    std::ifstream lonLat(places), metres(cgms);
    lonLat.imbue(std::locale::classic());
    for (size_t i = 0; i < raw.size(); ++i) {
        ++f.pixels;
        double longitude = 0, latitude = 0;
        std::string place, line;
        if (!std::getline(lonLat, place) || !std::getline(metres, line)) {
            ADD_FAILURE() << "no place for pixel " << i;
            return f;
        }
        if (place.find('*') == std::string::npos) std::sscanf(place.c_str(), "%lf %lf", &longitude, &latitude);
        const bool rawFill = IsNoData(raw[i], rawNoData), calibratedFill = std::isnan(celsius[i]);
        EXPECT_EQ(rawFill, calibratedFill) << "pixel " << i % width << "," << i / width;
        if (!rawFill) ++f.data;

        // What the nearest segment pixel gives, if anything.
        double x = 0, y = 0;
        // (proj passes a "*" of the first step on after a number of its own.)
        const bool seen = place.find('*') == std::string::npos && line.find('*') == std::string::npos &&
                          std::sscanf(line.c_str(), "%lf %lf", &x, &y) == 2;
        if (!seen) {
            ++f.offDisc;
            if (!rawFill) ++f.dataWhereNone;
            continue;
        }
        // CGMS column = COFF + x angle x CFAC, line = LOFF + y angle x LFAC (y southwards; CFAC
        // and LFAC negative), from 1.
        const double column = 1856.0 - x / kHeight * kDeg * kPixelsPerDegree;
        const double cgmsLine = 1856.0 + y / kHeight * kDeg * kPixelsPerDegree;
        const int nearest[2] = {int(std::floor(column + 0.5)), int(std::floor(cgmsLine + 0.5))};
        const bool tie = std::fabs(column - std::floor(column) - 0.5) < 1e-6 ||
                         std::fabs(cgmsLine - std::floor(cgmsLine) - 0.5) < 1e-6;
        if (nearest[1] < kFirstLine || nearest[1] > kLastLine || nearest[0] < 1 || nearest[0] > kSize) {
            ++f.beyondSegment;
            if (!rawFill && !tie) ++f.dataWhereNone;
            continue;
        }
        const uint16_t count = counts[size_t(nearest[1] - kFirstLine) * kSize + size_t(nearest[0] - 1)];
        double expected = 0;
        if (!calibration.ToPhysical(count, &expected, 0)) {
            ++f.countZero;
            if (!rawFill && !tie) ++f.dataWhereNone;
            continue;
        }
        if (rawFill) {
            // The navigation keeps 85 km clear of the limb, where PROJ still sees the earth.
            const double central = std::acos(std::cos(latitude / kDeg) * std::cos(longitude / kDeg)) * kDeg;
            if (central > 80.0)
                ++f.rim;
            else
                ++f.fillWhereData;
            continue;
        }
        if (int(raw[i]) != 1023 - count) {
            if (tie) {
                ++f.ties;
                continue;
            }
            if (++f.wrongSource <= 3)
                ADD_FAILURE() << file.filename() << " pixel " << i % width << "," << i / width << ": raw " << raw[i]
                              << ", nearest segment pixel column " << nearest[0] << " line " << nearest[1] << " (at "
                              << column << ", " << cgmsLine << ") holds " << 1023 - count;
            continue;
        }
        ++f.matched;
        if (std::fabs(celsius[i] - expected) > 1e-3 && ++f.wrongValue <= 3)
            ADD_FAILURE() << "pixel " << i << ": " << celsius[i] << " for count " << count << " = " << expected;
    }
    return f;
}

TEST(EUMETCastExportPixels, EveryPixelIsTheNearestSourcePixelOrTheDeclaredNoData) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real) || !test::HaveProgram("gdaltransform") || !test::HaveProgram("proj"))
        GTEST_SKIP() << "no shared test data, GDAL or PROJ";
    RegisterProgramClasses();
    test::TempDir dir;
    const char* keep = std::getenv("HALVARN_EXPORT_ORACLE_SHIPPED");
    const bool shipped = keep && *keep;
    std::vector<Job> jobs;
    if (shipped) {
        fs::remove_all(GetMapOptionsFolder("", false, nullptr));
        ASSERT_TRUE(InstallDefaultMapOptions([](const std::string&) {}));
        jobs = {{CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "Disc 0.0E (Meteosat)", dir / "disc-tif", {}},
                {CXRITPCIOutput::kOutputTypeId, ".pix", "Disc 0.0E (Meteosat)", dir / "disc-pix", {}},
                {CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "Europe", dir / "europe-tif", {}},
                {CXRITENVIOutput::kOutputTypeId, ".dat", "Europe", dir / "europe-envi", {}},
                {CXRITERDASOutput::kOutputTypeId, ".img", "North Atlantic", dir / "atlantic-img", {}},
                {CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "North Atlantic", dir / "atlantic-tif", {}}};
    } else {
        // Small maps: a disc seen from above the sub-satellite point and a conic map of Europe.
        CReprojectionDefinition disc;
        disc.navigation.projectionCode = 14;
        disc.navigation.width = disc.navigation.height = 160;
        disc.navigation.centreColumn = disc.navigation.centreLine = 80;
        disc.navigation.pixelSize = 85;
        ASSERT_TRUE(disc.SaveByName("Small disc", "", nullptr));
        CReprojectionDefinition europe;
        europe.navigation.projectionCode = 4;
        europe.navigation.spheroidCode = 12;
        europe.navigation.latitude = 55;
        europe.navigation.longitude = 5;
        europe.navigation.standardParallel1 = 45;
        europe.navigation.standardParallel2 = 65;
        europe.navigation.width = 180;
        europe.navigation.height = 120;
        europe.navigation.centreColumn = 90;
        europe.navigation.centreLine = 60;
        europe.navigation.pixelSize = 25;
        ASSERT_TRUE(europe.SaveByName("Small Europe", "", nullptr));
        jobs = {{CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "Small disc", dir / "disc", {}},
                {CXRITPCIOutput::kOutputTypeId, ".pix", "Small Europe", dir / "europe", {}}};
    }
    ASSERT_NO_FATAL_FAILURE(RunJobs(jobs, dir / "tmp"));

    test::RealMSGCycle cycle;
    std::unique_ptr<CCalibration> calibration;
    CAcquiredFile* segment = cycle.File("IR_108");
    ASSERT_TRUE(segment);
    calibration.reset(segment->CreateCalibration(true));
    ASSERT_TRUE(calibration && calibration->InitialiseFromPlane(cycle.Product("IR_108"), segment, &cycle.tree));
    ASSERT_TRUE(calibration->IsCalibrated());
    const std::vector<uint16_t> counts = test::DecodeSegment(real / test::RealMSGName("IR_108"));
    ASSERT_EQ(counts.size(), size_t(kSize) * (kLastLine - kFirstLine + 1));

    for (const Job& job : jobs) {
        SCOPED_TRACE(job.mapOption + " " + job.extension);
        ASSERT_FALSE(job.written.empty());
        test::TempDir scratch("judge");
        const Figures f = Judge(job.written, counts, *calibration, scratch.path());
        std::printf("%s %s: %d pixels, %d with data, %d matched the nearest source pixel, %d at ties; fill: %d "
                    "off the disc, %d beyond the segment, %d at count 0, %d at the limb; wrong: %d source, %d value, "
                    "%d data where none, %d fill where data\n",
                    job.mapOption.c_str(), job.extension, f.pixels, f.data, f.matched, f.ties, f.offDisc,
                    f.beyondSegment, f.countZero, f.rim, f.wrongSource, f.wrongValue, f.dataWhereNone,
                    f.fillWhereData);
        EXPECT_EQ(f.wrongSource, 0);
        EXPECT_EQ(f.wrongValue, 0);
        EXPECT_EQ(f.dataWhereNone, 0);
        EXPECT_EQ(f.fillWhereData, 0);
        EXPECT_EQ(f.matched + f.ties, f.data);
        // The segment shows on both maps, and so do pixels without a source.
        EXPECT_GT(f.matched, 1000);
        EXPECT_GT(f.offDisc + f.beyondSegment + f.countZero, 1000);
        EXPECT_LE(f.ties, f.data / 1000);
        if (shipped) {
            const fs::path to = fs::path(keep) / job.folder.filename();
            fs::create_directories(to);
            for (const auto& e : fs::directory_iterator(job.folder))
                fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
        }
    }
}

}  // namespace
}  // namespace halvarn
