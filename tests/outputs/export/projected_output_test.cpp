// The projected output kind on the real COMS-1 infra-red segments filed in the COMS tree: an
// xRIT GeoTIFF job writes a file GDAL reads with the map option's projection, logs it and
// archives it; the job record keeps its sub-keys; a map too large for the free space fails
// before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/registry_helpers.h"
#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "navigation/map_options.h"
#include "outputs/export/mission_projected_outputs.h"
#include "layers/layer_test_support.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

const fs::path kComs = fs::path(HALVARN_SHARED_DIR) / "testdata" / "coms-lrit";

std::string SegmentName(int segment) { return "IMG_ENH_01_IR1_20120101_000920_0" + std::to_string(segment) + ".lrit"; }

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProjectedOutputJob, KeepsItsSubKeysAndDescribesItsData) {
    CProjectedOutputJob job;
    job.userProducts = {"IR_039", "IR_108", "VIS006", "WV_062"};
    job.exporterSettings.mapOption = "Europe";
    job.exporterSettings.products = {"IR_108"};
    const std::string key = "Software\\Test\\Projected job";
    ASSERT_TRUE(job.Save(RegCurrentUser(), key, nullptr));
    job.userProducts = {"HRV", "IR_016"};
    ASSERT_TRUE(job.Save(RegCurrentUser(), key, nullptr));
    EXPECT_FALSE(RegistryKeyExists(RegCurrentUser(), key + "\\User products\\2"));
    HKEY users = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), key + "\\User products", &users, nullptr, false), kRegSuccess);
    EXPECT_TRUE(RegistryValueExists(users, "1"));
    EXPECT_FALSE(RegistryValueExists(users, "2"));
    EXPECT_FALSE(RegistryValueExists(users, "3"));
    CloseRegistryKey(users);
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), key + "\\Exporter settings\\Products"));

    CProjectedOutputJob loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), key, true, nullptr));
    EXPECT_EQ(loaded.userProducts, job.userProducts);
    EXPECT_EQ(loaded.exporterSettings.mapOption, "Europe");
    EXPECT_EQ(loaded.exporterSettings.products, std::vector<std::string>{"IR_108"});
    CProjectedOutputJob copy;
    copy.CopyFrom(loaded);
    EXPECT_EQ(copy.userProducts, job.userProducts);
    EXPECT_EQ(copy.exporterSettings.products, loaded.exporterSettings.products);

    struct Case {
        bool raw, calibrated, additional;
        const char* map;
        const char* text;
    };
    const Case cases[] = {
        {false, true, false, "", "Data: Calibrated\r\nMap option: (none)"},
        {true, true, true, "Europe", "Data: Raw, Calibrated, Additional\r\nMap option: Europe"},
        {false, false, false, "Asia", "Data: (none)\r\nMap option: Asia"},
    };
    for (const Case& c : cases) {
        job.exporterSettings.raw = c.raw;
        job.exporterSettings.calibrated = c.calibrated;
        job.exporterSettings.additional = c.additional;
        job.exporterSettings.mapOption = c.map;
        EXPECT_EQ(job.DescribeData(), c.text);
    }
    EXPECT_NE(job.GetDescription().find("\r\nData: (none)\r\nMap option: Asia\r\nPath: "), std::string::npos);
}

