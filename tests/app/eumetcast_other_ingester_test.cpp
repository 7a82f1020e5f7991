// The EUMETCast Other ingester as the program runs it: real GOES-R files (ABI level 1b and 2,
// GLM) and a text, an XML, a picture and a GRIB file dropped into its source folder are taken,
// filed and previewed (the radiance previews equal to an independent numpy rendering, the
// files without a preview logged), written by the raw output by content or by type, and the
// GLM flashes of a compressed GLM archive added to the lightning database.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/program_startup.h"
#include "forge/test_pictures.h"
#include "foundation/time_ex.h"
#include "missions/eumetcast_saf_presentation_layer.h"
#include "outputs/binary_output.h"
#include "outputs/database_output.h"
#include "pipeline/ingester.h"
#include "layers/layer_test_support.h"
#include "platform/image_kit/dib_bitmap.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"
#include "transport/transport_layer_settings.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The checks below rely on the fields of these names. The time after "_s" is year, day of year,
// hour, minute, second and tenth, so s20200010001262 is 1 January 2020, 00:01:26.2, and G16 or G17
// gives the satellite.
constexpr const char* kABI01 = "OR_ABI-L1b-RadM1-M6C01_G16_s20200010001262_e20200010001320_c20200010001364.nc";
constexpr const char* kABI13 = "OR_ABI-L1b-RadM1-M6C13_G17_s20193002000275_e20193002000344_c20193002000386.nc";
constexpr const char* kFire = "OR_ABI-L2-FDCC-M6_G17_s20193002001196_e20193002003569_c20193002004132.nc";
constexpr const char* kGLM = "OR_GLM-L2-LCFA_G16_s20181830433000_e20181830433200_c20181830433231.nc";
// Only the name marks this as a GRIB file, because the bytes written to it further down follow no
// known format. "EDZW" and "model.grb" in the name are the sub-type and product that the second
// raw output job asks for.
constexpr const char* kGRIB = "Z_ABCD_C_EDZW_20260301120000_model.grb";

using test::WaitFor;

std::vector<fs::path> FilesBelow(const fs::path& folder) { return test::FilePathsBelow(folder); }

// Binary mode keeps CR LF pairs and pixel bytes exactly as they are on disk. A file that cannot be
// opened gives an empty string, which then fails the caller's comparison.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Enables one output and gives it a job that selects a single product. The type and id must exist
// in the settings, as the result of the lookup is used straight away. The caller fills in what is
// particular to the kind of output, after casting the returned job to its concrete class.
CDataOutputJob* AddJob(CPresentationLayerSettings& settings, int32_t type, int32_t id, const std::string& service,
                       const std::string& subType, const std::string& product) {
    CDataOutputSettings* output = settings.outputs.FindType(type)->FindOutput(id);
    EXPECT_TRUE(output) << type << " " << id;
    output->enabled = true;
    CDataOutputJob* job = output->AddJob(nullptr);
    job->name = product;
    job->service = service;
    job->subType = subType;
    job->products = {{0, product}};
    return job;
}

