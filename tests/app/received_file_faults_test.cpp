// Faults met while a received file is taken, put into the program's own system calls (strace
// attached to the test process) while the real folder transport, session and presentation
// layers run: a received file that cannot be read is that file's fault, and the others are taken
// meanwhile; a fault of the station's (no descriptors left, a failing working disk, no reader
// process to be had) at the working copy's open or at the netCDF reader's start blames no file:
// it stays held and is taken again once the fault is gone.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/eumetcast_mtg_transport_layers.h"
#include "app/eumetcast_xrit_transport_layers.h"
#include "app/program_startup.h"
#include "forge/mtg_fci_files.h"
#include "layers/layer_test_support.h"
#include "missions/msg_presentation_layer.h"
#include "missions/msg_session_layer.h"
#include "missions/mtg_fci_presentation_layer.h"
#include "missions/mtg_fci_session_layer.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "presentation/presentation_layer_settings.h"
#include "session/session_layer_settings.h"
#include "support/ingester_runs.h"
#include "support/msg_cycle_files.h"
#include "support/projected_jobs.h"
#include "support/refusing_folder.h"
#include "support/small_disk.h"
#include "support/syscall_fault.h"
#include "support/test_env.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer_settings.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// One run of an ingester's three layers over the folders under dir, driven turn by turn on
// the test's clock; the session layer archives what it decompresses.
template <class Transport, class Session, class Presentation>
struct Chain {
    // jobs adds the output layer's jobs to its settings; archived: whether the session layer
    // archives what it decompresses.
    Chain(const fs::path& dir, test::FakeClock& clock,
          const std::function<void(CPresentationLayerSettings&)>& jobs = {}, bool archived = true)
        : clock(clock),
          received(dir / "Received"),
          work(dir / "work"),
          presentation(work.string()),
          session(work.string()),
          transport(work.string()) {
        fs::create_directories(received);
        for (CLayer* layer : std::initializer_list<CLayer*>{&transport, &session, &presentation})
            layer->SetLogger(&logger);
        transport.SetNextLayer(&session);
        session.SetNextLayer(&presentation);
        std::unique_ptr<CLayerSettings> transportSettings = transport.NewSettings();
        auto* source = dynamic_cast<CTransportLayerSettings*>(transportSettings.get());
        source->sourcePath = received.string();
        source->archive.enabled = false;
        transport.ApplySettings(transportSettings.get());
        transport.Initialise();
        std::unique_ptr<CLayerSettings> sessionSettings = session.NewSettings();
        auto* archive = dynamic_cast<CSessionLayerSettings*>(sessionSettings.get());
        archive->outputArchive.enabled = archived;
        for (auto& [type, entry] : archive->outputArchive.entries) {
            entry.enabled = true;
            entry.path = (dir / "Archive" / type).string();
            entry.manage = false;  // the files' data time is long past any limit
        }
        session.ApplySettings(sessionSettings.get());
        session.Initialise();
        std::unique_ptr<CLayerSettings> presentationSettings = presentation.NewSettings();
        if (jobs) jobs(dynamic_cast<CPresentationLayerSettings&>(*presentationSettings));
        presentation.ApplySettings(presentationSettings.get());
        presentation.Initialise();
    }
    // One scan, two seconds on, and every file it took passed up the chain (the output layer
    // leaves its queue as it is while it owes sets); then the output layer's look at those.
    void Scan() {
        clock.Advance(2000);
        transport.LoopTurn();
        for (int turn = 0; turn < 1000 && (session.GetQueueLength() > 0 || presentation.GetQueueLength() > 0);
             ++turn) {
            if (session.GetQueueLength() > 0) session.LoopTurn();
            if (presentation.GetQueueLength() > 0) presentation.LoopTurn();
        }
        presentation.LoopTurn();
    }
    // The real files as two cycles, the second's superseding the first's set, scanned until a
    // GeoTIFF job's folder refuses that set; whether it did.
    bool OweFirstOfTwoCycles(const fs::path& real) {
        for (const auto& e : fs::directory_iterator(real)) {
            fs::copy_file(e.path(), received / e.path().filename());
            test::CopyAsCycle(e.path(), received, "201001191215");
        }
        AgeReceived();
        return ScanUntil([&] { return Count("!!! Failed to produce \"") == 1; }, 60);
    }
    // The real files as a third cycle, passed up to the output layer's queue and left there.
    void QueueThirdCycle(const fs::path& real) {
        for (const auto& e : fs::directory_iterator(real)) test::CopyAsCycle(e.path(), received, "201001191230");
        AgeReceived();
        for (int scan = 0; scan < 3 && presentation.GetQueueLength() < 2; ++scan) {
            clock.Advance(2000);
            transport.LoopTurn();
            while (session.GetQueueLength() > 0) session.LoopTurn();
        }
    }
    // The files in "Received" as if written ten minutes ago: quiet long enough to be taken.
    void AgeReceived() {
        for (const auto& e : fs::directory_iterator(received))
            if (e.is_regular_file()) SetFileModificationTime(e.path().string(), clock.UtcMilliseconds() / 1000 - 600);
    }
    // Scans until done() or seconds of the clock have passed; whether done.
    bool ScanUntil(const std::function<bool()>& done, int64_t seconds) {
        for (int64_t spent = 0; spent <= seconds; spent += 2) {
            if (done()) return true;
            Scan();
        }
        return done();
    }
    size_t Count(const std::string& text) const {
        const std::vector<std::string> lines = logger.Lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // The names of the files the session layer archived.
    std::set<std::string> Archived() const {
        std::set<std::string> names;
        for (const std::string& line : logger.LinesOf("DCDC: Archived to \""))
            names.insert(fs::path(line.substr(19, line.find('"', 19) - 19)).filename().string());
        return names;
    }
    // Every line, one a line: all of them, where a printed list stops after the first few.
    std::string AllLines() const { return test::OneALine(logger.Lines()); }

    test::FakeClock& clock;
    fs::path received, work;
    test::RecordingLogger logger;
    Presentation presentation;
    Session session;
    Transport transport;
};

using MSGChain = Chain<CEUMETCastHRITTransportLayer, CMSGXRITSessionLayer, CMSGXRITPresentationLayer>;
using FCIChain = Chain<CEUMETCastMTGFCITransportLayer, CMTGFCISessionLayer, CMTGFCIPresentationLayer>;

// A received file's name as the session layer archives it: decompressed ("C_" becomes "__").
std::string ArchivedName(std::string received) { return received.replace(received.size() - 2, 2, "__"); }

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The received file bad (a copy of real's), which failed every read, was tried three times, half
// a minute apart, each with its line, and then set aside whole with a line and an alarm naming its
// read error.
void ExpectTriedAndSetAside(const MSGChain& chain, const fs::path& real, const std::string& bad) {
    const fs::path badPath = chain.received / bad;
    const std::string said = "\"" + badPath.string() + "\" cannot be read: Input/output error";
    for (int attempt = 1; attempt < 3; ++attempt)
        EXPECT_EQ(chain.Count(StrFormat("%s - a fault of this file, not of the station's: tried again in 30 seconds "
                                        "(%d of 3 tries)",
                                        said.c_str(), attempt)),
                  1u)
            << chain.AllLines();
    const fs::path kept = fs::path(FailedFolderOf(chain.received.string())) / bad;
    EXPECT_EQ(chain.Count(said + " - set aside in \"" + kept.string() + "\" after 3 tries"), 1u) << chain.AllLines();
    EXPECT_EQ(Bytes(kept), Bytes(real / bad)) << "set aside whole";
    EXPECT_FALSE(fs::exists(badPath));
    const std::vector<std::string> alarms = chain.logger.Alarms();
    EXPECT_EQ(std::count_if(alarms.begin(), alarms.end(),
                            [&](const std::string& alarm) { return alarm.find(said) != std::string::npos; }),
              1)
        << ::testing::PrintToString(alarms);
}

// Six received files, one of which fails every read (a bad sector): the five others are taken
// and archived at once, no line blames the station, and the bad one is tried three times, half a
// minute apart, and then set aside whole with a line and an alarm naming its read error.
TEST(ReceivedFileFaults, AnUnreadableFileIsItsOwnFaultAndTheOthersAreTakenMeanwhile) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    if (!test::HaveProgram("strace")) GTEST_SKIP() << "no strace";
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    MSGChain chain(dir.path(), clock);
    std::set<std::string> good;
    std::string bad;
    for (const auto& e : fs::directory_iterator(real)) {
        const std::string name = e.path().filename().string();
        fs::copy_file(e.path(), chain.received / name);
        if (name.find("IR_134") != std::string::npos) bad = name;
        else good.insert(name);
    }
    // A sixth: the same segment of the next repeat cycle.
    const std::string first = *good.begin();
    test::CopyAsCycle(real / first, chain.received, "201001191215");
    good.insert(std::string(first).replace(first.find("201001191200"), 12, "201001191215"));
    ASSERT_EQ(good.size(), 5u);
    ASSERT_FALSE(bad.empty());
    std::set<std::string> archived;  // as the session layer names them, decompressed
    for (const std::string& name : good) archived.insert(ArchivedName(name));
    chain.AgeReceived();
    const fs::path badPath = chain.received / bad;

    test::SyscallFault fault("read", "error=EIO",
                             {badPath.string(), (fs::path(HoldFolderOf(chain.received.string())) / bad).string()});
    if (!fault.Attached()) GTEST_SKIP() << "strace cannot attach here";
    const bool taken = chain.ScanUntil([&] { return chain.Archived() == archived; }, 120);
    EXPECT_TRUE(taken) << "the others within 2 minutes\n" << chain.AllLines();
    const std::string said = "\"" + badPath.string() + "\" cannot be read: Input/output error";
    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count(said + " - set aside") == 1; }, 120)) << chain.AllLines();
    fault.Detach();

    ExpectTriedAndSetAside(chain, real, bad);
    for (const char* blame : {"room", "The station's", "Still "}) EXPECT_EQ(chain.Count(blame), 0u) << blame;
    EXPECT_EQ(chain.Archived(), archived) << chain.AllLines();
}

