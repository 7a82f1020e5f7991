#include "transport/transport_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/netcdf_reader.h"
#include "layers/layer_test_support.h"
#include "platform/file_helpers.h"
#include "support/lease_capability.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"
#include "transport/transport_layer_job.h"
#include "transport/transport_layer_settings.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;
using test::TempDir;
using test::UtcMs;
using test::XritWriter;

class ThresholdLogger : public test::RecordingLogger {
public:
    bool GetNoDataThreshold(int* minutes) override {
        *minutes = threshold;
        return true;
    }
    int threshold = 1;
};

// The session layer's place: keeps the jobs handed to it (never started).
class SessionKeeper : public test::SinkLayer {
public:
    SessionKeeper() : SinkLayer("Session", "SESS", 5) {}
    ~SessionKeeper() override { StopWorker(); }
    // The file objects handed up so far, in order; like the session layer once it has kept a
    // file, it lets the source folder's held copy go.
    std::vector<std::unique_ptr<CAcquiredFile>> Take() {
        std::vector<std::unique_ptr<CAcquiredFile>> files;
        CLayerJob* job = nullptr;
        while (DequeueJob(&job)) {
            auto* session = dynamic_cast<CSessionLayerJob*>(job);
            if (session) files.emplace_back(session->DetachFile());
            job->ReleaseHeldFile();
            delete job;
        }
        return files;
    }
};

// A layer that picks xRIT files up and wraps them in the xRIT file class.
class FolderTransportLayer : public CTransportLayer {
public:
    explicit FolderTransportLayer(const std::string& work) : CTransportLayer(work) {
        m_sourcePatterns = {"*.lrit", "*.hrit"};
    }
    ~FolderTransportLayer() override { StopWorker(); }
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus*) override { return halvarn::CreateAcquiredFile(110); }
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteXrit(const fs::path& path, uint8_t type, const std::string& annotation, int64_t modified) {
    XritWriter(type).Text(4, annotation).Data({1, 2, 3, 4}).WriteTo(path.string());
    SetFileModificationTime(path.string(), modified);
}

class TransportLayerTest : public ::testing::Test {
protected:
    TransportLayerTest()
        : clock(UtcMs(2026, 3, 1, 12)), source(dir / "source"), work(dir / "work"), layer(work.string()) {
        fs::create_directories(source);
        layer.SetLogger(&logger);
        layer.SetNextLayer(&session);
        settings.lookForFiles = true;
        settings.sourcePath = source.string();
        settings.archive.path = (dir / "archive").string();
    }
    void Apply() {
        layer.ApplySettings(&settings);
        layer.Initialise();
    }
    // One worker turn two seconds after the last, so the folder is scanned.
    void Turn() {
        clock.Advance(2000);
        layer.LoopTurn();
    }
    std::vector<std::string> Names(const std::vector<std::unique_ptr<CAcquiredFile>>& files) {
        std::vector<std::string> names;
        for (const auto& f : files) names.push_back(f->GetName());
        return names;
    }
    size_t Count(const std::string& prefix) { return logger.LinesOf(prefix).size(); }

    FakeClock clock;
    TempDir dir;
    fs::path source, work;
    ThresholdLogger logger;
    SessionKeeper session;
    FolderTransportLayer layer;
    CTransportLayerSettings settings;
};

