// Output settings and jobs: the registry layout, round trips, saves that lose nothing when one
// entry fails, and the job texts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "foundation/registry_helpers.h"
#include "platform/registry.h"
#include "presentation/output_settings.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Saves arrays of output settings to the current user's registry, loads them into fresh arrays and
// compares the objects, and for the layout also the text a separate dump tool prints. The fixture
// registers a test kind whose jobs carry one extra value and whose save can be told to fail. In
// the registry tests an array first gets its file types and outputs from Register, then its jobs,
// either by hand or from Load. The last test needs no registry and works on single settings
// objects.
constexpr int32_t kTestKind = 9100;
constexpr const char* kKey = "Software\\Morvane\\Halvarn\\Test\\Output";

struct TestJob : CDataOutputJob {
    // Virtual calls made by the base constructor cannot reach TestJob's DescribeValues, so the
    // defaults are set again once this part of the object exists. Without it quality, which has no
    // initialiser, would stay undefined.
    TestJob() { TestJob::SetDefaults(); }
    uint32_t quality;

protected:
    // Describing the value here is all TestJob does for it to be saved and loaded; the base call
    // keeps the common values in the same description.
    void DescribeValues(CSettingsValues& v) override {
        CDataOutputJob::DescribeValues(v);
        v.Dword("Quality", quality, 75);
    }
};

// A kind whose save can be made to fail.
struct TestSettings : CDataOutputSettings {
    TestSettings() { SetKind(kTestKind, "Test", false); }
    CDataOutputJob* CreateJob() const override { return new TestJob; }
    // A failing save returns before the base class is called, so it leaves whatever the registry
    // held for this output untouched.
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override {
        return !failSave && CDataOutputSettings::Save(parent, subKey, openKey);
    }
    bool failSave = false;
};

class OutputSettings : public ::testing::Test {
protected:
    void SetUp() override { RegisterDataOutputSettings({kTestKind, kTestKind + 1}, [] { return new TestSettings; }); }
    void TearDown() override {
        UnregisterDataOutputSettings(kTestKind);
        UnregisterDataOutputSettings(kTestKind + 1);
    }
    // The mission set-up: file types 0 and 2 with the test kind.
    static void Register(CDataOutputSettingsArray& array) {
        array.GetOrAddType(0, "Image data")->GetOrAddOutput(kTestKind);
        array.GetOrAddType(2, "Text")->GetOrAddOutput(kTestKind);
    }
    // Register must have run on the array, as the lookups are not checked. The cast holds because
    // the registered factory makes nothing but TestSettings.
    static TestSettings* Output(CDataOutputSettingsArray& array, int32_t type) {
        return static_cast<TestSettings*>(array.FindType(type)->FindOutput(kTestKind));
    }
    // The single quotes keep the shell from taking the key's backslashes as escapes; a key with a
    // quote of its own would break the command.
    static std::string Dump(const std::string& key) {
        const auto tool = test::BinaryDir() / "tools" / "halvarn-regdump";
        return test::CommandOutput("'" + tool.string() + "' '" + key + "'");
    }
};