// One received file that fails every read arrives alone: with no other to tell by, it is taken
// for the station's fault. The four other files of its cycle come a minute later: the first that
// reads well shows the folder reads, so they are taken as they come, not after the station's
// retry, and the bad file is judged its own: tried three times and set aside with its line.
TEST(ReceivedFileFaults, AnUnreadableFileAloneHoldsNoFileThatComesAfterIt) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    if (!test::HaveProgram("strace")) GTEST_SKIP() << "no strace";
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    MSGChain chain(dir.path(), clock);
    std::vector<fs::path> later;
    std::set<std::string> archived;  // as the session layer names them, decompressed
    std::string bad;
    for (const auto& e : fs::directory_iterator(real)) {
        const std::string name = e.path().filename().string();
        if (name.find("IR_134") != std::string::npos) bad = name;
        else later.push_back(e.path()), archived.insert(ArchivedName(name));
    }
    ASSERT_EQ(later.size(), 4u);
    const fs::path badPath = chain.received / bad;
    fs::copy_file(real / bad, badPath);
    chain.AgeReceived();

    test::SyscallFault fault("read", "error=EIO",
                             {badPath.string(), (fs::path(HoldFolderOf(chain.received.string())) / bad).string()});
    if (!fault.Attached()) GTEST_SKIP() << "strace cannot attach here";
    const std::string said = "\"" + badPath.string() + "\" cannot be read: Input/output error";
    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count(said + " - no other file of \"") == 1; }, 20))
        << chain.AllLines();
    chain.ScanUntil([] { return false; }, 60);
    for (const fs::path& path : later) fs::copy_file(path, chain.received / path.filename());
    const int64_t came = clock.UtcMilliseconds() / 1000;
    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Archived() == archived; }, 4 * 60)) << chain.AllLines();
    EXPECT_LE(clock.UtcMilliseconds() / 1000 - came, 12) << "taken as they came\n" << chain.AllLines();
    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count(said + " - set aside") == 1; }, 120)) << chain.AllLines();
    fault.Detach();

    ExpectTriedAndSetAside(chain, real, bad);
    EXPECT_EQ(chain.Count("Taking received files again: \"" + chain.received.string()), 1u) << chain.AllLines();
    EXPECT_EQ(chain.Count("!!! The station's storage failed at \""), 1u) << chain.AllLines();
    EXPECT_EQ(chain.Count("Still "), 0u) << chain.AllLines();
    EXPECT_EQ(chain.Count("DCDC: Archived to \""), archived.size()) << "each once\n" << chain.AllLines();
}