TEST_F(TransportLayerTest, WatchedFolderFilesAreTakenOldestFirstWhenSettled) {
    Apply();
    const int64_t t0 = clock.UtcMilliseconds() / 1000 - 600;
    WriteXrit(source / "b.lrit", 0, "IMG_B.lrit", t0 + 20);
    WriteXrit(source / "a.lrit", 0, "IMG_A.lrit", t0 + 30);
    WriteXrit(source / "c.hrit", 0, "IMG_C.hrit", t0 + 10);
    std::ofstream(source / "notes.txt") << "not a product";
    std::ofstream(source / "empty.lrit");
    // Found at start while its writer still holds it open.
    WriteXrit(work / "held.lrit", 0, "HELD.lrit", t0);
    const std::string heldBytes = ReadText(work / "held.lrit");
    fs::remove(work / "held.lrit");
    auto held = std::make_unique<std::ofstream>(source / "held.lrit", std::ios::binary);
    *held << heldBytes.substr(0, 10) << std::flush;

    // Found at start with no writer: taken at first sight, without the quiet time.
    Turn();
    auto files = session.Take();
    // Files of a layer that cannot tell their data go oldest first, across the patterns.
    EXPECT_EQ(Names(files), (std::vector<std::string>{"IMG_C.hrit", "IMG_B.lrit", "IMG_A.lrit"}));
    for (const auto& f : files) {
        EXPECT_EQ(fs::path(f->GetPath()).parent_path(), work);
        EXPECT_TRUE(fs::exists(f->GetPath()));
    }
    EXPECT_TRUE(fs::exists(source / "notes.txt"));
    EXPECT_TRUE(fs::exists(source / "empty.lrit"));
    EXPECT_FALSE(fs::exists(source / "a.lrit"));
    const auto processing = logger.LinesOf("FACQ: Processing file");
    ASSERT_EQ(processing.size(), 3u);
    EXPECT_NE(processing[0].find("c.hrit"), std::string::npos);
    EXPECT_EQ(Count("FACQ: Moved to"), 3u);

    // The file found open is taken once its writer closes it, not before; between scans the
    // layer's activity stays the same, so a page showing it has nothing to redraw.
    Turn();
    EXPECT_TRUE(session.Take().empty());
    std::string activity;
    ASSERT_TRUE(layer.GetStatusText(&activity));
    EXPECT_EQ(activity, "Awaiting next packet");
    *held << heldBytes.substr(10);
    held.reset();
    Turn();
    EXPECT_EQ(Names(session.Take()), std::vector<std::string>{"HELD.lrit"});

    // The session layer's job owns the file: dropping it deletes the data file.
    const std::string kept = files[0]->GetPath();
    files.clear();
    EXPECT_FALSE(fs::exists(kept));

    // A file still being written waits for its writer to close it, however long it pauses.
    WriteXrit(work / "grow.lrit", 0, "GROW.lrit", t0);
    const std::string whole = ReadText(work / "grow.lrit");
    fs::remove(work / "grow.lrit");
    {
        std::ofstream grow(source / "grow.lrit", std::ios::binary);
        grow << whole.substr(0, 10) << std::flush;
        for (int turn = 0; turn < 8; ++turn) Turn();
        EXPECT_TRUE(session.Take().empty());
        grow << whole.substr(10);
    }
    Turn();
    EXPECT_EQ(Names(session.Take()), std::vector<std::string>{"GROW.lrit"});

    // Files of the same last-write time keep the order of the folder listing.
    WriteXrit(source / "e.lrit", 0, "SAME_E.lrit", t0);
    WriteXrit(source / "d.lrit", 0, "SAME_D.lrit", t0);
    Turn();
    Turn();
    EXPECT_EQ(Names(session.Take()), (std::vector<std::string>{"SAME_D.lrit", "SAME_E.lrit"}));

    // The status counts the forwarded files per type.
    CTransportLayerStatus status;
    layer.GetStatusIfChanged(&status, false);
    ASSERT_EQ(status.m_types.count(0), 1u);
    EXPECT_EQ(status.m_types.at(0).m_nFiles, 7u);
    EXPECT_EQ(status.m_types.at(0).m_strTypeName, "Image data");
}

// A file class that reads a cycle's time and its kind from names like "1215-PRO.dat" and
// "1215-IMG-3.dat".
class CycleFile : public CAcquiredFile {
public:
    int64_t GetTime(bool) override {
        return UtcMs(2026, 3, 1, std::stoi(GetName().substr(0, 2)), std::stoi(GetName().substr(2, 2))) / 1000;
    }
    bool IsImage(bool) override { return GetName().find("-IMG-") != std::string::npos; }
};

class CycleLayer : public CTransportLayer {
public:
    explicit CycleLayer(const std::string& work) : CTransportLayer(work) { m_sourcePatterns = {"*-IMG-*", "*.dat"}; }
    ~CycleLayer() override { StopWorker(); }
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus*) override { return new CycleFile(); }
    CAcquiredFile* CreateFileToOrder(CTransportLayerFileStatus*) override { return new CycleFile(); }
    // Looks for files in source, logging to logger and handing each file to session.
    void TakeFrom(const fs::path& source, test::RecordingLogger& logger, SessionKeeper& session) {
        SetLogger(&logger);
        SetNextLayer(&session);
        CTransportLayerSettings settings;
        settings.lookForFiles = true;
        settings.sourcePath = source.string();
        ApplySettings(&settings);
        Initialise();
    }
};

