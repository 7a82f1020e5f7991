// Enabled jobs whose names and folders coincide: which pairs clash, and the warning's text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "presentation/output_name_clashes.h"
#include "presentation/output_settings.h"

namespace halvarn {
namespace {

// Builds a small settings tree in memory, asks FindOutputNameClashes for the pairs of jobs that
// would write the same files, and checks the warning DescribeOutputNameClashes makes of them. The
// fixture registers one minimal output kind under two ids, switches on the tree down to both
// outputs and files a first job. The tests then add near copies of that job, change a detail and
// search the same tree again. Nothing is written to disk or registry here: the folders are
// compared as texts in the settings.
constexpr int32_t kKind = 9300;

struct Kind : CDataOutputSettings {
    explicit Kind(int32_t id) { SetKind(id, "GeoTIFF", false); }
    CDataOutputJob* CreateJob() const override { return new CDataOutputJob; }
};

class OutputNameClashes : public ::testing::Test {
protected:
    void SetUp() override {
        // One factory serves both ids and builds the object with kKind whichever is asked for,
        // while the tests look the second output up by kKind + 1.
        RegisterDataOutputSettings({kKind, kKind + 1}, [] { return new Kind(kKind); });
        outputs.enabled = true;
        CDataOutputSettingsType* type = outputs.GetOrAddType(0, "Image data");
        type->enabled = true;
        for (int32_t id : {kKind, kKind + 1}) {
            CDataOutputSettings* kind = type->GetOrAddOutput(id);
            kind->enabled = true;
            kind->defaultPath = "/data/out";
        }
        first = AddJob(kKind, "IR108 GeoTIFF");
    }
    void TearDown() override {
        UnregisterDataOutputSettings(kKind);
        UnregisterDataOutputSettings(kKind + 1);
    }
    // A job as the dialog makes it: MSG2 full disc IR_108, named from the service, product and time.
    CDataOutputJob* AddJob(int32_t kind, const std::string& name) {
        // Passing nullptr asks for a fresh job instead of a copy. The lookups are not checked, so
        // kind must be one of the two outputs SetUp added.
        CDataOutputJob* job = outputs.FindType(0)->FindOutput(kind)->AddJob(nullptr);
        job->name = name;
        job->enabled = true;
        job->service = "MSG2";
        job->subType = "Full disk";
        job->products = {{0, "IR_108"}};
        job->useDefaultPath = true;
        job->buildAutomatically = true;
        job->includeStream = job->includeSubType = false;
        job->includeService = job->includeProducts = job->includeTime = true;
        job->timeFormat = "%Y-%m-%d %H-%M";
        return job;
    }

