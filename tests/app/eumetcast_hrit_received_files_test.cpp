// How the EUMETCast HRIT ingester, as the program runs it, takes the real Meteosat files from
// its "Received" folder. Files whose writer the kernel cannot be asked about (another user's,
// on a user-space file system) and files linked in while it runs are each taken once, after
// the quiet time at most, with a line that says why they waited; and a backlog of repeat cycles
// put in at once is taken in the order of its data, each cycle's prologue before its images,
// so that every set is produced once, in time order, with its calibrated planes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "layers/layer_clock.h"
#include "layers/layer_test_support.h"
#include "outputs/export/mission_projected_outputs.h"
#include "outputs/export/projected_output.h"
#include "pipeline/ingester.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "presentation/presentation_layer.h"
#include "presentation/produced_sets.h"
#include "session/session_layer_settings.h"
#include "support/ingester_runs.h"
#include "support/killed_at_work.h"
#include "support/lease_capability.h"
#include "support/msg_cycle_files.h"
#include "support/projected_jobs.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer.h"
#include "transport/transport_layer_settings.h"
#include "transport/transport_layer_status.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::OneALine;
using test::WaitFor;

fs::path RealFiles() { return test::SharedDir() / "testdata/msg"; }

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new user's EUMETCast HRIT ingester (or another of the program's, by type) whose log the test reads.
struct HRITRun {
    explicit HRITRun(const fs::path& dir, int type = 2, const char* working = "tmp") {
        RegisterProgramClasses();
        ingester = CreateIngester(type, (dir / working).string());
        if (!ingester) return;
        ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        SetUpNewIngester(*ingester, type, false, nullptr);
        auto owned = std::make_unique<test::RecordingLogger>();
        logger = owned.get();
        ingester->SetLogger(std::move(owned));
    }
    ~HRITRun() {
        if (ingester) StopIngesterBounded(*ingester, 30000);
    }
    uint32_t Taken() {
        CTransportLayerStatus status;
        ingester->GetTransportLayerStatus(&status, false, nullptr);
        uint32_t files = 0;
        for (const auto& [code, row] : status.m_types) files += row.m_nFiles;
        return files;
    }
    // Keeps every received file as it came in folder (the acquired files archive).
    void ArchiveAcquiredFiles(const fs::path& folder) {
        std::unique_ptr<CLayerSettings> record = ingester->GetTransportLayer()->NewSettings();
        auto* transport = dynamic_cast<CTransportLayerSettings*>(record.get());
        ASSERT_TRUE(transport && ingester->GetTransportLayerSettings(transport, false, nullptr));
        transport->archive.enabled = true;
        transport->archive.path = folder.string();
        ASSERT_TRUE(ingester->SetTransportLayerSettings(transport));
    }
    // Takes the files its masks take from folder.
    void WatchFolder(const fs::path& folder) {
        std::unique_ptr<CLayerSettings> record = ingester->GetTransportLayer()->NewSettings();
        auto* transport = dynamic_cast<CTransportLayerSettings*>(record.get());
        ASSERT_TRUE(transport && ingester->GetTransportLayerSettings(transport, false, nullptr));
        transport->sourcePath = folder.string();
        transport->lookForFiles = true;
        ASSERT_TRUE(ingester->SetTransportLayerSettings(transport));
    }
    size_t Lines(const std::string& prefix, const std::string& part) const {
        const std::vector<std::string> lines = logger->LinesOf(prefix);
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }

    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* logger = nullptr;
};

// Whether a file system is mounted at the folder (in this process's mount namespace).
bool MountedAt(const fs::path& folder) {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, at, rest; mounts >> device >> at && std::getline(mounts, rest);)
        if (at == folder.string()) return true;
    return false;
}

// A user-space file system mounted over a folder, showing another folder's files: bindfs, run
// in the foreground as the test's own child, so that the test ends what it started. The program
// keeps a note file below "Received" open for as long as it runs (its crash note), so the mount
// is taken away lazily (at once from the folder tree, for good once that note closes), and its
// process is ended and waited for.
class BindMount {
public:
    BindMount(const fs::path& from, const fs::path& onto) : onto_(onto) {
        if (!test::HaveProgram("bindfs")) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execlp("bindfs", "bindfs", "-f", from.c_str(), onto.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) return;
        mounted_ = WaitFor([&] { return MountedAt(onto_) || ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10) &&
                   MountedAt(onto_);
    }
    ~BindMount() {
        if (pid_ <= 0) return;
        if (MountedAt(onto_)) {
            test::RunCommand("fusermount -u -z '" + onto_.string() + "' 2>/dev/null || umount -l '" + onto_.string() +
                             "' 2>/dev/null");
            if (MountedAt(onto_)) ADD_FAILURE() << "the user-space file system at " << onto_ << " stays mounted";
        }
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path onto_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

// Whether this process watches the folder through inotify: the transport layer's first scan
// sets its watch up.
bool Watched(const fs::path& folder) {
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) return false;
    std::ostringstream inode;
    inode << " ino:" << std::hex << st.st_ino << " ";
    for (const auto& e : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("inotify ", 0) == 0 && line.find(inode.str()) != std::string::npos) return true;
    }
    return false;
}

// Where the files come from: put into the received folder (or beneath it) before the start,
// while the ingester runs, or both. outside is a folder of the same file system that is not
// the ingester's; keep holds what must outlive the run. False when this machine cannot make
// the case.
using Put = std::function<bool(const fs::path& received, const fs::path& outside, std::shared_ptr<void>* keep)>;
struct Arrival {
    const char* name;
    Put beforeStart, whileRunning;
    // What the line of each file that waits says, once (none: taken at once).
    const char* waitLine;
};
void PrintTo(const Arrival& arrival, std::ostream* out) { *out << arrival.name; }

bool AnotherUsersFiles(const fs::path& received, const fs::path&, std::shared_ptr<void>*) {
    if (::geteuid() != 0) return false;  // only root can give a file away
    for (const auto& e : fs::directory_iterator(RealFiles())) {
        const fs::path to = received / e.path().filename();
        fs::copy_file(e.path(), to);
        if (::chown(to.c_str(), 65534, 65534) != 0) return false;
    }
    return true;
}

bool HardLinkedIn(const fs::path& received, const fs::path& outside, std::shared_ptr<void>*) {
    for (const auto& e : fs::directory_iterator(RealFiles())) {
        fs::copy_file(e.path(), outside / e.path().filename());
        fs::create_hard_link(outside / e.path().filename(), received / e.path().filename());
    }
    return true;
}

// Each file written without a name and linked in once whole, its writer closing it after.
bool UnnamedThenLinkedIn(const fs::path& received, const fs::path&, std::shared_ptr<void>*) {
    for (const auto& e : fs::directory_iterator(RealFiles())) {
        const int fd = ::open(received.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const std::string bytes = Bytes(e.path());
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                        ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (received / e.path().filename()).c_str(),
                                 AT_SYMLINK_FOLLOW) == 0;
        ::close(fd);
        if (!ok) return false;
    }
    return true;
}

// The received folder a user-space file system showing a backing folder: files copied into
// the backing folder send the received folder's watch no event, and no lease can be asked for.
bool MountOverReceived(const fs::path& received, const fs::path& outside, std::shared_ptr<void>* keep) {
    fs::create_directories(outside / "backing");
    auto mount = std::make_shared<BindMount>(outside / "backing", received);
    *keep = mount;
    return mount->mounted();
}

bool CopiedIntoTheBackingFolder(const fs::path&, const fs::path& outside, std::shared_ptr<void>*) {
    for (const auto& e : fs::directory_iterator(RealFiles()))
        fs::copy_file(e.path(), outside / "backing" / e.path().filename());
    return true;
}

class ReceivedFilesThreads : public ::testing::TestWithParam<Arrival> {};

TEST_P(ReceivedFilesThreads, EachFileIsTakenOnceWithinTheQuietTimeAndAnyWaitIsSaid) {
    const Arrival& arrival = GetParam();
    if (!fs::exists(RealFiles())) GTEST_SKIP() << "no shared test data";
    test::TempDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    std::shared_ptr<void> keep;  // outlives the run
    HRITRun run(dir.path());
    ASSERT_TRUE(run.ingester);
    const fs::path received = GetDefaultReceivedFolder();
    fs::create_directories(received);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(RealFiles())) names.push_back(e.path().filename().string());

    // As root, the run is refused leases on others' files as an ordinary user's run is.
    std::unique_ptr<test::WithoutLeaseCapability> ordinaryUser;
    if (::geteuid() == 0) {
        ordinaryUser = std::make_unique<test::WithoutLeaseCapability>();
        ASSERT_TRUE(ordinaryUser->ok());
    }
    if (arrival.beforeStart && !arrival.beforeStart(received, outside, &keep))
        GTEST_SKIP() << "this machine cannot make the case";
    ASSERT_TRUE(run.ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return run.ingester->AreAllLayersRunning(); }, 10));
    if (arrival.whileRunning) {
        // Only once the folder is watched does a file come while the ingester runs.
        ASSERT_TRUE(WaitFor([&] { return Watched(received); }, 30));
        ASSERT_TRUE(arrival.whileRunning(received, outside, &keep));
    }

    // The quiet time is 10 s; the bound only tells that the files are not left for good.
    const bool taken = WaitFor([&] { return run.Taken() == names.size(); }, 90);
    EXPECT_TRUE(StopIngesterBounded(*run.ingester, 30000));
    ASSERT_TRUE(taken) << run.Taken() << " of " << names.size() << "\n"
                       << OneALine(run.logger->LinesOf("FACQ: "));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run.Lines("FACQ: ", "Processing file \"" + (received / name).string() + "\""), 1u);
        // The line that says why it waited, once; none for a file taken at once.
        if (*arrival.waitLine) {
            EXPECT_EQ(run.Lines("FACQ: ", name + "\" " + arrival.waitLine), 1u);
        } else {
            EXPECT_EQ(run.Lines("FACQ: ", name + "\" is "), 0u);
        }
        EXPECT_FALSE(fs::exists(received / name));
    }
}

INSTANTIATE_TEST_SUITE_P(
    EUMETCastHRIT, ReceivedFilesThreads,
    ::testing::Values(
        Arrival{"AnotherUsersFilesFoundAtStart", AnotherUsersFiles, nullptr,
                "is taken once unchanged for 10 seconds: it belongs to another user"},
        Arrival{"HardLinkedInFromAnotherFolder", nullptr, HardLinkedIn, ""},
        Arrival{"WrittenUnnamedThenLinkedIn", nullptr, UnnamedThenLinkedIn, ""},
        Arrival{"CopiedBeneathAUserSpaceMount", MountOverReceived, CopiedIntoTheBackingFolder,
                "is taken once unchanged for 10 seconds: its file system does not tell"}),
    [](const ::testing::TestParamInfo<Arrival>& info) { return std::string(info.param.name); });

// The real 12:00 cycle and two copies of it as 12:15 and 12:30, prologues and epilogues with
// them, all put into "Received" before a start (as a restart after downtime finds them). A
// GeoTIFF job of the three channels, raw and calibrated: each set is produced once, in time
// order, each with every calibrated plane, as its prologue is filed before its images and
// before the next cycle supersedes it. The 12:30 set goes out once 12:45 comes, one file at a
// time.
struct Backlog {
    const char* name;
    // Puts the files (of staging, in name order) into the received folder.
    std::function<bool(const std::vector<fs::path>& staged, const fs::path& received)> put;
};
void PrintTo(const Backlog& backlog, std::ostream* out) { *out << backlog.name; }