// Every read of "Received" fails (a failing share) for 75 seconds, then works: as every file of
// the folder meets the error, it is the station's, not a file's; a file alone there, with no other
// to tell by, is not blamed either, nor when a second comes into the failing share meanwhile. No
// file is tried as its own fault nor set aside; the taking stops with the station's line and one
// alarm, and once the retry time has come every file is taken and archived once.
TEST(ReceivedFileFaults, AShareWhoseReadsAllFailForAWhileBlamesNoFile) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    if (!test::HaveProgram("strace")) GTEST_SKIP() << "no strace";
    RegisterProgramClasses();
    const struct {
        const char* what;
        size_t files;
        size_t later;      // of them, those that come 30 seconds into the outage
        const char* said;  // the read fault's line, after the folder's name
    } rows[] = {
        {"five files", 5, 0, "cannot be read: Input/output error - nor can the other files of \""},
        {"a file alone", 1, 0, "cannot be read: Input/output error - no other file of \""},
        {"a file alone, a second coming meanwhile", 2, 1, "cannot be read: Input/output error - no other file of \""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
        test::TempDir dir;
        MSGChain chain(dir.path(), clock);
        std::set<std::string> archived;  // as the session layer names them, decompressed
        std::vector<std::string> paths;  // where the share's files are read: received, or held
        std::vector<fs::path> later;
        for (const auto& e : fs::directory_iterator(real)) {
            if (archived.size() == row.files) break;
            std::string name = e.path().filename().string();
            if (archived.size() < row.files - row.later) {
                fs::copy_file(e.path(), chain.received / name);
                SetFileModificationTime((chain.received / name).string(), clock.UtcMilliseconds() / 1000 - 600);
            } else {
                later.push_back(e.path());
            }
            paths.push_back((chain.received / name).string());
            paths.push_back((fs::path(HoldFolderOf(chain.received.string())) / name).string());
            archived.insert(ArchivedName(name));
        }
        ASSERT_EQ(archived.size(), row.files);

        {
            test::SyscallFault fault("read", "error=EIO", paths);
            if (!fault.Attached()) GTEST_SKIP() << "strace cannot attach here";
            // The outage lasts 75 seconds.
            chain.ScanUntil([] { return false; }, 30);
            for (const fs::path& path : later) fs::copy_file(path, chain.received / path.filename());
            chain.ScanUntil([] { return false; }, 45);
            EXPECT_TRUE(chain.Archived().empty()) << chain.AllLines();
            EXPECT_TRUE(test::FileNamesBelow(FailedFolderOf(chain.received.string())).empty()) << chain.AllLines();
        }
        ASSERT_TRUE(chain.ScanUntil([&] { return chain.Archived() == archived; }, 6 * 60)) << chain.AllLines();
        chain.Scan();

        EXPECT_TRUE(test::FileNamesBelow(FailedFolderOf(chain.received.string())).empty());
        EXPECT_EQ(chain.Count("DCDC: Archived to \""), row.files) << "each once\n" << chain.AllLines();
        EXPECT_EQ(chain.Count(row.said + chain.received.string()), 1u) << chain.AllLines();
        EXPECT_EQ(chain.Count("!!! The station's storage failed at \""), 1u) << chain.AllLines();
        for (const char* blame : {"a fault of this file", "- set aside", "Still "})
            EXPECT_EQ(chain.Count(blame), 0u) << blame << "\n" << chain.AllLines();
        const std::vector<std::string> alarms = chain.logger.Alarms();
        for (const auto& [what, count] : {std::pair{"Received files cannot be processed", 1}, {"cannot be read", 0}})
            EXPECT_EQ(std::count_if(alarms.begin(), alarms.end(),
                                    [&](const std::string& alarm) { return alarm.find(what) != std::string::npos; }),
                      count)
                << what << "\n" << ::testing::PrintToString(alarms);
    }
}

// A fault of the station's at the open of a received file's working copy, put in once: the file
// is not set aside but held, and taken again (and archived) once the retry time has come, with
// lines that say what failed and claim no room. No descriptors left is the station's resources,
// which pass as soon as what held them lets go: tried again within the minute.
struct OpenFault {
    const char* fault;
    const char* what;   // strerror
    const char* kind;   // of the station's fault line
    const char* retry;  // when it is tried again
    int64_t within;     // seconds the file is archived within
};
void PrintTo(const OpenFault& fault, std::ostream* out) { *out << fault.fault; }

class ReceivedWorkingCopyOpenFault : public ::testing::TestWithParam<OpenFault> {};

