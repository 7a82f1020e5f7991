// A backlog in "Received" meets a slow output layer (its worker paused while the backlog is
// taken, then let go), as the program runs it with the EUMETCast HRIT ingester: the files not
// yet taken stay in "Received", the working folder never holds more received files than the
// chain's bound, and once the output goes on every set is made. A cycle of more files than the
// bound in one set is still made: its files wait in the tree for the rest of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "layers/layer_test_support.h"
#include "missions/msg_test_files.h"
#include "pipeline/ingester.h"
#include "platform/file_helpers.h"
#include "presentation/produced_sets.h"
#include "support/ingester_runs.h"
#include "support/msg_cycle_files.h"
#include "support/test_env.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

constexpr size_t kBound = CTransportLayer::kChainFiles;

// The working copies of received files below the working folder (every HRIT name, not the
// previews drawn beside them), and the temporaries a file is written through.
size_t WorkingCopies(const fs::path& working) {
    size_t n = 0;
    for (const fs::path& path : test::FilePathsBelow(working)) {
        const std::string name = path.filename().string();
        n += (name.rfind("H-000-", 0) == 0 && name.find(" preview") == std::string::npos) || name.rfind("DEC", 0) == 0 ||
             name.rfind(kOwnTemporaryPrefix, 0) == 0;
    }
    return n;
}

// The sets the raw job wrote into folder.
size_t SetsWritten(const test::RecordingLogger& logger, const fs::path& folder) {
    size_t n = 0;
    for (const std::string& line : logger.Lines()) n += line.find("Written \"" + folder.string()) != std::string::npos;
    return n;
}