// With one last-write time an hour ago: only their data can order them.
bool AllAnHourOld(const std::vector<fs::path>& staged, const fs::path& received) {
    const int64_t written = UtcSecondsNow() - 3600;
    for (const fs::path& file : staged) {
        fs::copy_file(file, received / file.filename());
        if (!SetFileModificationTime((received / file.filename()).string(), written)) return false;
    }
    return true;
}

// Written by another account just before the start, in name order (each cycle's image
// segments before its prologue) 0.4 s apart: the kernel cannot tell of their writer, so they
// come ready over several scans in the order they were written.
bool WrittenByAnotherAccountJustBefore(const std::vector<fs::path>& staged, const fs::path& received) {
    if (::geteuid() != 0) return false;  // only root can give a file away
    for (const fs::path& file : staged) {
        const fs::path to = received / file.filename();
        fs::copy_file(file, to);
        if (::chown(to.c_str(), 65534, 65534) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    return true;
}

class ReceivedBacklog : public ::testing::TestWithParam<Backlog> {};

TEST_P(ReceivedBacklog, CyclesFoundAtStartAreProducedOnceInTimeOrderWithTheirCalibration) {
    if (!fs::exists(RealFiles()) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    test::TempDir dir;
    HRITRun run(dir.path());
    ASSERT_TRUE(run.ingester);
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    const std::vector<std::string> channels = {"IR_039", "IR_108", "IR_134"};
    const fs::path tif = dir / "tif";
    fs::create_directories(tif);
    test::AddProjectedJob(*run.ingester, CXRITGeoTIFFOutput::kOutputTypeId, [&](CProjectedOutputJob& job) {
        job.products = {{0, "IR_039"}, {1, "IR_108"}, {2, "IR_134"}};
        job.includeTime = true;
        job.timeFormat = "%H%M";
        job.path = tif.string();
        job.exporterSettings.mapOption = "Europe";
        job.exporterSettings.products = channels;
        job.exporterSettings.raw = true;
        job.exporterSettings.calibrated = true;
    });

    const fs::path staging = dir / "staging";
    fs::create_directories(staging);
    for (const auto& e : fs::directory_iterator(RealFiles())) {
        fs::copy_file(e.path(), staging / e.path().filename());
        for (const char* cycle : {"201001191215", "201001191230"}) test::CopyAsCycle(e.path(), staging, cycle);
    }
    std::vector<fs::path> staged;
    for (const auto& e : fs::directory_iterator(staging))
        if (e.is_regular_file()) staged.push_back(e.path());
    std::sort(staged.begin(), staged.end());
    const fs::path received = GetDefaultReceivedFolder();
    fs::create_directories(received);
    // As root, the run is refused leases on others' files as an ordinary user's run is.
    std::unique_ptr<test::WithoutLeaseCapability> ordinaryUser;
    if (::geteuid() == 0) {
        ordinaryUser = std::make_unique<test::WithoutLeaseCapability>();
        ASSERT_TRUE(ordinaryUser->ok());
    }
    if (!GetParam().put(staged, received)) GTEST_SKIP() << "this machine cannot make the case";

    ASSERT_TRUE(run.ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return run.Taken() == staged.size(); }, 120)) << run.Taken();
    for (const auto& e : fs::directory_iterator(RealFiles()))
        if (e.path().filename().string().find("-IR_") != std::string::npos)
            test::CopyAsNextCycle(e.path(), received, "201001191245");
    const bool produced = WaitFor([&] { return run.Lines("OUTP: ", "Produced \"") >= 3; }, 180);
    EXPECT_TRUE(StopIngesterBounded(*run.ingester, 30000));
    ASSERT_TRUE(produced) << OneALine(run.logger->LinesOf("OUTP: "));

    EXPECT_EQ(run.Lines("OUTP: ", "Produced \""), 3u) << "each set once";
    EXPECT_EQ(run.Lines("", "no calibration"), 0u) << OneALine(run.logger->LinesOf("OUTP: "));
    fs::file_time_type before = fs::file_time_type::min();
    for (const char* time : {"1200", "1215", "1230"}) {
        SCOPED_TRACE(time);
        std::vector<fs::path> sets;
        for (const auto& e : fs::directory_iterator(tif))
            if (e.path().extension() == ".tif" && e.path().filename().string().find(time) != std::string::npos)
                sets.push_back(e.path());
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_GE(fs::last_write_time(sets[0]), before) << "produced in time order";
        before = fs::last_write_time(sets[0]);
        const std::string info = test::CommandOutput("gdalinfo '" + sets[0].string() + "' 2>/dev/null");
        for (const std::string& channel : channels) {
            EXPECT_GT(test::BandNamed(info, channel + " - raw"), 0) << channel << "\n" << info;
            EXPECT_GT(test::BandNamed(info, channel + " - temperature"), 0) << channel << "\n" << info;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EUMETCastHRIT, ReceivedBacklog,
                         ::testing::Values(Backlog{"AllAnHourOld", AllAnHourOld},
                                           Backlog{"WrittenByAnotherAccountJustBefore",
                                                   WrittenByAnotherAccountJustBefore}),
                         [](const ::testing::TestParamInfo<Backlog>& info) { return std::string(info.param.name); });

// Files another account delivers while the ingester runs, each for a while shorter than its
// header declares: a prologue written without a name, linked in half-written and finished after
// a pause longer than the quiet time; an epilogue appended piece by piece, closed after each;
// an image segment cut short for good. The first two are archived whole; the third is kept in
// ".failed" with a line giving both sizes; nothing is archived short.
TEST(ReceivedShortFilesThreads, AFileIsTakenOnlyWholeAndOneCutShortIsSetAside) {
    if (!fs::exists(RealFiles())) GTEST_SKIP() << "no shared test data";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    test::TempDir dir;
    HRITRun run(dir.path());
    ASSERT_TRUE(run.ingester);
    ASSERT_NO_FATAL_FAILURE(run.ArchiveAcquiredFiles(dir / "acquired"));
    const fs::path received = GetDefaultReceivedFolder();
    fs::create_directories(received);
    fs::path prologue, epilogue, segment;
    for (const auto& e : fs::directory_iterator(RealFiles())) {
        const std::string name = e.path().filename().string();
        if (name.find("-PRO_") != std::string::npos) prologue = e.path();
        if (name.find("-EPI_") != std::string::npos) epilogue = e.path();
        if (name.find("-IR_039_") != std::string::npos) segment = e.path();
    }
    ASSERT_FALSE(prologue.empty() || epilogue.empty() || segment.empty());
    const std::string prologueBytes = Bytes(prologue), epilogueBytes = Bytes(epilogue), segmentBytes = Bytes(segment);

    test::WithoutLeaseCapability ordinaryUser;
    ASSERT_TRUE(ordinaryUser.ok());
    ASSERT_TRUE(run.ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return run.ingester->AreAllLayersRunning(); }, 10));
    ASSERT_TRUE(WaitFor([&] { return Watched(received); }, 30));

    std::thread unnamed([&] {
        const int fd = ::open(received.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        const size_t half = prologueBytes.size() / 2;
        ASSERT_EQ(::write(fd, prologueBytes.data(), half), static_cast<ssize_t>(half));
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ASSERT_EQ(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (received / prologue.filename()).c_str(), AT_SYMLINK_FOLLOW),
                  0);
        std::this_thread::sleep_for(std::chrono::seconds(15));
        const size_t rest = prologueBytes.size() - half;
        EXPECT_EQ(::write(fd, prologueBytes.data() + half, rest), static_cast<ssize_t>(rest));
        ::close(fd);
    });
    std::thread pieces([&] {
        const fs::path to = received / epilogue.filename();
        const size_t piece = epilogueBytes.size() / 30 + 1;
        for (size_t at = 0; at < epilogueBytes.size(); at += piece) {
            std::ofstream(to, std::ios::binary | std::ios::app) << epilogueBytes.substr(at, piece);
            if (at == 0) EXPECT_EQ(::chown(to.c_str(), 65534, 65534), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    const fs::path cut = received / segment.filename();
    std::ofstream(cut, std::ios::binary) << segmentBytes.substr(0, segmentBytes.size() / 2);
    ASSERT_EQ(::chown(cut.c_str(), 65534, 65534), 0);
    unnamed.join();
    pieces.join();

    const fs::path failed = received / ".failed" / segment.filename();
    const bool done = WaitFor([&] { return run.Lines("FACQ: ", "Archived \"") >= 2 && fs::exists(failed); }, 60);
    EXPECT_TRUE(StopIngesterBounded(*run.ingester, 30000));
    ASSERT_TRUE(done) << OneALine(run.logger->LinesOf("FACQ: "));
    // Every archived file is a delivered file whole.
    size_t archived = 0;
    for (const std::string& line : run.logger->LinesOf("FACQ: Archived \"")) {
        const size_t to = line.find("\" to \"");
        ASSERT_NE(to, std::string::npos) << line;
        const std::string path = line.substr(to + 6, line.size() - to - 7);
        const std::string bytes = Bytes(path);
        EXPECT_TRUE(bytes == prologueBytes || bytes == epilogueBytes) << path << ": " << bytes.size() << " bytes";
        ++archived;
    }
    EXPECT_EQ(archived, 2u) << OneALine(run.logger->LinesOf("FACQ: "));
    EXPECT_EQ(Bytes(failed), segmentBytes.substr(0, segmentBytes.size() / 2));
    EXPECT_EQ(run.Lines("FACQ: ", StrFormat("\"%s\" is %zu bytes, shorter than the %zu bytes its header declares",
                                            cut.c_str(), segmentBytes.size() / 2, segmentBytes.size())),
              1u)
        << OneALine(run.logger->LinesOf("FACQ: "));
}

// A segment another account's writer opened and half wrote before the start and then left for
// longer than the short-file wait: it is set aside as short, and once its writer has finished
// it, taken back with a line, archived whole and produced with its set. With a restart, the
// ingester is stopped and closed after the set-aside, the writer finishes meanwhile, and the
// next start takes it back. With a long stop, the writer finished a minute after the set-aside
// and the next start comes 40 minutes after it, past the end of the watch (the file's and the
// watch record's times say so): its last write, inside the watch, still gets it taken back.
enum class Stop { kNone, kRestart, kLongStop };
void AFileFinishedAfterItWasSetAsideIsTakenBack(Stop stop) {
    const bool restart = stop != Stop::kNone;
    if (!fs::exists(RealFiles()) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    test::TempDir dir;
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    const fs::path tif = dir / "tif";
    fs::create_directories(tif);
    const auto start = [&] {
        auto run = std::make_unique<HRITRun>(dir.path());
        if (!run->ingester) return std::unique_ptr<HRITRun>();
        run->ArchiveAcquiredFiles(dir / "acquired");
        test::AddInfraredGeoTiffJob(*run->ingester, tif.string());
        if (!run->ingester->Start(true, false, false)) return std::unique_ptr<HRITRun>();
        return run;
    };
    // A station of its own: nothing an earlier test of the process left received or produced.
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    fs::remove_all(CProducedSets::Folder());
    fs::create_directories(received);
    fs::path segment, epilogue;
    for (const auto& e : fs::directory_iterator(RealFiles())) {
        const std::string name = e.path().filename().string();
        if (name.find("-IR_108_") != std::string::npos) segment = e.path();
        else if (name.find("-EPI_") != std::string::npos) epilogue = e.path();
        else fs::copy_file(e.path(), received / name);
    }
    ASSERT_FALSE(segment.empty() || epilogue.empty());
    const std::string whole = Bytes(segment);
    const fs::path path = received / segment.filename();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const size_t half = whole.size() / 2;
    ASSERT_EQ(::write(fd, whole.data(), half), static_cast<ssize_t>(half));
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);

    test::WithoutLeaseCapability ordinaryUser;
    ASSERT_TRUE(ordinaryUser.ok());
    std::unique_ptr<HRITRun> run = start();
    ASSERT_TRUE(run);
    const bool setAside = WaitFor([&] { return run->Lines("FACQ: ", "shorter than the") > 0; }, 60);
    if (restart) {
        EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
        run.reset();
    }
    const size_t rest = whole.size() - half;
    EXPECT_EQ(::write(fd, whole.data() + half, rest), static_cast<ssize_t>(rest));
    ::close(fd);
    ASSERT_TRUE(setAside) << (run ? OneALine(run->logger->LinesOf("FACQ: ")) : std::string());
    if (stop == Stop::kLongStop) {
        const fs::path record = received / ".failed" / ".short" / (segment.filename().string() + ".watch");
        ASSERT_TRUE(fs::exists(record));
        const int64_t setAsideAt = UtcSecondsNow() - 40 * 60;
        ASSERT_TRUE(SetFileModificationTime(record.string(), setAsideAt + CTransportLayer::kShortFinishSeconds));
        ASSERT_TRUE(SetFileModificationTime((received / ".failed" / segment.filename()).string(), setAsideAt + 60));
    }
    if (restart) {
        run = start();
        ASSERT_TRUE(run);
    }
    const bool takenBack = WaitFor([&] { return run->Taken() == 4; }, 30);
    // The set's last file, then the next cycle, which sends the set out.
    fs::copy_file(epilogue, received / epilogue.filename());
    for (const auto& e : fs::directory_iterator(RealFiles()))
        if (e.path().filename().string().find("-IR_") != std::string::npos) test::CopyAsNextCycle(e.path(), received);
    const bool produced = takenBack && WaitFor([&] { return run->Lines("OUTP: ", "Produced \"") >= 1; }, 180);
    EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
    ASSERT_TRUE(takenBack) << OneALine(run->logger->LinesOf("FACQ: "));
    ASSERT_TRUE(produced) << OneALine(run->logger->LinesOf("OUTP: "));

    const fs::path kept = received / ".failed" / segment.filename();
    EXPECT_EQ(run->Lines("FACQ: ", StrFormat("\"%s\", set aside as short, has been finished by its writer to the %zu "
                                             "bytes its header declares: taken back into \"%s",
                                             kept.c_str(), whole.size(), received.c_str())),
              1u)
        << OneALine(run->logger->LinesOf("FACQ: "));
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::is_empty(received / ".failed" / ".short")) << "the watch's record goes with it";
    bool archivedWhole = false;
    for (const std::string& line : run->logger->LinesOf("FACQ: Archived \"")) {
        const size_t to = line.find("\" to \"");
        ASSERT_NE(to, std::string::npos) << line;
        const std::string archived = line.substr(to + 6, line.size() - to - 7);
        if (fs::path(archived).filename() == segment.filename()) archivedWhole = Bytes(archived) == whole;
    }
    EXPECT_TRUE(archivedWhole) << OneALine(run->logger->LinesOf("FACQ: "));
    std::vector<fs::path> sets;
    for (const auto& e : fs::directory_iterator(tif))
        if (e.path().extension() == ".tif" && e.path().filename().string().find("1200") != std::string::npos)
            sets.push_back(e.path());
    ASSERT_EQ(sets.size(), 1u);
    const std::string info = test::CommandOutput("gdalinfo '" + sets[0].string() + "' 2>/dev/null");
    EXPECT_GT(test::BandNamed(info, "IR_108 - raw"), 0) << info;
    EXPECT_GT(test::BandNamed(info, "IR_108 - temperature"), 0) << info;
}

TEST(ReceivedShortFilesThreads, AFileItsWriterFinishesAfterItWasSetAsideIsTakenBackAndProduced) {
    AFileFinishedAfterItWasSetAsideIsTakenBack(Stop::kNone);
}

TEST(ReceivedShortFilesThreads, AFileItsWriterFinishesWhileTheProgramIsStoppedIsTakenBackByTheNextStart) {
    AFileFinishedAfterItWasSetAsideIsTakenBack(Stop::kRestart);
}

TEST(ReceivedShortFilesThreads, AFileFinishedWithinItsWatchIsTakenBackByAStartLongAfterTheWatchEnded) {
    AFileFinishedAfterItWasSetAsideIsTakenBack(Stop::kLongStop);
}

// Two deliveries of one segment, each cut short by a writer that keeps it open, written while
// the program is stopped and set aside by the start after as the name and as "name.1"; the
// program stops, the first writer finishes, the next start takes the first back; the second
// writer finishes after it: the later delivery is taken back too, not given up as if the
// earlier one were later, and both are archived whole.
TEST(ReceivedShortFilesThreads, TwoShortDeliveriesOfOneNameAcrossARestartAreEachTakenBackInTurn) {
    if (!fs::exists(RealFiles())) GTEST_SKIP() << "no shared test data";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    test::TempDir dir;
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    fs::create_directories(received);
    const fs::path segment = RealFiles() / "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
    const std::string whole = Bytes(segment);
    const size_t half = whole.size() / 2;
    const fs::path path = received / segment.filename();
    const auto start = [&] {
        auto run = std::make_unique<HRITRun>(dir.path());
        if (!run->ingester) return std::unique_ptr<HRITRun>();
        run->ArchiveAcquiredFiles(dir / "acquired");
        if (!run->ingester->Start(true, false, false)) return std::unique_ptr<HRITRun>();
        return run;
    };
    const auto deliverHalf = [&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, whole.data(), half), static_cast<ssize_t>(half));
        EXPECT_EQ(::fchown(fd, 65534, 65534), 0);
        return fd;
    };
    const auto finish = [&](int fd) {
        EXPECT_EQ(::write(fd, whole.data() + half, whole.size() - half), static_cast<ssize_t>(whole.size() - half));
        ::close(fd);
    };

    test::WithoutLeaseCapability ordinaryUser;
    ASSERT_TRUE(ordinaryUser.ok());
    std::unique_ptr<HRITRun> run;
    int writers[2] = {-1, -1};
    for (int& writer : writers) {
        writer = deliverHalf();
        run = start();
        ASSERT_TRUE(run);
        ASSERT_TRUE(WaitFor([&] { return run->Lines("FACQ: ", "shorter than the") == 1; }, 60));
        EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
        run.reset();
    }
    const int earlier = writers[0], later = writers[1];
    finish(earlier);
    run = start();
    ASSERT_TRUE(run);
    const bool first = WaitFor([&] { return run->Taken() == 1; }, 30);
    finish(later);
    const bool second = first && WaitFor([&] { return run->Taken() == 2; }, 30);
    EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
    const std::string lines = OneALine(run->logger->LinesOf("FACQ: "));
    ASSERT_TRUE(second) << lines;

    for (const char* kept : {"", ".1"}) {
        const fs::path from = received / ".failed" / (segment.filename().string() + kept);
        EXPECT_EQ(run->Lines("FACQ: ", "\"" + from.string() + "\", set aside as short, has been finished by its writer"),
                  1u)
            << lines;
        EXPECT_FALSE(fs::exists(from));
    }
    EXPECT_EQ(run->Lines("FACQ: ", "stays set aside"), 0u) << lines;
    size_t archived = 0;
    for (const std::string& line : run->logger->LinesOf("FACQ: Archived \"")) {
        const size_t to = line.find("\" to \"");
        ASSERT_NE(to, std::string::npos) << line;
        EXPECT_EQ(Bytes(line.substr(to + 6, line.find('"', to + 6) - to - 6)), whole) << line;
        ++archived;
    }
    EXPECT_EQ(archived, 2u) << lines;
}

// A segment of another account set aside as short by a run, whose watch record (or the records'
// folder) is then removed while the program is stopped and its writer finishes it: the next
// start says once, naming the file, that it is no longer watched, and it stays in ".failed"; the
// start after says nothing more of it. So too where the program may not mark another account's
// file (an ordinary account's program) and where "Received" keeps no user attributes (ramfs).
TEST(ReceivedShortFilesThreads, AStartSaysOnceThatAShortFilesWatchRecordHasGone) {
    if (!fs::exists(RealFiles())) GTEST_SKIP() << "no shared test data";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    const fs::path segment = RealFiles() / "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
    const std::string whole = Bytes(segment);
    test::WithoutLeaseCapability ordinaryUser;
    ASSERT_TRUE(ordinaryUser.ok());
    const struct {
        const char* what;
        bool wholeFolder, ordinaryAccount, ramfs;
    } cases[] = {
        {"record removed", false, false, false},
        {"records' folder removed", true, false, false},
        {"record removed, by an ordinary account's program", false, true, false},
        {"records' folder removed, on a file system without user attributes", true, false, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        test::TempDir dir;
        const fs::path received = GetDefaultReceivedFolder();
        fs::remove_all(received);
        fs::create_directories(received);
        struct Unmount {
            fs::path at;
            ~Unmount() {
                if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
            }
        } unmount;
        if (row.ramfs) {
            ASSERT_EQ(::mount("ramfs", received.c_str(), "ramfs", 0, "mode=0755"), 0) << std::strerror(errno);
            unmount.at = received;
        }
        std::unique_ptr<test::WithoutPowerOverOthersFiles> ordinaryAccount;
        if (row.ordinaryAccount) {
            ordinaryAccount = std::make_unique<test::WithoutPowerOverOthersFiles>();
            ASSERT_TRUE(ordinaryAccount->ok());
        }
        const fs::path kept = received / ".failed" / segment.filename();
        const fs::path record = received / ".failed" / ".short" / (segment.filename().string() + ".watch");
        const int fd = ::open((received / segment.filename()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, whole.data(), whole.size() / 2), static_cast<ssize_t>(whole.size() / 2));
        ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        const std::string gone = "\"" + kept.string() +
                                 "\", set aside as short, is no longer watched for its writer: its watch record \"" +
                                 record.string() + "\" is gone";
        for (int start = 0; start < 3; ++start) {
            HRITRun run(dir.path());
            ASSERT_TRUE(run.ingester);
            ASSERT_TRUE(run.ingester->Start(true, false, false));
            if (start == 0) {
                ASSERT_TRUE(WaitFor([&] { return run.Lines("FACQ: ", "shorter than the") == 1; }, 60));
                // Written just after the line.
                ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }, 10))
                    << OneALine(run.logger->LinesOf("FACQ: "));
            } else {
                // Said at the first scan (which watches the folder first), or never.
                if (start == 1) EXPECT_TRUE(WaitFor([&] { return run.Lines("FACQ: ", gone) > 0; }, 30));
                ASSERT_TRUE(WaitFor([&] { return Watched(received); }, 30));
                std::this_thread::sleep_for(std::chrono::seconds(2));
                EXPECT_EQ(run.Lines("FACQ: ", gone), start == 1 ? 1u : 0u)
                    << OneALine(run.logger->LinesOf("FACQ: "));
            }
            EXPECT_TRUE(StopIngesterBounded(*run.ingester, 30000));
            if (start == 0) {
                EXPECT_EQ(::write(fd, whole.data() + whole.size() / 2, whole.size() - whole.size() / 2),
                          static_cast<ssize_t>(whole.size() - whole.size() / 2));
                ::close(fd);
                fs::remove_all(row.wholeFolder ? record.parent_path() : record);
            }
        }
        EXPECT_EQ(Bytes(kept), whole) << "it stays in .failed";
    }
}

