// The database outputs through the output framework: the GOES GLM output on the real GLM file
// in a gzip-compressed TAR archive, the MTG LI output on an ncgen-made file, trimming, and the
// jobs that must fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "outputs/database_output.h"
#include "outputs/lightning_database.h"
#include "outputs/lightning_fixtures.h"
#include "outputs/lightning_outputs.h"
#include "layers/layer_test_support.h"
#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "platform/registry.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::RecordingLogger;

// Puts lightning products through the database outputs and reads the SQLite file back with the
// sqlite3 program, so the rows are checked apart from the code that wrote them. A fixture test
// goes in a fixed order: Configure makes the output and a job, Receive files a product in the
// tree, Produce runs the set and Query looks at the result. Service, sub-type, product and time
// must agree between these steps. The last test works without the fixture and covers the settings,
// the job's description and its saving and loading.
constexpr int64_t kBase = 1700000000;
const char* const kGLMFile = "testdata/glm/OR_GLM-L2-LCFA_G16_s20181830433000_e20181830433200_c20181830433231.nc";

// A received lightning product: the service code and spacecraft the outputs look at.
class LightningFile : public test::FakeFile {
public:
    LightningFile(test::FakeFileSpec spec, int32_t service) : FakeFile(std::move(spec)), service_(service) {}
    int32_t GetServiceCode(bool) override { return service_; }
    // The queries expect this 16 in the Satellite column.
    int32_t GetSpacecraftCode(bool) override { return 16; }

private:
    int32_t service_;
};

// Counts the entries directly in the folder whose name starts with the prefix: rfind from position
// 0 can match only at the start, and each comparison adds 0 or 1. The folder must exist, or the
// iterator throws.
size_t CountEntries(const fs::path& folder, const std::string& prefix) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().filename().string().rfind(prefix, 0) == 0;
    return count;
}

class DatabaseOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterDatabaseOutputs();
        layer.SetLogger(&logger);
        settings.enabled = true;
        fs::create_directories(received);
        fs::create_directories(tree_folder);
        tree.SetFolder(tree_folder.string());
    }
    // Adds one more job with each call and leaves the earlier ones in place, so a test that calls
    // it repeatedly needs a different product each time. The settings keep the job; the pointer is
    // returned so that a test can change it before Produce.
    CSQLiteDatabaseOutputJob* Configure(int32_t id, const std::string& product) {
        outputs.GetOrAddType(0)->GetOrCreateOutput(id, &layer);
        CDataOutputSettings* kind = settings.GetOrAddType(0, "")->GetOrAddOutput(id);
        auto* job = dynamic_cast<CSQLiteDatabaseOutputJob*>(kind->AddJob(nullptr));
        job->name = "Flashes";
        job->service = "GOES-16";
        job->subType = "GLM L2";
        job->products = {{0, product}};
        job->databasePath = database.string();
        return job;
    }
    // The time is an offset in seconds from kBase, as in Produce, so the same number must go to
    // both for the set to be found.
    void Receive(const fs::path& path, int64_t time, const std::string& product, int32_t service) {
        tree.AddFile(new LightningFile({.path = path.string(), .products = {product}, .time = kBase + time,
                                        .source = "GOES-16", .subType = "GLM L2"},
                                       service));
    }
    bool Produce(int64_t time) {
        return outputs.Produce(&tree, "GOES-16", 0, "GLM L2", CTimeEx(kBase + time), &settings, false, true, false,
                               false);
    }
    // The statement stands in single quotes for the shell, so it must not contain any itself.
    // Error output is merged in, so a failing sqlite3 shows its message in the comparison. Columns
    // are parted by "|" and each row ends with a line feed.
    std::string Query(const std::string& sql) {
        return test::CommandOutput("sqlite3 '" + database.string() + "' '" + sql + "' 2>&1");
    }
    // Two copies of the real GLM file in one gzip-compressed TAR archive.
    fs::path MakeArchive() {
        const fs::path members = dir / "members";
        fs::create_directories(members);
        fs::copy_file(test::SharedDir() / kGLMFile, members / "a.nc");
        fs::copy_file(test::SharedDir() / kGLMFile, members / "b.nc");
        const fs::path archive = received / "glm.tgz";
        // The -C option makes the member names plain "a.nc" and "b.nc". EXPECT is used because
        // ASSERT returns without a value, which a function returning a path does not allow.
        EXPECT_EQ(test::RunCommand("tar -C '" + members.string() + "' -czf '" + archive.string() + "' a.nc b.nc"), 0);
        return archive;
    }

    test::TempDir dir;
    fs::path received = dir / "received";
    fs::path tree_folder = dir / "tree";
    fs::path database = dir / "Lightning.db";
    RecordingLogger logger;
    CPresentationLayer layer;
    CAvailableData tree{"Test", true};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
};

