// The output framework with a test output kind: which jobs run on which set, what a failure
// reports, job states, output names and content extensions.
#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "layers/layer_clock.h"
#include "layers/layer_test_support.h"
#include "support/descriptor_shortage.h"
#include "support/test_env.h"
#include "presentation/available_data.h"
#include "presentation/data_output.h"
#include "presentation/fake_file.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"

namespace halvarn {
namespace {

using test::FakeFile;
using test::RecordingLogger;

constexpr int32_t kKind = 9200;
// Data times in the tests count from here (a job's first state holds the unset time, a day
// after 1970 began).
constexpr int64_t kBase = 1700000000;

struct TestSettings : CDataOutputSettings {
    TestSettings() { SetKind(kKind, "Test", false); }
    CDataOutputJob* CreateJob() const override { return new CDataOutputJob; }
};

// Records what it produced: (job title, set time, names of the selected products).
struct TestOutput : CDataOutput {
    explicit TestOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(kKind); }
    bool Produce(CDataOutputJob* job) override {
        if (!CDataOutput::Produce(job)) return false;
        if (job->name == cancel) {  // as a long production does at a stop
            MarkCancelled();
            return false;
        }
        if (job->name == full) return RefuseForStorage("no room for it", ENOSPC, "/disk");
        std::string names;
        for (int i = 0; i < GetSelectionSize(); ++i)
            if (CAvailableDataProduct* product = GetSelectedProduct(i)) names += product->m_strName + ";";
        produced.push_back(job->GetTitle() + "@" + std::to_string(m_time.GetTime() - kBase) + ":" + names);
        return !fail;
    }
    std::vector<std::string> produced;
    bool fail = false;
    std::string cancel;  // the job a stop cuts short
    std::string full;  // the job whose folder's disk is full
};

class DataOutput : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterDataOutputSettings({kKind}, [] { return new TestSettings; });
        RegisterDataOutput({kKind}, [](CLayer* layer) { return new TestOutput(layer); });
        layer.SetLogger(&logger);
        settings.enabled = true;
        output = static_cast<TestOutput*>(outputs.GetOrAddType(0)->GetOrCreateOutput(kKind, &layer));
        jobs = settings.GetOrAddType(0, "Image data")->GetOrAddOutput(kKind);
    }
    void TearDown() override {
        UnregisterDataOutput(kKind);
        UnregisterDataOutputSettings(kKind);
    }
    CDataOutputJob* AddJob(const std::string& name, std::map<int, std::string> products) {
        CDataOutputJob* job = jobs->AddJob(nullptr);
        job->name = name;
        job->service = "msg4";  // letter case does not matter
        job->subType = "FULL DISK";
        job->products = std::move(products);
        return job;
    }
    void File(int64_t time, const std::string& product, int32_t segment = 1, int32_t count = 1) {
        tree.AddFile(new FakeFile({.path = "", .products = {product}, .time = kBase + time, .segment = segment,
                                   .last = count, .count = count}));
    }
    bool Produce(int64_t time, bool allowIncomplete = false) {
        return outputs.Produce(&tree, "MSG4", 0, "Full disk", CTimeEx(kBase + time), &settings, allowIncomplete, true, false,
                               false);
    }

    RecordingLogger logger;
    CPresentationLayer layer;
    CAvailableData tree{"Test", true};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
    TestOutput* output = nullptr;
    CDataOutputSettings* jobs = nullptr;
};

TEST_F(DataOutput, EachJobProducesOncePerDataTime) {
    AddJob("both", {{0, "VIS006"}, {2, "IR_108"}});  // a gap before the second product
    AddJob("vis", {{0, "VIS006"}});
    File(100, "VIS006");
    EXPECT_TRUE(Produce(100));
    EXPECT_EQ(output->produced, (std::vector<std::string>{"vis@100:VIS006;"}));  // IR_108 missing
    File(100, "IR_108");
    EXPECT_TRUE(Produce(100));
    EXPECT_TRUE(Produce(100));
    File(200, "VIS006");
    File(200, "IR_108");
    EXPECT_TRUE(Produce(200));
    EXPECT_TRUE(Produce(100));  // not newer than what the jobs produced
    EXPECT_EQ(output->produced, (std::vector<std::string>{"vis@100:VIS006;", "both@100:VIS006;IR_108;",
                                                         "both@200:VIS006;IR_108;", "vis@200:VIS006;"}));
    const CDataOutputState* state = output->FindJobState(0);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->time.GetTime(), kBase + 200);
    EXPECT_EQ(state->products.size(), 2u);
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: Produced \"").size(), 4u);
}

