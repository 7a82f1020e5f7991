// Every pixel of projected exports of the real Meteosat cycle, as the EUMETCast HRIT ingester
// writes them, against independent readers: GDAL gives each target pixel's centre through the
// file's own georeferencing, PROJ's geos projection (sweep y, the CGMS earth) its CGMS column and
// line in the segment. The raw plane must hold the inverted count of the nearest segment pixel
// (a tie at exactly .5 may take either neighbour) and the calibrated plane that count's
// temperature by the cycle's prologue, or no-data where the count has none; pixels off the disc,
// beyond the received segment, at count 0 or at the limb that the navigation keeps clear of must
// hold each band's declared no-data value, and GDAL's statistics count exactly the others. The
// next cycle, which comes without a prologue, must give the same raw planes.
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
#include <map>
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
#include "support/gdal_bands.h"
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
    std::string channel = "IR_108";
    fs::path written;      // of the real cycle
    fs::path uncalibrated;  // of the next, which has no prologue
};

// Runs the ingester with the jobs (raw and calibrated planes of their channel, no solar planes)
// over the real cycle, its next one without a prologue and a third that supersedes that; each
// job's files of the first two are in their paths afterwards.
void RunJobs(std::vector<Job>& jobs, const fs::path& tmp) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    std::unique_ptr<CIngester> ingester = CreateIngester(2, tmp.string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
    for (Job& job : jobs) {
        fs::create_directories(job.folder);
        ASSERT_NO_FATAL_FAILURE(test::AddProjectedJob(*ingester, job.outputTypeId, [&](CProjectedOutputJob& j) {
            j.products = {{0, job.channel}};
            j.path = job.folder.string();
            j.includeTime = true;
            j.timeFormat = "%H%M";
            j.exporterSettings.mapOption = job.mapOption;
            j.exporterSettings.products = {job.channel};
            j.exporterSettings.raw = true;
            j.exporterSettings.calibrated = true;
            j.exporterSettings.additional = false;
        }));
    }
    test::ForgetHeldFiles(GetDefaultReceivedFolder());
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    const fs::path received = GetDefaultReceivedFolder();
    ASSERT_NO_FATAL_FAILURE(test::FeedCycleAndNext(*ingester, real, received));
    // The next cycle is taken before the one that supersedes it comes.
    auto waiting = [&] {
        for (const auto& e : fs::directory_iterator(received))
            if (e.is_regular_file()) return true;
        return false;
    };
    ASSERT_TRUE(WaitFor([&] { return !waiting(); }, 60));
    for (const auto& e : fs::directory_iterator(real))
        if (e.path().filename().string().find("-IR_") != std::string::npos)
            test::CopyAsCycle(e.path(), received, "201001191230");
    auto written = [&] {
        for (Job& job : jobs) {
            for (const auto& e : fs::directory_iterator(job.folder)) {
                if (e.path().extension() != job.extension) continue;
                (e.path().filename().string().find("1200") != std::string::npos ? job.written : job.uncalibrated) =
                    e.path();
            }
            // An ENVI file is complete with its header.
            for (const fs::path& file : {job.written, job.uncalibrated})
                if (file.empty() ||
                    (std::string(job.extension) == ".dat" && !fs::exists(fs::path(file).replace_extension(".hdr"))))
                    return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitFor(written, 600));
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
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
    int pixels = 0, data = 0, matched = 0, ties = 0, noValue = 0;
    int offDisc = 0, beyondSegment = 0, countZero = 0, rim = 0;
    int wrongSource = 0, wrongValue = 0, dataWhereNone = 0, fillWhereData = 0;
};

// How many pixels of the first band GDAL's statistics take: the sum of its exact histogram,
// which leaves the declared no-data value out; -1 without one.
long long CountedByStatistics(const fs::path& file) {
    std::istringstream info(
        test::CommandOutput("GDAL_PAM_ENABLED=NO gdalinfo -hist '" + file.string() + "' 2>/dev/null"));
    for (std::string line; std::getline(info, line);) {
        if (line.find("buckets from") == std::string::npos || !std::getline(info, line)) continue;
        long long sum = 0;
        std::istringstream counts(line);
        for (long long n = 0; counts >> n;) sum += n;
        return sum;
    }
    return -1;
}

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
    const std::vector<float> raw = test::ReadBandFloats(file, 1, scratch);
    const std::vector<float> celsius = test::ReadBandFloats(file, 2, scratch);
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
        // A pixel without a source has no physical value either.
        if (rawFill) {
            EXPECT_TRUE(calibratedFill) << "pixel " << i % width << "," << i / width;
        }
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
        if (count == 0) {  // the instrument's mark of no data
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
        // A real count the calibration gives no temperature keeps its raw value alone.
        double expected = 0;
        const bool physical = calibration.ToPhysical(count, &expected, 0);
        f.noValue += !physical;
        if ((physical ? !(std::fabs(celsius[i] - expected) <= 1e-3) : !calibratedFill) && ++f.wrongValue <= 3)
            ADD_FAILURE() << "pixel " << i << ": " << celsius[i] << " for count " << count << " = "
                          << (physical ? std::to_string(expected) : "no value");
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
        jobs = {{CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "Disc 0.0E (Meteosat)", dir / "disc-tif", "IR_108", {}, {}},
                {CXRITPCIOutput::kOutputTypeId, ".pix", "Disc 0.0E (Meteosat)", dir / "disc-pix", "IR_108", {}, {}},
                {CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "Europe", dir / "europe-tif", "IR_108", {}, {}},
                {CXRITENVIOutput::kOutputTypeId, ".dat", "Europe", dir / "europe-envi", "IR_108", {}, {}},
                {CXRITERDASOutput::kOutputTypeId, ".img", "North Atlantic", dir / "atlantic-img", "IR_108", {}, {}},
                {CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "North Atlantic", dir / "atlantic-tif", "IR_108", {}, {}},
                {CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "Disc 0.0E (Meteosat)", dir / "disc-039", "IR_039", {}, {}},
                {CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "The Americas", dir / "americas-039", "IR_039", {}, {}}};
    } else {
        // Small maps: a disc seen from above the sub-satellite point, a conic map of Europe and
        // a close look at southern Greenland, where IR_039 has real counts without a temperature.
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
        CReprojectionDefinition greenland;
        greenland.navigation.projectionCode = 14;
        greenland.navigation.latitude = 65.5;
        greenland.navigation.longitude = -43;
        greenland.navigation.width = greenland.navigation.height = 120;
        greenland.navigation.centreColumn = greenland.navigation.centreLine = 60;
        greenland.navigation.pixelSize = 4;
        ASSERT_TRUE(greenland.SaveByName("Small Greenland", "", nullptr));
        jobs = {{CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "Small disc", dir / "disc", "IR_108", {}, {}},
                {CXRITPCIOutput::kOutputTypeId, ".pix", "Small Europe", dir / "europe", "IR_108", {}, {}},
                {CXRITGeoTIFFOutput::kOutputTypeId, ".tif", "Small Greenland", dir / "greenland", "IR_039", {}, {}}};
    }
    ASSERT_NO_FATAL_FAILURE(RunJobs(jobs, dir / "tmp"));

    // The oracle: each channel's counts, calibrated by the cycle's prologue.
    test::RealMSGCycle cycle;
    std::map<std::string, std::unique_ptr<CCalibration>> calibrations;
    std::map<std::string, std::vector<uint16_t>> counts;
    for (const Job& job : jobs) {
        if (counts.count(job.channel)) continue;
        CAcquiredFile* segment = cycle.File(job.channel);
        ASSERT_TRUE(segment);
        std::unique_ptr<CCalibration>& calibration = calibrations[job.channel];
        calibration.reset(segment->CreateCalibration(true));
        ASSERT_TRUE(calibration &&
                    calibration->InitialiseFromPlane(cycle.Product(job.channel), segment, &cycle.tree));
        ASSERT_TRUE(calibration->IsCalibrated());
        counts[job.channel] = test::DecodeSegment(real / test::RealMSGName(job.channel));
        ASSERT_EQ(counts[job.channel].size(), size_t(kSize) * (kLastLine - kFirstLine + 1));
    }

    for (const Job& job : jobs) {
        SCOPED_TRACE(job.mapOption + " " + job.extension + " " + job.channel);
        ASSERT_FALSE(job.written.empty());
        test::TempDir scratch("judge");
        const Figures f = Judge(job.written, counts[job.channel], *calibrations[job.channel], scratch.path());
        std::printf("%s %s %s: %d pixels, %d with data, %d matched the nearest source pixel (%d without a physical "
                    "value), %d at ties; fill: %d off the disc, %d beyond the segment, %d at count 0, %d at the "
                    "limb; wrong: %d source, %d value, %d data where none, %d fill where data\n",
                    job.mapOption.c_str(), job.extension, job.channel.c_str(), f.pixels, f.data, f.matched,
                    f.noValue, f.ties, f.offDisc, f.beyondSegment, f.countZero, f.rim, f.wrongSource, f.wrongValue,
                    f.dataWhereNone, f.fillWhereData);
        EXPECT_EQ(f.wrongSource, 0);
        EXPECT_EQ(f.wrongValue, 0);
        EXPECT_EQ(f.dataWhereNone, 0);
        EXPECT_EQ(f.fillWhereData, 0);
        EXPECT_EQ(f.matched + f.ties, f.data);
        EXPECT_GT(f.matched, 1000);
        EXPECT_LE(f.ties, f.data / 1000);
        // The maps show pixels without a source, and Greenland counts without a temperature.
        if (job.mapOption == "Small Greenland") {
            EXPECT_GT(f.noValue, 0);
        } else if (!shipped) {
            EXPECT_GT(f.offDisc + f.beyondSegment + f.countZero, 1000);
        }

        // The next cycle, the same data without its prologue: the same raw plane, alone (a file
        // of raw planes only may declare another no-data value).
        ASSERT_FALSE(job.uncalibrated.empty());
        const std::string info = test::CommandOutput("gdalinfo '" + job.written.string() + "' 2>/dev/null");
        const std::string next = test::CommandOutput("gdalinfo '" + job.uncalibrated.string() + "' 2>/dev/null");
        EXPECT_EQ(next.find("\nBand 2 "), std::string::npos) << next;
        double noData = 0, nextNoData = 0;
        ASSERT_TRUE(BandNoData(info, 1, &noData) && BandNoData(next, 1, &nextNoData)) << next;
        const std::vector<float> raw = test::ReadBandFloats(job.written, 1, scratch.path());
        const std::vector<float> rawNext = test::ReadBandFloats(job.uncalibrated, 1, scratch.path());
        ASSERT_EQ(rawNext.size(), raw.size());
        int differing = 0, spaceAsData = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            const bool none = IsNoData(raw[i], noData), nextNone = IsNoData(rawNext[i], nextNoData);
            differing += none != nextNone || (!none && rawNext[i] != raw[i]);
            spaceAsData += rawNext[i] == 1023.0f;  // count 0 inverted
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(spaceAsData, 0);
        // GDAL's statistics take exactly the pixels with a source (it lists PCIDSK's no-data
        // value but does not apply it).
        if (std::string(job.extension) != ".pix") {
            EXPECT_EQ(CountedByStatistics(job.written), f.data);
            EXPECT_EQ(CountedByStatistics(job.uncalibrated), f.data);
        }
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