TEST_F(DatabaseOutputs, GLMArchiveGivesOneDataSetPerMemberAndLeavesNoCopies) {
    if (!fs::exists(test::SharedDir() / kGLMFile) || !test::HaveProgram("sqlite3")) GTEST_SKIP() << "no GLM file or sqlite3";
    Configure(2111, "GLM");
    Receive(MakeArchive(), 100, "GLM", CEUMETCastSAFLightningDatabaseOutput::kGLMServiceCode);
    ASSERT_TRUE(Produce(100));
    // The two members have the same content and still give a row each, with 292 flashes apiece.
    // The times are those in the file's name, 04:33:00 to 04:33:20 UTC on day 183 of 2018, 20
    // seconds apart, and not the time of the set, kBase + 100.
    EXPECT_EQ(Query("SELECT Satellite, Source, Complete, StartTime, EndTime, (SELECT count(*) FROM LightningFlashes f "
                    "WHERE f.LightningDataSetID=d.LightningDataSetID) FROM LightningDataSets d"),
              "16|GLM L2|1|1530505980|1530506000|292\n16|GLM L2|1|1530505980|1530506000|292\n");
    // Neither the extracted member nor the decompressed archive is left behind.
    EXPECT_EQ(CountEntries(tree_folder, "TAR"), 0u);
    EXPECT_EQ(CountEntries(fs::temp_directory_path(), "TAR"), 0u);
}

TEST_F(DatabaseOutputs, OtherServicesOfTheArchiveArePassedOver) {
    if (!fs::exists(test::SharedDir() / kGLMFile) || !test::HaveProgram("sqlite3")) GTEST_SKIP() << "no GLM file or sqlite3";
    Configure(2111, "ABI");
    // Job and file agree on "ABI", so the set does reach the output; only the service code differs
    // from the GLM one.
    Receive(MakeArchive(), 100, "ABI", 2);
    ASSERT_TRUE(Produce(100));
    // A plain 0 and no sqlite3 error means the table exists: passing over a product still leaves a
    // usable database, and Produce counts it as success.
    EXPECT_EQ(Query("SELECT count(*) FROM LightningDataSets"), "0\n");
    EXPECT_EQ(CountEntries(tree_folder, "TAR"), 0u);
}

TEST_F(DatabaseOutputs, MTGLIFileAddsOneDataSetAndTrimsOldOnes) {
    if (!test::HaveProgram("ncgen") || !test::HaveProgram("sqlite3")) GTEST_SKIP() << "ncgen or sqlite3 missing";
    const fs::path file = received / "li.nc";
    ASSERT_TRUE(test::MakeNetCDF(file, test::LICdl({}), "nc4"));
    // Taken once, so that the seeded times and the expected text further down come from the same
    // second.
    const int64_t now = CTimeEx::GetCurrentTime().GetTime();
    {
        // An old data set that ended 25 hours ago, and one that ended 23 hours ago.
        CLightningDatabase db;
        // The block ends the life of db before Produce works on the same file.
        ASSERT_TRUE(db.Open(database.string(), false, true));
        // With a threshold of one day, 25 hours is over the limit and 23 hours is under it. The
        // hour on either side leaves room for the time the test itself takes.
        for (int64_t hours : {25, 23}) {
            TLightningDataSet set;
            set.source = "old";
            set.startTime = set.endTime = CTimeEx(now - hours * 3600);
            TLightningFlashList none;
            ASSERT_TRUE(db.AddFile(&set, &none));
        }
    }
    CSQLiteDatabaseOutputJob* job = Configure(2112, "LI");
    job->trim = true;
    job->trimThreshold = 1;
    Receive(file, 100, "LI", 0);
    ASSERT_TRUE(Produce(100));
    // The 25-hour set is gone and the 23-hour one is left, with -1 as no satellite was set for it.
    // The new set starts at 1704110400, 12:00 UTC on 1 January 2024, far more than a day back, and
    // yet the trimming leaves it in.
    EXPECT_EQ(Query("SELECT Source, Satellite, StartTime FROM LightningDataSets ORDER BY LightningDataSetID"),
              "old|-1|" + std::to_string(now - 23 * 3600) + "\nGOES-16|16|1704110400\n");
    // Both flashes belong to the new set, as the seeded ones were stored with an empty list.
    EXPECT_EQ(Query("SELECT count(*) FROM LightningFlashes"), "2\n");
    EXPECT_TRUE(fs::exists(file));  // the product file stays
}