TEST(ProjectedOutput, EstimatesTheSpaceOfAnExport) {
    struct Case {
        bool raw, calibrated, additional;
        size_t products;
        uint64_t grid, file;  // bytes a pixel, without the file's fixed allowance
    };
    const Case cases[] = {
        {true, false, false, 1, 16 + 8 + 2, 8},
        {true, true, true, 2, 16 + 16 + 8 + 2 * 10, 6 * 8},
        {false, false, true, 3, 16 + 16, 2 * 8},
        {false, true, false, 0, 16 + 8, 0},
    };
    for (const Case& c : cases) {
        CProjectedExporterSettings settings;
        settings.raw = c.raw;
        settings.calibrated = c.calibrated;
        settings.additional = c.additional;
        settings.products.assign(c.products, "IR_108");
        uint64_t grid = 0, file = 0;
        CProjectedOutput::EstimateBytes(settings, 1000, 500, &grid, &file);
        EXPECT_EQ(grid, c.grid * 500000) << c.products;
        EXPECT_EQ(file, c.file * 500000 + 1024 * 1024) << c.products;
    }
    // A 32000 x 32000 map with every plane of 200 channels: terabytes, beyond any test machine.
    CProjectedExporterSettings all;
    all.products.assign(200, "IR_108");
    uint64_t grid = 0, file = 0;
    CProjectedOutput::EstimateBytes(all, 32000, 32000, &grid, &file);
    EXPECT_GT(grid + file, uint64_t(4) << 40);
}

class ProjectedOutputComs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kComs)) GTEST_SKIP() << "no shared test data";
        if (!test::HaveProgram("gdalsrsinfo")) GTEST_SKIP() << "no GDAL";
        RegisterCOMSXRITClasses();
        RegisterProjectedOutputs();
        layer.SetLogger(&logger);
        settings.enabled = true;
        tree.SetUpdatePreviews(true);
    }

    // Files the four segments and runs one job of the output (GeoTIFF unless named) on their set.
    bool Produce(const std::string& mapOption, std::vector<std::string> products, bool archive,
                 int32_t outputId = CXRITGeoTIFFOutput::kOutputTypeId) {
        std::string service, subtype;
        int32_t type = 0;
        int64_t time = 0;
        std::string product;
        for (int segment = 1; segment <= 4; ++segment) {
            fs::copy_file(kComs / SegmentName(segment), data / SegmentName(segment),
                          fs::copy_options::overwrite_existing);
            auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
            if (!file->Open((data / SegmentName(segment)).string(), false)) return false;
            service = file->GetSourceName(true);
            subtype = file->GetSubtypeName(true);
            type = file->GetTypeCode(true);
            time = file->GetTime(true);
            std::vector<CAvailableDataProduct*> touched;
            if (!tree.AddFile(file, &touched) || touched.empty()) return false;
            product = touched[0]->m_strName;
        }
        CDataOutputSettings* kind = settings.GetOrAddType(type, "")->GetOrAddOutput(outputId);
        const std::map<int32_t, std::string> kindNames = {{CXRITPCIOutput::kOutputTypeId, "PCI Geomatica"},
                                                          {CXRITERDASOutput::kOutputTypeId, "ERDAS IMAGINE"},
                                                          {CXRITENVIOutput::kOutputTypeId, "ENVI/IDL"},
                                                          {CXRITGeoTIFFOutput::kOutputTypeId, "GeoTIFF"}};
        EXPECT_EQ(kind->GetKindName(), kindNames.at(outputId));
        kind->DeleteAllJobs();
        auto* job = static_cast<CProjectedOutputJob*>(kind->AddJob(nullptr));
        job->service = service;
        job->subType = subtype;
        job->products = {{0, product}};
        job->useDefaultPath = false;
        job->path = out.path().string();
        job->useDefaultArchive = false;
        job->archive.enabled = archive;
        job->archive.path = (out / "archive").string();
        job->exporterSettings.mapOption = mapOption;
        if (products.empty()) products = {product};
        job->exporterSettings.products = products;
        auto* output = static_cast<CProjectedOutput*>(
            outputs.GetOrAddType(type)->GetOrCreateOutput(outputId, &layer));
        if (!output) return false;
        output->SetMapOptionsBase(maps.path().string());
        return outputs.Produce(&tree, service, type, subtype, CTimeEx(time), &settings, true, true, false, false);
    }

    void SaveMap(const std::string& name, int size, int projection = 14) {
        CReprojectionDefinition option;
        option.navigation.projectionCode = projection;
        option.navigation.standardParallel1 = 20;
        option.navigation.standardParallel2 = 40;
        option.navigation.latitude = 30;
        option.navigation.longitude = 128.2;
        option.navigation.width = option.navigation.height = size;
        option.navigation.centreColumn = option.navigation.centreLine = size / 2;
        option.navigation.pixelSize = 12000.0 / size;
        ASSERT_TRUE(option.SaveByName(name, maps.path().string(), nullptr));
    }

    test::TempDir data{"data"};
    test::TempDir out{"out"};
    test::TempDir maps{"maps"};
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CCOMSXRITAvailableData tree{data.path().string()};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
};