// Files one scan finds go in the order of their data, whatever their last writes and names
// say: by time, and within one time what is no image (the cycle's prologue) first.
TEST(TransportLayerOrder, FilesFoundTogetherAreTakenInTheOrderOfTheirData) {
    FakeClock clock(UtcMs(2026, 3, 1, 14));
    TempDir dir;
    const fs::path source = dir / "source";
    fs::create_directories(source);
    test::RecordingLogger logger;
    SessionKeeper session;
    CycleLayer layer((dir / "work").string());
    layer.TakeFrom(source, logger, session);
    const int64_t written = clock.UtcMilliseconds() / 1000 - 600;
    const struct {
        const char* name;
        int64_t lastWrite;
    } files[] = {
        {"1215-IMG-1.dat", written - 60}, {"1200-IMG-2.dat", written}, {"1200-IMG-1.dat", written},
        {"1215-PRO.dat", written - 30},   {"1200-PRO.dat", written},   {"1200-EPI.dat", written + 5},
    };
    for (const auto& f : files) {
        std::ofstream(source / f.name) << f.name;
        SetFileModificationTime((source / f.name).string(), f.lastWrite);
    }
    clock.Advance(2000);
    layer.LoopTurn();
    std::vector<std::string> names;
    for (const auto& f : session.Take()) names.push_back(f->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"1200-PRO.dat", "1200-EPI.dat", "1200-IMG-1.dat", "1200-IMG-2.dat",
                                               "1215-PRO.dat", "1215-IMG-1.dat"}));
    EXPECT_EQ(logger.LinesOf("FACQ: Processing file").size(), 6u) << "each once, though two patterns match";
}

// A day's backlog found at start: the files go to the next layer in the order of their data as
// it makes room, never more than the chain's room waiting there (each is a working copy), and the
// layer's own looks at thousands of files lose none of the folder's events.
TEST(TransportLayerOrder, ABacklogGoesOnAsTheNextLayerMakesRoomInTheOrderOfItsData) {
    FakeClock clock(UtcMs(2026, 3, 2, 1));
    TempDir dir;
    const fs::path source = dir / "source", work = dir / "work";
    fs::create_directories(source);
    test::RecordingLogger logger;
    SessionKeeper session;
    CycleLayer layer(work.string());
    layer.TakeFrom(source, logger, session);
    // Four images a minute for a day, the newest written first.
    size_t files = 0;
    const int64_t written = clock.UtcMilliseconds() / 1000 - 600;
    for (int minute = 24 * 60 - 1; minute >= 0; --minute)
        for (int image = 1; image <= 4; ++image) {
            char name[32];
            std::snprintf(name, sizeof name, "%02d%02d-IMG-%d.dat", minute / 60, minute % 60, image);
            std::ofstream(source / name) << name;
            SetFileModificationTime((source / name).string(), written + files++ / 64);
        }
    const auto copies = [&] {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(work)) n += e.is_regular_file();
        return n;
    };

    // The next scan reads what the first one's looks caused.
    for (int scan = 0; scan < 2; ++scan) {
        clock.Advance(2000);
        layer.LoopTurn();
    }
    // One place of the chain's is left for a file written beside another.
    const size_t room = CTransportLayer::kChainFiles - 1;
    EXPECT_EQ(logger.LinesOf("FACQ: !!! Events").size(), 0u);
    EXPECT_EQ(session.GetQueueLength(), room);
    EXPECT_EQ(copies(), room);

    // Between scans the layer goes on as the next layer takes the files: the first ten
    // batches are the first 80 minutes of the day.
    std::vector<std::string> names;
    for (int turn = 0; turn < 10; ++turn) {
        for (const auto& f : session.Take()) names.push_back(f->GetName());
        layer.LoopTurn();
        ASSERT_LE(copies(), room);
    }
    ASSERT_EQ(names.size(), 10 * room);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [](const std::string& a, const std::string& b) { return a.substr(0, 4) < b.substr(0, 4); }));
    EXPECT_LT(names.back(), "0120");
    EXPECT_EQ(files - names.size() - room,
              static_cast<size_t>(std::distance(fs::directory_iterator(source), fs::directory_iterator())) - 1)
        << "the rest still in the source folder, beside its hold folder";
    EXPECT_EQ(logger.LinesOf("FACQ: !!! Events").size(), 0u);
}

