// A file taken from the source folder survives a run that ends at any step before its outputs
// ran: the layers are driven to the step and then destroyed without their normal close (their
// temporary copies go with them, as the next start's clean-up would take them), and a new run
// finds the file in the source folder again and takes it, archived or not. A file the last
// layer has done with is not taken a second time.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "app/eumetcast_xrit_transport_layers.h"
#include "missions/msg_session_layer.h"
#include "missions/msg_xrit_file.h"
#include "layers/layer_test_support.h"
#include "layers/under_way_mark.h"
#include "platform/file_helpers.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"
#include "transport/taken_file_hold.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const char* const kPrologue = "H-000-MSG2__-MSG2________-_________-PRO______-201001191200-__";

// Stands for the presentation layer: keeps what is handed up, never started.
class Keeper : public test::SinkLayer {
public:
    Keeper() : SinkLayer("Output", "OUTP", 5) {}
    ~Keeper() override { StopWorker(); }
    // Takes every job as the presentation layer does once the file's outputs ran: its held
    // copy goes.
    void Present() {
        for (CLayerJob* job = nullptr; DequeueJob(&job); job = nullptr) {
            job->ReleaseHeldFile();
            delete job;
        }
    }
};

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string ReadText(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

size_t FilesIn(const fs::path& folder) {
    size_t count = 0;
    if (!fs::exists(folder)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) count += e.is_regular_file();
    return count;
}

// One run of the HRIT transport and MSG session layers over the folders under dir.
struct Chain {
    Chain(const fs::path& dir, bool archive, test::FakeClock& clock)
        : clock(clock), session((dir / "work").string()), transport((dir / "work").string()) {
        transport.SetLogger(&logger);
        session.SetLogger(&logger);
        transport.SetNextLayer(&session);
        session.SetNextLayer(&presentation);
        CEUMETCastXRITTransportLayerSettings transportSettings;
        transportSettings.sourcePath = (dir / "Received").string();
        transportSettings.archive.enabled = false;
        transport.ApplySettings(&transportSettings);
        transport.Initialise();
        CMSGXRITSessionLayerSettings sessionSettings;
        sessionSettings.outputArchive.enabled = archive;
        for (auto& [type, entry] : sessionSettings.outputArchive.entries) {
            entry.enabled = archive;
            entry.path = (dir / "Archive" / type).string();
        }
        session.ApplySettings(&sessionSettings);
        session.Initialise();
    }
    // Enough scans for a settled file to be taken.
    void Scan() {
        for (int turn = 0; turn < 3; ++turn) {
            clock.Advance(2000);
            transport.LoopTurn();
        }
    }

    test::FakeClock& clock;
    test::RecordingLogger logger;
    Keeper presentation;
    CMSGXRITSessionLayer session;
    CEUMETCastHRITTransportLayer transport;
};

enum class Step { kQueuedForSession, kQueuedForPresentation, kArchived, kPresented };

TEST(InterruptedIngest, ATakenFileIsTakenAgainByTheNextRunUntilItIsSafe) {
    RegisterMSGXRITFileClasses();
    const struct {
        Step step;
        const char* what;
    } cases[] = {
        {Step::kQueuedForSession, "queued for the session layer"},
        {Step::kQueuedForPresentation, "processed, not archived, queued above"},
        {Step::kArchived, "archived by the session layer, its outputs not run"},
        {Step::kPresented, "archived and done with by the presentation layer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
        TempDir dir;
        const fs::path received = dir / "Received";
        fs::create_directories(received);
        fs::copy_file(test::SharedDir() / "testdata/msg" / kPrologue, received / kPrologue);
        SetFileModificationTime((received / kPrologue).string(), clock.UtcMilliseconds() / 1000 - 600);
        {
            const bool archive = c.step == Step::kArchived || c.step == Step::kPresented;
            Chain run(dir.path(), archive, clock);
            run.Scan();
            ASSERT_EQ(run.session.GetQueueLength(), 1u);
            EXPECT_FALSE(fs::exists(received / kPrologue));  // taken
            if (c.step != Step::kQueuedForSession) {
                run.session.LoopTurn();
                EXPECT_EQ(run.presentation.GetQueueLength(), 1u);
            }
            if (c.step == Step::kPresented) run.presentation.Present();
            // The run ends here without its normal close.
        }
        const bool archived = c.step == Step::kArchived || c.step == Step::kPresented;
        EXPECT_EQ(FilesIn(dir / "Archive"), archived ? 1u : 0u);

        Chain next(dir.path(), true, clock);
        next.Scan();
        const bool again = c.step != Step::kPresented;
        EXPECT_EQ(next.session.GetQueueLength(), again ? 1u : 0u);
        if (again) {
            CLayerJob* job = nullptr;
            ASSERT_TRUE(next.session.DequeueJob(&job));
            std::unique_ptr<CLayerJob> owned(job);
            EXPECT_EQ(dynamic_cast<CSessionLayerJob*>(job)->m_pFile->GetName(), kPrologue);
            // Archived again (in place of the earlier copy) and handed up, held until the
            // presentation layer is done with it: a third run takes nothing.
            next.session.EnqueueJob(job);
            owned.release();
            next.session.LoopTurn();
            EXPECT_EQ(FilesIn(dir / "Archive"), 1u);
            EXPECT_EQ(FilesIn(HoldFolderOf(received.string())), 2u) << "the file and its waiting mark";
            next.presentation.Present();
        }
        EXPECT_EQ(FilesIn(HoldFolderOf(received.string())), 0u);
        EXPECT_EQ(FilesIn(received), 0u);
    }
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Runs work in a child process that is killed (SIGKILL: no destructor, no close) once work
// calls hold(ok), with all it made still standing; answers ok.
bool KilledWhileHeld(const std::function<void(const std::function<void(bool)>& hold)>& work) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        try {
            work([&](bool ok) {
                const char answer = ok ? 'y' : 'n';
                (void)!write(ready[1], &answer, 1);
                for (;;) pause();  // under way until killed
            });
        } catch (...) {
        }
        _exit(1);  // never back into the test runner
    }
    close(ready[1]);
    char answer = 0;
    const bool said = read(ready[0], &answer, 1) == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return said && answer == 'y';
}

// A run killed (SIGKILL: no destructor, no close) while a layer works on a file: the next
// start sets that file aside with a line and an alarm instead of taking it again (it may be
// what killed the program), and takes the files behind it. A file that only waited in a
// queue when the run was killed, or the held file of a run that ended in order, is taken again.
TEST(InterruptedIngest, AFileUnderWayWhenKilledIsSetAsideAndTheFilesBehindItAreTaken) {
    RegisterMSGXRITFileClasses();
    const char* const kBehind[] = {"H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_",
                                   "H-000-MSG2__-MSG2________-_________-EPI______-201001191200-__"};
    enum class End { kKilledWorking, kKilledWaiting, kInOrder };
    for (const End end : {End::kKilledWorking, End::kKilledWaiting, End::kInOrder}) {
        SCOPED_TRACE(end == End::kKilledWorking ? "killed while the session layer works on it"
                     : end == End::kKilledWaiting ? "killed while it waits for the session layer"
                                                  : "ended in order");
        const bool killed = end == End::kKilledWorking;
        test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
        TempDir dir;
        const fs::path received = dir / "Received";
        fs::create_directories(received);
        fs::copy_file(test::SharedDir() / "testdata/msg" / kPrologue, received / kPrologue);
        SetFileModificationTime((received / kPrologue).string(), clock.UtcMilliseconds() / 1000 - 600);
        // The files behind it are still being written when the first run dies: a writer holds
        // them open until then.
        std::vector<int> writers;
        for (const char* name : kBehind) {
            fs::copy_file(test::SharedDir() / "testdata/msg" / name, received / name);
            SetFileModificationTime((received / name).string(), clock.UtcMilliseconds() / 1000);
            writers.push_back(open((received / name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
            ASSERT_GE(writers.back(), 0);
        }
        if (end != End::kInOrder) {
            EXPECT_TRUE(KilledWhileHeld([&](const std::function<void(bool)>& hold) {
                Chain run(dir.path(), false, clock);
                run.Scan();
                bool done = run.session.GetQueueLength() == 1;
                CLayerJob* job = nullptr;  // the session layer takes it up (and keeps it)
                if (end == End::kKilledWorking && !run.session.DequeueJob(&job)) done = false;
                hold(done);
            }));
        } else {
            Chain run(dir.path(), false, clock);
            run.Scan();
            ASSERT_EQ(run.session.GetQueueLength(), 1u);
        }
        EXPECT_FALSE(fs::exists(received / kPrologue));
        for (const int fd : writers) close(fd);

        Chain next(dir.path(), true, clock);
        next.Scan();
        next.Scan();
        const std::string line = "!!! \"" + (received / kPrologue).string() +
                                 "\" was being processed when the program stopped unexpectedly: set aside";
        EXPECT_EQ(Contains(next.logger.Lines(), line), killed);
        EXPECT_EQ(Contains(next.logger.Alarms(), "was being processed when the program stopped unexpectedly"), killed);
        EXPECT_EQ(fs::exists(FailedFolderOf(received.string()) + "/" + kPrologue), killed);
        // The files behind it are taken; the prologue too when the run ended in order.
        EXPECT_EQ(next.session.GetQueueLength(), killed ? 2u : 3u);
        while (next.session.GetQueueLength() > 0) next.session.LoopTurn();
        next.presentation.Present();
        EXPECT_EQ(FilesIn(dir / "Archive"), killed ? 2u : 3u);
        EXPECT_EQ(FilesIn(HoldFolderOf(received.string())), 0u) << "no file and no mark left held";
        EXPECT_EQ(FilesIn(received), killed ? 1u : 0u) << "only the set-aside file is left";
    }
}

// The hold itself: a file whose working copy cannot be made stays in the source folder; a held
// file is never replaced by a second one of its name, and nothing put back replaces a file of
// the same name in the source folder (it waits until that one has been taken).
TEST(InterruptedIngest, HoldFolderTakesAndPutsBack) {
    TempDir dir;
    const fs::path source = dir / "in";
    const fs::path hold = HoldFolderOf(source.string());
    fs::create_directories(source);
    WriteText(source / "a", "first");
    fs::create_directories(dir / "work" / "a");  // the copy cannot be written over a folder
    std::string held;
    EXPECT_FALSE(TakeIntoHold((source / "a").string(), (dir / "work" / "a").string(), &held));
    EXPECT_EQ(ReadText(source / "a"), "first");
    EXPECT_TRUE(held.empty());

    ASSERT_TRUE(TakeIntoHold((source / "a").string(), (dir / "work" / "b").string(), &held));
    EXPECT_FALSE(fs::exists(source / "a"));
    EXPECT_EQ(ReadText(held), "first");
    EXPECT_EQ(ReadText(dir / "work" / "b"), "first");

    // The same name again while the first is held: held beside it, and the first one's
    // release leaves it alone.
    WriteText(source / "a", "second");
    std::string second;
    ASSERT_TRUE(TakeIntoHold((source / "a").string(), (dir / "work" / "c").string(), &second));
    EXPECT_NE(second, held);
    EXPECT_EQ(ReadText(held), "first");
    EXPECT_EQ(ReadText(second), "second");
    ASSERT_TRUE(MarkUnderWay(second, false));
    std::string first = held;
    ReleaseHeld(first);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(ReadText(second), "second");
    EXPECT_TRUE(fs::exists(UnderWayMarkOf(second)));
    ClearUnderWay(second);

    // Put back under the names they came with, one a name at a time, oldest first, never over
    // a file in the source folder; a name that looks numbered itself keeps its number.
    WriteText(source / "a", "third");
    ASSERT_TRUE(TakeIntoHold((source / "a").string(), (dir / "work" / "d").string(), &held));
    WriteText(source / "x.~1~", "numbered");
    std::string numbered;
    ASSERT_TRUE(TakeIntoHold((source / "x.~1~").string(), (dir / "work" / "e").string(), &numbered));
    SetFileModificationTime(second, 1000);
    SetFileModificationTime(held, 2000);
    WriteText(source / "a", "partial");
    // Another ingester's file (not of the masks) and one under way in this run stay held.
    WriteText(hold / "other", "theirs");
    WriteText(hold / "b", "busy");
    ASSERT_TRUE(MarkUnderWay((hold / "b").string()));
    int failed = -1;
    const std::vector<std::string> masks = {"a", "b", "x*"};
    std::vector<std::string> waiting;
    EXPECT_EQ(RestoreHeldFiles(source.string(), &failed, nullptr, &masks, nullptr, &waiting), 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ReadText(source / "a"), "partial");
    EXPECT_EQ(ReadText(source / "x.~1~"), "numbered");
    EXPECT_EQ(waiting.size(), 2u);
    EXPECT_TRUE(fs::exists(hold / "other"));
    EXPECT_TRUE(fs::exists(hold / "b"));
    EXPECT_FALSE(fs::exists(source / "b"));

    EXPECT_EQ(PutBackWaiting(source.string(), waiting), 0);  // "a" is still there
    for (const char* content : {"second", "third"}) {
        fs::remove(source / "a");  // taken
        EXPECT_EQ(PutBackWaiting(source.string(), waiting), 1);
        EXPECT_EQ(ReadText(source / "a"), content);
    }
    EXPECT_TRUE(waiting.empty());
}

// A name delivered again while the first file of the name is still held, and the run killed
// (SIGKILL) while the second one's job waits or is worked on: the first is archived, the second
// is taken and archived by the next run or, when a layer was working on it, set aside under its
// name. Neither is lost.
TEST(InterruptedIngest, ANameDeliveredTwiceWhileHeldLosesNeitherFileToAKill) {
    RegisterMSGXRITFileClasses();
    const fs::path epilogue =
        test::SharedDir() / "testdata/msg" / "H-000-MSG2__-MSG2________-_________-EPI______-201001191200-__";
    for (const bool working : {false, true}) {
        SCOPED_TRACE(working ? "killed while the session layer works on the second" : "killed while the second waits");
        test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
        TempDir dir;
        const fs::path received = dir / "Received";
        fs::create_directories(received);
        fs::copy_file(test::SharedDir() / "testdata/msg" / kPrologue, received / kPrologue);
        SetFileModificationTime((received / kPrologue).string(), clock.UtcMilliseconds() / 1000 - 600);
        EXPECT_TRUE(KilledWhileHeld([&](const std::function<void(bool)>& hold) {
            Chain run(dir.path(), true, clock);
            run.Scan();
            bool done = run.session.GetQueueLength() == 1;
            // The second file of the name: the epilogue's bytes, dropped in as a receiver does.
            fs::copy_file(epilogue, received / ".incoming");
            SetFileModificationTime((received / ".incoming").string(), clock.UtcMilliseconds() / 1000 - 300);
            fs::rename(received / ".incoming", received / kPrologue);
            run.Scan();
            done = done && run.session.GetQueueLength() == 2;
            run.session.LoopTurn();  // the first is archived and done with
            run.presentation.Present();
            done = done && run.session.GetQueueLength() == 1 && FilesIn(dir / "Archive") == 1;
            CLayerJob* job = nullptr;
            if (working && !run.session.DequeueJob(&job)) done = false;
            hold(done);
        }));

        Chain next(dir.path(), true, clock);
        next.Scan();
        next.Scan();
        while (next.session.GetQueueLength() > 0) next.session.LoopTurn();
        next.presentation.Present();
        // Each file's bytes once: archived, or kept under its name in the failed-files folder.
        const fs::path failed = FailedFolderOf(received.string());
        std::vector<std::string> kept;
        for (const fs::path& folder : {dir / "Archive", failed})
            if (fs::exists(folder))
                for (const auto& e : fs::recursive_directory_iterator(folder))
                    if (e.is_regular_file()) kept.push_back(ReadText(e.path()));
        std::sort(kept.begin(), kept.end());
        std::vector<std::string> expected = {ReadText(test::SharedDir() / "testdata/msg" / kPrologue), ReadText(epilogue)};
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(kept == expected) << kept.size() << " files kept";
        EXPECT_EQ(fs::exists(failed / kPrologue), working);
        const std::string line = "!!! \"" + (received / kPrologue).string() +
                                 "\" was being processed when the program stopped unexpectedly: set aside";
        EXPECT_EQ(Contains(next.logger.Lines(), line), working);
        EXPECT_EQ(FilesIn(HoldFolderOf(received.string())), 0u) << "no file and no mark left held";
        EXPECT_EQ(FilesIn(received), working ? 1u : 0u) << "only the set-aside file is left";
    }
}

// Whatever stands at a file's mark is replaced, never opened: a FIFO there does not hold the
// transport layer up in the file's first mark.
TEST(InterruptedIngest, AFIFOAtAFilesMarkDoesNotHoldTheIngesterUp) {
    RegisterMSGXRITFileClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    TempDir dir;
    const fs::path received = dir / "Received";
    const fs::path marks = fs::path(HoldFolderOf(received.string())) / ".under-way";
    fs::create_directories(marks);
    fs::permissions(marks.parent_path(), fs::perms::owner_all);
    fs::permissions(marks, fs::perms::owner_all);
    ASSERT_EQ(mkfifo((marks / kPrologue).c_str(), 0600), 0);
    fs::copy_file(test::SharedDir() / "testdata/msg" / kPrologue, received / kPrologue);
    SetFileModificationTime((received / kPrologue).string(), clock.UtcMilliseconds() / 1000 - 600);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Chain run(dir.path(), false, clock);
        run.Scan();
        _exit(run.session.GetQueueLength() == 1 && fs::is_regular_file(fs::symlink_status(marks / kPrologue)) ? 0 : 1);
    }
    int status = 0;
    const bool ended = test::WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 60);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the transport layer was held up by the FIFO";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "taken, handed on and marked";
}

// A start's look at the hold folder while this run rewrites its files' marks (a stop with
// files kept above, then a start): every look finds a whole mark of this run, so no file is
// set aside or put back from under its job.
TEST(InterruptedIngestThreads, MarksReadWhileRewrittenAreAlwaysWholeMarksOfThisRun) {
    TempDir dir;
    const fs::path source = dir / "in";
    fs::create_directories(source);
    fs::create_directories(dir / "work");
    std::vector<std::string> held(4);
    for (size_t i = 0; i < held.size(); ++i) {
        const std::string name = "file" + std::to_string(i);
        WriteText(source / name, name);
        ASSERT_TRUE(TakeIntoHold((source / name).string(), (dir / "work" / name).string(), &held[i]));
        ASSERT_TRUE(MarkUnderWay(held[i], false));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> rewrites{0};
    std::thread marker([&] {
        for (bool working = true; !stop; working = !working)
            for (const std::string& path : held)
                if (MarkUnderWay(path, working)) ++rewrites;
    });
    int looks = 0, moved = 0, failed = 0, notThisRun = 0;
    std::vector<SetAsideHeldFile> setAside;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (looks < 3000 && std::chrono::steady_clock::now() < until) {
        moved += RestoreHeldFiles(source.string(), &failed, nullptr, nullptr, &setAside);
        for (const std::string& path : held) notThisRun += UnderWayState(path) != UnderWay::kThisRun;
        ++looks;
        if (moved || failed || !setAside.empty()) break;
    }
    stop = true;
    marker.join();
    EXPECT_GT(rewrites.load(), 0);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(setAside.empty()) << setAside.size() << " set aside, first " << setAside.front().name;
    EXPECT_EQ(notThisRun, 0) << "of " << looks << " looks";
    for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(ReadText(held[i]), "file" + std::to_string(i));
}

}  // namespace
}  // namespace halvarn