TEST_P(ReceivedWorkingCopyOpenFault, HoldsTheFileAndTakesItAgain) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    if (!test::HaveProgram("strace")) GTEST_SKIP() << "no strace";
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    MSGChain chain(dir.path(), clock);
    const std::string name = "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
    fs::copy_file(real / name, chain.received / name);
    SetFileModificationTime((chain.received / name).string(), clock.UtcMilliseconds() / 1000 - 600);
    const fs::path working = chain.work / name;

    test::SyscallFault fault("openat", std::string(GetParam().fault) + ":when=1", {working.string()});
    if (!fault.Attached()) GTEST_SKIP() << "strace cannot attach here";
    const std::string said = StrFormat("\"%s\" cannot be opened: %s - no fault of the file's: it is held and taken again",
                                       working.c_str(), GetParam().what);
    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count(said) == 1; }, 20)) << chain.AllLines();
    fault.Detach();
    EXPECT_EQ(test::HeldFileNamesBelow(chain.received), std::vector<std::string>{name});

    const std::string archived = ArchivedName(name);
    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Archived().count(archived) == 1; }, GetParam().within))
        << chain.AllLines();
    EXPECT_EQ(chain.Count(StrFormat("Taking received files again: %s have passed since \"%s\" failed (%s); it "
                                    "is tried again",
                                    GetParam().retry, working.c_str(), GetParam().what)),
              1u)
        << chain.AllLines();
    EXPECT_EQ(chain.Count(StrFormat("!!! The station's %s failed at \"%s\": %s - no more received files are taken for "
                                    "%s, then tried again",
                                    GetParam().kind, working.c_str(), GetParam().what, GetParam().retry)),
              1u)
        << chain.AllLines();
    EXPECT_EQ(chain.Count("Put 1 received file held while the station failed back into"), 1u);
    for (const char* wrong : {"cannot be opened as a file of its class", "room", "Still "})
        EXPECT_EQ(chain.Count(wrong), 0u) << wrong << "\n" << chain.AllLines();
    EXPECT_TRUE(test::FileNamesBelow(FailedFolderOf(chain.received.string())).empty());
    const std::vector<std::string> alarms = chain.logger.Alarms();
    EXPECT_EQ(std::count_if(alarms.begin(), alarms.end(),
                            [](const std::string& alarm) {
                                return alarm.find("Received files cannot be processed") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(alarms);
}

INSTANTIATE_TEST_SUITE_P(ReceivedFileFaults, ReceivedWorkingCopyOpenFault,
                         ::testing::Values(OpenFault{"error=EMFILE", "Too many open files", "resources",
                                                     "20 seconds", 60},
                                           OpenFault{"error=EIO", "Input/output error", "storage", "5 minutes",
                                                     6 * 60}),
                         [](const ::testing::TestParamInfo<OpenFault>& info) {
                             return std::string(info.param.fault).substr(6);
                         });

// A working folder too small for a decompressed segment, and no room made: the retry after five
// minutes does not claim room it has not seen, and the fault met again says so.
TEST(ReceivedFileFaults, TheRetryOfAFullWorkingFolderClaimsNoRoomItHasNotSeen) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a small working folder";
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    const test::SmallDisk work(dir / "work", 1 << 20);
    if (!work.Mounted()) GTEST_SKIP() << "cannot mount";
    MSGChain chain(dir.path(), clock);
    const std::string name = "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
    fs::copy_file(real / name, chain.received / name);
    SetFileModificationTime((chain.received / name).string(), clock.UtcMilliseconds() / 1000 - 600);

    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count("Taking received files again") == 1; }, 6 * 60))
        << chain.AllLines();
    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count("!!! Still no room at \"") == 1; }, 20)) << chain.AllLines();
    EXPECT_EQ(chain.Count("Taking received files again: 5 minutes have passed; whether there is room at \"" +
                          chain.work.string() + "\" now is tried"),
              1u)
        << chain.AllLines();
    EXPECT_EQ(chain.Count("Taking received files again: there is room"), 0u) << chain.AllLines();
    EXPECT_EQ(chain.Count("!!! The station's storage failed at \""), 1u) << chain.AllLines();
    EXPECT_TRUE(test::FileNamesBelow(FailedFolderOf(chain.received.string())).empty());
}

// The netCDF reader of a received MTG FCI chunk cannot be started once (no descriptor for its
// results, no process to be had): no fault of the chunk's, which is neither set aside nor
// alarmed about, but held, taken again once the short retry time of the station's resources
// has come, and read then.
struct ReaderStartFault {
    const char* name;
    const char* calls;
    const char* fault;
    const char* what;
};
void PrintTo(const ReaderStartFault& fault, std::ostream* out) { *out << fault.name; }

class NetCDFReaderStartFault : public ::testing::TestWithParam<ReaderStartFault> {};