// Another user's file, whose writer the kernel cannot tell of (a program run by an ordinary
// user is refused a lease on it), however often the layer looks at it: found at start, it is
// taken once unchanged for the quiet time, as a line says; written while the folder is
// watched, it waits for its writer's close however long the writer pauses.
TEST_F(TransportLayerTest, AnotherUsersFileWaitsForTheQuietTimeOrItsWritersClose) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    test::WithoutLeaseCapability ordinaryUser;
    ASSERT_TRUE(ordinaryUser.ok());
    Apply();
    const fs::path found = source / "found.lrit";
    WriteXrit(found, 0, "FOUND.lrit", clock.UtcMilliseconds() / 1000);
    ASSERT_EQ(::chown(found.c_str(), 65534, 65534), 0);
    for (int turn = 1; turn <= 4; ++turn) {  // 8 s after its last write
        Turn();
        EXPECT_TRUE(session.Take().empty()) << "taken before the quiet time, turn " << turn;
    }
    Turn();
    EXPECT_EQ(Names(session.Take()), std::vector<std::string>{"FOUND.lrit"});
    EXPECT_EQ(Count("FACQ: \"" + found.string() +
                    "\" is taken once unchanged for 10 seconds: it belongs to another user"),
              1u);

    WriteXrit(work / "grow.lrit", 0, "GROW.lrit", 0);
    const std::string whole = ReadText(work / "grow.lrit");
    fs::remove(work / "grow.lrit");
    const fs::path grow = source / "grow.lrit";
    {
        std::ofstream writer(grow, std::ios::binary);
        writer << whole.substr(0, 10) << std::flush;
        ASSERT_EQ(::chown(grow.c_str(), 65534, 65534), 0);
        for (int turn = 0; turn < 10; ++turn) Turn();
        EXPECT_TRUE(session.Take().empty()) << "taken while its writer pauses";
        EXPECT_EQ(Count("FACQ: \"" + grow.string() + "\" is still being written"), 1u);
        writer << whole.substr(10);
    }
    Turn();
    EXPECT_EQ(Names(session.Take()), std::vector<std::string>{"GROW.lrit"});

    // A reader (an indexer, a backup) opening and closing it between its writer's opening and
    // first write does not hide the writer.
    const fs::path read = source / "read.lrit";
    {
        std::ofstream writer(read, std::ios::binary);
        ASSERT_EQ(::chown(read.c_str(), 65534, 65534), 0);
        std::ifstream(read).close();
        writer << whole.substr(0, 10) << std::flush;
        for (int turn = 0; turn < 10; ++turn) Turn();
        EXPECT_TRUE(fs::exists(read)) << "taken while its writer pauses";
        writer << whole.substr(10);
    }
    Turn();
    EXPECT_EQ(Names(session.Take()), std::vector<std::string>{"GROW.lrit"});
}

TEST_F(TransportLayerTest, FilterTreeGrowsOnceAndRejectedFilesAreDeleted) {
    settings.filter.enabled = true;
    Apply();
    const int64_t t0 = clock.UtcMilliseconds() / 1000 - 600;
    WriteXrit(source / "1.lrit", 0, "IMG_1.lrit", t0);
    WriteXrit(source / "2.lrit", 0, "IMG_2.lrit", t0 + 1);
    WriteXrit(source / "t.lrit", 2, "TXT_1.lrit", t0 + 2);
    Turn();
    Turn();
    EXPECT_EQ(session.Take().size(), 3u);
    EXPECT_EQ(logger.LinesOf("FACQ: Added new product \"Unknown > Image data > Unknown > Product\" to filters tree")
                  .size(),
              1u);
    EXPECT_EQ(Count("FACQ: Added new product"), 2u);
    const auto alarms = logger.Alarms();
    EXPECT_EQ(std::count(alarms.begin(), alarms.end(),
                         "Unnamed|0|File acquisition: Received new product \"Unknown > Image data > Unknown > Product\"."),
              1);

    // The new nodes reached the shared settings.
    CTransportLayerSettings shared;
    ASSERT_TRUE(layer.GetSettingsIfChanged(&shared, false));
    ASSERT_TRUE(shared.filter.HasNode("Unknown"));
    EXPECT_TRUE(shared.filter.Node("Unknown").HasChild("Alpha-numeric text"));

    // The operator unticks the text type: its files are deleted, images still go on.
    shared.filter.Node("Unknown").Child("Alpha-numeric text").process = false;
    clock.Advance(1000);
    layer.ApplySettings(&shared);
    WriteXrit(source / "t2.lrit", 2, "TXT_2.lrit", t0 + 3);
    WriteXrit(source / "3.lrit", 0, "IMG_3.lrit", t0 + 4);
    Turn();
    Turn();
    EXPECT_EQ(Names(session.Take()), std::vector<std::string>{"IMG_3.lrit"});
    EXPECT_FALSE(fs::exists(source / "t2.lrit"));
    EXPECT_FALSE(fs::exists(work / "TXT_2.lrit"));
    EXPECT_FALSE(fs::exists(work / "t2.lrit"));
    EXPECT_EQ(Count("FACQ: Added new product"), 2u);
}