// ".failed" holds an IR_108 segment an earlier run set aside as short, never taken, and an
// IR_039 segment set aside whole (as a file the program died on). A run takes a good delivery
// of both names and archives them; the next start reads the archive back. Only the copy of what
// is set aside is dropped: the IR_039 product, with its line; the IR_108 one, of a later
// delivery than the short file, stays.
TEST(ReceivedSetAsideFiles, OnlyCopiesOfWhatIsSetAsideAreDroppedFromTheArchiveReadBack) {
    if (!fs::exists(RealFiles())) GTEST_SKIP() << "no shared test data";
    test::TempDir dir;
    const fs::path received = GetDefaultReceivedFolder();
    const fs::path failed = received / ".failed";
    fs::create_directories(failed);
    fs::path shortOne, wholeOne;
    for (const auto& e : fs::directory_iterator(RealFiles())) {
        const std::string name = e.path().filename().string();
        if (name.find("-IR_108_") != std::string::npos) shortOne = e.path();
        if (name.find("-IR_039_") != std::string::npos) wholeOne = e.path();
        fs::copy_file(e.path(), received / name);
    }
    ASSERT_FALSE(shortOne.empty() || wholeOne.empty());
    const std::string shortBytes = Bytes(shortOne);
    std::ofstream(failed / shortOne.filename(), std::ios::binary) << shortBytes.substr(0, shortBytes.size() / 2);
    fs::copy_file(wholeOne, failed / wholeOne.filename());

    // The archive unmanaged: the test data are far older than any limit.
    const auto keepArchive = [](CIngester& ingester) {
        std::unique_ptr<CLayerSettings> record = ingester.GetSessionLayer()->NewSettings();
        auto* settings = dynamic_cast<CSessionLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester.GetSessionLayerSettings(settings, false, nullptr));
        for (auto& [name, archive] : settings->outputArchive.entries) archive.manage = false;
        ASSERT_TRUE(ingester.SetSessionLayerSettings(settings));
    };
    {
        HRITRun run(dir.path());
        ASSERT_TRUE(run.ingester);
        ASSERT_NO_FATAL_FAILURE(keepArchive(*run.ingester));
        ASSERT_TRUE(run.ingester->Start(true, false, false));
        const bool archived = WaitFor([&] { return run.Lines("DCDC: ", "Archived to \"") == 5; }, 60);
        EXPECT_TRUE(StopIngesterBounded(*run.ingester, 30000));
        ASSERT_TRUE(archived) << OneALine(run.logger->LinesOf(""));
    }
    // What the run held for its set's outputs is not taken again: only the archive tells of it.
    test::ForgetHeldFiles(received);
    HRITRun run(dir.path());
    ASSERT_TRUE(run.ingester);
    ASSERT_NO_FATAL_FAILURE(keepArchive(*run.ingester));
    std::unique_ptr<CLayerSettings> record = run.ingester->GetSessionLayer()->NewSettings();
    auto* session = dynamic_cast<CSessionLayerSettings*>(record.get());
    ASSERT_TRUE(session && run.ingester->GetSessionLayerSettings(session, false, nullptr));
    std::vector<std::string> folders;
    for (const std::string& folder : session->OutputArchiveFolders())
        if (fs::is_directory(folder)) folders.push_back(folder);
    auto* layer = dynamic_cast<CPresentationLayer*>(run.ingester->GetPresentationLayer());
    ASSERT_TRUE(layer && layer->RebuildAvailableData(folders));
    ASSERT_GE(layer->GetRebuildCount(), 3) << ::testing::PrintToString(folders);
    ASSERT_TRUE(run.ingester->Start(true, false, false));
    const std::string dropped = "is a copy of a file set aside";
    const bool said = WaitFor([&] { return run.Lines("", dropped) > 0 && Watched(received); }, 30);
    // The read-back products are looked at every 5 seconds.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_TRUE(StopIngesterBounded(*run.ingester, 30000));
    const std::string lines = OneALine(run.logger->LinesOf(""));
    ASSERT_TRUE(said) << lines;
    const std::vector<std::string> removed = run.logger->LinesOf("");
    size_t ir039 = 0;
    for (const std::string& line : removed) {
        if (line.find(dropped) == std::string::npos) continue;
        EXPECT_EQ(line.find("IR_108"), std::string::npos) << line;
        ir039 += line.find("IR_039") != std::string::npos;
    }
    EXPECT_EQ(ir039, 1u) << lines;
}