TEST_F(DataOutput, SetsThatRunNoJob) {
    AddJob("vis", {{0, "VIS006"}});
    File(100, "VIS006", 1, 2);
    EXPECT_TRUE(Produce(100));  // incomplete
    EXPECT_TRUE(Produce(300));  // no time node
    jobs->enabled = false;
    File(400, "VIS006");
    EXPECT_TRUE(Produce(400));
    jobs->enabled = true;
    settings.enabled = false;
    EXPECT_TRUE(Produce(400));
    EXPECT_TRUE(output->produced.empty());
    EXPECT_FALSE(outputs.Produce(nullptr, "MSG4", 0, "Full disk", CTimeEx(kBase + 400), &settings, false, true, false, false));

    settings.enabled = true;
    EXPECT_TRUE(Produce(100, true));  // incomplete sets allowed
    EXPECT_EQ(output->produced, (std::vector<std::string>{"vis@100:VIS006;"}));
}

// A set no longer waited for (superseded, or the end of the data) that holds part of what a job
// needs is left with one line naming what it lacks; a set still waited for, or one that holds
// nothing of a job's, says nothing for it.
TEST_F(DataOutput, ASetLeftLackingProductsIsNamedOnce) {
    AddJob("three", {{0, "VIS006"}, {1, "IR_108"}, {2, "IR_134"}});
    AddJob("hrv", {{0, "HRV"}});
    File(100, "VIS006");
    EXPECT_TRUE(Produce(100));
    EXPECT_TRUE(Produce(100, true));
    EXPECT_TRUE(Produce(100, true));
    EXPECT_TRUE(output->produced.empty());
    const std::string time = CTimeEx(kBase + 100).FormatUTC("%Y-%m-%d %H:%M:%S UTC");
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: Not producing"),
              std::vector<std::string>{"OUTP: Test output: Not producing \"three\" of " + time +
                                       ": the set lacks IR_108, IR_134, and a later set has superseded it"});
}

TEST_F(DataOutput, AFailureIsReportedAndStillAdvancesTheJob) {
    AddJob("vis", {{0, "VIS006"}});
    File(100, "VIS006");
    output->fail = true;
    EXPECT_FALSE(Produce(100));
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: !!! "),
              (std::vector<std::string>{"OUTP: Test output: !!! Failed to produce \"vis\""}));
    ASSERT_EQ(logger.Alarms().size(), 1u);
    EXPECT_NE(logger.Alarms()[0].find("|2|"), std::string::npos);
    EXPECT_NE(logger.Alarms()[0].find("Test output: Failed to produce \"vis\"."), std::string::npos);
    output->fail = false;
    EXPECT_TRUE(Produce(100));  // no retry
    EXPECT_EQ(output->produced.size(), 1u);
    EXPECT_EQ(output->FindJobState(0)->time.GetTime(), kBase + 100);
}

TEST_F(DataOutput, ADeletedJobTakesItsStateWithItAndAnEditedJobStartsAfresh) {
    AddJob("first", {{0, "VIS006"}});
    AddJob("second", {{0, "VIS006"}});
    File(100, "VIS006");
    EXPECT_TRUE(Produce(100));
    EXPECT_EQ(output->GetJobStateCount(), 2u);
    jobs->jobs[1]->enabled = false;  // a disabled job keeps its state
    ASSERT_TRUE(jobs->DeleteJob(0));
    EXPECT_TRUE(Produce(100));
    EXPECT_EQ(output->GetJobStateCount(), 1u);
    EXPECT_EQ(output->FindJobState(0), nullptr);
    EXPECT_NE(output->FindJobState(1), nullptr);
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: Destroying state for deleted job").size(), 1u);

    jobs->jobs[0]->enabled = true;
    // Edited as the settings pages do, on a copy that then replaces the layer's.
    CDataOutputSettingsArray copy;
    copy.CopyFrom(settings);
    ASSERT_TRUE(copy.FindType(0)->FindOutput(jobs->GetOutputTypeId())->EditJob(0));  // new id: produced again
    settings.CopyFrom(copy);
    EXPECT_TRUE(Produce(100));
    // Its old state goes, but the job is there: no line says it was deleted.
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: Destroying state for deleted job").size(), 1u);
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: Starting afresh for the edited job \"second\"").size(), 1u);
    EXPECT_EQ(output->produced.back(), "second@100:VIS006;");
    EXPECT_EQ(output->produced.size(), 3u);
    EXPECT_TRUE(outputs.DestroyAllJobStates());
    EXPECT_EQ(output->GetJobStateCount(), 0u);
}

