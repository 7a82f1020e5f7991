// A full HRIT repeat cycle made by the test writer: 8 segments of IR_108 (segment 4 never
// comes) and 24 of HRV, uncompressed, arriving out of order, with prologue and epilogue.
// Filed in the MSG tree, HRV is complete and IR_108 not; the raw output joins the segments of
// a set in segment order.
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
#include "pipeline/layer_test_support.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::MSGFileSpec;
using test::MSGName;

constexpr uint16_t kColumns = 16, kLines = 2;

MSGFileSpec Segment(const std::string& channel, int segment, int last) {
    char number[8];
    std::snprintf(number, sizeof number, "%06d", segment);
    MSGFileSpec s;
    s.name = MSGName('H', "MSG4", "MSG4", channel, number, "202603011200", "__");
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

TEST_F(MSGRepeatCycle, SegmentsOutOfOrderAreFiledAndJoinedInOrder) {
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
    for (const MSGFileSpec& spec : cycle) Receive(spec);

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

}  // namespace
}  // namespace halvarn