TEST_P(NetCDFReaderStartFault, HoldsTheFileAndTakesItAgain) {
    if (!test::HaveProgram("strace")) GTEST_SKIP() << "no strace";
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    FCIChain chain(dir.path(), clock);
    const std::string name = test::FCIChunkName("FDHSI", "FD", "BODY", 73, 1);
    fs::copy_file(test::SourceDir() / "tests/fixtures/netcdf/fci_chunk.nc", chain.received / name);
    SetFileModificationTime((chain.received / name).string(), clock.UtcMilliseconds() / 1000 - 600);

    test::SyscallFault fault(GetParam().calls, std::string(GetParam().fault) + ":when=1");
    if (!fault.Attached()) GTEST_SKIP() << "strace cannot attach here";
    const std::string said = StrFormat("cannot be read now: the netCDF reader cannot be started: %s - no fault of the "
                                       "file's: it is held and taken again",
                                       GetParam().what);
    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count(said) == 1; }, 20)) << chain.AllLines();
    fault.Detach();
    EXPECT_EQ(test::HeldFileNamesBelow(chain.received), std::vector<std::string>{name});

    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count("OUTP: Processing file") == 2; }, 60)) << chain.AllLines();
    chain.Scan();
    EXPECT_EQ(chain.Count("Taking received files again: 20 seconds have passed since"), 1u) << chain.AllLines();
    EXPECT_EQ(chain.Count("!!! The station's resources failed at"), 1u) << chain.AllLines();
    EXPECT_EQ(chain.Count(said), 1u) << chain.AllLines();
    EXPECT_EQ(chain.Count("\" cannot be read: "), 0u) << chain.AllLines();
    // Read whole when taken again: its preview drawn once more.
    EXPECT_EQ(chain.Count("OUTP: Updated preview \""), 2u) << chain.AllLines();
    EXPECT_TRUE(test::FileNamesBelow(FailedFolderOf(chain.received.string())).empty());
    for (const std::string& alarm : chain.logger.Alarms()) EXPECT_EQ(alarm.find(name), std::string::npos) << alarm;
}

INSTANTIATE_TEST_SUITE_P(ReceivedFileFaults, NetCDFReaderStartFault,
                         ::testing::Values(ReaderStartFault{"NoDescriptor", "memfd_create", "error=EMFILE",
                                                            "Too many open files"},
                                           // the process start's clone (clone3 where the C library has it)
                                           ReaderStartFault{"NoProcess", "clone,clone3", "error=EAGAIN",
                                                            "Resource temporarily unavailable"}),
                         [](const ::testing::TestParamInfo<ReaderStartFault>& info) {
                             return std::string(info.param.name);
                         });

// A folder refuses every write with EROFS for a minute while its file system reports itself
// writable (a share its server made read-only): the refusal is not taken for "writable again" at
// the next look. Whether it takes files again is told by a write, so the work it refused is
// tried a few times at most in that minute, the outage is one line and one alarm, and the work
// is done once, when the folder takes files again. The folder is a GeoTIFF job's, whose set is
// owed meanwhile, or the archive of the received files, which are held meanwhile.
struct RefusedFolder {
    const char* name;
    const char* folder;  // under the test's folder
    bool geoTiff;        // the GeoTIFF job's, else the archive's
};
void PrintTo(const RefusedFolder& refused, std::ostream* out) { *out << refused.name; }

class FolderThatRefusesWrites : public ::testing::TestWithParam<RefusedFolder> {};