// The job states go at every stop; what each job produced stays, on disk once the layer has
// opened its record. After a restart, and after a kill (a new layer reading the record), no
// job produces its last set again nor goes back to an older one (said once per older set),
// and its state goes on from what it produced, the sequence numbers of its products with it.
TEST_F(DataOutput, AfterARestartOrAKillNoJobProducesASetAgainNorAnOlderOne) {
    test::TempDir dir;
    std::string why;
    ASSERT_TRUE(outputs.GetProducedRecord().Open("Test\n" + dir.path().string(), &why)) << why;
    AddJob("vis", {{0, "VIS006"}});
    File(100, "VIS006");
    File(200, "VIS006");
    EXPECT_TRUE(Produce(200));
    EXPECT_TRUE(outputs.DestroyAllJobStates());
    outputs.GetProducedRecord().MarkStart();
    EXPECT_TRUE(Produce(100, true));
    EXPECT_TRUE(Produce(100, true));
    EXPECT_TRUE(Produce(200));
    EXPECT_EQ(output->produced, (std::vector<std::string>{"vis@200:VIS006;"}));
    const std::string older = CTimeEx(kBase + 100).FormatUTC("%Y-%m-%d %H:%M:%S UTC");
    const std::string later = CTimeEx(kBase + 200).FormatUTC("%Y-%m-%d %H:%M:%S UTC");
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: Not producing"),
              std::vector<std::string>{"OUTP: Test output: Not producing \"vis\" of " + older +
                                       ": the job has produced the later set of " + later});

    // A kill: nothing of this run's memory, only the record on disk.
    CDataOutputArray next;
    ASSERT_TRUE(next.GetProducedRecord().Open("Test\n" + dir.path().string(), &why)) << why;
    next.GetProducedRecord().MarkStart();
    auto* again = static_cast<TestOutput*>(next.GetOrAddType(0)->GetOrCreateOutput(kKind, &layer));
    EXPECT_TRUE(next.Produce(&tree, "MSG4", 0, "Full disk", CTimeEx(kBase + 200), &settings, true, true, false, false));
    EXPECT_TRUE(again->produced.empty());
    const CDataOutputState* state = again->FindJobState(0);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->time.GetTime(), kBase + 200);
    EXPECT_EQ(state->products, (std::map<std::string, int32_t>{{"VIS006", 0}}));
    File(300, "VIS006");
    EXPECT_TRUE(next.Produce(&tree, "MSG4", 0, "Full disk", CTimeEx(kBase + 300), &settings, false, true, false, false));
    EXPECT_EQ(again->produced, (std::vector<std::string>{"vis@300:VIS006;"}));
}

// A set passed over while a storage fault held its files is owed: produced once its files are
// back, after the later set, and not again (nor said to be left) when a later file supersedes
// it; the job's state stays at the later set.
TEST_F(DataOutput, ASetPassedOverWhileItsFilesWereHeldIsProducedOnceAfterTheLaterOne) {
    AddJob("vis", {{0, "VIS006"}});
    for (const int64_t time : {100, 200, 300}) File(time, "VIS006");
    EXPECT_TRUE(Produce(100));
    outputs.GetProducedRecord().SetHeldSets({{"MSG4", kBase + 200}});
    EXPECT_TRUE(Produce(300));
    outputs.GetProducedRecord().SetHeldSets({});
    EXPECT_TRUE(Produce(200));
    EXPECT_TRUE(Produce(200, true));
    EXPECT_TRUE(Produce(300));
    EXPECT_EQ(output->produced, (std::vector<std::string>{"vis@100:VIS006;", "vis@300:VIS006;", "vis@200:VIS006;"}));
    EXPECT_TRUE(logger.LinesOf("OUTP: Test output: Not producing").empty());
    const CDataOutputState* state = output->FindJobState(0);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->time.GetTime(), kBase + 300);
}