// An HRIT and an LRIT ingester share "Received", whose ".failed" holds HRIT segments an earlier
// run set aside as short, with their watch records: one still short after its watch, one
// finished within it, and three whose records are damaged, empty or a link. Only the HRIT
// ingester, whose masks take them, says anything of them: it takes the finished one back, says
// once that the short one stays set aside, and says once, naming the file, that each one with a
// bad record is no longer watched (those stay in ".failed").
TEST(ReceivedShortFilesThreads, AStartWatchesOnlyItsOwnShortFilesAndSaysEachRecordItCannotRead) {
    if (!fs::exists(RealFiles())) GTEST_SKIP() << "no shared test data";
    test::TempDir dir;
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    const fs::path failed = received / ".failed", records = failed / ".short";
    fs::create_directories(records);
    const std::string prefix = "H-000-MSG2__-MSG2________-";
    const std::string shortName = prefix + "IR_039___-000008___-201001191200-C_";
    const std::string finishedName = prefix + "IR_108___-000008___-201001191200-C_";
    const std::string badName = prefix + "IR_134___-000008___-201001191200-C_";
    const int64_t now = UtcSecondsNow();
    const auto setAside = [&](const std::string& kept, const std::string& from, bool whole, const std::string& record,
                              int64_t until) {
        const std::string bytes = Bytes(RealFiles() / from);
        std::ofstream(failed / kept, std::ios::binary) << (whole ? bytes : bytes.substr(0, bytes.size() / 2));
        std::ofstream(records / (kept + ".watch"), std::ios::binary) << record;
        ASSERT_TRUE(SetFileModificationTime((records / (kept + ".watch")).string(), until));
    };
    setAside(shortName, shortName, false, shortName + "\n", now - 60);
    setAside(finishedName, finishedName, true, finishedName + "\n", now + 20 * 60);
    struct Bad {
        std::string kept, fault;
    } const bad[] = {{badName, "damaged"}, {badName + ".1", "empty"}, {badName + ".2", "a link"}};
    setAside(bad[0].kept, badName, true, badName, now + 20 * 60);
    setAside(bad[1].kept, badName, true, "", now + 20 * 60);
    setAside(bad[2].kept, badName, true, "", now + 20 * 60);
    std::ofstream(dir / "elsewhere.watch") << badName << "\n";
    fs::remove(records / (bad[2].kept + ".watch"));
    fs::create_symlink(dir / "elsewhere.watch", records / (bad[2].kept + ".watch"));

    HRITRun hrit(dir.path()), lrit(dir.path(), 1, "tmp-lrit");
    ASSERT_TRUE(hrit.ingester && lrit.ingester);
    ASSERT_NO_FATAL_FAILURE(lrit.WatchFolder(received));
    ASSERT_TRUE(lrit.ingester->Start(true, false, false));
    ASSERT_TRUE(hrit.ingester->Start(true, false, false));
    const bool done = WaitFor(
        [&] { return hrit.Taken() == 1 && hrit.Lines("FACQ: ", "is no longer watched") == 3 && Watched(received); }, 30);
    // A few more scans of both.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_TRUE(StopIngesterBounded(*lrit.ingester, 30000));
    EXPECT_TRUE(StopIngesterBounded(*hrit.ingester, 30000));
    const std::string lines = ::testing::PrintToString(hrit.logger->LinesOf("FACQ: "));
    EXPECT_TRUE(done) << lines;

    EXPECT_EQ(lrit.Lines("", ".failed"), 0u) << ::testing::PrintToString(lrit.logger->Lines());
    EXPECT_EQ(hrit.Lines("FACQ: ", "\"" + (failed / finishedName).string() +
                                       "\", set aside as short, has been finished by its writer"),
              1u)
        << lines;
    EXPECT_EQ(hrit.Lines("FACQ: ", "\"" + (failed / shortName).string() + "\", set aside as short, is still"), 1u)
        << lines;
    EXPECT_TRUE(fs::exists(failed / shortName));
    for (const Bad& file : bad) {
        SCOPED_TRACE(file.kept);
        EXPECT_EQ(hrit.Lines("FACQ: ", "\"" + (failed / file.kept).string() +
                                           "\", set aside as short, is no longer watched for its writer: its watch "
                                           "record \"" +
                                           (records / (file.kept + ".watch")).string() + "\" is " + file.fault),
                  1u)
            << lines;
        EXPECT_TRUE(fs::exists(failed / file.kept));
    }
    EXPECT_TRUE(fs::is_empty(records)) << "every record has gone";
}

// The working folder (a small disk of its own) too full for a received file's working copy,
// and a later delivery of the same name linked into "Received" as soon as the first is moved
// into the hold, while its copy is tried: the first one never goes back over the later one.
// The later delivery is taken and archived as it came; the first is kept apart in ".failed".
TEST(ReceivedFullWorkingFolderThreads, ALaterDeliveryThatCameAsTheCopyFailedIsTakenNotOverwritten) {
    if (!fs::exists(RealFiles())) GTEST_SKIP() << "no shared test data";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a small working folder";
    test::TempDir dir;
    const fs::path working = dir / "tmp";
    fs::create_directories(working);
    if (::mount("tmpfs", working.c_str(), "tmpfs", 0, "size=16m") != 0) GTEST_SKIP() << "cannot mount";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{working};
    HRITRun run(dir.path());
    ASSERT_TRUE(run.ingester);
    ASSERT_NO_FATAL_FAILURE(run.ArchiveAcquiredFiles(dir / "acquired"));
    const fs::path received = GetDefaultReceivedFolder();
    fs::create_directories(received);
    fs::path segment;
    for (const auto& e : fs::directory_iterator(RealFiles()))
        if (e.path().filename().string().find("-IR_108_") != std::string::npos) segment = e.path();
    ASSERT_FALSE(segment.empty());
    const std::string later = Bytes(segment);
    const fs::path path = received / segment.filename();
    {
        // The first delivery: the segment with more after it than the working folder holds.
        std::string first = later;
        first.resize(64u << 20, '\0');
        std::ofstream(path, std::ios::binary) << first;
    }
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / segment.filename(), std::ios::binary) << later;
    const fs::path hold = HoldFolderOf(received.string());
    fs::create_directories(hold);
    fs::permissions(hold, fs::perms::owner_all, fs::perm_options::replace);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, hold.c_str(), IN_MOVED_TO), 0);
    bool delivered = false;
    std::thread deliverer([&] {
        pollfd ready{watch, POLLIN, 0};
        alignas(inotify_event) char events[4096];
        if (::poll(&ready, 1, 60000) == 1 && ::read(watch, events, sizeof events) > 0)
            delivered = ::link((outside / segment.filename()).c_str(), path.c_str()) == 0;
    });

    ASSERT_TRUE(run.ingester->Start(true, false, false));
    deliverer.join();
    ::close(watch);
    ASSERT_TRUE(delivered) << "the later delivery came too late: " << std::strerror(errno);
    const fs::path failed = received / ".failed" / segment.filename();
    const bool done = WaitFor([&] { return run.Lines("FACQ: ", "Archived \"") >= 1 && fs::exists(failed); }, 60);
    EXPECT_TRUE(StopIngesterBounded(*run.ingester, 30000));
    ASSERT_TRUE(done) << OneALine(run.logger->LinesOf("FACQ: "));

    EXPECT_EQ(run.Lines("FACQ: ", "has come to its name meanwhile: it stays held"), 1u)
        << OneALine(run.logger->LinesOf("FACQ: "));
    const std::vector<std::string> archived = run.logger->LinesOf("FACQ: Archived \"");
    ASSERT_EQ(archived.size(), 1u) << OneALine(run.logger->LinesOf("FACQ: "));
    const size_t to = archived[0].find("\" to \"");
    ASSERT_NE(to, std::string::npos) << archived[0];
    EXPECT_TRUE(Bytes(archived[0].substr(to + 6, archived[0].size() - to - 7)) == later) << archived[0];
    EXPECT_EQ(fs::file_size(failed), 64u << 20) << "the first delivery is kept";
    // What stays held for the next start (its set not yet produced) is the later delivery only.
    for (const auto& e : fs::directory_iterator(hold))
        if (e.is_regular_file()) EXPECT_TRUE(Bytes(e.path()) == later) << e.path();
    EXPECT_FALSE(fs::exists(path));
}

