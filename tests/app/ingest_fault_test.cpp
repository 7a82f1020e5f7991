// Faults while ingesting never cost a received file. The real Meteosat files, a truncated
// segment and a junk file go through the real folder transport, MSG session and MSG
// presentation layers with the archive on and off, while the archive's disk is full or
// read-only, or the process is killed at a point of the road and started again; the table's
// every row ends with each input archived (or, with the archive off, filed), held for the next
// start or kept in the failed-files folder, exactly once, and the log saying where.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "app/eumetcast_xrit_transport_layers.h"
#include "missions/msg_presentation_layer.h"
#include "missions/msg_session_layer.h"
#include "missions/msg_xrit_file.h"
#include "layers/layer_test_support.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"
#include "support/msg_cycle_files.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"
#include "transport/taken_file_hold.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each input by a word of its name.
const char* const kGood[] = {"IR_039", "IR_108", "EPI", "PRO"};
const char* const kTruncated = "IR_134";  // its data field cut short: decompression fails
const char* const kJunk = "JUNK";         // an MSG name on bytes that are none

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Copies of an input's files below folder: the names without a dot (previews beside archived
// files have extensions).
int CopiesIn(const fs::path& folder, const std::string& word) {
    int count = 0;
    if (!fs::exists(folder)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.find(word) != std::string::npos && name.find('.') == std::string::npos)
            ++count;
    }
    return count;
}

// A tmpfs of its own for the archive: filled up, or made read-only.
class ArchiveDisk {
public:
    explicit ArchiveDisk(const fs::path& at, const char* size = "size=32m") : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, size) == 0;
    }
    ~ArchiveDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    void Fill() {
        std::ofstream filler(at_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    void Free() { fs::remove(at_ / "filler"); }
    bool ReadOnly(bool on) {
        return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | (on ? MS_RDONLY : 0), "size=32m") == 0;
    }

private:
    fs::path at_;
    bool mounted_ = false;
};

// One run of the three layers over the folders under dir.
struct Chain {
    // setUp adds outputs to the output layer and their jobs to its settings.
    Chain(const fs::path& dir, bool archive, test::FakeClock& clock,
          const std::function<void(CMSGXRITPresentationLayer&, CMSGXRITPresentationLayerSettings&)>& setUp = {})
        : clock(clock),
          presentation((dir / "work").string()),
          session((dir / "work").string()),
          transport((dir / "work").string()) {
        for (CLayer* layer : std::initializer_list<CLayer*>{&transport, &session, &presentation})
            layer->SetLogger(&logger);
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
            entry.manage = false;  // the real files' data time is long past the limit
        }
        session.ApplySettings(&sessionSettings);
        session.Initialise();
        archiveFolders = sessionSettings.OutputArchiveFolders();
        CMSGXRITPresentationLayerSettings presentationSettings;
        if (setUp) setUp(presentation, presentationSettings);
        presentation.ApplySettings(&presentationSettings);
        presentation.Initialise();
    }
    // As the program's page opens after a restart: the latest data read back from the archive.
    void ReadBack() {
        std::vector<std::string> folders;
        for (const std::string& folder : archiveFolders)
            if (fs::is_directory(folder)) folders.push_back(folder);
        if (!folders.empty()) presentation.RebuildAvailableData(folders);
    }
    // Scans and passes everything up; step, when set, is called after every layer's turn
    // with the number of turns so far (a kill point).
    void Run(const std::function<void(int)>& step = {}) {
        int turns = 0;
        for (int scan = 0; scan < 4; ++scan) {
            clock.Advance(2000);
            transport.LoopTurn();
            if (step) step(++turns);
            while (session.GetQueueLength() > 0 || presentation.GetQueueLength() > 0) {
                if (session.GetQueueLength() > 0) session.LoopTurn();
                if (step) step(++turns);
                if (presentation.GetQueueLength() > 0) presentation.LoopTurn();
                if (step) step(++turns);
            }
        }
    }

    test::FakeClock& clock;
    test::RecordingLogger logger;
    std::vector<std::string> archiveFolders;
    CMSGXRITPresentationLayer presentation;
    CMSGXRITSessionLayer session;
    CEUMETCastHRITTransportLayer transport;
};