// A production a stop cut short is no failure and is not recorded: the next start produces
// it again, for that job alone.
TEST_F(DataOutput, AProductionCutShortByAStopIsProducedAgainForItsJobAlone) {
    AddJob("long", {{0, "VIS006"}});
    AddJob("short", {{0, "VIS006"}});
    File(100, "VIS006");
    output->cancel = "long";
    EXPECT_TRUE(Produce(100));
    EXPECT_EQ(output->produced, (std::vector<std::string>{"short@100:VIS006;"}));
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: Stopped producing \"long\" for the stop").size(), 1u);
    EXPECT_TRUE(logger.LinesOf("OUTP: Test output: !!!").empty());
    EXPECT_TRUE(logger.Alarms().empty());
    EXPECT_EQ(outputs.GetInterruptedCount(), 1u);

    EXPECT_TRUE(outputs.DestroyAllJobStates());
    output->cancel.clear();
    EXPECT_EQ(outputs.ProduceInterrupted(&tree, &settings), 1u);
    EXPECT_EQ(output->produced, (std::vector<std::string>{"short@100:VIS006;", "long@100:VIS006;"}));
    EXPECT_EQ(outputs.GetInterruptedCount(), 0u);
    EXPECT_EQ(outputs.ProduceInterrupted(&tree, &settings), 0u);
}

// A job whose disk is full owes its sets, oldest first, while the other job goes on; one line and
// one alarm say the outage, a retry that meets it again says "Still", the first set made after it
// says so with a line, and the last its alarm, with the sets made and given up. A fault after
// that is a new outage.
TEST_F(DataOutput, AFullDiskOwesThatJobsSetsAloneUntilThereIsRoom) {
    AddJob("geo", {{0, "VIS006"}});
    AddJob("raw", {{0, "VIS006"}});
    output->full = "geo";
    for (int64_t time : {100, 200}) {
        File(time, "VIS006");
        Produce(time);
    }
    EXPECT_EQ(output->produced, (std::vector<std::string>{"raw@100:VIS006;", "raw@200:VIS006;"}));
    EXPECT_EQ(outputs.GetOwedCount(), 2u);
    ASSERT_EQ(outputs.GetOwingJobs().size(), 1u);
    const CProducedSets::Key geo = outputs.GetOwingJobs()[0];
    CStorageOutage& outage = outputs.GetStorageOutages()[geo];
    EXPECT_TRUE(outage.wait.IsWaiting());
    EXPECT_EQ(outage.need, "room at \"/disk\"");
    // The wait is over, but the disk is full still.
    const auto retry = [&] {
        outage.wait.End();
        outage.resumed = UtcSecondsNow();
        outage.madeSince = false;
        return outputs.ProduceOwed(&tree, &settings, &geo);
    };
    EXPECT_EQ(retry(), 1u);  // the first fails again: the later one waits behind it
    EXPECT_EQ(outputs.GetOwedCount(), 2u);
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: !!! Failed to produce \"geo\"").size(), 1u);
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: !!! Still no room to produce \"geo\"").size(), 1u);
    // Room: the owed sets are made in order, said with a line at the first, and the end of the
    // outage is alarmed once they are done.
    output->full.clear();
    outage.wait.End();
    outage.resumed = UtcSecondsNow();
    outage.madeSince = false;
    std::vector<size_t> alarmsBefore;
    EXPECT_EQ(outputs.ProduceOwed(&tree, &settings, &geo, [&](const CDataOutput::TInterruptedSet&, bool before) {
        if (before) alarmsBefore.push_back(logger.Alarms().size());
        return true;
    }), 2u);
    EXPECT_EQ(alarmsBefore, (std::vector<size_t>{1u, 1u}));
    EXPECT_EQ(outputs.GetOwedCount(), 0u);
    EXPECT_EQ(output->produced, (std::vector<std::string>{"raw@100:VIS006;", "raw@200:VIS006;", "geo@100:VIS006;",
                                                         "geo@200:VIS006;"}));
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: \"geo\" makes its sets again at \"/disk\"").size(), 1u);
    std::vector<std::string> alarms = logger.Alarms();
    ASSERT_EQ(alarms.size(), 2u) << testing::PrintToString(alarms);
    EXPECT_NE(alarms[0].find("Failed to produce \"geo\""), std::string::npos) << alarms[0];
    EXPECT_NE(alarms[1].find("\"geo\" makes its sets again at \"/disk\": of the sets it owed, 2 were made and 0 "
                             "given up."),
              std::string::npos)
        << alarms[1];
    // Full again after a set was made: a new outage, said and alarmed again.
    output->full = "geo";
    File(300, "VIS006");
    EXPECT_FALSE(Produce(300));
    EXPECT_EQ(logger.LinesOf("OUTP: Test output: !!! Failed to produce \"geo\"").size(), 2u);
    EXPECT_EQ(logger.Alarms().size(), 3u);
}

