// A file taken from the source folder survives a run that ends at any step before its outputs
// ran: the layers are driven to the step and then destroyed without their normal close (their
// temporary copies go with them, as the next start's clean-up would take them), and a new run
// finds the file in the source folder again and takes it, archived or not. A file the last
// layer has done with is not taken a second time.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "app/eumetcast_xrit_transport_layers.h"
#include "app/program_startup.h"
#include "missions/himawaricast_layers.h"
#include "missions/msg_session_layer.h"
#include "missions/msg_xrit_file.h"
#include "layers/layer_test_support.h"
#include "layers/interruption_record.h"
#include "layers/under_way_mark.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "presentation/presentation_layer.h"
#include "session/presentation_layer_job.h"
#include "support/descriptor_shortage.h"
#include "support/himawaricast_segment.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer_settings.h"
#include "session/session_layer_settings.h"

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

// The regular files below folder, but for the crash notes, which stay open for the handler as
// long as the process runs.
size_t FilesIn(const fs::path& folder) {
    size_t count = 0;
    if (!fs::exists(folder)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        count += e.is_regular_file() && e.path() != CrashNoteOf(e.path().parent_path().parent_path().string());
    return count;
}

// One run of a folder transport layer and a session layer over the folders under dir: by
// default the HRIT transport and MSG session layers.
template <class Transport, class Session>
struct ChainOf {
    ChainOf(const fs::path& dir, bool archive, test::FakeClock& clock)
        : clock(clock), session((dir / "work").string()), transport((dir / "work").string()) {
        transport.SetLogger(&logger);
        session.SetLogger(&logger);
        transport.SetNextLayer(&session);
        session.SetNextLayer(&presentation);
        std::unique_ptr<CLayerSettings> transportRecord = transport.NewSettings();
        auto* transportSettings = dynamic_cast<CTransportLayerSettings*>(transportRecord.get());
        transportSettings->sourcePath = (dir / "Received").string();
        transportSettings->archive.enabled = false;
        transport.ApplySettings(transportSettings);
        transport.Initialise();
        std::unique_ptr<CLayerSettings> sessionRecord = session.NewSettings();
        auto* sessionSettings = dynamic_cast<CSessionLayerSettings*>(sessionRecord.get());
        sessionSettings->outputArchive.enabled = archive;
        for (auto& [type, entry] : sessionSettings->outputArchive.entries) {
            entry.enabled = archive;
            entry.path = (dir / "Archive" / type).string();
        }
        session.ApplySettings(sessionSettings);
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
    Session session;
    Transport transport;
};
using Chain = ChainOf<CEUMETCastHRITTransportLayer, CMSGXRITSessionLayer>;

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

int CountOf(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Drops bytes into the source folder under name as a receiver does (written aside, renamed in).
void Deliver(const fs::path& received, const std::string& name, const std::string& bytes, int64_t modified) {
    std::ofstream(received / ".incoming", std::ios::binary) << bytes;
    SetFileModificationTime((received / ".incoming").string(), modified);
    fs::rename(received / ".incoming", received / name);
}

// The regular files below folder by name (relative), with their bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const fs::path& path : test::FilePathsBelow(folder)) files[path.filename().string()] = ReadText(path);
    return files;
}

// Runs work in a child process that is killed (SIGKILL: no destructor, no close; or another
// signal, which the program notes as a crash) once work calls hold(ok), with all it made still
// standing; answers ok.
bool KilledWhileHeld(const std::function<void(const std::function<void(bool)>& hold)>& work, int signal = SIGKILL) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const struct rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);  // no core file of a crash on purpose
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
    kill(child, signal);
    waitpid(child, nullptr, 0);
    return said && answer == 'y';
}