TEST_F(DatabaseOutputs, JobsThatCannotKeepTheProductFail) {
    if (!test::HaveProgram("ncgen")) GTEST_SKIP() << "ncgen missing";
    const fs::path good = received / "li.nc";
    ASSERT_TRUE(test::MakeNetCDF(good, test::LICdl({}), "nc4"));
    test::LISpec badSpec;
    // Month 13 makes the start time invalid; the rest of the spec is as in the good file.
    badSpec.coverageStart = "20241301120000";
    const fs::path bad = received / "bad.nc";
    ASSERT_TRUE(test::MakeNetCDF(bad, test::LICdl(badSpec), "nc4"));

    struct Case {
        const char* what;
        fs::path file;
        std::string databasePath;
        std::string logged;
    };
    const Case cases[] = {
        {"no database file", good, "", "!!! No database file is set for job \"Flashes\""},
        {"missing database folder", good, (dir / "none/Lightning.db").string(),
         "!!! Failed to produce \"Flashes\": the database \"" + (dir / "none/Lightning.db").string() +
             "\" cannot be opened (unable to open database file)"},
        {"invalid product", bad, database.string(), "!!! Invalid time coverage start for file \"" + bad.string() + "\""},
    };
    // Raised before use, so the cases run at 200, 300 and 400 with products "LI200", "LI300" and
    // "LI400". Jobs of earlier cases stay in the settings, and the new product name keeps them
    // from matching the next set.
    int64_t time = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time += 100;
        CSQLiteDatabaseOutputJob* job = Configure(2112, "LI" + std::to_string(time));
        job->databasePath = c.databasePath;
        Receive(c.file, time, "LI" + std::to_string(time), 0);
        EXPECT_FALSE(Produce(time));
        if (!c.logged.empty()) {
            EXPECT_FALSE(logger.LinesOf("OUTP: Lightning database output: " + c.logged).empty())
                << ::testing::PrintToString(logger.Lines());
        }
        // The output must not create a missing database folder on its own.
        EXPECT_FALSE(fs::exists(dir / "none"));
    }
    // Each failure carries its reason when the kind gave one.
    for (const std::string& line : logger.LinesOf("OUTP: Lightning database output: !!! Failed to produce"))
        EXPECT_NE(line.find("\": "), std::string::npos) << line;
    // Nothing of the invalid product was written.
    EXPECT_EQ(Query("SELECT count(*) FROM LightningDataSets"), "0\n");
}

TEST(DatabaseOutputSettings, JobsAndDescriptions) {
    RegisterDatabaseOutputs();
    for (int32_t id : {2100, 2110, 2111, 2112}) {
        // The caller owns what the factory functions return, hence the unique_ptr around each
        // call.
        std::unique_ptr<CDataOutputSettings> kind(CreateDataOutputSettings(id));
        ASSERT_NE(kind, nullptr);
        EXPECT_FALSE(kind->HasSettingsDialog());
        std::unique_ptr<CDataOutputJob> job(kind->CreateJob());
        EXPECT_NE(dynamic_cast<CSQLiteDatabaseOutputJob*>(job.get()), nullptr);
    }
    // The temporary pointer lives until the end of the whole statement, so the name is compared
    // before the settings are deleted.
    EXPECT_EQ(std::unique_ptr<CDataOutputSettings>(CreateDataOutputSettings(2100))->GetKindName(), "SQLite database");
    EXPECT_EQ(std::unique_ptr<CDataOutputSettings>(CreateDataOutputSettings(2111))->GetKindName(), "Lightning database");
    for (int32_t id : {2111, 2112}) {
        std::unique_ptr<CDataOutput> output(CreateDataOutput(id, nullptr));
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->GetOutputTypeId(), id);
    }
    CSQLiteDatabaseOutputJob job;
    EXPECT_FALSE(job.trim);
    EXPECT_EQ(job.trimThreshold, 1u);
    // Empty fields appear as "(none specified)", and the number of days is shown only once
    // trimming is on.
    EXPECT_EQ(job.GetDescription(), "Service: (none specified)\r\nData type: (none specified)\r\nProduct: (none specified)"
                                    "\r\nDatabase: (none specified)\r\nDelete data: No");
    job.trim = true;
    job.trimThreshold = 30;
    job.databasePath = "/data/Lightning.db";
    EXPECT_NE(job.GetDescription().find("\r\nDatabase: /data/Lightning.db\r\nDelete data: Yes, over 30 days old"),
              std::string::npos);

    // The values under the job's key.
    ASSERT_TRUE(job.Save(RegCurrentUser(), "Software\\Test\\Job", nullptr));
    // A new job starts with trim off, one day and no path. All three differ from what was saved,
    // so each match below proves that the value was really read.
    CSQLiteDatabaseOutputJob loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), "Software\\Test\\Job", true, nullptr));
    EXPECT_TRUE(loaded.trim);
    EXPECT_EQ(loaded.trimThreshold, 30u);
    EXPECT_EQ(loaded.databasePath, "/data/Lightning.db");
}

}  // namespace
}  // namespace halvarn