TEST_F(TransportLayerTest, ArchivedRenamedAndNamesFromFilesRefused) {
    settings.archive.enabled = true;
    Apply();
    const int64_t t0 = clock.UtcMilliseconds() / 1000 - 600;
    WriteXrit(source / "x.lrit", 0, "IMG_X.lrit", t0);
    WriteXrit(source / "evil.lrit", 0, "../../etc/evil", t0 + 1);
    Turn();
    Turn();
    const auto files = session.Take();
    // A name that is not one plain component is refused: the file keeps its own name.
    EXPECT_EQ(Names(files), (std::vector<std::string>{"IMG_X.lrit", "evil.lrit"}));
    EXPECT_EQ(Count("FACQ: !!! Name of"), 1u);
    EXPECT_FALSE(fs::exists(dir / "etc"));
    EXPECT_EQ(Count("FACQ: Archived \""), 2u);
    size_t archived = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "archive"))
        if (entry.is_regular_file()) ++archived;
    EXPECT_EQ(archived, 2u);

    // An archive that cannot be written: the file still goes on, with a Critical alarm.
    settings.archive.path = "/proc/not-writable";
    Apply();
    WriteXrit(source / "y.lrit", 0, "IMG_Y.lrit", t0 + 2);
    Turn();
    Turn();
    EXPECT_EQ(session.Take().size(), 1u);
    EXPECT_EQ(Count("FACQ: !!! Failed to archive"), 1u);
}

TEST_F(TransportLayerTest, FailedMoveKeepsTheFileForTheNextScan) {
    Apply();
    const int64_t t0 = clock.UtcMilliseconds() / 1000 - 600;
    WriteXrit(source / "m.lrit", 0, "IMG_M.lrit", t0);
    // A folder of the same name in the working folder makes the move fail (as a full or
    // read-only folder would; the tests may run as root, who writes anywhere).
    fs::create_directories(work / "m.lrit" / "x");
    Turn();
    EXPECT_TRUE(session.Take().empty());
    EXPECT_TRUE(fs::exists(source / "m.lrit"));
    EXPECT_EQ(Count("FACQ: !!! Failed to move"), 1u);
    fs::remove_all(work / "m.lrit");
    Turn();
    EXPECT_EQ(Names(session.Take()), std::vector<std::string>{"IMG_M.lrit"});
    EXPECT_FALSE(fs::exists(source / "m.lrit"));
}

// Files handed on but never kept by the chain (a crash or kill) stay held in their source
// folder's hold; the next start puts them back into that folder even after the operator has
// changed the source folder, while running or while stopped.
TEST_F(TransportLayerTest, HeldFilesGoBackIntoTheFolderTheyCameFromAfterAFolderChange) {
    Apply();
    const int64_t t0 = clock.UtcMilliseconds() / 1000 - 600;
    const fs::path other = dir / "other";
    fs::create_directories(other);
    WriteXrit(source / "a.lrit", 0, "IMG_A.lrit", t0);
    Turn();
    Turn();
    ASSERT_TRUE(fs::exists(source / ".taken" / "a.lrit"));  // handed on, not yet kept

    settings.sourcePath = other.string();  // changed while running
    layer.ApplySettings(&settings);
    Turn();
    EXPECT_FALSE(fs::exists(source / "a.lrit")) << "nothing is put back during a run";
    session.ClearJobs();  // the chain stops: the job handed on goes, its held file stays
    layer.Initialise();   // the next start
    Turn();
    EXPECT_TRUE(fs::exists(source / "a.lrit"));
    EXPECT_FALSE(fs::exists(source / ".taken" / "a.lrit"));
    EXPECT_EQ(Count("FACQ: Put 1 file taken by an earlier run back into \"" + source.string() + "/\""), 1u)
        << ::testing::PrintToString(logger.LinesOf("FACQ: Put"));

    WriteXrit(other / "b.lrit", 0, "IMG_B.lrit", t0);
    Turn();
    Turn();
    ASSERT_TRUE(fs::exists(other / ".taken" / "b.lrit"));
    session.ClearJobs();
    settings.sourcePath = source.string();  // changed while stopped
    layer.ApplySettings(&settings);
    layer.Initialise();
    Turn();
    EXPECT_TRUE(fs::exists(other / "b.lrit"));
    EXPECT_EQ(Count("FACQ: Put 1 file taken by an earlier run back into \"" + other.string() + "/\""), 1u);
    // Once put back, a folder no longer scanned is left alone.
    WriteXrit(other / ".taken" / "c.lrit", 0, "IMG_C.lrit", t0);
    layer.Initialise();
    Turn();
    EXPECT_FALSE(fs::exists(other / "c.lrit"));
}