TEST_P(FolderThatRefusesWrites, IsNotTakenForWritableAndTheWorkIsDoneOnceItTakesFiles) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a refusing folder";
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    const fs::path folder = dir / GetParam().folder;
    test::RefusingFolder share(folder, dir / "disk");
    if (!share.Mounted() || !share.Refuse(true)) GTEST_SKIP() << "cannot mount";
    const bool geoTiff = GetParam().geoTiff;
    if (geoTiff) ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    MSGChain chain(dir.path(), clock, [&](CPresentationLayerSettings& settings) {
        if (geoTiff) test::AddInfraredGeoTiffJob(settings, folder.string());
    });
    // Two cycles: the second's files supersede the first's set, which then goes out.
    std::set<std::string> archived;  // as the session layer names them, decompressed
    for (const auto& e : fs::directory_iterator(real)) {
        const std::string name = e.path().filename().string();
        fs::copy_file(e.path(), chain.received / name);
        test::CopyAsCycle(e.path(), chain.received, "201001191215");
        for (std::string cycle : {std::string("1200"), std::string("1215")})
            archived.insert(ArchivedName(std::string(name).replace(name.find("1200"), 4, cycle)));
    }
    chain.AgeReceived();
    // The outage's first line: the set owed, or the taking stopped.
    const std::string stopped = geoTiff ? "!!! Failed to produce \"" : "!!! The station's storage failed at \"";
    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count(stopped) == 1; }, 60)) << chain.AllLines();
    const size_t before = chain.logger.Lines().size();
    chain.ScanUntil([] { return false; }, 60);
    std::vector<std::string> minute = chain.logger.Lines();
    minute.erase(minute.begin(), minute.begin() + static_cast<long>(before));
    const auto count = [&](const std::string& text) {
        return std::count_if(minute.begin(), minute.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // Each try again of the refused work: the owed set, or the held files.
    const std::string tried = geoTiff ? "owes for a fault of its storage" : "Taking received files again";
    EXPECT_LE(count(tried), 2) << "at most 3 tries in the minute\n" << ::testing::PrintToString(minute);
    EXPECT_LE(count("writable again") + count("Still no room"), 3) << ::testing::PrintToString(minute);

    ASSERT_TRUE(share.Refuse(false));
    const std::string made = "OUTP: GeoTIFF output: Produced \"";
    ASSERT_TRUE(chain.ScanUntil([&] { return geoTiff ? chain.Count(made) > 0 : chain.Archived() == archived; }, 30))
        << chain.AllLines();
    chain.ScanUntil([] { return false; }, 10);
    EXPECT_EQ(chain.Count(tried + ": \"" + folder.string()), 1u) << chain.AllLines();
    EXPECT_EQ(chain.Count("\" is writable again"), 1u) << chain.AllLines();
    EXPECT_EQ(chain.Count(stopped), 1u) << chain.AllLines();
    // Said as what it is: a read-only folder, not a want of room.
    EXPECT_EQ(chain.Count("there is room") + chain.Count("want of room"), 0u) << chain.AllLines();
    if (!geoTiff) {
        EXPECT_EQ(chain.Count("no more received files are taken until it is writable again"), 1u);
    }
    for (const std::string& alarm : chain.logger.Alarms())
        EXPECT_EQ(alarm.find("there is room"), std::string::npos) << alarm;
    EXPECT_EQ(chain.Archived(), archived) << chain.AllLines();
    EXPECT_EQ(chain.Count("DCDC: Archived to \""), archived.size()) << "each once\n" << chain.AllLines();
    if (geoTiff) {
        EXPECT_EQ(chain.Count(made), 1u) << chain.AllLines();
        EXPECT_EQ(test::FileNamesBelow(folder).size(), 1u) << ::testing::PrintToString(test::FileNamesBelow(folder));
    }
    EXPECT_TRUE(test::FileNamesBelow(FailedFolderOf(chain.received.string())).empty());
    std::vector<std::string> alarms = chain.logger.Alarms();
    std::erase_if(alarms, [](const std::string& alarm) { return alarm.find("Received new product") != std::string::npos; });
    // The job's outage ends with an alarm as it began; the held files' with the flow itself.
    const auto ended = std::erase_if(
        alarms, [](const std::string& alarm) { return alarm.find("makes its sets again") != std::string::npos; });
    EXPECT_EQ(ended, geoTiff ? 1u : 0u) << ::testing::PrintToString(chain.logger.Alarms());
    EXPECT_EQ(alarms.size(), 1u) << "one for the outage\n" << ::testing::PrintToString(alarms);
}

// A GeoTIFF job whose disk is full owes its sets; the operator points it at another folder while
// the output layer works off files. The new settings are taken in with a file between two looks
// at the owed sets: the next look makes them in the new folder all the same, and does not wait
// for room on the full disk the job no longer writes to.
TEST(OwedSets, AJobPointedElsewhereAsAFileIsWorkedMakesThemAtTheNextLook) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a full disk";
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    const fs::path full = dir / "full", elsewhere = dir / "elsewhere";
    // A disk an export fits on, filled but for a few kilobytes: the job waits for room there.
    const test::SmallDisk disk(full, 16 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount";
    ASSERT_TRUE(disk.Fill("filler", 64 * 1024));
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    MSGChain chain(dir.path(), clock, [&](CPresentationLayerSettings& settings) {
        test::AddInfraredGeoTiffJob(settings, full.string());
    });
    // Two cycles: the second's files supersede the first's set, which the full disk refuses.
    ASSERT_TRUE(chain.OweFirstOfTwoCycles(real)) << chain.AllLines();

    // The third cycle's files, up to the output layer's queue.
    chain.QueueThirdCycle(real);
    ASSERT_GE(chain.presentation.GetQueueLength(), 2u) << chain.AllLines();
    // A look at the owed sets (no room), with the first file; then the job is pointed
    // elsewhere, and the second file, worked before the next look, takes the new settings in.
    clock.Advance(2000);
    chain.presentation.LoopTurn();
    std::unique_ptr<CLayerSettings> record = chain.presentation.NewSettings();
    auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
    ASSERT_TRUE(settings && chain.presentation.GetSettingsIfChanged(settings, false));
    for (const auto& job :
         settings->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(CXRITGeoTIFFOutput::kOutputTypeId)->jobs)
        job->path = elsewhere.string();
    ASSERT_TRUE(chain.presentation.ApplySettings(settings));
    chain.presentation.LoopTurn();

    // The next look, a second on, makes the owed sets in the new folder.
    clock.Advance(1000);
    chain.presentation.LoopTurn();
    EXPECT_EQ(chain.Count("owes for a fault of its storage: the settings have changed"), 1u) << chain.AllLines();
    EXPECT_EQ(test::FileNamesBelow(elsewhere).size(), 2u) << chain.AllLines();
    EXPECT_EQ(test::FileNamesBelow(full), std::vector<std::string>{"filler"});
}

// A GeoTIFF job's folder at fault for something other than room: read-only, or under a file (it
// cannot be made). While the job waits, the output layer's status says the wait whatever the
// layer does, a file's work too; a stop says the owed sets as owed for that fault, not for want
// of room.
struct OwingFault {
    const char* name;
    bool readOnly;     // else under a file
    const char* wait;  // in the status while the job waits
    const char* owed;  // in the stop's line, with the job's folder
};
void PrintTo(const OwingFault& fault, std::ostream* out) { *out << fault.name; }

class JobOwingSets : public ::testing::TestWithParam<OwingFault> {};

TEST_P(JobOwingSets, ShowsItsWaitThroughAFilesWorkAndAStopSaysWhyTheSetsAreOwed) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a refusing folder";
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    fs::path folder = dir / "tif";
    std::unique_ptr<test::RefusingFolder> share;
    if (GetParam().readOnly) {
        share = std::make_unique<test::RefusingFolder>(folder, dir / "disk");
        if (!share->Mounted() || !share->Refuse(true)) GTEST_SKIP() << "cannot mount";
    } else {
        std::ofstream(dir / "file") << "a file where a folder is wanted";
        folder = dir / "file" / "tif";
    }
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    MSGChain chain(dir.path(), clock, [&](CPresentationLayerSettings& settings) {
        test::AddInfraredGeoTiffJob(settings, folder.string());
    });
    // Two cycles: the second's files supersede the first's set, which the folder refuses.
    ASSERT_TRUE(chain.OweFirstOfTwoCycles(real)) << chain.AllLines();

    // The third cycle's files, up to the output layer's queue, then worked one a turn.
    chain.QueueThirdCycle(real);
    ASSERT_GE(chain.presentation.GetQueueLength(), 2u) << chain.AllLines();
    for (int turn = 0; turn < 20 && chain.presentation.GetQueueLength() > 0; ++turn) {
        const size_t worked = chain.Count("OUTP: Processing");
        chain.presentation.LoopTurn();
        std::string status;
        ASSERT_TRUE(chain.presentation.GetStatusText(&status));
        SCOPED_TRACE(chain.Count("OUTP: Processing") > worked ? "a file's work" : "a turn without a file");
        EXPECT_NE(status.find(GetParam().wait), std::string::npos) << status;
    }
    EXPECT_EQ(chain.presentation.GetQueueLength(), 0u);

    EXPECT_TRUE(chain.presentation.CleanUp());
    // The two superseded sets: the third cycle's stays open.
    const std::string owed =
        "2 sets owed as " + StrFormat(GetParam().owed, folder.c_str()) + ", made at the next start";
    EXPECT_EQ(chain.Count(owed), 1u) << owed << "\n" << chain.AllLines();
    EXPECT_EQ(chain.Count("want of room"), 0u) << chain.AllLines();
}