// Samples the working folder every few milliseconds on a thread of its own, and whether it
// was sampled while the output layer was paused, until it goes.
class Sampler {
public:
    Sampler(fs::path working, std::function<bool()> paused)
        : working_(std::move(working)), paused_(std::move(paused)), thread_([this] { Run(); }) {}
    ~Sampler() {
        done_ = true;
        thread_.join();
    }
    size_t MostWhilePaused() const { return mostPaused_; }
    size_t Most() const { return most_; }

private:
    void Run() {
        while (!done_) {
            const bool paused = paused_();
            const size_t n = WorkingCopies(working_);
            most_ = std::max<size_t>(most_, n);
            if (paused) mostPaused_ = std::max<size_t>(mostPaused_, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    fs::path working_;
    std::function<bool()> paused_;
    std::atomic<bool> done_{false};
    std::atomic<size_t> most_{0}, mostPaused_{0};
    std::thread thread_;
};

struct Row {
    const char* what;
    // Writes the backlog into the folder.
    void (*receive)(const fs::path& real, const fs::path& folder);
    // The raw job's service and products, and how many sets it writes.
    const char* service;
    std::map<int, std::string> products;
    size_t sets;
    // The most working copies while the output goes on: the bound, or one set and the files
    // still moving beside it.
    size_t most;
};

std::string Cycle(int k) {
    char text[16];
    std::snprintf(text, sizeof text, "20100120%02d%02d", k * 15 / 60, k * 15 % 60);
    return text;
}

// A full HRIT cycle made by the test writer: HRV's 24 segments and 8 of each other channel.
constexpr const char* kChannels[] = {"VIS006", "VIS008", "IR_016", "IR_039", "WV_062", "WV_073",
                                     "IR_087", "IR_097", "IR_108", "IR_120", "IR_134"};
constexpr size_t kFullCycle = 24 + 8 * std::size(kChannels);

void WriteSegment(const fs::path& folder, const std::string& channel, int segment, int last) {
    char number[8];
    std::snprintf(number, sizeof number, "%06d", segment);
    test::MSGFileSpec spec;
    spec.name = test::MSGName('H', "MSG4", "MSG4", channel, number, "202603011200", "__");
    spec.segment = segment;
    spec.last = last;
    spec.columns = 16;
    spec.lines = 2;
    spec.bits = 8;
    spec.data.assign(32, static_cast<uint8_t>(segment));
    const fs::path made = folder / ".made";
    fs::create_directories(made);
    const fs::path path = test::WriteMSGFile(made, spec);
    fs::rename(path, folder / path.filename());
}

const Row kRows[] = {
    {"12 real cycles and the start of the 13th, which supersedes the 12th",
     [](const fs::path& real, const fs::path& folder) {
         for (int k = 0; k <= 12; ++k)
             for (const auto& e : fs::directory_iterator(real))
                 if (k < 12 || e.path().filename().string().find("-IR_") != std::string::npos)
                     test::CopyAsCycle(e.path(), folder, Cycle(k));
     },
     "MSG2", {{0, "IR_039"}, {1, "IR_108"}, {2, "IR_134"}}, 12, kBound},
    {"one cycle of more files than the bound",
     [](const fs::path&, const fs::path& folder) {
         for (int segment = 1; segment <= 24; ++segment) WriteSegment(folder, "HRV", segment, 24);
         for (const char* channel : kChannels)
             for (int segment = 1; segment <= 8; ++segment) WriteSegment(folder, channel, segment, 8);
     },
     "MSG4", {{0, "HRV"}}, 1, kFullCycle + CTransportLayer::kFilesMoving + 1},
};

TEST(BacklogWorkingFolder, ASlowOutputLeavesTheBacklogInReceivedAndEverySetIsMade) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    RegisterProgramClasses();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // Each row a station of its own: nothing held or recorded as produced by an earlier run.
        const fs::path received = GetDefaultReceivedFolder();
        test::ForgetHeldFiles(received);
        fs::remove_all(CProducedSets::Folder());
        test::TempDir dir;
        const fs::path raw = dir / "raw";
        fs::create_directories(raw);
        std::unique_ptr<CIngester> ingester = CreateIngester(2, (dir / "tmp").string());
        ASSERT_TRUE(ingester);
        ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
        auto owned = std::make_unique<test::RecordingLogger>();
        test::RecordingLogger* logger = owned.get();
        ingester->SetLogger(std::move(owned));
        test::AddRawFileJob(*ingester, 4011, row.service, row.service, row.products, raw);
        ASSERT_TRUE(ingester->Start(true, false, false));
        ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
        CLayer* output = ingester->GetPresentationLayer();
        ASSERT_TRUE(output->Pause(true, false));

        const fs::path working = ingester->GetWorkingFolder();
        size_t files = 0;
        {
            Sampler sampler(working, [&] { return output->IsPaused(); });
            const fs::path incoming = dir / "incoming";
            fs::create_directories(incoming);
            row.receive(real, incoming);
            for (const auto& e : fs::directory_iterator(incoming))
                if (e.is_regular_file()) {
                    fs::rename(e.path(), received / e.path().filename());
                    ++files;
                }
            ASSERT_GT(files, kBound);
            // The chain fills up to its bound and takes no more while the output stands still.
            uint32_t before = 0;
            ASSERT_TRUE(WaitFor(
                [&] {
                    const uint32_t now = test::FilesHandedOn(*ingester);
                    const bool still = now > 0 && now == before;
                    before = now;
                    return still;
                },
                60, std::chrono::milliseconds(3 * CTransportLayer::kScanSeconds * 1000)));
            EXPECT_LT(before, kBound);
            EXPECT_GT(test::UnheldFileNamesBelow(received).size(), files - kBound) << "the rest wait in Received";

            ASSERT_TRUE(output->Resume(true, false));
            const auto written = [&] { return SetsWritten(*logger, raw); };
            EXPECT_TRUE(WaitFor([&] { return written() >= row.sets; }, 120)) << written();
            EXPECT_TRUE(WaitFor([&] { return test::FilesHandedOn(*ingester) == files; }, 60))
                << test::FilesHandedOn(*ingester);
            EXPECT_LE(sampler.MostWhilePaused(), kBound);
            EXPECT_LE(sampler.Most(), row.most);
            ::testing::Test::RecordProperty("most_while_paused", static_cast<int>(sampler.MostWhilePaused()));
            ::testing::Test::RecordProperty("most", static_cast<int>(sampler.Most()));
        }
        EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
        EXPECT_EQ(SetsWritten(*logger, raw), row.sets) << "each set once";
        EXPECT_TRUE(test::UnheldFileNamesBelow(received).empty())
            << ::testing::PrintToString(test::UnheldFileNamesBelow(received));
        ingester.reset();
        test::ForgetHeldFiles(received);
    }
}

}  // namespace
}  // namespace halvarn