void PutInputs(const fs::path& received, int64_t time) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    fs::create_directories(received);
    for (const auto& e : fs::directory_iterator(real)) {
        const std::string name = e.path().filename().string();
        if (name.find(kTruncated) != std::string::npos) {
            std::vector<uint8_t> bytes = ReadBytes(e.path());
            bytes.resize(bytes.size() / 3);
            std::ofstream(received / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        } else {
            fs::copy_file(e.path(), received / name);
        }
    }
    std::ofstream(received / "H-000-MSG2__-MSG2________-JUNK_____-000001___-201001191200-__") << "not a file";
    for (const auto& e : fs::directory_iterator(received))
        if (e.is_regular_file()) SetFileModificationTime(e.path().string(), time);
}

enum class Fault { kNone, kFullDisk, kReadOnly, kKill };

struct Row {
    const char* what;
    bool archive;
    Fault fault;
    int killAfterTurns;  // kKill: the turn after which the process dies
    bool working = false;  // kKill: with the session layer working on the next file
};

TEST(IngestFaults, EveryInputEndsArchivedFiledHeldOrFailedExactlyOnce) {
    RegisterMSGXRITFileClasses();
    const Row rows[] = {
        {"archive on, nothing wrong", true, Fault::kNone, 0},
        {"archive off, nothing wrong", false, Fault::kNone, 0},
        {"archive disk full", true, Fault::kFullDisk, 0},
        {"archive read-only", true, Fault::kReadOnly, 0},
        {"killed after the scan", true, Fault::kKill, 1},
        {"killed after the first file was archived", true, Fault::kKill, 2},
        {"killed after the first file was filed", true, Fault::kKill, 3},
        {"killed half-way", true, Fault::kKill, 8},
        {"archive off, killed half-way", false, Fault::kKill, 8},
        {"killed while the session layer works on a file", true, Fault::kKill, 1, true},
        {"killed half-way while the session layer works on a file", true, Fault::kKill, 6, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
        TempDir dir;
        const fs::path received = dir / "Received";
        PutInputs(received, clock.UtcMilliseconds() / 1000 - 600);
        std::unique_ptr<ArchiveDisk> disk;
        if (row.fault == Fault::kFullDisk || row.fault == Fault::kReadOnly) {
            disk = std::make_unique<ArchiveDisk>(dir / "Archive");
            if (!disk->Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
            if (row.fault == Fault::kFullDisk) disk->Fill();
            else ASSERT_TRUE(disk->ReadOnly(true));
        }

        std::vector<std::string> firstLog;
        if (row.fault == Fault::kKill) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                Chain run(dir.path(), row.archive, clock);
                run.Run([&](int turns) {
                    if (turns != row.killAfterTurns) return;
                    CLayerJob* job = nullptr;  // taken up by the session layer, never done
                    if (row.working && run.session.DequeueJob(&job))
                        std::ofstream(dir / "worked-on") << dynamic_cast<CSessionLayerJob*>(job)->m_pFile->GetName();
                    // The program's log is a file written line by line: what it said survives.
                    std::ofstream log(dir / "killed.log");
                    for (const std::string& line : run.logger.Lines()) log << line << "\n";
                    log.close();
                    ::raise(SIGKILL);
                });
                ::_exit(3);  // the kill point was never reached
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            ASSERT_EQ(fs::exists(dir / "worked-on"), row.working);
            std::ifstream log(dir / "killed.log");
            for (std::string line; std::getline(log, line);) firstLog.push_back(line);
        } else {
            Chain run(dir.path(), row.archive, clock);
            run.Run();
            firstLog = run.logger.Lines();
            if (disk) {
                // Nothing could be archived: the station's storage, not the files' fault. Every good
                // input stays held or in the folder, none set aside, and the fault is said once,
                // with its reason and one alarm, not once per file.
                for (const char* word : kGood)
                    EXPECT_EQ(CopiesIn(received, word) - CopiesIn(FailedFolderOf(received.string()), word), 1) << word;
                const char* const why = row.fault == Fault::kFullDisk ? "No space left on device" : "Read-only file system";
                const std::string archiveAt = (dir / "Archive").string();
                EXPECT_EQ(std::count_if(firstLog.begin(), firstLog.end(),
                                        [&](const std::string& line) {
                                            return line.find("!!!") != std::string::npos &&
                                                   line.find(archiveAt) != std::string::npos;
                                        }),
                          1);
                EXPECT_TRUE(Contains(firstLog, "FACQ: !!! The station's storage failed at \"" + archiveAt));
                EXPECT_TRUE(Contains(firstLog, why));
                int alarms = 0;
                for (const std::string& alarm : run.logger.Alarms()) alarms += alarm.find(archiveAt) != std::string::npos;
                EXPECT_EQ(alarms, 1);
                if (row.fault == Fault::kFullDisk) disk->Free();
                else ASSERT_TRUE(disk->ReadOnly(false));
            }
        }

        // The next start (the archive mended) takes up what is left.
        clock.Advance(60000);
        Chain next(dir.path(), row.archive, clock);
        next.Run();
        std::vector<std::string> log = firstLog;
        for (const std::string& line : next.logger.Lines()) log.push_back(line);

        const fs::path failed = FailedFolderOf(received.string());
        const fs::path held = HoldFolderOf(received.string());
        // A kill is no fault of the file a layer was working on: the next start takes it again
        // and says so once; nothing is set aside for one kill.
        const std::string workedOn = row.working ? ReadText(dir / "worked-on") : std::string();
        auto takenAgain = [&](const std::string& name) {
            return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
                return line.find("/" + name + "\" was being processed when the program stopped unexpectedly with no "
                                 "crash noted (a kill or a power cut, 1 in a row): taken again") != std::string::npos;
            });
        };
        if (row.working) EXPECT_EQ(takenAgain(workedOn), 1) << workedOn;
        EXPECT_FALSE(Contains(log, "stopped unexpectedly: set aside"));
        for (const char* word : kGood) {
            SCOPED_TRACE(word);
            EXPECT_EQ(CopiesIn(dir / "Archive", word), row.archive ? 1 : 0);
            EXPECT_EQ(CopiesIn(failed, word), 0);
            // Its set is never superseded: it stays held (with its mark while its layer runs),
            // owed to the set's outputs, for the next start.
            EXPECT_EQ(CopiesIn(held, word) - CopiesIn(held / ".under-way", word), 1);
            EXPECT_EQ(CopiesIn(received, word) - CopiesIn(failed, word) - CopiesIn(held, word), 0);  // none left
        }
        for (const char* word : {kTruncated, kJunk}) {
            SCOPED_TRACE(word);
            EXPECT_EQ(CopiesIn(failed, word), 1);
            EXPECT_EQ(CopiesIn(held, word), 0);
            EXPECT_EQ(CopiesIn(dir / "Archive", word), 0);
            bool said = false;
            for (const std::string& line : log) {
                said = said || (line.find("kept in \"" + failed.string()) != std::string::npos &&
                                line.find(word) != std::string::npos);
                // Kept, not discarded.
                if (line.find(word) != std::string::npos) EXPECT_EQ(line.find("discarded"), std::string::npos) << line;
            }
            EXPECT_TRUE(said) << "the log names where it is kept";
        }
        if (::testing::Test::HasFailure()) {
            for (const std::string& line : log) ADD_FAILURE() << line;
            return;
        }
    }
}