// A file kept held for the netCDF reader goes back to be taken once the reader works. While
// something that is never taken stands at its name it cannot: it waits, said once, and goes
// back (and is taken) once that is gone, not only at the next start.
TEST_F(TransportLayerTest, AFileKeptForTheNetCDFReaderGoesBackOnceItsNameIsFree) {
    UseNetCDFReaderProgram((test::BinaryDir() / "tools" / "halvarn-netcdf-reader").string());
    Apply();
    Turn();
    const int64_t t0 = clock.UtcMilliseconds() / 1000 - 600;
    const fs::path hold = source / ".taken";
    fs::create_directories(hold);
    fs::permissions(hold, fs::perms::owner_all);
    WriteXrit(hold / "k.lrit", 0, "IMG_K.lrit", t0);
    KeepForNetCDFReader((hold / "k.lrit").string());
    fs::create_directories(source / "k.lrit");
    for (int turn = 0; turn < 3; ++turn) Turn();
    EXPECT_TRUE(fs::exists(hold / "k.lrit"));
    EXPECT_TRUE(session.Take().empty());
    EXPECT_EQ(Count("FACQ: !!! \"" + (source / "k.lrit").string() + "\" kept until it could be read, and a folder "
                    "has come to its name meanwhile: it stays held"),
              1u)
        << ::testing::PrintToString(logger.Lines());
    fs::remove(source / "k.lrit");
    for (int turn = 0; turn < 3; ++turn) Turn();
    EXPECT_EQ(Names(session.Take()), std::vector<std::string>{"IMG_K.lrit"}) << ::testing::PrintToString(logger.Lines());
    EXPECT_FALSE(fs::exists(hold / "k.lrit"));

    // Two deliveries of one name kept: they go back one after the other, in their data's order,
    // and neither is taken for an earlier delivery of the other.
    WriteXrit(hold / "k.lrit.~1~", 0, "IMG_LATER.lrit", t0 + 60);
    WriteXrit(hold / "k.lrit", 0, "IMG_EARLIER.lrit", t0);
    KeepForNetCDFReader((hold / "k.lrit.~1~").string());
    KeepForNetCDFReader((hold / "k.lrit").string());
    std::vector<std::string> taken;
    for (int turn = 0; turn < 6; ++turn) {
        Turn();
        for (const std::string& name : Names(session.Take())) taken.push_back(name);
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"IMG_EARLIER.lrit", "IMG_LATER.lrit"}))
        << ::testing::PrintToString(logger.Lines());
    EXPECT_FALSE(fs::exists(source / ".failed"));
    UseNetCDFReaderProgram({});
}

TEST_F(TransportLayerTest, NoDataAlarmAfterTheThresholdAndDataAgain) {
    settings.lookForFiles = false;
    Apply();
    layer.OnStarted();
    clock.Advance(60 * 1000);
    layer.OnPeriodicTimer();
    EXPECT_EQ(Count("FACQ: !!! No data"), 0u);  // not over the threshold yet
    clock.Advance(1000);
    layer.OnPeriodicTimer();
    EXPECT_EQ(logger.LinesOf("FACQ: !!! No data received for over 1 minute").size(), 1u);
    clock.Advance(120 * 1000);
    layer.OnPeriodicTimer();  // raised once per break
    EXPECT_EQ(Count("FACQ: !!! No data"), 1u);
    const auto alarms = logger.Alarms();
    EXPECT_EQ(std::count(alarms.begin(), alarms.end(),
                         "Unnamed|2|File acquisition: No data has been received for over 1 minute."),
              1);

    // The next job ends the break and tells its length in whole minutes.
    CLayerJob* job = new CTransportLayerJob();
    ASSERT_TRUE(layer.EnqueueJob(job));
    layer.LoopTurn();
    EXPECT_EQ(logger.LinesOf("FACQ: Data received again after break of over 3 minutes").size(), 1u);

    logger.threshold = 5;
    clock.Advance(6 * 60 * 1000);
    layer.OnPeriodicTimer();
    EXPECT_EQ(logger.LinesOf("FACQ: !!! No data received for over 5 minutes").size(), 1u);
}