// An owed set whose files went while its job waited is given up with its own alarm; the alarm of
// the outage's end comes after it, once the owed sets are done, and counts it.
TEST_F(DataOutput, TheEndOfAnOutageIsAlarmedOnceItsSetsAreDoneWithThoseGivenUp) {
    test::TempDir dir;
    AddJob("geo", {{0, "VIS006"}});
    output->full = "geo";
    File(100, "VIS006");
    const std::string gone = (dir / "segment").string();
    std::ofstream(gone) << "data";
    tree.AddFile(new FakeFile({.path = gone, .products = {"VIS006"}, .time = kBase + 200, .segment = 1, .last = 1,
                               .count = 1}));
    EXPECT_FALSE(Produce(100));
    Produce(200);  // waits behind the first
    ASSERT_EQ(outputs.GetOwedCount(), 2u);
    std::filesystem::remove(gone);
    EXPECT_TRUE(tree.RemoveProductsWithMissingFiles());
    output->full.clear();
    const CProducedSets::Key geo = outputs.GetOwingJobs()[0];
    outputs.GetStorageOutages()[geo].wait.End();
    EXPECT_EQ(outputs.ProduceOwed(&tree, &settings, &geo), 2u);
    EXPECT_EQ(output->produced, (std::vector<std::string>{"geo@100:VIS006;"}));
    const std::vector<std::string> alarms = logger.Alarms();
    ASSERT_EQ(alarms.size(), 3u) << testing::PrintToString(alarms);
    EXPECT_NE(alarms[1].find("owed by \"geo\" cannot be made"), std::string::npos) << alarms[1];
    EXPECT_NE(alarms[2].find("of the sets it owed, 1 was made and 1 given up."), std::string::npos) << alarms[2];
}

// A production that fails while the station is short of descriptors, whatever step met the
// shortage (a map option or a file that could not be opened, said as any refusal), is the
// station's fault: the set is owed, not lost, and made once the descriptors are back.
TEST_F(DataOutput, ASetThatFailsWhileTheStationIsShortOfDescriptorsIsOwedNotLost) {
    if (test::kSanitizerNeedsDescriptors)
        GTEST_SKIP() << "the sanitizer's type checks need descriptors the shortage refuses";
    AddJob("geo", {{0, "VIS006"}});
    File(100, "VIS006");
    output->fail = true;
    {
        test::DescriptorShortage shortage;
        ASSERT_TRUE(shortage.Lowered());
        EXPECT_FALSE(Produce(100));
    }
    EXPECT_EQ(outputs.GetOwedCount(), 1u);
    ASSERT_EQ(outputs.GetOwingJobs().size(), 1u);
    const CProducedSets::Key geo = outputs.GetOwingJobs()[0];
    CStorageOutage& outage = outputs.GetStorageOutages()[geo];
    EXPECT_NE(outage.need.find("Too many open files"), std::string::npos) << outage.need;
    // Its line says why, as every failure line does.
    const std::vector<std::string> failed = logger.LinesOf("OUTP: Test output: !!! Failed to produce \"geo\"");
    ASSERT_EQ(failed.size(), 1u) << testing::PrintToString(logger.Lines());
    EXPECT_EQ(failed[0].find("\"geo\": it failed while the station could open no more files - the station's "),
              failed[0].find("\"geo\"")) << failed[0];
    output->fail = false;
    outage.wait.End();
    outage.resumed = UtcSecondsNow();
    outage.madeSince = false;
    EXPECT_EQ(outputs.ProduceOwed(&tree, &settings, &geo), 1u);
    EXPECT_EQ(outputs.GetOwedCount(), 0u);
    ASSERT_FALSE(output->produced.empty());
    EXPECT_EQ(output->produced.back(), "geo@100:VIS006;");
}