// Every file below folder, by its path under it (the filler of a full disk left out).
std::set<std::string> ArchivedFiles(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != "filler")
            files.insert(fs::relative(e.path(), folder).string());
    return files;
}

// A backlog of repeat cycles meets an archive whose disk fills up part of the way through; room
// is made while the chain runs on. Every received file and every preview ends in the archive
// once, as a run with room throughout leaves them, and the full disk is said once.
TEST(IngestFaults, AFullArchiveIsSaidOnceAndGetsEveryFileAndPreviewOnceThereIsRoom) {
    RegisterMSGXRITFileClasses();
    if (!fs::exists(test::SharedDir() / "testdata/msg")) GTEST_SKIP() << "no shared test data";
    constexpr int kCycles = 6;
    const auto putBacklog = [](const fs::path& received, int64_t time) {
        fs::create_directories(received);
        for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg")) {
            fs::copy_file(e.path(), received / e.path().filename());
            for (int cycle = 1; cycle < kCycles; ++cycle)
                test::CopyAsCycle(e.path(), received, StrFormat("20100119%02d%02d", 12 + cycle / 4, cycle % 4 * 15));
        }
        for (const auto& e : fs::directory_iterator(received))
            if (e.is_regular_file()) SetFileModificationTime(e.path().string(), time);
    };
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    const int64_t written = clock.UtcMilliseconds() / 1000 - 600;

    // With room throughout: what the archive should end with.
    TempDir reference;
    putBacklog(reference / "Received", written);
    {
        Chain run(reference.path(), true, clock);
        run.Run();
        run.Run();
    }
    const std::set<std::string> expected = ArchivedFiles(reference / "Archive");
    ASSERT_GE(expected.size(), kCycles * 5u);
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(),
                            [](const std::string& name) { return name.find("preview") != std::string::npos; }));

    uintmax_t size = 0;
    for (const std::string& file : expected) size += fs::file_size(reference / "Archive" / file);
    ASSERT_LT(size, 200u << 20);
    // Room for a third of the backlog and a little more each time: the disk fills up part of the
    // way through it, at a data file or at a preview.
    bool atPreview = false;
    for (uintmax_t more = 0; more < (2u << 20); more += 192u << 10) {
        SCOPED_TRACE(more);
        TempDir dir;
        putBacklog(dir / "Received", written);
        ArchiveDisk disk(dir / "Archive", "size=256m");
        if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        disk.Fill();
        fs::resize_file(dir / "Archive" / "filler", fs::file_size(dir / "Archive" / "filler") - size / 3 - more);
        Chain run(dir.path(), true, clock);
        run.Run();
        const std::string archiveAt = (dir / "Archive").string();
        const std::vector<std::string> before = run.logger.Lines();
        ASSERT_TRUE(Contains(before, "FACQ: !!! The station's storage failed at \"" + archiveAt))
            << ::testing::PrintToString(before);
        atPreview = atPreview || Contains(before, "OUTP: Preview of product \"");
        ASSERT_LT(ArchivedFiles(dir / "Archive").size(), expected.size());
        // Room made while the chain runs on.
        disk.Free();
        for (int turn = 0; turn < 5 && ArchivedFiles(dir / "Archive") != expected; ++turn) run.Run();

        const std::vector<std::string> log = run.logger.Lines();
        std::string outage;  // what the log said of the fault and of the room made
        for (const std::string& line : log)
            if (line.find("!!!") != std::string::npos || line.find("room") != std::string::npos) outage += line + "\n";
        const std::set<std::string> archived = ArchivedFiles(dir / "Archive");
        std::vector<std::string> missing, extra;
        std::set_difference(expected.begin(), expected.end(), archived.begin(), archived.end(),
                            std::back_inserter(missing));
        std::set_difference(archived.begin(), archived.end(), expected.begin(), expected.end(),
                            std::back_inserter(extra));
        EXPECT_TRUE(missing.empty() && extra.empty()) << "missing " << ::testing::PrintToString(missing) << "\nextra "
                                                      << ::testing::PrintToString(extra) << "\n" << outage;
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string& line) {
                                    return line.find("!!!") != std::string::npos &&
                                           line.find(archiveAt) != std::string::npos;
                                }),
                  1)
            << outage;
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& line) {
                                    return line.find("Taking received files again") != std::string::npos;
                                }),
                  1)
            << outage;
        int alarms = 0;
        for (const std::string& alarm : run.logger.Alarms()) alarms += alarm.find(archiveAt) != std::string::npos;
        EXPECT_EQ(alarms, 1);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(atPreview) << "no case filled the disk at a preview";
}