TEST(EUMETCastOtherIngesterThreads, RealGOESRFilesAndOthersArePreviewedAndWritten) {
    for (const char* name : {kABI01, kABI13, kFire})
        if (!fs::exists(test::SharedDir() / "testdata/goesr" / name)) GTEST_SKIP() << "no GOES-R test files";
    if (!fs::exists(test::SharedDir() / "testdata/glm" / kGLM) || !test::HaveProgram("sqlite3"))
        GTEST_SKIP() << "no GLM test file or sqlite3";
    RegisterProgramClasses();
    test::TempDir dir;
    // Files are prepared in "made", away from the watched source folder. The two raw folders are
    // separate so that the results of each job can be counted on their own.
    const fs::path made = dir / "made", raw = dir / "raw", oracle = dir / "oracle", database = dir / "Lightning.db";
    for (const fs::path& p : {made, raw / "abi", raw / "grib", oracle}) fs::create_directories(p);

    std::unique_ptr<CIngester> ingester = CreateIngester(3, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    auto owned = std::make_unique<test::RecordingLogger>();
    // Ownership of the logger moves to the ingester, so this plain pointer is kept to read the
    // recorded lines, and is good only as long as the ingester holds the logger.
    test::RecordingLogger* logger = owned.get();
    ingester->SetLogger(std::move(owned));

    std::unique_ptr<CLayerSettings> record = ingester->GetTransportLayer()->NewSettings();
    auto* transport = dynamic_cast<CTransportLayerSettings*>(record.get());
    ASSERT_TRUE(transport && ingester->GetTransportLayerSettings(transport, false, nullptr));
    // The source folder is the one the ingester itself reports, not one chosen by the test. It is
    // created before the start so that it exists when the files are dropped in.
    const fs::path source = transport->sourcePath;
    fs::create_directories(source);

    std::unique_ptr<CLayerSettings> presentationRecord = ingester->GetPresentationLayer()->NewSettings();
    auto* presentation = dynamic_cast<CPresentationLayerSettings*>(presentationRecord.get());
    ASSERT_TRUE(presentation && ingester->GetPresentationLayerSettings(presentation, false, nullptr));
    presentation->outputs.enabled = true;
    // The type 6 job names band 1 of GOES-16 only, so neither the band 13 file nor the fire
    // product may end up in raw/abi.
    for (auto [type, subType, product, folder] :
         {std::tuple{6, "ABI-L1b", "RadM1-M6C01", raw / "abi"}, std::tuple{1, "EDZW", "model.grb", raw / "grib"}}) {
        // The unchecked cast holds only while output 4020 makes jobs of this class under both
        // types.
        auto* job = static_cast<CBinaryOutputJob*>(
            AddJob(*presentation, type, 4020, type == 6 ? "GOES-16" : "BMD", subType, product));
        job->appendExtension = true;
        job->useDefaultPath = false;
        job->path = folder.string();
    }
    auto* lightning =
        static_cast<CSQLiteDatabaseOutputJob*>(AddJob(*presentation, 10, 2111, "GOES-16", "GLM-L2", "LCFA"));
    lightning->databasePath = database.string();
    // The jobs were added to the record fetched above; this call hands them to the ingester, and
    // it comes before the start.
    ASSERT_TRUE(ingester->SetPresentationLayerSettings(presentation));

    // What arrives: the real files, the GLM file once more as a compressed archive, and files
    // of other kinds.
    for (const char* name : {kABI01, kABI13, kFire}) fs::copy_file(test::SharedDir() / "testdata/goesr" / name, made / name);
    fs::copy_file(test::SharedDir() / "testdata/glm" / kGLM, made / kGLM);
    // Replaces the last three characters, so "..._c20181830433231.nc" becomes
    // "..._c20181830433231.tar.gz" and the fields of the name stay readable.
    const std::string archive = std::string(kGLM).replace(std::string(kGLM).size() - 3, 3, ".tar.gz");
    // With -C the archive holds the bare file name without folders. It is built outside "made" and
    // moved there once complete.
    ASSERT_EQ(test::RunCommand("tar -C '" + made.string() + "' -czf '" + (dir / archive).string() + "' " + kGLM), 0);
    fs::rename(dir / archive, made / archive);
    // The line ends are mixed on purpose: LF, CR LF, LF. The preview must turn the first and third
    // into CR LF without doubling the CR of the second.
    std::ofstream(made / "W_bulletin.txt", std::ios::binary) << "line one\nline two\r\nline three\n";
    std::ofstream(made / "S-report.xml", std::ios::binary) << "<report>\n<value>1</value>\n</report>\n";
    const std::vector<uint8_t> png = test::MakePng(40, 30, true);
    std::ofstream(made / "S-picture.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    std::ofstream(made / kGRIB, std::ios::binary) << "not the start of any known format";

    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 30));
    // Dropped in as a receiver does: under another name, then renamed.
    for (const auto& entry : fs::directory_iterator(made)) {
        // The rename within one folder makes each file appear complete under its final name. It
        // also frees ".incoming" for the next round, since copy_file fails if the target exists.
        // The ingester must leave the temporary name alone, or the rename would find nothing.
        fs::copy_file(entry.path(), source / ".incoming");
        fs::rename(source / ".incoming", source / entry.path().filename());
    }

    CEUMETCastSAFPresentationLayerStatus status;
    // Worked out from the start times in the file names with the tenths dropped: day 300 of 2019
    // is 27 October, so s20193002000275 becomes 20:00:27.
    const int64_t time01 = UTCSecondsFromDate(2020, 1, 1, 0, 1, 26), time13 = UTCSecondsFromDate(2019, 10, 27, 20, 0, 27);
    // Searches the status last fetched by allFiled and does not refresh it, so it is useful only
    // after that wait. A missing tree or product gives null.
    auto find = [&](const char* service, int32_t type, const char* subType, int64_t time, const char* product) {
        CAvailableDataProduct* node = nullptr;
        CAvailableData* tree = status.GetTreeCopy();
        if (tree && !tree->FindProduct(service, type, subType, time, product, &node)) node = nullptr;
        return node;
    };
    // Refreshes the shared status on each poll. Nine files are dropped in, and the latest times
    // summed over all sub-types must reach nine. The raw files and the database are checked as
    // well, because a product being listed does not show that the outputs have written theirs.
    auto allFiled = [&] {
        ingester->GetPresentationLayerStatus(&status, false, nullptr);
        CAvailableData* tree = status.GetTreeCopy();
        if (!tree) return false;
        int products = 0;
        for (const auto& [name, service] : tree->Services())
            for (const auto& [code, type] : service.m_types)
                for (const auto& [subName, sub] : type.m_subTypes) products += static_cast<int>(sub.m_latestTimes.size());
        return products >= 9 && !FilesBelow(raw / "abi").empty() && !FilesBelow(raw / "grib").empty() &&
               fs::exists(database);
    };
    // Joins the recorded lines for the failure message; the assertion evaluates it only when the
    // wait fails.
    auto logged = [&] {
        std::string all;
        for (const std::string& line : logger->Lines()) all += line + "\n";
        return all;
    };
    ASSERT_TRUE(WaitFor(allFiled, 300)) << logged();

    // The radiance previews: band 1 as it is, band 13 inverted, each equal to the oracle's.
    for (auto [name, satellite, time, product] : {std::tuple{kABI01, "GOES-16", time01, "RadM1-M6C01"},
                                                  std::tuple{kABI13, "GOES-17", time13, "RadM1-M6C13"}}) {
        SCOPED_TRACE(product);
        CAvailableDataProduct* node = find(satellite, 6, "ABI-L1b", time, product);
        ASSERT_TRUE(node);
        CDibBitmap bitmap;
        ASSERT_NO_THROW(image_kit::DecodePictureFile(node->m_strPreviewImagePath, bitmap));
        EXPECT_FALSE(node->m_strPreviewNavigationPath.empty());
        int status_code = -1;
        const fs::path expectedPath = oracle / (std::string(product) + ".u8");
        // The script writes one byte per pixel to the expected path and prints width and height.
        // Its error output is merged in, so a failed run shows its reason in the assertion
        // message.
        const std::string size = test::CommandOutput("/usr/bin/python3 " +
                                                         (test::SourceDir() / "tests/app/abi_preview_oracle.py").string() +
                                                         " '" + (made / name).string() + "' '" + expectedPath.string() + "' 2>&1",
                                                     &status_code);
        ASSERT_EQ(status_code, 0) << size;
        EXPECT_EQ(size, std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n");
        const std::string expected = ReadText(expectedPath);
        // This must stop the test on a mismatch, because the loop below indexes the string by the
        // bitmap's own size.
        ASSERT_EQ(expected.size(), size_t(bitmap.Width()) * size_t(bitmap.Height()));
        // Only the green channel is compared, row by row: with a width of 100, pixel x 5, y 2 is
        // byte 205. The cast to unsigned matters where char is signed, as 200 would otherwise read
        // as -56. Counting gives one failure instead of one for each pixel.
        size_t differing = 0;
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x)
                if (image_kit::GetPixel(bitmap, x, y).green != static_cast<uint8_t>(expected[size_t(y) * bitmap.Width() + x]))
                    ++differing;
        EXPECT_EQ(differing, 0u);
    }

    // Files without previews say so; the text and XML files have theirs with CR LF lines.
    size_t netcdf = 0;
    for (const std::string& line : logger->Lines())
        netcdf += line.find("Preview not updated (NetCDF data previews not supported)") != std::string::npos;
    // The count is exact, so the compressed archive, though it holds the same GLM file, may not
    // add a third such line.
    EXPECT_EQ(netcdf, 2u) << "the level 2 fire product and the GLM file";
    CAvailableDataProduct* fire = find("GOES-17", 6, "ABI-L2", UTCSecondsFromDate(2019, 10, 27, 20, 1, 19), "FDCC-M6");
    ASSERT_TRUE(fire);
    EXPECT_TRUE(fire->m_strPreviewImagePath.empty());
    CAvailableData* tree = status.GetTreeCopy();
    CAvailableDataProduct* text = nullptr;
    CAvailableDataProduct* xml = nullptr;
    CAvailableDataProduct* picture = nullptr;
    // The names of these three files fit no known pattern and hold no time, so they are filed as
    // "Unknown" and told apart by type alone: 0 for text, 5 for XML, 7 for the picture. Hence the
    // search for the latest product instead of one at a given time.
    ASSERT_TRUE(tree->FindLatestProduct("Unknown", 0, "Unknown", "Unknown", &text));
    ASSERT_TRUE(tree->FindLatestProduct("Unknown", 5, "Unknown", "Unknown", &xml));
    ASSERT_TRUE(tree->FindLatestProduct("Unknown", 7, "Unknown", "Unknown", &picture));
    EXPECT_EQ(fs::path(text->m_strPreviewImagePath).extension(), ".txt");
    EXPECT_EQ(ReadText(text->m_strPreviewImagePath), "line one\r\nline two\r\nline three\r\n");
    EXPECT_EQ(ReadText(xml->m_strPreviewImagePath), "<report>\r\n<value>1</value>\r\n</report>\r\n");
    CDibBitmap shrunk;
    ASSERT_NO_THROW(image_kit::DecodePictureFile(picture->m_strPreviewImagePath, shrunk));
    // Despite the variable's name, a 40 by 30 picture is expected to keep its size in the preview.
    EXPECT_EQ(shrunk.Width(), 40);
    EXPECT_EQ(shrunk.Height(), 30);

    // The raw output names by content ("h5" for netCDF-4), else by type ("grb").
    const std::vector<fs::path> abi = FilesBelow(raw / "abi"), grib = FilesBelow(raw / "grib");
    // Exactly one file shows that the job let through band 1 and nothing else.
    ASSERT_EQ(abi.size(), 1u);
    EXPECT_EQ(abi[0].extension(), ".h5");
    EXPECT_EQ(fs::file_size(abi[0]), fs::file_size(made / kABI01));
    ASSERT_EQ(grib.size(), 1u);
    EXPECT_EQ(grib[0].extension(), ".grb");

    // The GLM archive's flashes in the lightning database (the satellite by its spacecraft
    // code: 46 is GOES-16).
    auto flashes = [&] {
        // Without a GROUP BY the query prints a single row, with sqlite3's usual bar between the
        // columns; an empty table gives "|0". Errors such as a missing table come back as text
        // too, so they simply do not match.
        return test::CommandOutput("sqlite3 '" + database.string() +
                                   "' 'SELECT Satellite, count(*) FROM LightningFlashes f JOIN LightningDataSets d "
                                   "ON f.LightningDataSetID=d.LightningDataSetID' 2>&1");
    };
    // The database file can exist before its rows do, so the exact total is polled for while the
    // ingester is still running. That is why the stop comes last.
    EXPECT_TRUE(WaitFor([&] { return flashes() == "46|292\n"; }, 60)) << flashes();
    ingester->Stop(true, false);
}

}  // namespace
}  // namespace halvarn