TEST_F(ProjectedOutputComs, WritesAGeoTIFFThatGDALReadsAndArchivesIt) {
    SaveMap("East Asia", 200);
    ASSERT_TRUE(Produce("East Asia", {}, true)) << testing::PrintToString(logger.Lines());
    std::string written;
    for (const fs::path& file : fs::directory_iterator(out.path()))
        if (file.extension() == ".tif") written = file.string();
    ASSERT_FALSE(written.empty()) << testing::PrintToString(Names(out.path()));
    const std::vector<std::string> lines = logger.Lines();
    const std::string line = "Written \"" + written + "\"";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&line](const std::string& l) { return l.size() >= line.size() && l.ends_with(line); }))
        << testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Archived \"") != std::string::npos; }));
    const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + written + "' 2>/dev/null");
    EXPECT_NE(proj4.find("+proj=ortho +lat_0=30 +lon_0=128.2"), std::string::npos) << proj4;
    // (GDAL says the off-earth corners are outside the projection's domain.)
    std::string info = test::CommandOutput("gdalinfo '" + written + "' 2>/dev/null");
    EXPECT_NE(info.find("Size is 200, 200"), std::string::npos);
    EXPECT_NE(info.find("Band 3 "), std::string::npos) << info;  // raw, calibrated, and one solar plane pair
    // No grid is left in the tree's folder.
    for (const std::string& name : Names(data.path())) EXPECT_NE(name.rfind("GRD", 0), 0u) << name;
}

TEST_F(ProjectedOutputComs, WritesAnENVIFileAndItsHeaderThatGDALReads) {
    SaveMap("East Asia", 200, 4);  // Lambert conformal: a projection GDAL reads from an ENVI header
    ASSERT_TRUE(Produce("East Asia", {}, false, CXRITENVIOutput::kOutputTypeId))
        << testing::PrintToString(logger.Lines());
    std::string dataFile, headerFile;
    for (const fs::path& file : fs::directory_iterator(out.path())) {
        if (file.extension() == ".dat") dataFile = file.string();
        if (file.extension() == ".hdr") headerFile = file.string();
    }
    ASSERT_FALSE(dataFile.empty()) << testing::PrintToString(Names(out.path()));
    ASSERT_FALSE(headerFile.empty()) << testing::PrintToString(Names(out.path()));
    EXPECT_NE(test::CommandOutput("head -3 '" + headerFile + "'").find("Morvane XRIT image converted to ENVI/IDL format"),
              std::string::npos);
    const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + dataFile + "' 2>/dev/null");
    EXPECT_NE(proj4.find("+proj=lcc +lat_0=30 +lon_0=128.2 +lat_1=20 +lat_2=40"), std::string::npos) << proj4;
    const std::string info = test::CommandOutput("gdalinfo '" + dataFile + "' 2>/dev/null");
    EXPECT_NE(info.find("Driver: ENVI/"), std::string::npos) << info;
    EXPECT_NE(info.find("Size is 200, 200"), std::string::npos);
    EXPECT_NE(info.find("Band 3 "), std::string::npos) << info;
    for (const std::string& name : Names(data.path())) EXPECT_NE(name.rfind("GRD", 0), 0u) << name;
}