// An output that records each set it produces as a file named by the set's time ("hhmm") in
// g_made; producing the set of g_doomed ends the process by g_death while that is set, and is
// counted in g_doomedTries otherwise.
constexpr int32_t kRecordKind = 9231;
fs::path g_made;
std::string g_doomed;
// How the production of the doomed set ends the program: SIGKILL as the kernel or an operator
// kills it, SIGSEGV by a real fault, SIGABRT by abort(); 0: it fails without dying.
int g_death = 0;
int g_doomedTries = 0;

// Not checked by UndefinedBehaviorSanitizer, which would end the process itself before the
// fault and so before the program's crash handler could note it.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void Die(int signal) {
    if (signal == SIGSEGV) {
        int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    if (signal == SIGABRT) std::abort();
    ::raise(signal);
    ::_exit(4);
}

struct RecordSettings : CDataOutputSettings {
    RecordSettings() { SetKind(kRecordKind, "Record", false); }
    CDataOutputJob* CreateJob() const override { return new CDataOutputJob; }
};

struct RecordOutput : CDataOutput {
    explicit RecordOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(kRecordKind); }
    bool Produce(CDataOutputJob* job) override {
        if (!CDataOutput::Produce(job)) return false;
        const std::string time = m_time.FormatUTC("%H%M");
        if (time == g_doomed) {
            if (g_death != 0) Die(g_death);
            ++g_doomedTries;
            return false;
        }
        std::ofstream(g_made / time) << time;
        return true;
    }
};