// A run killed (SIGKILL: no destructor, no close) while a layer works on a file: a kill is no
// fault of the file's, so the next start takes it again with one plain line (no alarm), with
// the files behind it. So is a file that only waited in a queue when the run was killed, one
// the output layer had just taken up (the layers below read it whole), or the held file of a
// run that ended in order, without that line.
TEST(InterruptedIngest, AFileUnderWayWhenKilledOnceIsTakenAgainWithTheFilesBehindIt) {
    RegisterMSGXRITFileClasses();
    const char* const kBehind[] = {"H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_",
                                   "H-000-MSG2__-MSG2________-_________-EPI______-201001191200-__"};
    enum class End { kKilledWorking, kKilledWaiting, kKilledTakenByOutputs, kInOrder };
    for (const End end : {End::kKilledWorking, End::kKilledWaiting, End::kKilledTakenByOutputs, End::kInOrder}) {
        SCOPED_TRACE(end == End::kKilledWorking          ? "killed while the session layer works on it"
                     : end == End::kKilledWaiting        ? "killed while it waits for the session layer"
                     : end == End::kKilledTakenByOutputs ? "killed as the output layer takes it up"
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
                CPresentationLayer outputs((dir / "work").string());
                if (end == End::kKilledTakenByOutputs) {
                    // Handed up as the session layer does, then taken up by the output layer.
                    run.session.LoopTurn();
                    done = done && run.presentation.DequeueJob(&job) && outputs.EnqueueJob(job) &&
                           outputs.DequeueJob(&job);
                }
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
        EXPECT_EQ(CountOf(next.logger.Lines(), "\"" + (received / kPrologue).string() +
                                                   "\" was being processed when the program stopped unexpectedly "
                                                   "with no crash noted (a kill or a power cut, 1 in a row): taken "
                                                   "again; it is set aside at 3 in a row"),
                  killed ? 1 : 0)
            << ::testing::PrintToString(next.logger.Lines());
        EXPECT_FALSE(Contains(next.logger.Lines(), "!!! \"" + (received / kPrologue).string()));
        EXPECT_FALSE(Contains(next.logger.Alarms(), "stopped unexpectedly"));
        EXPECT_FALSE(fs::exists(FailedFolderOf(received.string())));
        EXPECT_EQ(next.session.GetQueueLength(), 3u);
        while (next.session.GetQueueLength() > 0) next.session.LoopTurn();
        next.presentation.Present();
        EXPECT_EQ(FilesIn(dir / "Archive"), 3u);
        EXPECT_EQ(FilesIn(HoldFolderOf(received.string())), 0u) << "no file, no mark and no count left held";
        EXPECT_EQ(FilesIn(received), 0u);
    }
}

// Kills a run (in a child, with signal) once it has taken the files in the source folder and
// the session layer works on the first of them; answers whether it got there.
bool KilledWorkingOnTheFirst(const fs::path& dir, test::FakeClock& clock, int signal = SIGKILL) {
    return KilledWhileHeld(
        [&](const std::function<void(bool)>& hold) {
            Chain run(dir, false, clock);
            run.Scan();
            CLayerJob* job = nullptr;  // taken up (and kept) by the session layer
            hold(run.session.GetQueueLength() == 1 && run.session.DequeueJob(&job));
        },
        signal);
}

// Runs that die one after the other while working on the same file, which each takes again. A
// crash the program notes may be the file's doing: the start after the second sets it aside
// with the line and alarm of old. A death with no note (SIGKILL, a power cut) is likely none
// of its doing: only the third in a row sets it aside. Before that each start takes it again
// with a line saying which. The count is the file's: once it has been archived, a later
// delivery of its name that a run is killed on is taken again as a first.
TEST(InterruptedIngest, AFileWorkedOnAtDeathsInARowIsSetAsideAtTheLimitOfTheirKind) {
    RegisterMSGXRITFileClasses();
    const std::string kKilled = "stopped unexpectedly with no crash noted (a kill or a power cut, ";
    const struct {
        const char* what;
        std::vector<int> deaths;
        bool later;        // the last death is on a later delivery of the name, the first archived
        std::string said;  // after "<path>" was being processed when the program "
        bool setAside;
    } rows[] = {
        {"one kill", {SIGKILL}, false, kKilled + "1 in a row): taken again; it is set aside at 3 in a row", false},
        {"two kills", {SIGKILL, SIGKILL}, false, kKilled + "2 in a row): taken again", false},
        {"three kills", {SIGKILL, SIGKILL, SIGKILL}, false,
         "stopped unexpectedly: set aside, as the program died on it 3 times in a row", true},
        {"a crash", {SIGSEGV}, false, "crashed (SIGSEGV): taken again once; it is set aside if that happens again",
         false},
        {"two crashes", {SIGSEGV, SIGABRT}, false,
         "stopped unexpectedly: set aside, as the program crashed on it twice (last SIGABRT)", true},
        {"a crash, then a kill", {SIGBUS, SIGKILL}, false, kKilled + "2 in a row): taken again", false},
        {"a kill, then a crash", {SIGKILL, SIGFPE}, false, "crashed (SIGFPE): taken again once", false},
        {"a kill and a crash, then a kill", {SIGKILL, SIGILL, SIGKILL}, false,
         "stopped unexpectedly: set aside, as the program died on it 3 times in a row", true},
        {"two crashes, the second on a later delivery of its name", {SIGSEGV, SIGSEGV}, true,
         "crashed (SIGSEGV): taken again once", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
        TempDir dir;
        const fs::path received = dir / "Received";
        fs::create_directories(received);
        const std::string first = ReadText(test::SharedDir() / "testdata/msg" / kPrologue);
        std::string second = first;
        second.back() ^= 0x5a;
        Deliver(received, kPrologue, first, clock.UtcMilliseconds() / 1000 - 600);
        for (size_t death = 0; death < row.deaths.size(); ++death) {
            SCOPED_TRACE(death);
            if (row.later && death + 1 == row.deaths.size()) {
                ASSERT_TRUE(KilledWhileHeld(
                    [&](const std::function<void(bool)>& hold) {
                        Chain run(dir.path(), true, clock);
                        run.Scan();
                        bool done = run.session.GetQueueLength() == 1;
                        run.session.LoopTurn();
                        run.presentation.Present();  // archived and done with
                        Deliver(received, kPrologue, second, clock.UtcMilliseconds() / 1000 - 300);
                        run.Scan();
                        CLayerJob* job = nullptr;
                        hold(done && FilesIn(dir / "Archive") == 1 && run.session.DequeueJob(&job));
                    },
                    row.deaths[death]));
            } else {
                ASSERT_TRUE(KilledWorkingOnTheFirst(dir.path(), clock, row.deaths[death])) << "taken and died on";
            }
        }

        Chain next(dir.path(), true, clock);
        next.Scan();
        next.Scan();
        while (next.session.GetQueueLength() > 0) next.session.LoopTurn();
        next.presentation.Present();
        const std::string path = (received / kPrologue).string();
        const std::vector<std::string> lines = next.logger.Lines();
        EXPECT_EQ(CountOf(lines, "\"" + path + "\" was being processed when the program " + row.said), 1)
            << ::testing::PrintToString(lines);
        EXPECT_EQ(CountOf(lines, "!!! \"" + path + "\""), row.setAside ? 1 : 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(CountOf(next.logger.Alarms(), "\"" + path +
                                                    "\" was being processed when the program stopped unexpectedly. "
                                                    "It has been set aside in"),
                  row.setAside ? 1 : 0);
        const fs::path failed = FailedFolderOf(received.string());
        const std::map<std::string, std::string> archive = FilesBelow(dir / "Archive");
        if (row.setAside) {
            EXPECT_TRUE(ReadText(failed / kPrologue) == first);
            EXPECT_TRUE(archive.empty());
        } else {
            EXPECT_FALSE(fs::exists(failed));
            ASSERT_EQ(archive.count(kPrologue), 1u);
            EXPECT_TRUE(archive.at(kPrologue) == (row.later ? second : first)) << "the last delivery is archived";
        }
        EXPECT_EQ(FilesIn(HoldFolderOf(received.string())), 0u) << "no file, no mark and no count left held";
    }
}

// A real fault, as a layer's bug gives one: not checked by UndefinedBehaviorSanitizer, which
// would end the process before the program's crash handler could note it.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void Fault() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;  // a volatile store: kept, though nothing reads it
    _exit(4);
}

// Two ingesters each take their file again after a restart at the same time, and one's work
// crashes the program, twice: the crash counts against the file whose work crashed, which the
// start after the second sets aside, and as a death with no note against the file the other
// ingester was working on at that moment, which is taken again each time.
TEST(InterruptedIngest, ACrashCountsAgainstTheFileWhoseWorkCrashedAndAsADeathAgainstTheOthers) {
    RegisterMSGXRITFileClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    TempDir dir;
    const fs::path other = dir / "other", crashing = dir / "crashing";  // an ingester's folders each
    for (const fs::path& ingester : {other, crashing}) {
        fs::create_directories(ingester / "Received");
        Deliver(ingester / "Received", kPrologue, ReadText(test::SharedDir() / "testdata/msg" / kPrologue),
                clock.UtcMilliseconds() / 1000 - 600);
    }
    for (int crash = 1; crash <= 2; ++crash) {
        SCOPED_TRACE(crash);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const struct rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);  // no core file of a crash on purpose
            Chain working(other, false, clock);
            working.Scan();
            CLayerJob* job = nullptr;  // taken up (and kept) by the session layer
            if (working.session.GetQueueLength() != 1 || !working.session.DequeueJob(&job)) _exit(2);
            std::thread([&] {
                Chain run(crashing, false, clock);
                run.Scan();
                CLayerJob* doomed = nullptr;
                if (run.session.GetQueueLength() != 1 || !run.session.DequeueJob(&doomed)) _exit(2);
                Fault();
            }).join();
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Under AddressSanitizer a fault ends in its report and exit code, after the note.
        ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || (WIFEXITED(status) && WEXITSTATUS(status) == 1))
            << status;
    }
    Chain working(other, true, clock), run(crashing, true, clock);
    working.Scan();
    run.Scan();
    const std::string taken = (other / "Received" / kPrologue).string(), doomed = (crashing / "Received" / kPrologue).string();
    const std::vector<std::string> lines = working.logger.Lines(), crashed = run.logger.Lines();
    EXPECT_EQ(CountOf(lines, "\"" + taken + "\" was being processed when the program stopped unexpectedly with no crash "
                             "noted (a kill or a power cut, 2 in a row): taken again"),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(Contains(lines, "!!!")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(fs::exists(other / "Received" / ".failed"));
    EXPECT_EQ(working.session.GetQueueLength(), 1u);
    EXPECT_EQ(CountOf(crashed, "!!! \"" + doomed + "\" was being processed when the program stopped unexpectedly: set "
                               "aside, as the program crashed on it twice (last SIGSEGV)"),
              1)
        << ::testing::PrintToString(crashed);
    EXPECT_TRUE(fs::exists(crashing / "Received" / ".failed" / kPrologue));
    EXPECT_EQ(run.session.GetQueueLength(), 0u);
}

// A close that does not wait any longer for a layer still at work ends the process itself,
// three times in a row: each start after takes the files that were under way again and says
// so, with no death counted against them (none is said to be a kill, none is set aside); one a
// layer took up after the end says the same. Then they are processed as any file.
TEST(InterruptedIngest, AFileUnderWayAtACloseThatEndsTheProcessIsTakenAgainWithNoDeathCounted) {
    RegisterMSGXRITFileClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    TempDir dir;
    const fs::path received = dir / "Received";
    fs::create_directories(received);
    const std::vector<std::string> names = {"H-000-MSG2__-MSG2________-_________-EPI______-201001191200-__", kPrologue};
    for (const std::string& name : names)
        Deliver(received, name, ReadText(test::SharedDir() / "testdata/msg" / name), clock.UtcMilliseconds() / 1000 - 600);
    auto closedLine = [&](const std::string& name) {
        return "\"" + (received / name).string() +
               "\" was being processed when the program closed without waiting any longer for its layer to stop: "
               "taken again";
    };
    for (int close = 1; close <= 3; ++close) {
        SCOPED_TRACE(close);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Chain run(dir.path(), false, clock);
            run.Scan();
            CLayerJob* first = nullptr;
            CLayerJob* second = nullptr;
            const bool worked = run.session.GetQueueLength() == 2 && run.session.DequeueJob(&first);
            // The program's end at such a close; the layer still at work takes up the next file.
            EndWorkUnderWay();
            const bool later = worked && run.session.DequeueJob(&second);
            std::ofstream log(dir / "closed.log");
            for (const std::string& line : run.logger.Lines()) log << line << "\n";
            log.close();
            _Exit(later ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::vector<std::string> lines;
        std::ifstream log(dir / "closed.log");
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        for (const std::string& name : names) EXPECT_EQ(CountOf(lines, closedLine(name)), close > 1 ? 1 : 0) << name;
        EXPECT_FALSE(Contains(lines, "!!!")) << ::testing::PrintToString(lines);
        EXPECT_FALSE(Contains(lines, "a kill or a power cut")) << ::testing::PrintToString(lines);
    }
    Chain next(dir.path(), true, clock);
    next.Scan();
    const std::vector<std::string> lines = next.logger.Lines();
    for (const std::string& name : names) EXPECT_EQ(CountOf(lines, closedLine(name)), 1) << ::testing::PrintToString(lines);
    EXPECT_FALSE(Contains(lines, "!!!")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(Contains(lines, "stopped unexpectedly")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(fs::exists(FailedFolderOf(received.string())));
    while (next.session.GetQueueLength() > 0) next.session.LoopTurn();
    next.presentation.Present();
    EXPECT_EQ(FilesIn(dir / "Archive"), 2u);
    EXPECT_EQ(FilesIn(HoldFolderOf(received.string())), 0u) << "no file, no mark and no count left held";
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
    std::vector<WaitingHeldFile> waiting;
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
// is taken again and archived by the next run. Neither is lost.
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
        EXPECT_FALSE(fs::exists(failed));
        EXPECT_EQ(Contains(next.logger.Lines(), "was being processed when the program stopped unexpectedly with no "
                                                "crash noted (a kill or a power cut, 1 in a row): taken again"),
                  working);
        EXPECT_EQ(FilesIn(HoldFolderOf(received.string())), 0u) << "no file, no mark and no count left held";
        EXPECT_EQ(FilesIn(received), 0u);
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

// A mark changes state where it stands, but never through a second name given to it: the
// other name keeps what it had and the mark is replaced.
TEST(InterruptedIngest, AMarkIsNeverRewrittenThroughAnotherNameOfIt) {
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "work");
    WriteText(dir / "in" / "file", "file");
    std::string held;
    ASSERT_TRUE(TakeIntoHold((dir / "in" / "file").string(), (dir / "work" / "file").string(), &held));
    ASSERT_TRUE(MarkUnderWay(held, false));
    ASSERT_TRUE(MarkUnderWay(held, true));
    const fs::path mark = UnderWayMarkOf(held);
    const std::string working = ReadText(mark);
    EXPECT_EQ(working.substr(working.find(' '), 9), " working ");
    const fs::path other = dir / "other";
    fs::create_hard_link(mark, other);
    ASSERT_TRUE(MarkUnderWay(held, false));
    EXPECT_EQ(ReadText(other), working);
    const std::string waiting = ReadText(mark);
    EXPECT_EQ(waiting.substr(waiting.find(' '), 9), " waiting ");
    EXPECT_EQ(waiting.size(), working.size()) << "rewritten where it stands";
    EXPECT_EQ(UnderWayState(held), UnderWay::kThisRun);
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

namespace halvarn {
namespace {

// One name delivered twice: the bytes as delivered, and as the archive and the layers above
// get them (decompressed where the name says so).
struct Redelivery {
    std::string name;
    std::string first, second;
    std::string firstKept, secondKept;
};

Redelivery MSGPrologueTwice() {
    Redelivery r{kPrologue, ReadText(test::SharedDir() / "testdata/msg" / kPrologue), {}, {}, {}};
    r.second = r.first;
    r.second.back() ^= 0x5a;
    r.firstKept = r.first;
    r.secondKept = r.second;
    return r;
}

Redelivery HimawariCastSegmentTwice(const TempDir& dir) {
    const std::string plain = test::RealHimawariCastSegment(dir);
    // Delivered as the service names it: the segment's name (no extension) with ".bz2".
    Redelivery r{fs::path(plain).stem().string() + ".bz2", {}, {}, ReadText(plain), {}};
    r.secondKept = r.firstKept;
    r.secondKept.back() ^= 0x5a;
    for (const std::string* bytes : {&r.firstKept, &r.secondKept}) {
        std::ofstream(plain, std::ios::binary) << *bytes;
        EXPECT_EQ(test::RunCommand("bzip2 -kf '" + plain + "'"), 0);
        (bytes == &r.firstKept ? r.first : r.second) = ReadText(plain + ".bz2");
    }
    fs::remove(plain);
    fs::remove(plain + ".bz2");
    return r;
}

std::string Archived(const std::map<std::string, std::string>& files, const std::string& suffix = {}) {
    for (const auto& [name, bytes] : files)
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return bytes;
    return {};
}

// The HimawariCast transport that runs out of descriptors just as it decompresses the segment
// it took: the station's fault, not the file's.
class ShortWhileDecompressing : public CHimawariCastHRITTransportLayer {
public:
    using CHimawariCastHRITTransportLayer::CHimawariCastHRITTransportLayer;
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override {
        if (!shortOnce) return CHimawariCastHRITTransportLayer::CreateAcquiredFile(state);
        shortOnce = false;
        test::DescriptorShortage shortage;
        lowered = shortage.Lowered();
        return CHimawariCastHRITTransportLayer::CreateAcquiredFile(state);
    }
    bool shortOnce = true, lowered = false;
};

// A compressed segment the transport cannot read for want of descriptors is held, not set
// aside as damaged, and is decompressed and handed up once it is taken again.
TEST(InterruptedIngest, ACompressedSegmentTheStationCannotReadIsHeldAndTakenAgain) {
    if (test::kSanitizerNeedsDescriptors)
        GTEST_SKIP() << "the sanitizer's type checks need descriptors the shortage refuses";
    TempDir scratch;
    const Redelivery segment = HimawariCastSegmentTwice(scratch);
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    TempDir dir;
    const fs::path received = dir / "Received";
    fs::create_directories(received);
    ChainOf<ShortWhileDecompressing, CHimawariCastXRITSessionLayer> run(dir.path(), true, clock);
    Deliver(received, segment.name, segment.first, clock.UtcMilliseconds() / 1000 - 600);
    run.Scan();
    ASSERT_TRUE(run.transport.lowered);
    EXPECT_EQ(run.session.GetQueueLength(), 0u);
    EXPECT_FALSE(fs::exists(received / ".failed" / segment.name)) << "not set aside as damaged";
    for (const auto& alarm : run.logger.Alarms())
        EXPECT_EQ(alarm.find("Failed to decompress"), std::string::npos) << alarm;

    // Taken again at the retry, with descriptors back.
    for (int turn = 0; turn < 60 && run.session.GetQueueLength() == 0; ++turn) run.Scan();
    ASSERT_EQ(run.session.GetQueueLength(), 1u) << ::testing::PrintToString(run.logger.Lines());
    run.session.LoopTurn();
    ASSERT_EQ(run.presentation.GetQueueLength(), 1u) << ::testing::PrintToString(run.logger.Lines());
    CLayerJob* job = nullptr;
    ASSERT_TRUE(run.presentation.DequeueJob(&job));
    std::unique_ptr<CLayerJob> up(job);
    EXPECT_TRUE(ReadText(dynamic_cast<CPresentationLayerJob*>(job)->m_pFile->GetPath()) == segment.firstKept);
    EXPECT_FALSE(fs::exists(received / ".failed"));
}

// A later delivery of a name taken after the earlier one was archived and while the layers
// above still keep it: the archive ends with the later one and keeps the earlier one beside it
// ("<name>.~1~") with a line; neither working file is overwritten or deleted by the other's
// job; the same bytes again stay one file.
template <class Transport, class Session>
void RedeliveredWithinARun(const Redelivery& r) {
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    TempDir dir;
    const fs::path received = dir / "Received";
    fs::create_directories(received);
    const int64_t now = clock.UtcMilliseconds() / 1000;
    ChainOf<Transport, Session> run(dir.path(), true, clock);
    Deliver(received, r.name, r.first, now - 600);
    run.Scan();
    ASSERT_EQ(run.session.GetQueueLength(), 1u);
    run.session.LoopTurn();
    Deliver(received, r.name, r.second, now - 300);
    run.Scan();
    ASSERT_EQ(run.session.GetQueueLength(), 1u);
    run.session.LoopTurn();

    // Both kept above, each with its own bytes; the later one's end leaves the earlier one's file.
    ASSERT_EQ(run.presentation.GetQueueLength(), 2u);
    std::vector<std::unique_ptr<CLayerJob>> kept(2);
    for (auto& job : kept) {
        CLayerJob* raw = nullptr;
        ASSERT_TRUE(run.presentation.DequeueJob(&raw));
        job.reset(raw);
    }
    auto pathOf = [](const std::unique_ptr<CLayerJob>& job) {
        return dynamic_cast<CPresentationLayerJob*>(job.get())->m_pFile->GetPath();
    };
    const std::string first = pathOf(kept[0]);
    EXPECT_NE(first, pathOf(kept[1]));
    EXPECT_TRUE(ReadText(first) == r.firstKept);
    EXPECT_TRUE(ReadText(pathOf(kept[1])) == r.secondKept);
    kept[1].reset();
    EXPECT_TRUE(ReadText(first) == r.firstKept) << first;

    std::map<std::string, std::string> archive = FilesBelow(dir / "Archive");
    ASSERT_EQ(archive.size(), 2u) << ::testing::PrintToString(run.logger.Lines());
    EXPECT_TRUE(Archived(archive, ".~1~") == r.firstKept) << "the earlier one is kept beside";
    archive.erase(std::find_if(archive.begin(), archive.end(), [](const auto& f) { return f.first.ends_with(".~1~"); }));
    EXPECT_TRUE(archive.begin()->second == r.secondKept) << "the later one is the archive's";
    EXPECT_TRUE(Contains(run.logger.Lines(), "in place of an earlier delivery with other bytes, kept as \"" +
                                                 (dir / "Archive").string()));

    Deliver(received, r.name, r.second, now - 200);
    run.Scan();
    run.session.LoopTurn();
    EXPECT_EQ(FilesBelow(dir / "Archive").size(), 2u) << "the same bytes again stay one file";
}

// The later delivery still in the source folder when the run is killed with the earlier one
// held: the next start takes the later one and never archives the earlier over it; the
// earlier one is kept in the failed-files folder with a line, or, with the same bytes,
// dropped as the one file it is.
template <class Transport, class Session>
void RedeliveredAcrossAKill(const Redelivery& r, bool sameBytes) {
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    TempDir dir;
    const fs::path received = dir / "Received";
    fs::create_directories(received);
    const int64_t now = clock.UtcMilliseconds() / 1000;
    const std::string& later = sameBytes ? r.first : r.second;
    EXPECT_TRUE(KilledWhileHeld([&](const std::function<void(bool)>& hold) {
        ChainOf<Transport, Session> run(dir.path(), true, clock);
        Deliver(received, r.name, r.first, now - 600);
        run.Scan();
        const bool done = run.session.GetQueueLength() == 1;  // held, waiting for the session layer
        Deliver(received, r.name, later, now - 300);
        hold(done);
    }));
    ChainOf<Transport, Session> next(dir.path(), true, clock);
    next.Scan();
    next.Scan();
    while (next.session.GetQueueLength() > 0) next.session.LoopTurn();
    next.Scan();
    while (next.session.GetQueueLength() > 0) next.session.LoopTurn();
    next.presentation.Present();  // the outputs ran: the held copy goes

    const std::map<std::string, std::string> archive = FilesBelow(dir / "Archive");
    ASSERT_EQ(archive.size(), 1u) << ::testing::PrintToString(next.logger.Lines());
    EXPECT_TRUE(archive.begin()->second == (sameBytes ? r.firstKept : r.secondKept));
    const fs::path failed = FailedFolderOf(received.string());
    EXPECT_EQ(fs::exists(failed / r.name), !sameBytes);
    if (!sameBytes) {
        EXPECT_TRUE(ReadText(failed / r.name) == r.first);
        EXPECT_TRUE(Contains(next.logger.Lines(), "!!! An earlier delivery of \"" + (received / r.name).string() +
                                                      "\" with other bytes than the one now taken is kept in \"" +
                                                      (failed / r.name).string() + "\""));
    } else {
        EXPECT_TRUE(Contains(next.logger.Lines(), "has the same bytes as the later delivery"));
    }
    EXPECT_TRUE(Contains(next.logger.Lines(), "waits while a later delivery of its name stands in"));
    EXPECT_EQ(FilesIn(HoldFolderOf(received.string())), 0u);
    EXPECT_EQ(FilesIn(received), sameBytes ? 0u : 1u) << "only the kept earlier one";
}

TEST(RedeliveredName, TheLaterDeliveryIsArchivedAndTheEarlierKeptWithItsLine) {
    RegisterProgramClasses();
    TempDir scratch;
    const Redelivery msg = MSGPrologueTwice(), himawari = HimawariCastSegmentTwice(scratch);
    {
        SCOPED_TRACE("MSG");
        RedeliveredWithinARun<CEUMETCastHRITTransportLayer, CMSGXRITSessionLayer>(msg);
        for (const bool same : {false, true})
            RedeliveredAcrossAKill<CEUMETCastHRITTransportLayer, CMSGXRITSessionLayer>(msg, same);
    }
    {
        SCOPED_TRACE("HimawariCast");
        RedeliveredWithinARun<CHimawariCastHRITTransportLayer, CHimawariCastXRITSessionLayer>(himawari);
        for (const bool same : {false, true})
            RedeliveredAcrossAKill<CHimawariCastHRITTransportLayer, CHimawariCastXRITSessionLayer>(himawari, same);
    }
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// A source folder with a file an earlier run held, its hold folder made as the ingester makes
// it; and what may stand at a name instead of a file.
struct HeldByAnEarlierRun {
    HeldByAnEarlierRun() : clock(test::UtcMs(2026, 3, 1, 12)), received(dir / "Received"), hold(HoldFolderOf(received.string())) {
        fs::create_directories(hold / ".under-way");
        fs::permissions(hold, fs::perms::owner_all);
        fs::permissions(hold / ".under-way", fs::perms::owner_all);
        fs::copy_file(test::SharedDir() / "testdata/msg" / kPrologue, hold / kPrologue);
        SetFileModificationTime((hold / kPrologue).string(), clock.UtcMilliseconds() / 1000 - 600);
    }
    test::FakeClock clock;
    TempDir dir;
    fs::path received, hold;
};

struct Entry {
    const char* what;
    std::function<void(const fs::path&)> make;
};

// A held file whose name is taken in the source folder by something that is never taken (a
// folder, a link, an empty file): the start says so once, and puts it back (to be taken) once
// that is gone.
TEST(InterruptedIngest, AHeldFileBehindWhatIsNeverTakenIsSaidOnceAndGoesBackOnceThatIsGone) {
    RegisterMSGXRITFileClasses();
    const Entry cases[] = {
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a link", [](const fs::path& at) { fs::create_symlink("/nowhere", at); }},
        {"an empty file", [](const fs::path& at) { std::ofstream{at}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldByAnEarlierRun held;
        const fs::path& received = held.received;
        const fs::path& hold = held.hold;
        c.make(received / kPrologue);
        Chain run(held.dir.path(), false, held.clock);
        for (int i = 0; i < 10; ++i) run.Scan();
        EXPECT_EQ(CountOf(run.logger.Lines(), "/.taken/" + std::string(kPrologue) +
                                                  "\" taken by an earlier run cannot go back while " + c.what +
                                                  " of its name stands in \"" + received.string()),
                  1)
            << ::testing::PrintToString(run.logger.Lines());
        EXPECT_TRUE(fs::exists(hold / kPrologue));
        EXPECT_EQ(run.session.GetQueueLength(), 0u);

        fs::remove(received / kPrologue);
        run.Scan();
        EXPECT_EQ(run.session.GetQueueLength(), 1u) << "put back and taken once that is gone";
        EXPECT_TRUE(Contains(run.logger.Lines(), "Put 1 file taken by an earlier run back"));
    }
}

// A held file with something at its under-way mark that is no mark: nothing tells it was being
// processed, and the line says what stood there. It is still set aside, as nothing tells it
// was not.
TEST(InterruptedIngest, WhatStandsAtAHeldFilesMarkIsSaid) {
    RegisterMSGXRITFileClasses();
    const Entry cases[] = {
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a link", [](const fs::path& at) { fs::create_symlink("/dev/null", at); }},
        {"a device", [](const fs::path& at) { ASSERT_EQ(mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldByAnEarlierRun held;
        const fs::path& received = held.received;
        const fs::path& hold = held.hold;
        c.make(fs::path(UnderWayMarkOf((hold / kPrologue).string())));
        Chain run(held.dir.path(), false, held.clock);
        run.Scan();
        EXPECT_TRUE(Contains(run.logger.Lines(), "!!! \"" + (received / kPrologue).string() +
                                                     "\" held by an earlier run had " + c.what +
                                                     " at its under-way mark \"" + UnderWayMarkOf((hold / kPrologue).string()) +
                                                     "\", so whether it was being processed cannot be told: set aside"))
            << ::testing::PrintToString(run.logger.Lines());
        EXPECT_FALSE(Contains(run.logger.Lines(), "was being processed when the program stopped unexpectedly"));
        EXPECT_TRUE(fs::exists(fs::path(FailedFolderOf(received.string())) / kPrologue));
    }
}

// A mark a power cut left empty, zero-filled or cut off (it is renamed into place without a
// sync) tells a death with no crash noted, as a kill's working mark does: the file is taken
// again the first time and set aside only after two deaths already counted. Bytes no version
// writes still say what stood.
TEST(InterruptedIngest, AMarkCutShortByAPowerCutCountsAsADeath) {
    RegisterMSGXRITFileClasses();
    const struct {
        const char* what;
        std::string mark;
        bool counted;  // two deaths of another run are counted against the file already
        bool setAside;
    } cases[] = {
        {"an empty mark", "", false, false},
        {"a zero-filled mark", std::string(24, '\0'), false, false},
        {"a mark cut off", "4242-17 wor", false, false},
        {"a mark rewritten half from waiting to working", "4242-17 waiking", false, false},
        {"a mark cut off in its worker", "4242-17 working 00001", false, false},
        {"a mark rewritten half from working to stopped", "4242-17 workped 0000000017", false, false},
        {"an empty mark after two counted deaths", "", true, true},
        {"bytes that are no mark", "junk", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldByAnEarlierRun held;
        const std::string file = (held.hold / kPrologue).string();
        WriteText(UnderWayMarkOf(file), c.mark);
        if (c.counted) {
            struct stat st{};
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            fs::create_directory(held.hold / ".interrupted");
            WriteText(held.hold / ".interrupted" / (std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino)),
                      StrFormat("2 %llu %llu %lld %lld %ld 17-1 0\n", static_cast<unsigned long long>(st.st_dev),
                                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec));
        }
        Chain run(held.dir.path(), false, held.clock);
        run.Scan();
        const std::string path = (held.received / kPrologue).string();
        const std::vector<std::string> lines = run.logger.Lines();
        EXPECT_EQ(CountOf(lines, "\"" + path + "\" was being processed when the program stopped unexpectedly with "
                                               "no crash noted (a kill or a power cut, 1 in a row): taken again"),
                  c.setAside ? 0 : 1)
            << ::testing::PrintToString(lines);
        EXPECT_EQ(CountOf(lines, "!!! \"" + path + "\""), c.setAside ? 1 : 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(fs::exists(fs::path(FailedFolderOf(held.received.string())) / kPrologue), c.setAside);
        EXPECT_EQ(run.session.GetQueueLength(), c.setAside ? 0u : 1u);
    }
}


// A count as a start keeps it for the file st describes (its size off by sizeOff): deaths,
// counted last for run, and the crashes of them when given (an earlier version wrote none).
std::string CountText(const struct stat& st, long long sizeOff, const char* run, int deaths = 1,
                      const char* crashes = nullptr) {
    return StrFormat("%d %llu %llu %lld %lld %ld %s%s%s\n", deaths, static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size) + sizeOff,
                     static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, run, crashes ? " " : "",
                     crashes ? crashes : "");
}

// A crash note of run, as the handler writes it (of an earlier version, naming no worker, when
// worker is 0).
std::string NoteText(const std::string& run, int signal, long worker = 0) {
    std::string note = run + " " + std::to_string(signal) + (worker ? " " + std::to_string(worker) : "");
    note.resize(kCrashNoteSize - 1, ' ');
    return note + "\n";
}

// What a start makes of the count beside a held file an earlier run ("42-1") was working on,
// and of the crash note: a crash the note names for that run, in the work of the worker that
// marked the file (or either naming none, as an earlier version wrote them), counts as a crash,
// anything else as a death with no note. Only a count of this very file (its inode, size and modification
// time) for the death of another run adds to it; a mark of the earlier version with no count,
// a count of another file that had the inode, one already counting this mark's run (a start
// killed before it put the file back) or anything unreadable at the count's name count as a
// first. The file is set aside at the second crash or the third death.
TEST(InterruptedIngest, ADeathIsCountedForTheSameFileAsACrashOnlyWhenItsRunNotedOne) {
    using Count = std::function<std::string(const struct stat&)>;
    const struct {
        const char* what;
        Count count;       // what stands at the count's name
        std::string note;  // the crash note
        bool setAside;
        int deaths, crashes, signal;  // counted now
        std::string mark = "42-1 working";  // as an earlier version writes it
    } cases[] = {
        {"no count, a crash noted in the work of the file's worker", nullptr, NoteText("42-1", SIGSEGV, 7), false, 1,
         1, SIGSEGV, "42-1 working 0000000007"},
        {"no count, a crash noted in another worker's work", nullptr, NoteText("42-1", SIGSEGV, 8), false, 1, 0, 0,
         "42-1 working 0000000007"},
        {"this file's count of a crash, another worker's crash noted",
         [](const struct stat& st) { return CountText(st, 0, "17-1", 1, "1"); }, NoteText("42-1", SIGSEGV, 8), false,
         2, 1, 0, "42-1 working 0000000007"},
        {"this file's count of a crash, a crash of its worker noted",
         [](const struct stat& st) { return CountText(st, 0, "17-1", 1, "1"); }, NoteText("42-1", SIGBUS, 7), true, 2,
         2, SIGBUS, "42-1 working 0000000007"},
        {"no count, an earlier version's crash note", nullptr, NoteText("42-1", SIGSEGV), false, 1, 1, SIGSEGV,
         "42-1 working 0000000007"},
        {"no count (a mark of the earlier version)", nullptr, {}, false, 1, 0, 0},
        {"no count, a crash noted", nullptr, NoteText("42-1", SIGSEGV), false, 1, 1, SIGSEGV},
        {"no count, another run's crash noted", nullptr, NoteText("17-1", SIGSEGV), false, 1, 0, 0},
        {"no count, an unused note", nullptr, std::string(kCrashNoteSize - 1, ' ') + "\n", false, 1, 0, 0},
        {"no count, a note cut short", nullptr, "42-1 11\n", false, 1, 0, 0},
        {"the earlier version's count of another run's death", [](const struct stat& st) { return CountText(st, 0, "17-1"); },
         {}, false, 2, 0, 0},
        {"this file's count of two deaths", [](const struct stat& st) { return CountText(st, 0, "17-1", 2, "0"); }, {},
         true, 3, 0, 0},
        {"this file's count of a crash, a crash noted",
         [](const struct stat& st) { return CountText(st, 0, "17-1", 1, "1"); }, NoteText("42-1", SIGABRT), true, 2, 2,
         SIGABRT},
        {"this file's count of a crash, none noted", [](const struct stat& st) { return CountText(st, 0, "17-1", 1, "1"); },
         {}, false, 2, 1, 0},
        {"this file's count of this mark's run", [](const struct stat& st) { return CountText(st, 0, "42-1", 2, "1"); },
         NoteText("42-1", SIGSEGV), false, 2, 1, SIGSEGV},
        {"the count of another file that had its inode",
         [](const struct stat& st) { return CountText(st, 1, "17-1", 2, "1"); }, NoteText("42-1", SIGSEGV), false, 1, 1,
         SIGSEGV},
        {"bytes that are no count", [](const struct stat&) { return std::string("2 x\n"); }, {}, false, 1, 0, 0},
        {"a FIFO", [](const struct stat&) { return std::string(); }, {}, false, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldByAnEarlierRun held;
        const std::string file = (held.hold / kPrologue).string();
        WriteText(UnderWayMarkOf(file), c.mark);
        struct stat st{};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        const fs::path counts = held.hold / ".interrupted";
        fs::create_directory(counts);
        fs::permissions(counts, fs::perms::owner_all);
        const fs::path count =
            counts / (std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" + std::to_string(st.st_ino));
        if (c.count) {
            const std::string text = c.count(st);
            if (text.empty())
                ASSERT_EQ(mkfifo(count.c_str(), 0600), 0);
            else
                WriteText(count, text);
        }
        if (!c.note.empty()) WriteText(CrashNoteOf(held.hold.string()), c.note);
        int failed = -1;
        std::vector<SetAsideHeldFile> setAside;
        std::vector<TakenAgainHeldFile> again;
        EXPECT_EQ(RestoreHeldFiles(held.received.string(), &failed, nullptr, nullptr, &setAside, nullptr, &again),
                  c.setAside ? 0 : 1);
        EXPECT_EQ(failed, 0);
        ASSERT_EQ(setAside.size() + again.size(), 1u);
        const DeathCount counted = c.setAside ? setAside[0].deaths : again[0].deaths;
        EXPECT_EQ(setAside.size(), c.setAside ? 1u : 0u);
        EXPECT_EQ(c.setAside ? setAside[0].name : again[0].name, kPrologue);
        EXPECT_EQ(counted.deaths, c.deaths);
        EXPECT_EQ(counted.crashes, c.crashes);
        EXPECT_EQ(counted.signal, c.signal);
        EXPECT_EQ(fs::exists(fs::path(FailedFolderOf(held.received.string())) / kPrologue), c.setAside);
        EXPECT_EQ(fs::exists(held.received / kPrologue), !c.setAside);
        EXPECT_FALSE(fs::exists(UnderWayMarkOf(file)));
        // Taken again: the file carries what is counted, for the mark's run; set aside: no count.
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(count)), !c.setAside);
        if (!c.setAside)
            EXPECT_EQ(ReadText(count).substr(0, 2), std::to_string(c.deaths) + " ");
        InterruptionRecord record;
        if (!c.setAside) {
            EXPECT_TRUE(ParseInterruptionRecord(ReadText(count), &record)) << ReadText(count);
            EXPECT_EQ(record.deaths, c.deaths);
            EXPECT_EQ(record.crashes, c.crashes);
            EXPECT_EQ(record.run, "42-1");
        }
    }
}

}  // namespace
}  // namespace halvarn
