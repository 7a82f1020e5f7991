// A full HRIT repeat cycle made by the test writer: 8 segments of IR_108 (segment 4 never
// comes) and 24 of HRV, uncompressed, arriving out of order, with prologue and epilogue.
// Filed in the MSG tree, HRV is complete and IR_108 not; the raw output joins the segments of
// a set in segment order. Then the same through the running MSG session and presentation
// layers, with the start of the next cycle and the end of the run: every set produced once,
// the older set before the newer one, the end of the run last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "foundation/time_ex.h"
#include "missions/msg_available_data.h"
#include "missions/msg_test_files.h"
#include "missions/msg_xrit_file.h"
#include "outputs/binary_output.h"
#include "layers/layer_test_support.h"
#include "presentation/output_settings.h"
#include "missions/msg_presentation_layer.h"
#include "missions/msg_session_layer.h"
#include "platform/file_helpers.h"
#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::MSGFileSpec;
using test::MSGName;

constexpr uint16_t kColumns = 16, kLines = 2;

MSGFileSpec Segment(const std::string& channel, int segment, int last, const char* time = "202603011200") {
    char number[8];
    std::snprintf(number, sizeof number, "%06d", segment);
    MSGFileSpec s;
    s.name = MSGName('H', "MSG4", "MSG4", channel, number, time, "__");
    s.segment = segment;
    s.last = last;
    s.columns = kColumns;
    s.lines = kLines;
    s.bits = 8;
    s.data.assign(kColumns * kLines, static_cast<uint8_t>(segment));
    return s;
}

std::string Joined(const std::vector<int>& segments) {
    std::string bytes;
    for (int n : segments) bytes.append(kColumns * kLines, static_cast<char>(n));
    return bytes;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class MSGRepeatCycle : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterBinaryOutputs();
        fs::create_directories(received);
        layer.SetLogger(&logger);
        settings.enabled = true;
        for (const char* product : {"HRV", "IR_108"}) {
            outputs.GetOrAddType(0)->GetOrCreateOutput(4011, &layer);
            CDataOutputSettings* kind = settings.GetOrAddType(0, "Image data")->GetOrAddOutput(4011);
            fs::create_directories(out / product);
            kind->defaultPath = (out / product).string();
            auto* job = static_cast<CBinaryOutputJob*>(kind->AddJob(nullptr));
            job->service = "MSG4";
            job->subType = "MSG4";
            job->products = {{0, product}};
            job->appendExtension = false;
            job->useDefaultPath = false;
            job->path = (out / product).string();
            jobs.push_back(job);
        }
    }
    void Receive(const MSGFileSpec& spec) {
        const fs::path path = test::WriteMSGFile(received, spec);
        auto* file = new CMSGXRITFile();
        ASSERT_TRUE(file->Open(path.string(), false));
        ASSERT_TRUE(tree.AddFile(file));
    }
    std::vector<std::string> Produced(const char* product) const {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(out / product)) files.push_back(Read(e.path()));
        return files;
    }

    test::TempDir dir;
    fs::path received = dir / "received";
    fs::path out = dir / "out";
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CMSGXRITAvailableData tree{(dir / "tree").string()};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
    std::vector<CBinaryOutputJob*> jobs;
};

// The cycle of 12:00 as it comes: prologue, IR_108 without segment 4, HRV shuffled, epilogue.
std::vector<MSGFileSpec> Cycle(std::vector<int>* hrvOrder = nullptr) {
    std::vector<MSGFileSpec> cycle;
    MSGFileSpec prologue;
    prologue.type = CMSGXRITFile::kPrologue;
    prologue.name = MSGName('H', "MSG4", "MSG4", "", "PRO", "202603011200", "__");
    cycle.push_back(prologue);
    for (int n : {5, 1, 8, 3, 2, 7, 6}) cycle.push_back(Segment("IR_108", n, 8));
    std::vector<int> hrv(24);
    for (int i = 0; i < 24; ++i) hrv[static_cast<size_t>(i)] = i + 1;
    std::shuffle(hrv.begin(), hrv.end(), std::mt19937(23));
    for (int n : hrv) cycle.push_back(Segment("HRV", n, 24));
    MSGFileSpec epilogue = prologue;
    epilogue.type = CMSGXRITFile::kEpilogue;
    epilogue.name = MSGName('H', "MSG4", "MSG4", "", "EPI", "202603011200", "__");
    cycle.push_back(epilogue);
    if (hrvOrder) *hrvOrder = hrv;
    return cycle;
}