// An output whose production of one set kills the program, again at every start. A crash the
// program notes (a fault, an abort) may be the production's doing: the first start after takes
// that set's files again, the second sets them aside with the line and alarm of old instead of
// dying on them for ever, and the set is not made from their archived copies either, though
// each start reads the latest data back from the archive first, as the program does. A death with no note (SIGKILL, as the kernel short of memory kills)
// is likely none of theirs: they are taken again after two, and set aside only at the third.
// The files that only waited for their later sets are never blamed, and every other set is
// produced.
TEST(IngestFaults, AProductionThatKillsTheProgramSetsItsFilesAsideAtTheLimitOfItsKindOfDeath) {
    RegisterMSGXRITFileClasses();
    RegisterDataOutputSettings({kRecordKind}, [] { return new RecordSettings; });
    RegisterDataOutput({kRecordKind}, [](CLayer* layer) { return new RecordOutput(layer); });
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    g_doomed = "1215";
    auto withRecord = [](CMSGXRITPresentationLayer& layer, CMSGXRITPresentationLayerSettings& settings) {
        ASSERT_NE(layer.GetOutputs().GetOrAddType(0)->GetOrCreateOutput(kRecordKind, &layer), nullptr);
        settings.outputs.enabled = true;
        CDataOutputSettings* output = settings.outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(kRecordKind);
        output->enabled = true;
        CDataOutputJob* job = output->AddJob(nullptr);
        job->service = job->subType = "MSG2";
        job->products = {{0, "IR_108"}};
    };
    const struct {
        int signal;
        int deaths;  // at which the start after sets the files aside
        const char* because;
    } rows[] = {
        {SIGSEGV, 2, "set aside, as the program crashed on it twice (last SIGSEGV)"},
        {SIGABRT, 2, "set aside, as the program crashed on it twice (last SIGABRT)"},
        {SIGKILL, 3, "set aside, as the program died on it 3 times in a row"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(strsignal(row.signal));
        TempDir dir;  // a working folder of its own: the job's record of what it produced is new
        const fs::path received = dir / "Received";
        g_made = dir / "made";
        fs::create_directories(received);
        fs::create_directories(g_made);
        for (const char* cycle : {"201001191200", "201001191215", "201001191230", "201001191245", "201001191300"})
            for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg"))
                test::CopyAsCycle(e.path(), received, cycle);
        for (const auto& e : fs::directory_iterator(received))
            SetFileModificationTime(e.path().string(), clock.UtcMilliseconds() / 1000 - 600);
        g_doomedTries = 0;
        for (int death = 1; death <= row.deaths; ++death) {
            SCOPED_TRACE(death);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const struct rlimit none{0, 0};
                ::setrlimit(RLIMIT_CORE, &none);  // no core file of a crash on purpose
                g_death = row.signal;
                Chain run(dir.path(), true, clock, withRecord);
                run.ReadBack();
                run.Run();
                std::ofstream out(dir / "log");
                for (const std::string& line : run.logger.Lines()) out << line << "\n";
                ::_exit(3);  // the doomed set was never produced
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // Under AddressSanitizer a fault ends in its report and exit code, after the note.
            ASSERT_TRUE(row.signal == SIGKILL ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                                              : WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1))
                << "status " << status << ReadText(dir / "log");
            clock.Advance(60000);
        }
        Chain run(dir.path(), true, clock, withRecord);
        run.ReadBack();
        run.Run();
        const std::vector<std::string> log = run.logger.Lines();
        const std::vector<std::string> alarms = run.logger.Alarms();
        std::vector<std::string> doomed;  // the files of the set whose production killed it
        for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg")) {
            std::string name = e.path().filename().string();
            doomed.push_back(name.replace(name.find("201001191200"), 12, "201001191215"));
        }
        for (const std::string& name : doomed) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(Contains(log, "!!! \"" + (received / name).string() +
                                          "\" was being processed when the program stopped unexpectedly: " + row.because))
                << ::testing::PrintToString(log);
            EXPECT_TRUE(fs::exists(fs::path(FailedFolderOf(received.string())) / name));
        }
        size_t setAside = 0, alarmed = 0;
        for (const std::string& line : log) setAside += line.find("stopped unexpectedly: set aside") != std::string::npos;
        for (const std::string& alarm : alarms) alarmed += alarm.find("stopped unexpectedly") != std::string::npos;
        EXPECT_EQ(setAside, doomed.size()) << "only the files of the doomed set";
        EXPECT_EQ(alarmed, doomed.size());
        EXPECT_EQ(g_doomedTries, 0) << "the doomed set is not produced once more";
        std::vector<std::string> made;
        for (const auto& e : fs::directory_iterator(g_made)) made.push_back(e.path().filename().string());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, (std::vector<std::string>{"1200", "1230", "1245"})) << ::testing::PrintToString(log);
    }
    UnregisterDataOutput(kRecordKind);
    UnregisterDataOutputSettings(kRecordKind);
}