INSTANTIATE_TEST_SUITE_P(
    ReceivedFileFaults, JobOwingSets,
    ::testing::Values(OwingFault{"ReadOnly", true, "to be writable (it is read-only) to make", "\"%s/\" is read-only"},
                      OwingFault{"UnderAFile", false, "to be made (Not a directory) to make",
                                 "the folder \"%s\" cannot be made (Not a directory)"}),
    [](const ::testing::TestParamInfo<OwingFault>& info) { return std::string(info.param.name); });

// A kill while a storage wait's write probe stands leaves it in the folder it tried, a job's or
// the working folder: the next start removes it there, and nothing that only looks like one.
TEST(WriteProbes, AStartRemovesThoseADeathLeftAndNothingElse) {
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    const fs::path tif = dir / "tif", work = dir / "work";
    fs::create_directories(tif);
    fs::create_directories(work);
    const int64_t hourAgo = UtcSecondsNow() - 3600;
    const struct {
        fs::path path;
        std::string bytes;
        bool old;      // written before this process started
        bool removed;
    } files[] = {
        {tif / ".hvprobeAb12Cd.tmp", std::string(1, '\0'), true, true},  // killed before its removal
        {tif / ".hvprobeEf34Gh.tmp", "", true, true},                     // killed before its write
        {work / ".hvprobeIj56Kl.tmp", std::string(1, '\0'), true, true},
        {tif / ".hvprobeMn78Op.tmp", std::string(1, '\0'), false, false},  // one of this run's
        {tif / ".hvprobeQr90St.tmp", "an operator's notes", true, false},
        {tif / ".hvprobeUv1_Wx.tmp", "", true, false},
        {tif / ".hvprobeYz34A.tmp", "", true, false},
        {tif / ".hvprobeCd56Ef.tmp.bak", "", true, false},
        {tif / "x.hvprobeGh78Ij.tmp", "", true, false},
        {tif / ".hvKl90Mn.tmp", std::string(1, '\0'), true, false},  // another of the program's temporaries
    };
    for (const auto& file : files) {
        std::ofstream(file.path, std::ios::binary) << file.bytes;
        if (file.old) {
            ASSERT_TRUE(SetFileModificationTime(file.path.string(), hourAgo));
        }
    }
    fs::create_directory(tif / ".hvprobeOp12Qr.tmp");  // a folder of that name is no probe
    SetFileModificationTime((tif / ".hvprobeOp12Qr.tmp").string(), hourAgo);
    fs::create_symlink(tif / ".hvprobeQr90St.tmp", tif / ".hvprobeSt34Uv.tmp");

    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    MSGChain chain(dir.path(), clock, [&](CPresentationLayerSettings& settings) {
        test::AddInfraredGeoTiffJob(settings, tif.string());
    });
    for (const auto& file : files) EXPECT_EQ(fs::exists(file.path), !file.removed) << file.path;
    EXPECT_TRUE(fs::is_directory(tif / ".hvprobeOp12Qr.tmp"));
    EXPECT_TRUE(fs::is_symlink(tif / ".hvprobeSt34Uv.tmp"));
    EXPECT_EQ(chain.Count("Removed 2 write probes left by an earlier run from \"" + tif.string()), 1u)
        << chain.AllLines();
    EXPECT_EQ(chain.Count("Removed 1 write probe left by an earlier run from \"" + work.string()), 1u)
        << chain.AllLines();
}
// A live feed (a cycle every 10 seconds) while the GeoTIFF job's disk stays full for seven
// minutes, with the output archive off, or on with its copies removed meanwhile: the tree lets
// go of the owed sets' files as the later cycles come, but their received files stay held. The
// retry at five minutes, the disk still full, gives none up; once there is room every set is
// made from the held files, once, in data order, with every band calibrated, and the end of the
// outage says so.
struct FeedArchive {
    const char* name;
    bool archived;  // the archive on, its copies removed before the room comes
};
void PrintTo(const FeedArchive& archive, std::ostream* out) { *out << archive.name; }

class OwedSetsFromHeldFiles : public ::testing::TestWithParam<FeedArchive> {};