TEST_F(ProjectedOutputComs, WritesAnERDASImagineFileThatGDALReads) {
    SaveMap("East Asia", 200, 4);
    ASSERT_TRUE(Produce("East Asia", {}, false, CXRITERDASOutput::kOutputTypeId))
        << testing::PrintToString(logger.Lines());
    std::string written;
    for (const fs::path& file : fs::directory_iterator(out.path()))
        if (file.extension() == ".img") written = file.string();
    ASSERT_EQ(Names(out.path()).size(), 1u) << testing::PrintToString(Names(out.path()));
    ASSERT_FALSE(written.empty());
    const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + written + "' 2>/dev/null");
    EXPECT_NE(proj4.find("+proj=lcc +lat_0=30 +lon_0=128.2 +lat_1=20 +lat_2=40"), std::string::npos) << proj4;
    const std::string info = test::CommandOutput("gdalinfo '" + written + "' 2>/dev/null");
    EXPECT_NE(info.find("Driver: HFA/"), std::string::npos) << info;
    EXPECT_NE(info.find("Size is 200, 200"), std::string::npos);
    EXPECT_NE(info.find("Band 3 "), std::string::npos) << info;
    for (const std::string& name : Names(data.path())) EXPECT_NE(name.rfind("GRD", 0), 0u) << name;
}

TEST_F(ProjectedOutputComs, WritesAPCIDSKFileThatGDALReads) {
    SaveMap("East Asia", 200, 4);
    ASSERT_TRUE(Produce("East Asia", {}, false, CXRITPCIOutput::kOutputTypeId))
        << testing::PrintToString(logger.Lines());
    std::string written;
    for (const fs::path& file : fs::directory_iterator(out.path()))
        if (file.extension() == ".pix") written = file.string();
    ASSERT_EQ(Names(out.path()).size(), 1u) << testing::PrintToString(Names(out.path()));
    ASSERT_FALSE(written.empty());
    const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + written + "' 2>/dev/null");
    EXPECT_NE(proj4.find("+proj=lcc +lat_0=30 +lon_0=128.2 +lat_1=20 +lat_2=40"), std::string::npos) << proj4;
    const std::string info = test::CommandOutput("gdalinfo '" + written + "' 2>/dev/null");
    EXPECT_NE(info.find("Driver: PCIDSK/"), std::string::npos) << info;
    EXPECT_NE(info.find("Size is 200, 200"), std::string::npos);
    EXPECT_NE(info.find("Band 3 "), std::string::npos) << info;
    for (const std::string& name : Names(data.path())) EXPECT_NE(name.rfind("GRD", 0), 0u) << name;
}

TEST_F(ProjectedOutputComs, AMapBeyondTheWholeDiskFailsBeforeWritingAndIsNotOwed) {
    SaveMap("Huge", 32000);
    ASSERT_FALSE(Produce("Huge", std::vector<std::string>(200, "IR1"), false));
    const std::vector<std::string> lines = logger.Lines();
    // More than the disk holds: no room made there will do, so the set fails for the job (it is
    // not owed), and the line says so, naming the folder the export goes to (the grids share its
    // disk here).
    const std::string named = "more than the whole disk of \"" + out.path().string() + "/\" holds (";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&named](const std::string& l) {
        return l.find("!!! Failed to produce") != std::string::npos && l.find(named) != std::string::npos &&
               l.find("it can never fit there") != std::string::npos;
    })) << testing::PrintToString(lines);
    EXPECT_EQ(outputs.GetOwedCount(), 0u);
    EXPECT_EQ(logger.Alarms().size(), 1u) << testing::PrintToString(logger.Alarms());
    EXPECT_TRUE(Names(out.path()).empty());
    for (const std::string& name : Names(data.path())) EXPECT_NE(name.rfind("GRD", 0), 0u) << name;
    // A map option that does not exist fails the job as well.
    ASSERT_FALSE(Produce("Missing", {}, false));
}