TEST_F(TransportLayerTest, OutputOffConsumesJobsAndEndOfDataStopsTheLayer) {
    settings.outputFiles = false;
    Apply();
    const int64_t t0 = clock.UtcMilliseconds() / 1000 - 600;
    WriteXrit(source / "o.lrit", 0, "IMG_O.lrit", t0);
    CLayerJob* job = new CTransportLayerJob();
    ASSERT_TRUE(layer.EnqueueJob(job));
    Turn();
    Turn();
    EXPECT_FALSE(layer.HasJobs());
    EXPECT_TRUE(fs::exists(source / "o.lrit"));  // no folder scan
    auto* end = new CTransportLayerJob();
    end->m_bEndOfData = true;
    ASSERT_TRUE(layer.EnqueueJob(end));
    layer.LoopTurn();
    EXPECT_EQ(Count("FACQ: Last packet received"), 1u);
}

TEST_F(TransportLayerTest, NewDayLogsTheCountsAndKeepsTheRows) {
    CTransportLayerStatus status;
    status.m_statisticsStart = CTimeEx(clock.UtcMilliseconds() / 1000);
    CTransportLayerFileTypeStatus& row = status.m_types[0];
    row.m_nTypeCode = 0;
    row.m_strTypeName = "Image data";
    row.m_nFiles = 3;
    EXPECT_FALSE(status.CheckDayChange(true, &layer));
    clock.Advance(24 * 3600 * 1000);
    EXPECT_TRUE(status.CheckDayChange(true, &layer));
    EXPECT_EQ(logger.LinesOf("FACQ: Image data: 3").size(), 1u);
    ASSERT_EQ(status.m_types.size(), 1u);
    EXPECT_EQ(status.m_types.at(0).m_nFiles, 0u);
}