TEST_F(MSGRepeatCycle, SegmentsOutOfOrderAreFiledAndJoinedInOrder) {
    std::vector<int> hrv;
    for (const MSGFileSpec& spec : Cycle(&hrv)) Receive(spec);

    const int64_t time = UTCSecondsFromDate(2026, 3, 1, 12, 0, 0);
    CAvailableDataProduct* product = nullptr;
    ASSERT_TRUE(tree.FindProduct("MSG4", 0, "MSG4", time, "HRV", &product));
    EXPECT_EQ(product->GetSegmentCount(), 24);
    EXPECT_TRUE(product->IsComplete());
    ASSERT_TRUE(tree.FindProduct("MSG4", 0, "MSG4", time, "IR_108", &product));
    EXPECT_EQ(product->GetSegmentCount(), 7);
    EXPECT_FALSE(product->IsComplete());
    EXPECT_TRUE(tree.FindProduct("MSG4", CMSGXRITFile::kPrologue, "MSG4", time, "PRO"));
    EXPECT_TRUE(tree.FindProduct("MSG4", CMSGXRITFile::kEpilogue, "MSG4", time, "EPI"));

    // The complete set: HRV joined 1..24; IR_108 waits for its missing segment.
    ASSERT_TRUE(outputs.Produce(&tree, "MSG4", 0, "MSG4", CTimeEx(time), &settings, false, true, false, false));
    std::sort(hrv.begin(), hrv.end());
    EXPECT_EQ(Produced("HRV"), std::vector<std::string>{Joined(hrv)});
    EXPECT_TRUE(Produced("IR_108").empty());
    // Produced once: the same set again gives nothing new.
    fs::remove_all(out / "HRV");
    fs::create_directories(out / "HRV");
    outputs.Produce(&tree, "MSG4", 0, "MSG4", CTimeEx(time), &settings, false, false, false, false);
    EXPECT_TRUE(Produced("HRV").empty());

    // Once the set is given up on, the incomplete product goes out with what came, in order.
    ASSERT_TRUE(outputs.Produce(&tree, "MSG4", 0, "MSG4", CTimeEx(time), &settings, true, false, false, true));
    EXPECT_EQ(Produced("IR_108"), std::vector<std::string>{Joined({1, 2, 3, 5, 6, 7, 8})});
}