// The output folder's disk fills while the file is written (another writer takes the rest of
// it as the export's temporary appears), or it is read-only: the station's fault. The set is
// owed, not failed: one line and one alarm say so, nothing is left in the folder, and the set
// is made once there is room.
TEST_F(ProjectedOutputComs, AWriteTheDiskRefusesOwesTheSetUntilThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount an output folder";
    SaveMap("East Asia", 1000);
    const std::string folder = out.path().string();
    struct Case {
        const char* what;
        const char* error;
        // Makes the folder refuse the export; answers how to undo it.
        std::function<std::function<void()>()> refuse;
    };
    const Case cases[] = {
        {"the disk fills during the write", "No space left on device",
         [&]() -> std::function<void()> {
             if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64m") != 0) return nullptr;
             // Everything is ready before the export starts, so that the disk fills in one call as
             // its temporary appears, whatever the load on the machine.
             struct statvfs disk {};
             if (::statvfs(folder.c_str(), &disk) != 0) return nullptr;
             // All but a little: the temporary's first writes may still fit.
             const off_t rest = static_cast<off_t>(disk.f_bavail * disk.f_frsize) - (256 << 10);
             const int watch = ::inotify_init1(IN_CLOEXEC);
             ::inotify_add_watch(watch, folder.c_str(), IN_CREATE);
             auto filler = std::make_shared<std::thread>([folder, watch, rest] {
                 pollfd ready{watch, POLLIN, 0};
                 alignas(inotify_event) char events[4096];
                 if (::poll(&ready, 1, 60000) == 1 && ::read(watch, events, sizeof events) > 0) {
                     const int fd = ::open((folder + "/filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                     for (off_t size = rest; size > 0 && ::fallocate(fd, 0, 0, size) != 0; size -= 256 << 10) {
                     }
                     ::close(fd);
                 }
                 ::close(watch);
             });
             return [folder, filler] {
                 filler->join();
                 ::umount2(folder.c_str(), MNT_DETACH);
             };
         }},
        {"the folder is read-only", "Read-only file system",
         [&]() -> std::function<void()> {
             if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
             if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                 ::umount2(folder.c_str(), MNT_DETACH);
                 return nullptr;
             }
             return [folder] { ::umount2(folder.c_str(), MNT_DETACH); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::function<void()> undo = c.refuse();
        if (!undo) GTEST_SKIP() << "cannot mount";
        const size_t linesBefore = logger.Lines().size(), alarmsBefore = logger.Alarms().size();
        EXPECT_FALSE(Produce("East Asia", {}, false));
        std::vector<std::string> lines = logger.Lines(), alarms = logger.Alarms();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(linesBefore));
        alarms.erase(alarms.begin(), alarms.begin() + static_cast<long>(alarmsBefore));
        const auto says = [&](const std::string& line) {
            return line.find("!!! Failed to produce") != std::string::npos &&
                   line.find("the station's storage failed at \"" + folder) != std::string::npos &&
                   line.find(c.error) != std::string::npos;
        };
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), says), 1) << testing::PrintToString(lines);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("!!!") != std::string::npos; }), 1)
            << testing::PrintToString(lines);
        EXPECT_EQ(alarms.size(), 1u) << testing::PrintToString(alarms);
        EXPECT_EQ(outputs.GetOwedCount(), 1u);
        for (const std::string& name : Names(out.path())) EXPECT_EQ(name, "filler");
        undo();

        // Room again: the owed set is made.
        outputs.GetStorageOutages().clear();
        EXPECT_EQ(outputs.ProduceOwed(&tree, &settings), 1u);
        EXPECT_EQ(outputs.GetOwedCount(), 0u);
        std::vector<std::string> tifs;
        for (const std::string& name : Names(out.path()))
            if (fs::path(name).extension() == ".tif") tifs.push_back(name);
        EXPECT_EQ(tifs.size(), 1u) << testing::PrintToString(Names(out.path()));
        for (const fs::path& file : fs::directory_iterator(out.path())) fs::remove(file);
    }
}

}  // namespace
}  // namespace halvarn