// The files in the folder, not those it holds.
size_t Unseen(const fs::path& folder) {
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file() && e.path().filename().string()[0] != '.';
    return files;
}

// A backlog of repeat cycles of the real 12:00 cycle (prologue, three IR segments, epilogue
// each) found in "Received" at a start, with a GeoTIFF job of the three channels, raw and
// calibrated.
struct KilledBacklog {
    explicit KilledBacklog(const fs::path& dir) : tif(dir / "tif") {
        fs::create_directories(tif);
        for (int cycle = 0; cycle < kCycles; ++cycle) times.push_back(TimeOf(cycle));
    }
    static std::string TimeOf(int cycle) { return StrFormat("%02d%02d", 12 + cycle / 4, cycle % 4 * 15); }
    // Puts the files of every cycle into the received folder, written an hour ago.
    size_t Put() const {
        const fs::path received = GetDefaultReceivedFolder();
        fs::create_directories(received);
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(RealFiles()))
            for (const std::string& time : times) {
                test::CopyAsCycle(e.path(), received, "20100119" + time);
                ++files;
            }
        for (const auto& e : fs::directory_iterator(received))
            if (e.is_regular_file()) SetFileModificationTime(e.path().string(), UtcSecondsNow() - 3600);
        return files;
    }
    // A run as the program makes it: the ingester with the job, its tree read back from the
    // archive (as the page does before a start), started.
    std::unique_ptr<HRITRun> Start(const fs::path& dir) const {
        auto run = std::make_unique<HRITRun>(dir);
        if (!run->ingester) return nullptr;
        test::AddInfraredGeoTiffJob(*run->ingester, tif.string());
        CSessionLayerSettings session;
        run->ingester->GetSessionLayerSettings(&session, false, nullptr);
        std::vector<std::string> folders;
        for (const std::string& folder : session.OutputArchiveFolders())
            if (fs::is_directory(folder)) folders.push_back(folder);
        if (auto* layer = dynamic_cast<CPresentationLayer*>(run->ingester->GetPresentationLayer()))
            layer->RebuildAvailableData(folders);
        if (!run->ingester->Start(true, false, false)) return nullptr;
        return run;
    }
    // The sets written so far, by name, with what tells a second writing of one.
    std::map<std::string, std::pair<uintmax_t, int64_t>> Written() const {
        std::map<std::string, std::pair<uintmax_t, int64_t>> sets;
        for (const auto& e : fs::directory_iterator(tif)) {
            struct stat st{};
            if (e.path().extension() == ".tif" && ::stat(e.path().c_str(), &st) == 0)
                sets[e.path().filename().string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
        }
        return sets;
    }

    static constexpr int kCycles = 6;
    fs::path tif;
    std::vector<std::string> times;
};

// The backlog's run killed (SIGKILL) while a layer works on an IR_039 segment, before any set
// is produced; then a run killed once every file is archived and its first set produced, while
// the output layer lags behind; then a run stopped at once while it works the files off again,
// and closed; then a run to the end. A kill is no fault of the segment's: the next start takes
// it again with a line, nothing is set aside, and every set is produced once, none twice, each
// with its calibrated planes; the stop does not wait for the queued files.
TEST(InterruptedBacklog, AKillAndAStopLoseNoSetAndProduceNoneTwice) {
    if (!fs::exists(RealFiles()) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    test::TempDir dir;
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    const KilledBacklog backlog(dir.path());
    const size_t files = backlog.Put();
    const fs::path received = GetDefaultReceivedFolder();

    // The run killed at work, in a process of its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<HRITRun> run = backlog.Start(dir.path());
        for (;;) ::pause();  // at work until killed
    }
    const std::vector<std::string> workedOn =
        test::KillWhenWorkingOn(child, fs::path(HoldFolderOf(received.string())) / ".under-way",
                                [](const std::string& name) { return name.find("-IR_039___-") != std::string::npos; });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_FALSE(workedOn.empty()) << "no IR_039 segment was worked on";
    ASSERT_TRUE(backlog.Written().empty());

    // The run killed with the outputs behind, in a process of its own; its log kept in a file.
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<HRITRun> run = backlog.Start(dir.path());
        if (run && WaitFor([&] { return run->Lines("OUTP: ", "Produced \"") >= 1; }, 120)) {
            // The output layer falls behind: everything is archived, most not yet produced.
            run->ingester->GetPresentationLayer()->Pause(true, false);
            CLayer* output = run->ingester->GetPresentationLayer();
            if (WaitFor([&] { return run->Lines("OUTP: Processing", " file \"") + output->GetQueueLength() == files; }, 120)) {
                std::ofstream log(dir / "killed.log");
                for (const std::string& line : run->logger->LinesOf("")) log << line << "\n";
                log.close();
                ::kill(::getpid(), SIGKILL);
            }
        }
        _exit(1);
    }
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run did not get to its kill";
    {
        std::ifstream in(dir / "killed.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (const std::string& name : workedOn) {
            const std::string said = "\"" + (received / name).string() +
                                     "\" was being processed when the program stopped unexpectedly with no crash "
                                     "noted (a kill or a power cut, 1 in a row): taken again";
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(said) != std::string::npos; }),
                      1)
                << OneALine(lines);
        }
    }
    const auto beforeStop = backlog.Written();
    ASSERT_GE(beforeStop.size(), 1u);
    ASSERT_LT(beforeStop.size(), backlog.times.size() - 1);

    // The stopped run: stopped (and closed) while it works the backlog off again.
    {
        std::unique_ptr<HRITRun> run = backlog.Start(dir.path());
        ASSERT_TRUE(run);
        ASSERT_TRUE(WaitFor([&] { return run->Lines("FACQ: ", "taken by an earlier run back into") == 1; }, 60));
        ASSERT_TRUE(WaitFor([&] { return run->Lines("OUTP: ", "Produced \"") >= 1; }, 120))
            << OneALine(run->logger->LinesOf("OUTP: "));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "no wait for the queue";
        run->ingester.reset();  // the close: what was queued stays held
    }
    const auto beforeEnd = backlog.Written();
    ASSERT_LT(beforeEnd.size(), backlog.times.size() - 1);

    // To the end: the next cycle's channels supersede the last set of the backlog.
    std::unique_ptr<HRITRun> run = backlog.Start(dir.path());
    ASSERT_TRUE(run);
    ASSERT_TRUE(WaitFor([&] { return run->Lines("FACQ: ", "taken by an earlier run back into") == 1; }, 60));
    ASSERT_TRUE(WaitFor([&] { return run->Taken() > 0 && Unseen(received) == 0; }, 120));
    for (const auto& e : fs::directory_iterator(RealFiles()))
        if (e.path().filename().string().find("-IR_") != std::string::npos)
            test::CopyAsNextCycle(e.path(), received, "20100119" + KilledBacklog::TimeOf(KilledBacklog::kCycles));
    const bool all = WaitFor([&] { return backlog.Written().size() == backlog.times.size(); }, 180);
    EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
    ASSERT_TRUE(all) << backlog.Written().size() << "\n" << OneALine(run->logger->LinesOf("OUTP: "));

    const auto written = backlog.Written();
    for (const auto* before : {&beforeStop, &beforeEnd})
        for (const auto& [name, stamp] : *before) EXPECT_EQ(written.at(name), stamp) << name << " written twice";
    for (const std::string& time : backlog.times) {
        SCOPED_TRACE(time);
        std::vector<std::string> sets;
        for (const auto& [name, stamp] : written)
            if (name.find(time) != std::string::npos) sets.push_back(name);
        ASSERT_EQ(sets.size(), 1u);
        const std::string info = test::CommandOutput("gdalinfo '" + (backlog.tif / sets[0]).string() + "' 2>/dev/null");
        for (const char* channel : {"IR_039", "IR_108", "IR_134"}) {
            EXPECT_GT(test::BandNamed(info, std::string(channel) + " - raw"), 0) << channel;
            EXPECT_GT(test::BandNamed(info, std::string(channel) + " - temperature"), 0) << channel;
        }
    }
    EXPECT_EQ(run->Lines("", "no calibration"), 0u);
    EXPECT_FALSE(fs::exists(FailedFolderOf(received.string()))) << "nothing set aside";
}

// The backlog found at a start with the working folder on a disk of its own (a 2 MiB tmpfs):
// room for the working copies of a cycle's files, none for a decompressed image segment. That is
// the station's fault, not the files': none is set aside, the fault is said once (one line, one
// alarm), and no more files are taken while there is no room. Once room is made, while the
// ingester runs or between a stop and the next start, every file is archived and each set is
// made once. On an 8 MiB disk the fault comes part-way through a set, once the sets kept fill
// it: that set waits for its held files, with its prologue and epilogue kept, and is made
// whole and calibrated once they are back, whatever later sets came first.
struct RoomMade {
    const char* name;
    bool restart;
    const char* size;  // of the working folder's disk
    // Instead the disk, roomy, turns read-only once the first sets are through: the sets not
    // yet superseded wait for the later images it stops, while later prologues pass. The last
    // cycle comes meanwhile.
    bool readOnly = false;
};
void PrintTo(const RoomMade& made, std::ostream* out) { *out << made.name; }

class ReceivedFullWorkingFolder : public ::testing::TestWithParam<RoomMade> {};