TEST_F(OutputSettings, TheTreeRoundTripsWithItsKeyLayout) {
    CDataOutputSettingsArray array;
    Register(array);
    EXPECT_EQ(array.FindType(0)->GetOrAddOutput(kTestKind + 7), nullptr);  // unknown kind
    array.enabled = true;
    TestSettings* image = Output(array, 0);
    image->defaultPath = "/data/out";
    CDataOutputJob* job = image->AddJob(nullptr);
    job->service = "MSG4";
    job->subType = "Full disk";
    job->products = {{0, "VIS006"}, {2, "IR_108"}};
    static_cast<TestJob*>(job)->quality = 90;
    image->AddJob(job);  // a copy: id 1
    // Destroys the job with id 0, so the pointer job must not be used from here on. The copy keeps
    // id 1 and the next job gets id 2, not the freed 0, which is why the dump shows the keys 1 and
    // 2 and a next id of 3.
    ASSERT_TRUE(image->DeleteJob(0));
    image->AddJob(nullptr)->name = "Third";
    ASSERT_TRUE(array.Save(RegCurrentUser(), std::string(kKey) + "\\Outputs", nullptr));

    const std::string dump = Dump(std::string(kKey) + "\\Outputs");
    // The keys of the layout, as halvarn-regdump shows them (values left out).
    std::string keys;
    // Goes through the dump line by line and keeps the key lines: those whose first character
    // after the indent is not a quote, since value names are printed in quotes. A last line
    // without a line break is taken to the end of the text, and the position then ends the loop.
    for (size_t at = 0; at < dump.size();) {
        const size_t eol = dump.find('\n', at);
        const std::string line = dump.substr(at, eol - at);
        if (line.find_first_not_of(' ') != std::string::npos && line[line.find_first_not_of(' ')] != '"')
            keys += line + "\n";
        at = eol == std::string::npos ? dump.size() : eol + 1;
    }
    // Empty parts get their keys as well: Products for the third job, which has none, and Jobs for
    // file type 2, which has no jobs.
    EXPECT_EQ(keys,
              "Software\\Morvane\\Halvarn\\Test\\Output\\Outputs\n"
              "  File types\n"
              "    0\n"
              "      Outputs\n"
              "        9100\n"
              "          Default archive\n"
              "          Jobs\n"
              "            1\n"
              "              Archive\n"
              "              Products\n"
              "            2\n"
              "              Archive\n"
              "              Products\n"
              "    2\n"
              "      Outputs\n"
              "        9100\n"
              "          Default archive\n"
              "          Jobs\n")
        << dump;
    // The fragments span line breaks and indents, so they check that a value stands under the
    // right key and beside the right neighbours, not merely that it occurs somewhere.
    for (const char* expected : {
             "Outputs\n  \"Enabled\" REG_DWORD 1 (0x00000001)\n  File types\n",
             "        9100\n          \"Enabled\" REG_DWORD 1 (0x00000001)\n"
             "          \"Default path\" REG_SZ \"/data/out\"\n          \"Next job ID\" REG_DWORD 3 (0x00000003)\n",
             "            1\n              \"ID\" REG_DWORD 1 (0x00000001)\n              \"Enabled\" REG_DWORD 1",
             "              \"Sub-type\" REG_SZ \"Full disk\"\n",
             "              \"File name time format\" REG_SZ \"%Y-%m-%d %H-%M\"\n",
             "              \"Quality\" REG_DWORD 90 (0x0000005a)\n              Archive\n",
             "              Products\n                \"0\" REG_SZ \"VIS006\"\n                \"2\" REG_SZ \"IR_108\"\n",
         })
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
    CDataOutputSettingsArray loaded;
    Register(loaded);
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), std::string(kKey) + "\\Outputs", true, nullptr));
    EXPECT_TRUE(loaded.enabled);
    TestSettings* copy = Output(loaded, 0);
    ASSERT_EQ(copy->jobs.size(), 2u);
    EXPECT_EQ(copy->nextJobId, 3u);
    EXPECT_EQ(copy->defaultPath, "/data/out");
    // Jobs are paired by id, as the order in which they load is not part of what is checked.
    for (size_t i = 0; i < 2; ++i) {
        const auto* a = static_cast<TestJob*>(image->jobs[i].get());
        const CDataOutputJob* found = nullptr;
        for (const auto& j : copy->jobs)
            if (j->id == a->id) found = j.get();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->products, a->products);
        EXPECT_EQ(found->name, a->name);
        EXPECT_EQ(static_cast<const TestJob*>(found)->quality, a->quality);
        // The test never sets these archive flags, so they have to come back with their default
        // values.
        EXPECT_FALSE(found->archive.appendTime);
        EXPECT_TRUE(found->archive.byDate && found->archive.byTime);
    }
}