// Names through a job: the rules, then the refusals that keep the name inside the folder.
struct NameOutput : CDataOutput {
    NameOutput() : CDataOutput(nullptr) {}
    std::string NameFor(CDataOutputSettings& settings, CDataOutputJob* job, CAvailableData& tree) {
        CDataOutputSettingsType type;
        name.clear();
        job->service = "MSG4";
        job->subType = "Full disk";
        ProduceSet(&tree, "MSG4", 0, "Full disk", CTimeEx(kBase + 100), &type, &settings, true, true, false, false);
        return name;
    }
    bool Produce(CDataOutputJob* job) override {
        CDataOutput::Produce(job);
        name = BuildOutputName(false);
        return true;
    }
    std::string name;
};

TEST_F(DataOutput, OutputNamesFollowTheRulesAndRefuseNamesOutsideTheFolder) {
    File(100, "VIS006");
    struct Case {
        bool automatic, useJobName;
        std::string jobName, fileName;
        std::map<int, std::string> products;
        std::string expected;
    };
    const Case cases[] = {
        {true, false, "", "", {{0, "VIS006"}}, "HRIT Full disk VIS006"},
        {false, true, "a/b:c\\d", "", {{0, "VIS006"}}, "a-b-c-d"},
        {false, true, "", "", {{0, "VIS006"}}, "Untitled"},
        {false, false, "", "name.bin", {{0, "VIS006"}}, "name.bin"},
        {false, false, "", ".", {{0, "VIS006"}}, ""},
        {false, false, "", "..", {{0, "VIS006"}}, ""},
        {false, false, "", "v1..2", {{0, "VIS006"}}, "v1..2"},
        {false, false, "", "...", {{0, "VIS006"}}, "..."},
        {false, false, "", "bad\nname", {{0, "VIS006"}}, ""},
        {false, false, "", "tab\tname", {{0, "VIS006"}}, ""},
        {false, false, "", std::string(255, 'x'), {{0, "VIS006"}}, std::string(255, 'x')},
        {false, false, "", std::string(256, 'x'), {{0, "VIS006"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TestSettings settings;
        CDataOutputJob* job = settings.AddJob(nullptr);
        job->buildAutomatically = c.automatic;
        job->useJobName = c.useJobName;
        job->name = c.jobName;
        job->fileName = c.fileName;
        job->products = c.products;
        NameOutput namer;
        EXPECT_EQ(namer.NameFor(settings, job, tree), c.expected);
    }
    // Every automatic part empty gives no name at all.
    TestSettings settings;
    CDataOutputJob* job = settings.AddJob(nullptr);
    job->includeStream = job->includeSubType = job->includeProducts = false;
    job->products = {{0, "VIS006"}};
    NameOutput namer;
    EXPECT_EQ(namer.NameFor(settings, job, tree), "");
}

TEST(OutputContent, SignaturesAndLengths) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool checkLength;
        std::string expected;
    };
    const Case cases[] = {
        {{'C', 'D', 'F'}, true, "nc"},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, true, ""},  // 7 bytes of the 8-byte signature
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 0x02}, true, ""},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 0x01}, true, "jpg"},
        {{'P', 'K', 0x05, 0x06}, true, "zip"},
        {{'P', 'K', 0x01, 0x02}, true, ""},
        {{'G', 'R', 'I', 'B', 0}, true, "grb"},
        {{}, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtensionForContent(c.bytes.data(), c.bytes.size(), c.checkLength), c.expected);
    EXPECT_EQ(ExtensionForContent(nullptr, 4, false), "");
}

}  // namespace
}  // namespace halvarn