// The cycle of 12:00 and the first segments of 12:15 handed to the running session layer as
// its transport layer would, the last one ending the run; the session layer archives every
// file and hands it to the running presentation layer, whose raw file jobs write HRV and
// IR_108 with the set's time in the name.
TEST(MSGRepeatCycleThreads, ThroughTheRunningSessionAndPresentationLayers) {
    RegisterBinaryOutputs();
    RegisterMSGXRITFileClasses();
    test::TempDir dir;
    const fs::path work = dir / "work", out = dir / "out", archive = dir / "Archive";
    fs::create_directories(work);
    fs::create_directories(out);
    test::RecordingLogger logger;
    CMSGXRITPresentationLayer presentation(work.string());
    CMSGXRITSessionLayer session(work.string());
    presentation.SetLogger(&logger);
    session.SetLogger(&logger);

    CMSGXRITSessionLayerSettings sessionSettings;
    sessionSettings.outputArchive.enabled = true;
    for (auto& [type, entry] : sessionSettings.outputArchive.entries) {
        entry.enabled = true;
        entry.path = archive.string();
    }
    ASSERT_TRUE(session.ApplySettings(&sessionSettings));
    std::unique_ptr<CLayerSettings> record = presentation.NewSettings();
    auto& settings = static_cast<CPresentationLayerSettings&>(*record);
    settings.outputs.enabled = true;
    CDataOutputSettings* raw = settings.outputs.FindType(0)->FindOutput(4011);
    ASSERT_NE(raw, nullptr);
    for (const char* product : {"HRV", "IR_108"}) {
        auto* job = static_cast<CBinaryOutputJob*>(raw->AddJob(nullptr));
        job->name = product;
        job->service = "MSG4";
        job->subType = "MSG4";
        job->products = {{0, product}};
        job->appendExtension = false;
        job->useDefaultPath = false;
        job->path = out.string();
        job->includeTime = true;
        job->timeFormat = "%H%M";
    }
    ASSERT_TRUE(presentation.ApplySettings(&settings));

    std::vector<int> hrv;
    std::vector<MSGFileSpec> run = Cycle(&hrv);
    for (const char* channel : {"IR_108", "HRV"}) run.push_back(Segment(channel, 1, channel[0] == 'H' ? 24 : 8, "202603011215"));
    run.push_back(Segment("IR_108", 2, 8, "202603011215"));
    ASSERT_TRUE(presentation.Start(true, nullptr, true, false));
    ASSERT_TRUE(session.Start(true, &presentation, true, false));
    for (size_t i = 0; i < run.size(); ++i) {
        auto* file = new CMSGXRITFile();
        ASSERT_TRUE(file->Open(test::WriteMSGFile(work, run[i]).string(), true));
        auto* job = new CSessionLayerJob(file);
        job->m_bFirst = i == 0;
        job->m_bEndOfData = i + 1 == run.size();
        ASSERT_TRUE(session.EnqueueJob(job));
    }
    auto produced = [&] { return logger.LinesOf("OUTP: Raw file output: Produced"); };
    const bool done = test::Eventually([&] { return produced().size() >= 4; }, std::chrono::seconds(20));
    ASSERT_TRUE(session.Stop(true, false));
    ASSERT_TRUE(presentation.Stop(true, false));
    ASSERT_TRUE(done) << ::testing::PrintToString(logger.Lines());

    // Each set once, in the order of the run: HRV of 12:00 when its last segment came, IR_108
    // of 12:00 (incomplete) when 12:15 superseded it, then both sets of 12:15 at the end.
    const int64_t time = UTCSecondsFromDate(2026, 3, 1, 12, 0, 0);
    auto name = [&](const char* product, const char* at) {
        const std::string local = CTimeEx(time + (at[2] == '1' ? 900 : 0)).FormatLocal("%H%M");
        EXPECT_FALSE(local.empty()) << at;
        return (out / (std::string("HRIT MSG4 ") + product + " " + local)).string();
    };
    std::vector<std::string> written;
    for (const std::string& line : logger.LinesOf("OUTP: Raw file output: Written \""))
        written.push_back(line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1));
    ASSERT_EQ(written.size(), 4u) << ::testing::PrintToString(logger.Lines());
    EXPECT_EQ(written[0], name("HRV", "1200"));
    EXPECT_EQ(written[1], name("IR_108", "1200"));
    std::vector<std::string> last(written.begin() + 2, written.end());
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, (std::vector<std::string>{name("HRV", "1215"), name("IR_108", "1215")}));
    std::sort(hrv.begin(), hrv.end());
    EXPECT_EQ(Read(name("HRV", "1200")), Joined(hrv));
    EXPECT_EQ(Read(name("IR_108", "1200")), Joined({1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(Read(name("IR_108", "1215")), Joined({1, 2}));

    // The run's log lines, and previews archived beside the archived segments with the data
    // time.
    EXPECT_EQ(logger.LinesOf("OUTP: Processing first file").size(), 1u);
    EXPECT_EQ(logger.LinesOf("OUTP: Processing last file").size(), 1u);
    size_t previews = 0;
    for (const auto& e : fs::recursive_directory_iterator(archive)) {
        const std::string file = e.path().filename().string();
        if (file.find("preview.png") == std::string::npos || file.find("202603011200") == std::string::npos) continue;
        ++previews;
        int64_t seconds = 0;
        ASSERT_TRUE(GetFileModificationTime(e.path().string(), seconds));
        EXPECT_EQ(seconds, time) << file;
        bool logged = false;
        for (const std::string& line : logger.LinesOf("OUTP: Preview for product "))
            logged |= line.ends_with("archived to \"" + e.path().string() + "\"");
        EXPECT_TRUE(logged) << file;
    }
    EXPECT_EQ(previews, 2u) << ::testing::PrintToString(logger.LinesOf("OUTP: Preview for product "));
}

}  // namespace
}  // namespace halvarn