TEST_F(OutputSettings, AFailedSaveOfOneFileTypeLosesNothingOfTheOthers) {
    const std::string key = std::string(kKey) + "\\Outputs";
    CDataOutputSettingsArray array;
    Register(array);
    Output(array, 0)->AddJob(nullptr)->name = "image job";
    Output(array, 2)->AddJob(nullptr)->name = "text job";
    ASSERT_TRUE(array.Save(RegCurrentUser(), key, nullptr));
    // A type nobody registers any more is dropped by the next save.
    HKEY stale = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), key + "\\File types\\77", &stale, nullptr, true), 0);
    CloseRegistryKey(stale);

    Output(array, 0)->jobs[0]->name = "image job, renamed";
    Output(array, 2)->jobs[0]->name = "text job, renamed";
    Output(array, 0)->failSave = true;
    // The result is false because file type 0 failed, yet the save has to carry on: type 2 is
    // written, the unregistered 77 is removed, and the key of the failed type must not be cleaned
    // away with it.
    EXPECT_FALSE(array.Save(RegCurrentUser(), key, nullptr));
    EXPECT_FALSE(RegistryKeyExists(RegCurrentUser(), key + "\\File types\\77"));

    CDataOutputSettingsArray loaded;
    Register(loaded);
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), key, true, nullptr));
    ASSERT_EQ(Output(loaded, 0)->jobs.size(), 1u);
    EXPECT_EQ(Output(loaded, 0)->jobs[0]->name, "image job");  // as saved before
    ASSERT_EQ(Output(loaded, 2)->jobs.size(), 1u);
    EXPECT_EQ(Output(loaded, 2)->jobs[0]->name, "text job, renamed");

    // A removed product index leaves the name behind it counted and the stale value gone.
    CDataOutputJob* job = Output(loaded, 2)->jobs[0].get();
    // Product names are stored as values named by their index, so the first save writes 0, 1 and
    // 2. After index 1 is erased, the second save has to delete that value, or the load would
    // bring B back.
    job->products = {{0, "A"}, {1, "B"}, {2, "C"}};
    ASSERT_TRUE(loaded.Save(RegCurrentUser(), key, nullptr));
    job->products.erase(1);
    ASSERT_TRUE(loaded.Save(RegCurrentUser(), key, nullptr));
    CDataOutputSettingsArray again;
    Register(again);
    ASSERT_TRUE(again.Load(RegCurrentUser(), key, true, nullptr));
    const CDataOutputJob* reloaded = Output(again, 2)->jobs[0].get();
    EXPECT_EQ(reloaded->products, (std::map<int, std::string>{{0, "A"}, {2, "C"}}));
    // Two names give a count of 3, because the count runs up to the highest index, 2, and includes
    // the gap at 1.
    EXPECT_EQ(reloaded->GetProductCount(), 3);
    EXPECT_EQ(reloaded->GetTitle(), "text job, renamed");
}

TEST_F(OutputSettings, JobTextsAndIds) {
    TestSettings settings;
    CDataOutputJob* job = settings.AddJob(nullptr);
    // A job without a name gets a title made from its service, type and products, with a
    // placeholder for what is empty; the reloaded job above showed its own name instead.
    EXPECT_EQ(job->GetTitle(), "(no service): (no type): (no products)");
    EXPECT_EQ(job->GetDescription(),
              "Service: (none specified)\r\nData type: (none specified)\r\nProduct: (none specified)");
    job->service = "MSG4";
    job->subType = "Full disk";
    job->products = {{0, "VIS006"}, {3, "IR_108"}};
    // The gap between the indices 0 and 3 leaves no trace in the text: the names are joined in
    // index order.
    EXPECT_EQ(job->GetTitle(), "MSG4: Full disk: VIS006+IR_108");
    EXPECT_EQ(job->DescribeProducts(), "Products: VIS006+IR_108");
    EXPECT_EQ(job->DescribePath(), "Path: (default)\r\nFile name: (channel) (type) (products)");
    job->archive.enabled = true;
    EXPECT_EQ(job->DescribeArchiving(), "Archiving: Enabled (default settings)");
    // While the default archive is in use the text says no more than that; from here the job's own
    // limit and path are described, with the singular for a limit of 1.
    job->useDefaultArchive = false;
    job->archive.manage = true;
    job->archive.limit = 1;
    job->archive.path = "/arc";
    EXPECT_EQ(job->DescribeArchiving(), "Archiving: Enabled, delete after 1 day\r\nArchive path: /arc");

    // Editing gives the next id; deleting the last job keeps the counter.
    EXPECT_EQ(job->id, 0u);
    // The argument is a position, not an id. The job is read again from the list afterwards,
    // because its id has moved from 0 to 1.
    ASSERT_TRUE(settings.EditJob(0));
    EXPECT_EQ(settings.jobs[0]->id, 1u);
    ASSERT_TRUE(settings.DeleteJob(0));
    EXPECT_FALSE(settings.DeleteJob(0));
    // Adding took id 0 and editing took id 1, so the counter stands at 2 and deleting does not
    // turn it back: an id, which also names the job's registry key, is not handed out twice.
    EXPECT_EQ(settings.nextJobId, 2u);

    // Copies take the jobs; the kind stays the class's own.
    TestSettings source;
    source.AddJob(nullptr)->name = "copied";
    // The new object is made from the source's kind and belongs to the caller. It is then filled
    // by CopyFrom, after which exactly one job is expected.
    std::unique_ptr<CDataOutputSettings> made(CreateDataOutputSettings(&source));
    ASSERT_NE(made, nullptr);
    made->CopyFrom(source);
    ASSERT_EQ(made->jobs.size(), 1u);
    EXPECT_EQ(made->jobs[0]->name, "copied");
    EXPECT_EQ(made->GetKindName(), "Test");
    // An id without a registered factory, here 9150, gives a null pointer, so callers have to
    // check the result.
    EXPECT_EQ(CreateDataOutputSettings(kTestKind + 50), nullptr);
}

}  // namespace
}  // namespace halvarn