TEST_P(OwedSetsFromHeldFiles, ALiveFeedWhileTheGeoTIFFDiskIsFullMakesEverySetFromTheHeldFiles) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a full disk";
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    const fs::path tif = dir / "tif";
    test::SmallDisk disk(tif, 16 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount";
    {
        std::ofstream filler(tif / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 16 * 16 - 1 && filler; ++i) filler << block;
    }
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    MSGChain chain(
        dir.path(), clock, [&](CPresentationLayerSettings& settings) { test::AddInfraredGeoTiffJob(settings, tif.string()); },
        GetParam().archived);
    int cycles = 0;
    const auto feed = [&] {  // the next repeat cycle's files, then its ten seconds
        for (const auto& e : fs::directory_iterator(real))
            test::CopyAsCycle(e.path(), chain.received, StrFormat("20100119%02d%02d", 12 + cycles / 4, cycles % 4 * 15));
        ++cycles;
        chain.AgeReceived();
        for (int scan = 0; scan < 5; ++scan) chain.Scan();
    };
    const auto written = [&] {
        std::vector<std::string> sets = test::FileNamesBelow(tif);
        std::erase(sets, std::string("filler"));
        return sets;
    };
    while (cycles < 42) feed();
    ASSERT_EQ(chain.Count("!!! Failed to produce \""), 1u) << chain.AllLines();
    EXPECT_GE(chain.Count("owes for a fault of its storage: 5 minutes have passed"), 1u) << "the retry came";
    EXPECT_TRUE(written().empty()) << chain.AllLines();
    EXPECT_EQ(chain.Count("cannot be made"), 0u) << chain.AllLines();

    if (GetParam().archived) {
        ASSERT_FALSE(test::FileNamesBelow(dir / "Archive").empty());
        fs::remove_all(dir / "Archive");
    }
    fs::remove(tif / "filler");
    ASSERT_TRUE(disk.Resize(256 << 20));  // room for every set
    // Room, and the feed goes on: every set before the latest is made.
    for (int more = 0; more < 3; ++more) feed();
    ASSERT_TRUE(chain.ScanUntil([&] { return written().size() == static_cast<size_t>(cycles - 1); }, 10 * 60))
        << written().size() << " of " << cycles - 1 << "\n" << chain.AllLines();
    chain.ScanUntil([] { return false; }, 10);

    EXPECT_EQ(chain.Count("OUTP: GeoTIFF output: Produced \""), static_cast<size_t>(cycles - 1)) << "each once";
    for (const char* lost : {"cannot be made", "given up", "Not producing", "no calibration"})
        EXPECT_EQ(chain.Count(lost), 0u) << lost << "\n" << chain.AllLines();
    EXPECT_EQ(chain.Count("owes no more sets: of those its storage's fault kept, "), 1u) << chain.AllLines();
    // In data order (the names hold the data time), with every band calibrated.
    std::vector<std::pair<int64_t, std::string>> stamps;
    for (const std::string& name : written()) {
        SCOPED_TRACE(name);
        struct stat st{};
        ASSERT_EQ(::stat((tif / name).c_str(), &st), 0);
        stamps.emplace_back(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, name);
        const std::string info = test::CommandOutput("gdalinfo '" + (tif / name).string() + "' 2>/dev/null");
        for (const char* channel : {"IR_039", "IR_108", "IR_134"})
            EXPECT_GT(test::BandNamed(info, std::string(channel) + " - temperature"), 0) << channel;
    }
    std::vector<std::string> byName = written(), byTime;
    std::sort(byName.begin(), byName.end());
    std::sort(stamps.begin(), stamps.end());
    for (const auto& [stamp, name] : stamps) byTime.push_back(name);
    EXPECT_EQ(byTime, byName) << "made out of data order";
    EXPECT_TRUE(test::FileNamesBelow(FailedFolderOf(chain.received.string())).empty());
    // Only the latest set's files stay held.
    EXPECT_LE(test::HeldFileNamesBelow(chain.received).size(), 10u)
        << ::testing::PrintToString(test::HeldFileNamesBelow(chain.received));
}

// A held file's way back after a fault of the station's fails for want of descriptors: it stays
// held and goes back at the next retry (not at the next start), and is taken and archived then.
TEST(ReceivedFileFaults, AHeldFileWhoseWayBackFailsGoesBackAtTheNextRetry) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    if (!test::HaveProgram("strace")) GTEST_SKIP() << "no strace";
    RegisterProgramClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    test::TempDir dir;
    MSGChain chain(dir.path(), clock);
    const std::string name = "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
    fs::copy_file(real / name, chain.received / name);
    SetFileModificationTime((chain.received / name).string(), clock.UtcMilliseconds() / 1000 - 600);
    {
        // No descriptor for the working copy: the file is held.
        test::SyscallFault fault("openat", "error=EMFILE:when=1", {(chain.work / name).string()});
        if (!fault.Attached()) GTEST_SKIP() << "strace cannot attach here";
        ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count("it is held and taken again") == 1; }, 20))
            << chain.AllLines();
    }
    ASSERT_EQ(test::HeldFileNamesBelow(chain.received), std::vector<std::string>{name});
    {
        // Nor for its way back out of the hold at the retry.
        test::SyscallFault fault("renameat2", "error=EMFILE", {HoldFolderOf(chain.received.string())});
        if (!fault.Attached()) GTEST_SKIP() << "strace cannot attach here";
        ASSERT_TRUE(chain.ScanUntil([&] { return chain.Count("held while the station failed, cannot go back") == 1; }, 60))
            << chain.AllLines();
    }
    EXPECT_EQ(test::HeldFileNamesBelow(chain.received), std::vector<std::string>{name});
    ASSERT_TRUE(chain.ScanUntil([&] { return chain.Archived().count(ArchivedName(name)) == 1; }, 120))
        << chain.AllLines();
    EXPECT_EQ(chain.Count("Put 1 received file held while the station failed back into"), 1u) << chain.AllLines();
    EXPECT_EQ(chain.Count("the next start puts it back"), 0u) << chain.AllLines();
    EXPECT_TRUE(test::FileNamesBelow(FailedFolderOf(chain.received.string())).empty());
}

INSTANTIATE_TEST_SUITE_P(ReceivedFileFaults, OwedSetsFromHeldFiles,
                         ::testing::Values(FeedArchive{"ArchiveOff", false}, FeedArchive{"ArchivedCopiesRemoved", true}),
                         [](const ::testing::TestParamInfo<FeedArchive>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(ReceivedFileFaults, FolderThatRefusesWrites,
                         ::testing::Values(RefusedFolder{"GeoTIFF", "tif", true},
                                           RefusedFolder{"Archive", "Archive", false}),
                         [](const ::testing::TestParamInfo<RefusedFolder>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace halvarn