    CDataOutputSettingsArray outputs;
    CDataOutputJob* first = nullptr;
};

TEST_F(OutputNameClashes, JobsClashOnlyWhenTheirNamesAndFolderCoincide) {
    struct Case {
        const char* what;
        int32_t kind;
        // Runs on a job that equals first except for its name. Where a change also drops the
        // product or service from the second name, first still has that part in its own, so the
        // two names differ and no clash is expected.
        std::function<void(CDataOutputJob&)> change;
        bool clash;
    } cases[] = {
        {"a renamed duplicate", kKind, [](CDataOutputJob&) {}, true},
        {"its own path naming the default folder", kKind,
         [](CDataOutputJob& j) { j.useDefaultPath = false, j.path = "/data/./out/"; }, true},
        {"another folder", kKind, [](CDataOutputJob& j) { j.useDefaultPath = false, j.path = "/data/north"; }, false},
        {"another product in the name", kKind, [](CDataOutputJob& j) { j.products = {{0, "WV_062"}}; }, false},
        {"another product not in the name", kKind,
         [](CDataOutputJob& j) { j.products = {{0, "WV_062"}}, j.includeProducts = false; }, false},
        {"another service not in the name", kKind,
         [](CDataOutputJob& j) { j.service = "MSG3", j.includeService = false; }, false},
        {"another time format", kKind, [](CDataOutputJob& j) { j.timeFormat = "%Y%m%d%H%M"; }, false},
        {"disabled", kKind, [](CDataOutputJob& j) { j.enabled = false; }, false},
        {"another output kind", kKind + 1, [](CDataOutputJob&) {}, false},
        {"a fixed name", kKind, [](CDataOutputJob& j) { j.buildAutomatically = false, j.fileName = "latest"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDataOutputSettings* kind = outputs.FindType(0)->FindOutput(c.kind);
        CDataOutputJob* second = AddJob(c.kind, "IR108 GeoTIFF North");
        c.change(*second);
        const auto clashes = FindOutputNameClashes(outputs);
        // Stops the test on a wrong count, so that clashes[0] below is read only when it exists.
        ASSERT_EQ(clashes.size(), c.clash ? 1u : 0u);
        if (c.clash) {
            EXPECT_EQ(clashes[0].first, "IR108 GeoTIFF");
            EXPECT_EQ(clashes[0].second, "IR108 GeoTIFF North");
            EXPECT_EQ(clashes[0].folder, "/data/out");
        }
        // Takes away the job this round added, leaving first alone for the next case. DeleteJob
        // gets a position, and the new job is the last one: position 1 beside first, position 0 in
        // the second kind's output.
        kind->DeleteJob(kind->jobs.size() - 1);
    }
}

TEST_F(OutputNameClashes, BothServicesLeftOutOfTheNameOrOneFixedNameClash) {
    // Two services at one time give one name when the name leaves the service out.
    first->includeService = false;
    CDataOutputJob* second = AddJob(kKind, "MSG3 IR108");
    second->service = "MSG3";
    second->includeService = false;
    EXPECT_EQ(FindOutputNameClashes(outputs).size(), 1u);
    second->includeService = first->includeService = true;
    EXPECT_TRUE(FindOutputNameClashes(outputs).empty());
    // Fixed names compare as the file names they become.
    for (CDataOutputJob* job : {first, second}) job->buildAutomatically = false;
    // The services still differ and are still switched on for the name, but with a fixed name they
    // no longer count. The colon and the hyphen have to end up as the same file name.
    first->fileName = "latest:IR";
    second->fileName = "latest-IR";
    EXPECT_EQ(FindOutputNameClashes(outputs).size(), 1u);
}

TEST_F(OutputNameClashes, SwitchedOffOutputsAndOtherJobsLeaveTheJobAlone) {
    CDataOutputJob* second = AddJob(kKind, "IR108 GeoTIFF North");
    CDataOutputJob* third = AddJob(kKind, "WV062");
    third->products = {{0, "WV_062"}};
    // With a job as second argument the search reports that job's clashes alone: one for second,
    // none for third, although first and second still clash.
    EXPECT_EQ(FindOutputNameClashes(outputs, second).size(), 1u);
    EXPECT_TRUE(FindOutputNameClashes(outputs, third).empty());
    const std::string text = DescribeOutputNameClashes(FindOutputNameClashes(outputs));
    EXPECT_EQ(text,
              "The outputs \"IR108 GeoTIFF\" and \"IR108 GeoTIFF North\" write files of the same names to "
              "\"/data/out\": each replaces the other's files.\r\n\r\nGive one of them another folder or other file "
              "names.");
    EXPECT_TRUE(DescribeOutputNameClashes({}).empty());

    // Turns off one level at a time and back on, so each switch has to silence the clash by itself
    // while the jobs stay enabled.
    for (bool* off : {&outputs.enabled, &outputs.FindType(0)->enabled, &outputs.FindType(0)->FindOutput(kKind)->enabled}) {
        *off = false;
        EXPECT_TRUE(FindOutputNameClashes(outputs).empty());
        *off = true;
    }
}

}  // namespace
}  // namespace halvarn