TEST_P(ReceivedFullWorkingFolder, NoFileIsSetAsideAndEachIsTakenAgainOnceThereIsRoom) {
    if (!fs::exists(RealFiles()) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a small working folder";
    test::TempDir dir;
    const fs::path working = dir / "tmp";
    fs::create_directories(working);
    const RoomMade& row = GetParam();
    if (::mount("tmpfs", working.c_str(), "tmpfs", 0, (std::string("size=") + row.size).c_str()) != 0)
        GTEST_SKIP() << "cannot mount";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{working};
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    const KilledBacklog backlog(dir.path());
    const size_t files = backlog.Put();
    const auto setAside = [&] {
        size_t kept = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(FailedFolderOf(received.string()), ec)) kept += e.is_regular_file();
        return kept;
    };
    const std::string said = "FACQ: !!! The station's storage failed at \"";
    std::vector<std::string> lines, alarms;  // of every run

    const fs::path later = dir / "later";
    fs::create_directories(later);
    if (row.readOnly)
        for (const auto& e : fs::directory_iterator(received))
            if (e.path().filename().string().find("20100119" + backlog.times.back()) != std::string::npos)
                fs::rename(e.path(), later / e.path().filename());

    std::unique_ptr<HRITRun> run = backlog.Start(dir.path());
    ASSERT_TRUE(run);
    if (row.readOnly) {
        // Once the first cycle is through, between two files of the layer that decompresses, and
        // with the output layer done with what it was handed (its previews written).
        CLayer* session = run->ingester->GetSessionLayer();
        ASSERT_TRUE(WaitFor([&] { return run->Lines("DCDC: ", "Processing file") >= 6; }, 60, std::chrono::milliseconds(1)));
        ASSERT_TRUE(session->Pause(true, false));
        ASSERT_TRUE(WaitFor([&] { return session->GetFilesAhead().moving == 0; }, 60));
        ASSERT_EQ(::mount("tmpfs", working.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256m"), 0);
        ASSERT_TRUE(session->Resume(true, false));
        for (const auto& e : fs::directory_iterator(later)) fs::rename(e.path(), received / e.path().filename());
        ASSERT_TRUE(WaitFor([&] { return run->Lines("", said) > 0; }, 60))
            << OneALine(run->logger->LinesOf(""));
    } else {
        // Said once, for the outage, naming the file that found no room.
        ASSERT_TRUE(WaitFor([&] { return run->Lines(said, "No space left on device") > 0; }, 60))
            << "nothing found no room\n" << OneALine(run->logger->LinesOf(""));
    }
    // Given the time to take more, it takes none: the backlog waits in "Received".
    ASSERT_TRUE(WaitFor([&] { return run->ingester->GetTransportLayer()->GetFilesAhead().moving == 0; }, 60));
    const uint32_t taken = run->Taken();
    std::this_thread::sleep_for(std::chrono::seconds(2 * CTransportLayer::kScanSeconds + 1));
    EXPECT_EQ(setAside(), 0u);
    EXPECT_EQ(run->Lines("", said), 1u) << OneALine(run->logger->LinesOf(""));
    EXPECT_EQ(run->Taken(), taken);
    EXPECT_GT(Unseen(received), 0u);

    const auto makeRoom = [&] { return ::mount("tmpfs", working.c_str(), "tmpfs", MS_REMOUNT, "size=256m") == 0; };
    if (row.restart) {
        EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
        lines = run->logger->LinesOf("");
        alarms = run->logger->Alarms();
        run.reset();
        ASSERT_TRUE(makeRoom());
        run = backlog.Start(dir.path());
        ASSERT_TRUE(run);
    } else {
        ASSERT_TRUE(makeRoom());
    }
    const bool all = WaitFor([&] { return run->Taken() > 0 && Unseen(received) == 0; }, 180);
    for (const auto& e : fs::directory_iterator(RealFiles()))
        if (e.path().filename().string().find("-IR_") != std::string::npos)
            test::CopyAsNextCycle(e.path(), received, "20100119" + KilledBacklog::TimeOf(KilledBacklog::kCycles));
    // The received files archived, by name: a file the stop held after its archiving goes through
    // again after the start, so lines alone may count one twice.
    const auto archivedNames = [](const std::vector<std::string>& of) {
        std::set<std::string> names;
        for (const std::string& line : of)
            if (const size_t at = line.find("DCDC: Archived to \""); at != std::string::npos)
                names.insert(fs::path(line.substr(at + 19, line.find('"', at + 19) - at - 19)).filename().string());
        return names;
    };
    // Every set made, and the next cycle's channels archived too.
    const bool made = all && WaitFor(
                                 [&] {
                                     if (backlog.Written().size() != backlog.times.size()) return false;
                                     std::set<std::string> names = archivedNames(lines);
                                     names.merge(archivedNames(run->logger->LinesOf("")));
                                     return names.size() >= files + 3;
                                 },
                                 180);
    EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
    for (const std::string& line : run->logger->LinesOf("")) lines.push_back(line);
    for (const std::string& alarm : run->logger->Alarms()) alarms.push_back(alarm);
    ASSERT_TRUE(made) << backlog.Written().size() << "\n" << OneALine(lines);

    const auto count = [](const std::vector<std::string>& of, const std::string& part) {
        return std::count_if(of.begin(), of.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_EQ(setAside(), 0u);
    EXPECT_EQ(count(lines, said), 1) << OneALine(lines);
    EXPECT_EQ(count(alarms, "Received files cannot be processed"), 1) << OneALine(alarms);
    EXPECT_EQ(count(lines, "Produced \""), static_cast<long>(backlog.times.size())) << "each set once";
    EXPECT_EQ(backlog.Written().size(), backlog.times.size());
    // Every received file archived (the next cycle's channels too).
    const std::set<std::string> archived = archivedNames(lines);
    EXPECT_EQ(archived.size(), files + 3) << ::testing::PrintToString(archived);
    // Each set whole and calibrated, whatever came after it while its files were held.
    for (const auto& [name, stamp] : backlog.Written()) {
        const std::string info = test::CommandOutput("gdalinfo '" + (backlog.tif / name).string() + "' 2>/dev/null");
        for (const char* channel : {"IR_039", "IR_108", "IR_134"})
            EXPECT_GT(test::BandNamed(info, std::string(channel) + " - temperature"), 0) << name << " " << channel;
    }
    EXPECT_EQ(count(lines, "no calibration"), 0) << OneALine(lines);
    EXPECT_EQ(count(lines, "Not producing"), 0) << OneALine(lines);
}

INSTANTIATE_TEST_SUITE_P(EUMETCastHRIT, ReceivedFullWorkingFolder,
                         ::testing::Values(RoomMade{"WhileItRuns", false, "2m"}, RoomMade{"BeforeTheNextStart", true, "2m"},
                                           RoomMade{"SomeKeptWhileItRuns", false, "8m"},
                                           RoomMade{"SomeKeptBeforeTheNextStart", true, "8m"},
                                           RoomMade{"ReadOnlyAWhile", false, "256m", true}),
                         [](const ::testing::TestParamInfo<RoomMade>& info) { return std::string(info.param.name); });

// Lines of every run of a test, and how many hold a text.
struct RunLines {
    std::vector<std::string> lines, alarms;
    void Add(const HRITRun& run) {
        for (const std::string& line : run.logger->LinesOf("")) lines.push_back(line);
        for (const std::string& alarm : run.logger->Alarms()) alarms.push_back(alarm);
    }
    static long Count(const std::vector<std::string>& of, const std::string& part) {
        return std::count_if(of.begin(), of.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
};

// Waits until a started run has taken what "Received" and the hold give it and worked it off.
bool Settled(HRITRun& run) {
    std::this_thread::sleep_for(std::chrono::seconds(2 * CTransportLayer::kScanSeconds + 1));
    CLayer* output = run.ingester->GetPresentationLayer();
    return WaitFor([&] {
        return Unseen(GetDefaultReceivedFolder()) == 0 && run.ingester->GetTransportLayer()->GetFilesAhead().moving == 0 &&
               output->GetQueueLength() == 0;
    }, 120);
}

// The GeoTIFF folder on a disk of its own (a tmpfs) with room for one export of the backlog's
// job: the sets after the first find no room. That is the station's fault, not the sets': it
// is said once (one line, one alarm), and once room is made, while the ingester runs or before
// the next start, or the job is pointed at another folder, every set is made, in order; a start
// after that makes none again.
struct RoomFor {
    const char* name;
    enum How { kWhileItRuns, kBeforeTheNextStart, kElsewhere } how;
};
void PrintTo(const RoomFor& room, std::ostream* out) { *out << room.name; }

class FullGeoTIFFFolder : public ::testing::TestWithParam<RoomFor> {};

TEST_P(FullGeoTIFFFolder, EverySetIsMadeOnceThereIsRoomAndSaidOnce) {
    if (!fs::exists(RealFiles()) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a small output folder";
    test::TempDir dir;
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    const KilledBacklog backlog(dir.path()), elsewhere(dir / "elsewhere");
    const auto written = [&] {
        auto sets = backlog.Written();
        sets.merge(elsewhere.Written());
        return sets;
    };
    // Room for the space one export asks for, and not for a second one beside the first file.
    CProjectedExporterSettings job;
    job.raw = job.calibrated = true;
    job.products = {"IR_039", "IR_108", "IR_134"};
    uint64_t gridBytes = 0, fileBytes = 0;
    CProjectedOutput::EstimateBytes(job, 200, 200, &gridBytes, &fileBytes);
    test::SmallDisk disk(backlog.tif, fileBytes * 5 / 4);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount";
    backlog.Put();
    const std::string said = "OUTP: GeoTIFF output: !!! Failed to produce \"";
    const std::string storage = "the station's storage failed at \"" + backlog.tif.string();
    RunLines all;

    std::unique_ptr<HRITRun> run = backlog.Start(dir.path());
    ASSERT_TRUE(run);
    ASSERT_TRUE(WaitFor([&] { return run->Lines(said, storage) > 0; }, 120))
        << OneALine(run->logger->LinesOf("OUTP: "));
    // Given the time to go on, it makes no set: the sets wait for room, held.
    std::this_thread::sleep_for(std::chrono::seconds(2 * CTransportLayer::kScanSeconds + 1));
    const size_t before = backlog.Written().size();
    EXPECT_EQ(before, 1u);
    EXPECT_EQ(run->Lines("OUTP: ", "!!! "), 1u) << OneALine(run->logger->LinesOf("OUTP: "));
    std::string status;
    EXPECT_TRUE(run->ingester->GetPresentationLayer()->GetStatusText(&status));
    EXPECT_NE(status.find("waits for room at \"" + backlog.tif.string()), std::string::npos) << status;

    const auto makeRoom = [&] { return disk.Resize(64 << 20); };
    if (GetParam().how == RoomFor::kBeforeTheNextStart) {
        EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
        EXPECT_EQ(run->Lines("OUTP: ", "owed for want of room, made at the next start"), 1u);
        all.Add(*run);
        run.reset();
        ASSERT_TRUE(makeRoom());
        run = backlog.Start(dir.path());
        ASSERT_TRUE(run);
    } else if (GetParam().how == RoomFor::kElsewhere) {
        std::unique_ptr<CLayerSettings> record = run->ingester->GetPresentationLayer()->NewSettings();
        auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(settings && run->ingester->GetPresentationLayerSettings(settings, false, nullptr));
        for (const auto& job :
             settings->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(CXRITGeoTIFFOutput::kOutputTypeId)->jobs)
            job->path = elsewhere.tif.string();
        ASSERT_TRUE(run->ingester->SetPresentationLayerSettings(settings));
    } else {
        ASSERT_TRUE(makeRoom());
    }
    const bool taken = WaitFor([&] { return run->Taken() > 0 && Unseen(received) == 0; }, 180);
    for (const auto& e : fs::directory_iterator(RealFiles()))
        if (e.path().filename().string().find("-IR_") != std::string::npos)
            test::CopyAsNextCycle(e.path(), received, "201001191330");
    const bool made = taken && WaitFor([&] { return written().size() == backlog.times.size(); }, 180);
    EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
    all.Add(*run);
    run.reset();
    ASSERT_TRUE(made) << written().size() << "\n" << OneALine(all.lines);
    const auto sets = written();

    // A start after makes none again.
    run = backlog.Start(dir.path());
    ASSERT_TRUE(run);
    EXPECT_TRUE(Settled(*run));
    EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
    all.Add(*run);
    EXPECT_EQ(written(), sets) << "a set made twice";

    EXPECT_EQ(RunLines::Count(all.lines, storage), 1) << OneALine(all.lines);
    EXPECT_EQ(RunLines::Count(all.alarms, "Failed to produce"), 1) << OneALine(all.alarms);
    EXPECT_EQ(RunLines::Count(all.lines, "OUTP: GeoTIFF output: Produced \""), static_cast<long>(backlog.times.size()))
        << "each set once";
    EXPECT_FALSE(fs::exists(FailedFolderOf(received.string()))) << "nothing set aside";
}

INSTANTIATE_TEST_SUITE_P(EUMETCastHRIT, FullGeoTIFFFolder,
                         ::testing::Values(RoomFor{"WhileItRuns", RoomFor::kWhileItRuns},
                                           RoomFor{"BeforeTheNextStart", RoomFor::kBeforeTheNextStart},
                                           RoomFor{"JobPointedElsewhere", RoomFor::kElsewhere}),
                         [](const ::testing::TestParamInfo<RoomFor>& info) { return std::string(info.param.name); });

// A fault of the GeoTIFF job's folder while a backlog comes in beside a raw file job: the folder
// full (room for one export), read-only, under a file (it cannot be made), or on a disk smaller
// than one export. That job alone waits: every received file reaches the archive and the output
// layer, the raw file job makes its sets, and the status and the tab say what waits and for
// what; one line and one alarm say the fault as it is. Once the fault is mended every set the
// job owes is made once, in order, calibrated (read back from the archive where the latest data
// has let it go), and the end of the outage is alarmed too; an export that can never fit fails
// for that job alone, said once.
struct JobFolderFault {
    const char* name;
    // Makes the fault for a job pointed at *path (tif unless it says otherwise); false when it
    // cannot be made here. *mend (none: never mended) mends it; keep holds what undoes it.
    std::function<bool(const fs::path& dir, fs::path* path, std::function<void()>* mend, std::shared_ptr<void>* keep)>
        make;
    const char* said;    // in the fault's line and alarm
    const char* status;  // in the Output status while the job waits
};
void PrintTo(const JobFolderFault& fault, std::ostream* out) { *out << fault.name; }

// Detaches what is mounted on the folder as it goes.
struct Unmount {
    explicit Unmount(fs::path folder) : at(std::move(folder)) {}
    Unmount(const Unmount&) = delete;
    Unmount& operator=(const Unmount&) = delete;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    fs::path at;
};

// A tmpfs of that size mounted on folder, unmounted with *keep; false when it cannot be mounted.
bool MountSmallDisk(const fs::path& folder, uint64_t bytes, std::shared_ptr<void>* keep) {
    auto disk = std::make_shared<test::SmallDisk>(folder, bytes);
    if (!disk->Mounted()) return false;
    *keep = disk;
    return true;
}

class GeoTIFFFolderFault : public ::testing::TestWithParam<JobFolderFault> {};

TEST_P(GeoTIFFFolderFault, HoldsThatJobAloneAndItsSetsAreMadeOnceItIsMended) {
    if (!fs::exists(RealFiles()) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount an output folder";
    const JobFolderFault& fault = GetParam();
    test::TempDir dir;
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    const KilledBacklog backlog(dir.path());
    fs::path path = backlog.tif;
    std::function<void()> mend;
    std::shared_ptr<void> keep;
    if (!fault.make(dir.path(), &path, &mend, &keep)) GTEST_SKIP() << "cannot make the fault here";
    // The sets the job wrote, by name (their data time), with the time each was written.
    const auto written = [&] {
        std::map<std::string, int64_t> sets;
        std::error_code error;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            struct stat st{};
            if (it->path().extension() == ".tif" && ::stat(it->path().c_str(), &st) == 0)
                sets[it->path().filename().string()] = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        }
        return sets;
    };
    const fs::path raw = dir / "raw";
    fs::create_directories(raw);
    const size_t files = backlog.Put();
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(received))
        if (e.is_regular_file()) names.insert(e.path().filename().string());

    auto run = std::make_unique<HRITRun>(dir.path());
    ASSERT_TRUE(run->ingester);
    test::AddInfraredGeoTiffJob(*run->ingester, path.string());
    test::AddRawJob(*run->ingester, raw);
    ASSERT_TRUE(run->ingester->Start(true, false, false));
    auto* output = dynamic_cast<CPresentationLayer*>(run->ingester->GetPresentationLayer());
    ASSERT_TRUE(output);

    // The whole backlog goes through while the job's folder stays at fault.
    const bool through = WaitFor([&] { return run->Lines("OUTP: Processing", " file \"") == files; }, 180);
    std::string status;
    const bool shown = WaitFor([&] {
        return output->GetStatusText(&status) && status.find(fault.status) != std::string::npos;
    }, 30);
    const bool waiting = output->IsJobWaitingForStorage();
    ASSERT_TRUE(through) << run->Lines("OUTP: Processing", " file \"") << " of " << files << "\n"
                         << OneALine(run->logger->LinesOf(""));
    EXPECT_GE(run->Lines("OUTP: Raw file output: Produced \"", ""), backlog.times.size() - 1) << "the raw file job went on";
    // Archived as processed (an image segment decompressed, its name ending "__" for "C_").
    std::set<std::string> archived;
    for (const std::string& line : run->logger->LinesOf("DCDC: Archived to \"")) {
        const fs::path file = line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
        if (fs::exists(file)) archived.insert(file.filename().string().substr(0, file.filename().string().size() - 2));
    }
    for (const std::string& name : names) EXPECT_EQ(archived.count(name.substr(0, name.size() - 2)), 1u) << name << " archived";

    if (!mend) {
        // Never: each of the job's sets fails, said with one alarm; nothing is owed or waits.
        EXPECT_TRUE(written().empty());
        EXPECT_GE(run->Lines("OUTP: ", fault.said), 1u);
        EXPECT_EQ(RunLines::Count(run->logger->Alarms(), fault.said), 1) << ::testing::PrintToString(run->logger->Alarms());
        EXPECT_EQ(run->Lines("OUTP: ", "owe"), 0u);
        EXPECT_FALSE(waiting);
        return;
    }
    EXPECT_TRUE(shown) << status;
    EXPECT_TRUE(waiting) << "the tab shows it";
    EXPECT_LE(written().size(), 1u);

    mend();
    for (const auto& e : fs::directory_iterator(RealFiles()))
        if (e.path().filename().string().find("-IR_") != std::string::npos)
            test::CopyAsNextCycle(e.path(), received, "201001191330");
    const bool made = WaitFor([&] { return written().size() == backlog.times.size(); }, 180);
    const bool over = WaitFor([&] { return RunLines::Count(run->logger->Alarms(), "makes its sets again") > 0; }, 10);
    EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
    const std::vector<std::string> lines = run->logger->LinesOf(""), alarms = run->logger->Alarms();
    ASSERT_TRUE(made) << written().size() << "\n" << OneALine(lines);
    EXPECT_TRUE(over) << OneALine(alarms);

    // Said once, as what it is, and its end alarmed once.
    EXPECT_EQ(RunLines::Count(lines, "GeoTIFF output: !!! "), 1) << OneALine(lines);
    EXPECT_EQ(RunLines::Count(lines, fault.said), 1) << OneALine(lines);
    EXPECT_EQ(RunLines::Count(alarms, "Failed to produce"), 1) << OneALine(alarms);
    EXPECT_EQ(RunLines::Count(alarms, fault.said), 1) << OneALine(alarms);
    EXPECT_EQ(RunLines::Count(alarms, "makes its sets again"), 1) << OneALine(alarms);
    // Once its sets are done, with how many were made.
    EXPECT_EQ(RunLines::Count(alarms, " were made and 0 given up."), 1) << OneALine(alarms);
    // Every set once, in data order, with its calibrated planes.
    EXPECT_EQ(RunLines::Count(lines, "OUTP: GeoTIFF output: Produced \""), static_cast<long>(backlog.times.size()));
    int64_t last = 0;
    for (const auto& [name, stamp] : written()) {  // by name: by data time
        SCOPED_TRACE(name);
        EXPECT_GT(stamp, last) << "made out of order";
        last = stamp;
        const std::string info = test::CommandOutput("gdalinfo '" + (path / name).string() + "' 2>/dev/null");
        for (const char* channel : {"IR_039", "IR_108", "IR_134"})
            EXPECT_GT(test::BandNamed(info, std::string(channel) + " - temperature"), 0) << channel;
    }
    EXPECT_FALSE(fs::exists(FailedFolderOf(received.string()))) << "nothing set aside";
}

// Room for the space one export of the backlog's job asks for.
uint64_t OneExport() {
    CProjectedExporterSettings job;
    job.raw = job.calibrated = true;
    job.products = {"IR_039", "IR_108", "IR_134"};
    uint64_t gridBytes = 0, fileBytes = 0;
    CProjectedOutput::EstimateBytes(job, 200, 200, &gridBytes, &fileBytes);
    return fileBytes;
}

INSTANTIATE_TEST_SUITE_P(
    EUMETCastHRIT, GeoTIFFFolderFault,
    ::testing::Values(
        JobFolderFault{"Full",
                       [](const fs::path&, fs::path* path, std::function<void()>* mend, std::shared_ptr<void>* keep) {
                           // Room for one export, not for a second beside it.
                           if (!MountSmallDisk(*path, OneExport() * 5 / 4, keep)) return false;
                           *mend = [at = *path] { ::mount("tmpfs", at.c_str(), "tmpfs", MS_REMOUNT, "size=64m"); };
                           return true;
                       },
                       "(No space left on device)", "waits for room at \""},
        JobFolderFault{"ReadOnly",
                       [](const fs::path&, fs::path* path, std::function<void()>* mend, std::shared_ptr<void>* keep) {
                           const fs::path at = *path;
                           if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
                           *keep = std::make_shared<Unmount>(at);
                           if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                               return false;
                           *mend = [at] { ::umount2(at.c_str(), MNT_DETACH); };
                           return true;
                       },
                       "the folder is read-only", "to be writable (it is read-only)"},
        JobFolderFault{"UnderAFile",
                       [](const fs::path& dir, fs::path* path, std::function<void()>* mend, std::shared_ptr<void>*) {
                           // The job's folder lies beneath a file.
                           const fs::path file = dir / "exports";
                           std::ofstream(file) << "not a folder";
                           *path = file / "tif";
                           *mend = [file] { fs::remove(file); };
                           return true;
                       },
                       "the folder cannot be made", "to be made (Not a directory)"},
        JobFolderFault{"NeverFits",
                       [](const fs::path&, fs::path* path, std::function<void()>*, std::shared_ptr<void>* keep) {
                           return MountSmallDisk(*path, 1024 * 1024, keep);
                       },
                       "it can never fit there", ""}),
    [](const ::testing::TestParamInfo<JobFolderFault>& info) { return std::string(info.param.name); });

// The GeoTIFF folder full while the backlog comes in, with the output archive off: the tree lets
// go of the older owed sets' files, but their received files stay held. Once there is room, while
// the ingester runs or between a Stop and a Start from its page (which keep the ingester, its
// tree and what it owes), every owed set is made from what holds its files (the tree, or the
// held received files, which come through the chain again): each once, in data order, with
// every band calibrated, none given up; and the end of the outage says so.
class FullGeoTIFFFolderWithoutArchive : public ::testing::TestWithParam<bool> {};

TEST_P(FullGeoTIFFFolderWithoutArchive, EveryOwedSetIsMadeFromTheHeldFilesOnceThereIsRoom) {
    if (!fs::exists(RealFiles()) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount an output folder";
    const bool stopAndStart = GetParam();
    test::TempDir dir;
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    const KilledBacklog backlog(dir.path());
    std::shared_ptr<void> keep;
    if (!MountSmallDisk(backlog.tif, OneExport() * 5 / 4, &keep)) GTEST_SKIP() << "cannot mount";
    const size_t files = backlog.Put();

    HRITRun run(dir.path());
    ASSERT_TRUE(run.ingester);
    test::AddInfraredGeoTiffJob(*run.ingester, backlog.tif.string());
    std::unique_ptr<CLayerSettings> record = run.ingester->GetSessionLayer()->NewSettings();
    auto* session = dynamic_cast<CSessionLayerSettings*>(record.get());
    ASSERT_TRUE(session && run.ingester->GetSessionLayerSettings(session, false, nullptr));
    session->outputArchive.enabled = false;
    ASSERT_TRUE(run.ingester->SetSessionLayerSettings(session));
    ASSERT_TRUE(run.ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return run.Lines("OUTP: Processing", " file \"") == files; }, 180))
        << OneALine(run.logger->LinesOf("OUTP: "));
    EXPECT_EQ(run.Lines("DCDC: ", "Archived to"), 0u);
    EXPECT_EQ(backlog.Written().size(), 1u);

    if (stopAndStart) {
        // As the page does: a Stop, then (room made meanwhile) a Start of the same ingester.
        ASSERT_TRUE(run.ingester->Stop(false, false));
        ASSERT_TRUE(WaitFor([&] { return run.ingester->AreAllLayersStopped(); }, 60));
    }
    ASSERT_EQ(::mount("tmpfs", backlog.tif.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0);
    if (stopAndStart) ASSERT_TRUE(run.ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return run.Lines("OUTP: Producing the ", "owes for a fault of its storage") > 0; }, 30))
        << OneALine(run.logger->LinesOf("OUTP: "));
    // The next cycle supersedes the latest set of the backlog.
    for (const auto& e : fs::directory_iterator(RealFiles()))
        if (e.path().filename().string().find("-IR_") != std::string::npos)
            test::CopyAsNextCycle(e.path(), received, "201001191330");
    const bool done = WaitFor([&] { return backlog.Written().size() == backlog.times.size(); }, 180);
    const bool said = WaitFor([&] { return run.Lines("OUTP: ", "owes no more sets") > 0; }, 30);
    EXPECT_TRUE(StopIngesterBounded(*run.ingester, 30000));
    const std::vector<std::string> lines = run.logger->LinesOf("OUTP: ");
    ASSERT_TRUE(done) << backlog.Written().size() << "\n" << OneALine(lines);
    EXPECT_TRUE(said) << OneALine(lines);

    EXPECT_EQ(run.Lines("OUTP: GeoTIFF output: Produced \"", ""), backlog.times.size()) << "each set once";
    EXPECT_EQ(run.Lines("OUTP: GeoTIFF output: !!! Failed to produce", ""), 1u) << "the outage said once";
    for (const char* lost : {"cannot be made", "given up", "Not producing", "no calibration"})
        EXPECT_EQ(run.Lines("", lost), 0u) << lost << "\n" << OneALine(run.logger->LinesOf(""));
    EXPECT_EQ(run.Lines("OUTP: ", "owes no more sets: of those its storage's fault kept, "), 1u) << OneALine(lines);
    int64_t last = 0;
    for (const auto& [name, stamp] : backlog.Written()) {  // by name: by data time
        SCOPED_TRACE(name);
        EXPECT_GT(stamp.second, last) << "made out of order";
        last = stamp.second;
        const std::string info = test::CommandOutput("gdalinfo '" + (backlog.tif / name).string() + "' 2>/dev/null");
        for (const char* channel : {"IR_039", "IR_108", "IR_134"})
            EXPECT_GT(test::BandNamed(info, std::string(channel) + " - temperature"), 0) << channel;
    }
    EXPECT_FALSE(fs::exists(FailedFolderOf(received.string()))) << "nothing set aside";
}

INSTANTIATE_TEST_SUITE_P(EUMETCastHRIT, FullGeoTIFFFolderWithoutArchive, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RoomMadeBetweenAStopAndAStartFromThePage"
                                                           : "RoomMadeWhileItRuns");
                         });

// The working folder (where the exports' grids and the previews go) read-only for a while, as
// the output layer works off the backlog the chain holds: the exports stopped there are made
// once it is writable again, each once, and no set fails; the files whose previews it refused
// are held and filed again, so every set has all its planes and every preview is archived.
TEST(ReadOnlyWorkingFolder, EverySetIsMadeOnceItIsWritableAgain) {
    if (!fs::exists(RealFiles()) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a working folder";
    test::TempDir dir;
    const fs::path working = dir / "tmp";
    fs::create_directories(working);
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    const KilledBacklog backlog(dir.path());
    backlog.Put();
    std::unique_ptr<HRITRun> run = backlog.Start(dir.path());
    ASSERT_TRUE(run);
    CLayer* output = run->ingester->GetPresentationLayer();
    ASSERT_TRUE(WaitFor([&] { return run->Lines("OUTP: ", "Produced \"") >= 1; }, 120));
    // The output layer stands still while the chain fills, and goes on once the folder is
    // read-only. Its queue holds images of later cycles, so that files are filed (their
    // previews refused) while the folder is read-only whatever the layers before it meet (the
    // decompression meets the read-only folder too, and holds what comes after).
    ASSERT_TRUE(output->Pause(true, false));
    ASSERT_TRUE(WaitFor([&] { return output->GetQueueLength() >= 8; }, 60));
    // A read-only mount of the folder over it: what the program opens from now on is refused.
    struct ReadOnly {
        fs::path at;
        // The bind mount goes again when it cannot be made read-only.
        bool on = ::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                  (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 ||
                   ::umount2(at.c_str(), MNT_DETACH) != 0);
        void Off() {
            if (on) ::umount2(at.c_str(), MNT_DETACH);
            on = false;
        }
        ~ReadOnly() { Off(); }
    } readOnly{working};
    if (!readOnly.on) {
        EXPECT_TRUE(output->Resume(true, false));
        GTEST_SKIP() << "cannot mount";
    }
    ASSERT_TRUE(output->Resume(true, false));
    // Met by the layer that writes there first: the decompression, the previews or an export.
    const std::string stopped = "storage failed at \"" + working.string();
    const bool met = WaitFor([&] { return run->Lines("", stopped) > 0; }, 60);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    readOnly.Off();
    ASSERT_TRUE(met) << OneALine(run->logger->LinesOf(""));

    const bool taken = WaitFor([&] { return Unseen(received) == 0; }, 180);
    // The cycle after the backlog, which supersedes its last set.
    const std::string next = "20100119" + KilledBacklog::TimeOf(KilledBacklog::kCycles);
    for (const auto& e : fs::directory_iterator(RealFiles()))
        if (e.path().filename().string().find("-IR_") != std::string::npos)
            test::CopyAsNextCycle(e.path(), received, next);
    const bool made = taken && WaitFor([&] { return backlog.Written().size() == backlog.times.size(); }, 180);
    EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
    const std::vector<std::string> lines = run->logger->LinesOf("");
    ASSERT_TRUE(made) << backlog.Written().size() << "\n" << OneALine(lines);
    EXPECT_EQ(RunLines::Count(lines, "OUTP: GeoTIFF output: Produced \""), static_cast<long>(backlog.times.size()))
        << "each set once";
    EXPECT_FALSE(fs::exists(FailedFolderOf(received.string()))) << "nothing set aside";
    // The outage is said once where the files are taken (and once more at most by the outputs,
    // for the sets it kept them from making), not once for each file it refused.
    EXPECT_EQ(RunLines::Count(lines, "FACQ: !!! The station's storage failed at"), 1) << OneALine(lines);
    EXPECT_LE(RunLines::Count(lines, "OUTP: GeoTIFF output: !!! Failed to produce"), 1);
    EXPECT_LE(RunLines::Count(run->logger->Alarms(), "Failed to produce"), 1);
    EXPECT_EQ(RunLines::Count(lines, "!!! Cannot write"), 0) << OneALine(lines);
    // The files filed while the folder refused their previews were held and filed again: every
    // set has every plane, and no line says a product was made without some.
    EXPECT_EQ(RunLines::Count(lines, "without the planes of"), 0) << OneALine(lines);
    for (const auto& [name, stamp] : backlog.Written()) {
        const std::string info = test::CommandOutput("gdalinfo '" + (backlog.tif / name).string() + "' 2>/dev/null");
        for (const std::string channel : {"IR_039", "IR_108", "IR_134"}) {
            EXPECT_GT(test::BandNamed(info, channel + " - raw"), 0) << name << " " << channel;
            EXPECT_GT(test::BandNamed(info, channel + " - temperature"), 0) << name << " " << channel;
        }
    }
    // Each segment's preview is said updated once, when it was written, and its preview,
    // navigation and overlay reached the archive (the backlog's cycles: the run ends before the
    // one after them is worked off; the archive itself lets such old data expire a minute on).
    const auto backlogs = [&](const std::string& line, const std::string& start) {
        return line.rfind(start, 0) == 0 && line.find(next) == std::string::npos;
    };
    const auto count = [&](const std::string& start, const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return backlogs(line, start) && line.find(part) != std::string::npos;
        });
    };
    const long segments = 3 * static_cast<long>(backlog.times.size());
    EXPECT_EQ(count("OUTP: Updated preview \"", ""), segments);
    EXPECT_EQ(count("OUTP: Preview for product \"", "\" archived to \""), segments);
    EXPECT_EQ(count("OUTP: Preview navigation for product \"", "\" archived to \""), segments);
    EXPECT_EQ(count("OUTP: Preview overlay for product \"", "\" archived to \""), segments);
}

// Two runs killed (SIGKILL) as an export's temporary appears in the GeoTIFF folder: the next
// start removes what they left there, and leaves alone an operator's files of like names, a
// day-old one of the temporaries' very name among them, and a file another tool is writing.
TEST(KilledExport, TheNextStartRemovesTheTemporariesAKillLeftInTheOutputFolder) {
    if (!fs::exists(RealFiles()) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    test::TempDir dir;
    // A map large enough for its writing to take a while.
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 1200, 3));
    const fs::path received = GetDefaultReceivedFolder();
    fs::remove_all(received);
    const KilledBacklog backlog(dir.path());
    backlog.Put();
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(backlog.tif)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("EXP", 0) == 0 && name.size() == 13 && name != "EXP123456.tmp" && name != "EXPwriter.tmp")
                names.push_back(name);
        }
        return names;
    };
    // An operator's file of an export temporary's very name, a day old, and one another tool
    // goes on writing (without a lock) across the starts.
    const fs::path operators = backlog.tif / "EXP-operator.tmp", dayOld = backlog.tif / "EXP123456.tmp",
                   writing = backlog.tif / "EXPwriter.tmp";
    std::ofstream(operators) << "an operator's file";
    std::ofstream(dayOld) << "an operator's file";
    ASSERT_TRUE(SetFileModificationTime(dayOld.string(), UtcSecondsNow() - 86400));
    std::ofstream writer(writing);
    writer << "written" << std::flush;
    for (int kill = 0; kill < 2; ++kill) {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, backlog.tif.c_str(), IN_CREATE), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::unique_ptr<HRITRun> run = backlog.Start(dir.path());
            for (;;) ::pause();  // at work until killed
        }
        // Killed as soon as an export's temporary is made.
        bool seen = false;
        alignas(inotify_event) char events[4096];
        for (pollfd ready{watch, POLLIN, 0}; !seen && ::poll(&ready, 1, 120000) == 1;) {
            const ssize_t got = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                seen = seen || (event->len && std::strncmp(event->name, "EXP", 3) == 0 && std::strlen(event->name) == 13);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(watch);
        ASSERT_TRUE(seen) << "no export was written";
    }
    ASSERT_FALSE(temporaries().empty()) << "the kills left no temporary";

    std::unique_ptr<HRITRun> run = backlog.Start(dir.path());
    ASSERT_TRUE(run);
    ASSERT_TRUE(WaitFor([&] { return run->ingester->AreAllLayersRunning(); }, 10));
    EXPECT_TRUE(WaitFor([&] { return run->Lines("OUTP: ", "export temporar") > 0; }, 10))
        << OneALine(run->logger->LinesOf("OUTP: "));
    EXPECT_TRUE(StopIngesterBounded(*run->ingester, 30000));
    EXPECT_TRUE(temporaries().empty()) << ::testing::PrintToString(temporaries());
    EXPECT_TRUE(fs::exists(operators));
    EXPECT_TRUE(fs::exists(dayOld));
    writer << " on" << std::flush;
    std::error_code error;
    EXPECT_EQ(fs::file_size(writing, error), 10u) << "the writer wrote into a removed file";
}

}  // namespace
}  // namespace halvarn