// A file still being written is not taken, however long its writer pauses, and is taken
// whole once closed; a file present at start is taken at once unless a writer still holds it.
TEST(IngestFaults, AFileIsTakenWhenItsWriterIsDone) {
    RegisterMSGXRITFileClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    TempDir dir;
    const fs::path received = dir / "Received";
    fs::create_directories(received);
    const fs::path real = test::SharedDir() / "testdata/msg" / "H-000-MSG2__-MSG2________-_________-PRO______-201001191200-__";
    const std::vector<uint8_t> bytes = ReadBytes(real);
    // Found at start, written a moment ago, its writer gone: taken at the first scan, with no
    // quiet time to wait.
    const fs::path atStart = received / "H-000-MSG2__-MSG2________-_________-EPI______-201001191200-__";
    fs::copy_file(test::SharedDir() / "testdata/msg" / atStart.filename(), atStart);
    SetFileModificationTime(atStart.string(), clock.UtcMilliseconds() / 1000);
    // Found at start while its writer still holds it open: taken once it is closed.
    const fs::path heldName = received / "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
    const std::vector<uint8_t> heldBytes = ReadBytes(test::SharedDir() / "testdata/msg" / heldName.filename());
    std::ofstream heldWriter(heldName, std::ios::binary);
    heldWriter.write(reinterpret_cast<const char*>(heldBytes.data()), 1000).flush();

    Chain run(dir.path(), true, clock);
    const fs::path slow = received / real.filename();
    run.transport.LoopTurn();  // the first scan: watching from now on
    EXPECT_FALSE(fs::exists(atStart)) << "a file no writer holds waits for no quiet time";
    EXPECT_EQ(run.session.GetQueueLength(), 1u) << "the file found at start";
    std::ofstream writer(slow, std::ios::binary);
    writer.write(reinterpret_cast<const char*>(bytes.data()), 100000).flush();
    for (int scan = 1; scan <= 6; ++scan) {  // a pause of 12 s
        clock.Advance(2000);
        run.transport.LoopTurn();
        EXPECT_TRUE(fs::exists(slow)) << "taken while being written, after " << scan;
        EXPECT_TRUE(fs::exists(heldName)) << "taken while held open, after " << scan;
    }
    heldWriter.write(reinterpret_cast<const char*>(heldBytes.data()) + 1000,
                     static_cast<std::streamsize>(heldBytes.size() - 1000));
    heldWriter.close();
    writer.write(reinterpret_cast<const char*>(bytes.data()) + 100000, static_cast<std::streamsize>(bytes.size() - 100000));
    writer.close();
    run.Run();
    EXPECT_FALSE(fs::exists(slow));
    EXPECT_EQ(CopiesIn(dir / "Archive", "PRO"), 1);
    EXPECT_EQ(CopiesIn(dir / "Archive", "EPI"), 1);
    EXPECT_EQ(CopiesIn(dir / "Archive", "IR_108"), 1);
    EXPECT_EQ(CopiesIn(received, "PRO") - CopiesIn(HoldFolderOf(received.string()), "PRO"), 0);
    EXPECT_FALSE(fs::exists(heldName));
    for (const auto& e : fs::recursive_directory_iterator(dir / "Archive"))
        if (e.path().filename() == real.filename()) EXPECT_EQ(fs::file_size(e.path()), bytes.size());
}