TEST(TransportLayerThreads, WorkerPicksAFileUp) {
    TempDir dir;
    fs::create_directories(dir / "source");
    test::RecordingLogger logger;
    SessionKeeper session;
    FolderTransportLayer layer((dir / "work").string());
    layer.SetLogger(&logger);
    CTransportLayerSettings settings;
    settings.lookForFiles = true;
    settings.sourcePath = (dir / "source").string();
    layer.ApplySettings(&settings);
    WriteXrit(dir / "source" / "w.lrit", 0, "IMG_W.lrit", 1000000);
    ASSERT_TRUE(layer.Start(true, &session, true, false));
    for (int i = 0; i < 200 && !session.HasJobs(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(layer.Stop(true, false));
    EXPECT_EQ(session.Take().size(), 1u);
}

// A layer whose worker is held at its start until the test lets it go, as a loaded machine
// may hold it while the layers below already run.
class HeldStartTransportLayer : public FolderTransportLayer {
public:
    using FolderTransportLayer::FolderTransportLayer;
    ~HeldStartTransportLayer() override {
        go = true;
        StopWorker();
    }
    bool OnStarted() override {
        for (int i = 0; i < 1000 && !go; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return FolderTransportLayer::OnStarted();
    }
    std::atomic<bool> go{false};
};

// Started without waiting, the layer keeps what the layers below pass it before its worker
// gets going; only what was left from the last run goes.
TEST(TransportLayerThreads, JobsPassedBeforeTheWorkerGetsGoingAreKept) {
    TempDir dir;
    test::RecordingLogger logger;
    SessionKeeper session;
    HeldStartTransportLayer layer((dir / "work").string());
    layer.SetLogger(&logger);
    auto endOfData = [] {
        auto* job = new CTransportLayerJob();
        job->m_bEndOfData = true;
        return job;
    };
    CTransportLayerJob* leftover = endOfData();
    ASSERT_TRUE(layer.EnqueueJob(leftover));
    ASSERT_TRUE(layer.Start(true, &session, false, false));
    CTransportLayerJob* first = endOfData();
    ASSERT_TRUE(layer.EnqueueJob(first));
    layer.go = true;
    for (int i = 0; i < 1000 && logger.LinesOf("FACQ: --- Stopped ---").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(logger.LinesOf("FACQ: Last packet received").size(), 1u);
    EXPECT_EQ(logger.LinesOf("FACQ: --- Stopped ---").size(), 1u);  // stopped by the job, not by the test
    EXPECT_TRUE(layer.Stop(true, false));
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// Files that arrive compressed are replaced by their decompressed form, never lost on the way.
TEST(TransportLayerDecompress, CompressedFilesAreReplacedWholeOrKept) {
    TempDir dir;
    test::RecordingLogger logger;
    FolderTransportLayer layer((dir / "work").string());
    layer.SetLogger(&logger);
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
    std::ofstream(dir / "IMG_1.hrit", std::ios::binary) << content;
    std::ofstream(dir / "IMG_2.hrit", std::ios::binary) << content;
    ASSERT_EQ(test::RunCommand("bzip2 '" + (dir / "IMG_1.hrit").string() + "' && gzip '" +
                               (dir / "IMG_2.hrit").string() + "' && mv '" + (dir / "IMG_2.hrit.gz").string() +
                               "' '" + (dir / "IMG_2.hrit.GZ").string() + "'"),
              0);
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* name : {"IMG_1.hrit.bz2", "IMG_2.hrit.GZ"}) {
        SCOPED_TRACE(name);
        CTransportLayerFileStatus state;
        state.m_strPath = (dir / name).string();
        CAcquiredFile file;
        ASSERT_TRUE(layer.DecompressFile(&state, &file));
        const fs::path out = fs::path(state.m_strPath);
        EXPECT_EQ(out.filename().string(), std::string(name).substr(0, 10));
        EXPECT_EQ(file.GetPath(), state.m_strPath);
        EXPECT_EQ(read(out), content);
        EXPECT_FALSE(fs::exists(dir / name));
    }
    // Another extension needs nothing.
    CTransportLayerFileStatus plain;
    plain.m_strPath = (dir / "IMG_1.hrit").string();
    CAcquiredFile file;
    EXPECT_TRUE(layer.DecompressFile(&plain, &file));
    EXPECT_EQ(plain.m_strPath, (dir / "IMG_1.hrit").string());
    EXPECT_FALSE(layer.DecompressFile(nullptr, &file));

    // A damaged one stays as it came, says why, and leaves no temporary file.
    const std::string damaged(300, 'x');
    std::ofstream(dir / "IMG_3.hrit.bz2", std::ios::binary) << damaged;
    CTransportLayerFileStatus bad;
    bad.m_strPath = (dir / "IMG_3.hrit.bz2").string();
    EXPECT_FALSE(layer.DecompressFile(&bad, &file));
    EXPECT_EQ(read(dir / "IMG_3.hrit.bz2"), damaged);
    EXPECT_FALSE(fs::exists(dir / "IMG_3.hrit"));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    bool said = false;
    for (const std::string& line : logger.Lines()) said = said || line.find("!!! Failed to decompress") != std::string::npos;
    EXPECT_TRUE(said);
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// bzip2 files of several streams one after another (as parallel compressors write them, and as
// HimawariCast sends its segments) decompress whole; bytes after the last stream are ignored.
TEST(TransportLayerDecompress, ConcatenatedBzip2StreamsDecompressWhole) {
    TempDir dir;
    FolderTransportLayer layer((dir / "work").string());
    const std::string first(300000, 'a'), second = "the second stream";
    std::ofstream(dir / "a", std::ios::binary) << first;
    std::ofstream(dir / "b", std::ios::binary) << second;
    ASSERT_EQ(test::RunCommand("cd '" + dir.path().string() +
                               "' && bzip2 a b && cat a.bz2 b.bz2 > IMG_1.bz2 && cat a.bz2 b.bz2 > IMG_2.bz2 && "
                               "printf 'BZ' >> IMG_2.bz2"),
              0);
    for (const char* name : {"IMG_1.bz2", "IMG_2.bz2"}) {
        SCOPED_TRACE(name);
        CTransportLayerFileStatus state;
        state.m_strPath = (dir / name).string();
        CAcquiredFile file;
        ASSERT_TRUE(layer.DecompressFile(&state, &file));
        std::ifstream in(state.m_strPath, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), first + second);
    }
}

}  // namespace
}  // namespace halvarn