// Temporaries a killed run left in the archive go at the next start once a minute old; the
// archive's own files and young temporaries stay.
TEST(IngestFaults, OrphanTemporariesGoAtTheNextStart) {
    RegisterMSGXRITFileClasses();
    const int64_t realNow = static_cast<int64_t>(::time(nullptr));
    TempDir dir;
    const fs::path folder = dir / "Archive" / "Image data" / "2010-01-19";
    fs::create_directories(folder);
    for (const char* name : {".hvAbc123.tmp", ".hvXyz789.tmp", "kept.tmp", ".hvAbc123.tmpx", "H-000-MSG2"})
        std::ofstream(folder / name) << "x";
    SetFileModificationTime((folder / ".hvXyz789.tmp").string(), realNow - 86400 * 400);
    {
        test::FakeClock clock(realNow * 1000);  // a run right away: all of them young
        Chain run(dir.path(), true, clock);
        EXPECT_TRUE(fs::exists(folder / ".hvAbc123.tmp"));
        EXPECT_TRUE(fs::exists(folder / ".hvXyz789.tmp")) << "an old time copied from a source does not count";
    }
    test::FakeClock clock((realNow + 120) * 1000);
    Chain run(dir.path(), true, clock);
    EXPECT_FALSE(fs::exists(folder / ".hvAbc123.tmp"));
    EXPECT_FALSE(fs::exists(folder / ".hvXyz789.tmp"));
    for (const char* name : {"kept.tmp", ".hvAbc123.tmpx", "H-000-MSG2"}) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(Contains(run.logger.Lines(), "Removed 2 temporary files left by an earlier run"));
}

}  // namespace
}  // namespace halvarn
