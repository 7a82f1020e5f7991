// The folder transport touches nothing but its own: a hold or failed-files folder that is a
// link, a file or another user's folder is logged and left alone, and links, FIFOs and devices
// in the source folder are logged once and left where they are. Nothing outside the
// ingester's folders is read, moved or changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>

#include "app/eumetcast_xrit_transport_layers.h"
#include "missions/msg_xrit_file.h"
#include "layers/layer_test_support.h"
#include "platform/file_helpers.h"
#include "support/lease_capability.h"
#include "support/test_env.h"
#include "layers/under_way_mark.h"
#include "transport/taken_file_hold.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const char* const kSegment = "H-000-MSG2__-MSG2________-_________-PRO______-201001191200-__";
const char* const kJunk = "H-000-MSG2__-MSG2________-JUNK_____-000001___-201001191200-__";

// Stands for the session layer: keeps what is handed up.
class Keeper : public test::SinkLayer {
public:
    Keeper() : SinkLayer("Session", "SESS", 5) {}
    ~Keeper() override { StopWorker(); }
};

// Everything below a folder: names, kinds, sizes and times.
std::string Snapshot(const fs::path& folder) {
    std::string text;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st{};
        ::lstat(e.path().c_str(), &st);
        text += e.path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_uid) + "\n";
    }
    return text;
}

int Count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    return n;
}

// The HRIT transport layer watching source, its working folder under dir, handing up to a keeper.
struct Watching {
    Watching(const fs::path& dir, const fs::path& source) : transport((dir / "work").string()) {
        transport.SetLogger(&logger);
        transport.SetNextLayer(&session);
        CEUMETCastXRITTransportLayerSettings settings;
        settings.sourcePath = source.string();
        settings.archive.enabled = false;
        transport.ApplySettings(&settings);
        transport.Initialise();
    }
    test::RecordingLogger logger;
    Keeper session;
    CEUMETCastHRITTransportLayer transport;
};

struct Case {
    const char* what;
    // Sets the trap up, given the source folder and a folder outside the ingester's.
    std::function<void(const fs::path& source, const fs::path& outside)> setUp;
    const char* logged;  // what the log says, once
    bool segmentTaken;   // the real segment beside the trap is taken as usual
};

TEST(SourceFolderSafety, WhatIsNotTheIngestersOwnIsLoggedOnceAndLeftAlone) {
    RegisterMSGXRITFileClasses();
    const Case cases[] = {
        {"hold folder a link to a folder",
         [](const fs::path& source, const fs::path& outside) {
             fs::create_directory_symlink(outside, source / ".taken");
         },
         "/.taken\" is not a folder of its own - left alone", false},
        {"hold folder a file",
         [](const fs::path& source, const fs::path&) { std::ofstream(source / ".taken") << "x"; },
         "/.taken\" is not a folder of its own - left alone", false},
        {"hold folder another user's",
         [](const fs::path& source, const fs::path&) {
             fs::create_directory(source / ".taken");
             std::ofstream(source / ".taken" / kJunk) << "planted";
             ASSERT_EQ(::chown((source / ".taken").c_str(), 65534, 65534), 0);
         },
         "/.taken\" belongs to another user - left alone", false},
        {"failed-files folder a link to a folder",
         [](const fs::path& source, const fs::path& outside) {
             fs::create_directory_symlink(outside, source / ".failed");
             std::ofstream(source / kJunk) << "not a file";
         },
         "/.failed\" is not a folder of its own - left alone", true},
        {"a link to a file outside",
         [](const fs::path& source, const fs::path& outside) {
             fs::create_symlink(outside / "secret", source / "H-000-MSG2__-MSG2________-IR_108___-000001___-201001191200-C_");
         },
         "IR_108___-000001___-201001191200-C_\" is not a regular file - left alone", true},
        {"a FIFO",
         [](const fs::path& source, const fs::path&) {
             ASSERT_EQ(::mkfifo((source / "H-000-MSG2__-MSG2________-IR_039___-000001___-201001191200-C_").c_str(), 0600), 0);
         },
         "IR_039___-000001___-201001191200-C_\" is not a regular file - left alone", true},
        {"a device",
         [](const fs::path& source, const fs::path&) {
             ASSERT_EQ(::mknod((source / "H-000-MSG2__-MSG2________-IR_134___-000001___-201001191200-C_").c_str(),
                               S_IFCHR | 0600, ::makedev(1, 3)),
                       0);
         },
         "IR_134___-000001___-201001191200-C_\" is not a regular file - left alone", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
        TempDir dir;
        const fs::path source = dir / "Received";
        const fs::path outside = dir / "outside";
        fs::create_directories(source);
        fs::create_directories(outside);
        std::ofstream(outside / "secret") << "not the ingester's";
        std::ofstream(outside / kSegment) << "not the ingester's either";
        fs::copy_file(test::SharedDir() / "testdata/msg" / kSegment, source / kSegment);
        c.setUp(source, outside);
        const int64_t old = clock.UtcMilliseconds() / 1000 - 600;
        for (const auto& e : fs::directory_iterator(source))
            if (fs::symlink_status(e.path()).type() == fs::file_type::regular)
                SetFileModificationTime(e.path().string(), old);
        const std::string before = Snapshot(outside);

        Watching run(dir.path(), source);
        test::RecordingLogger& logger = run.logger;
        Keeper& session = run.session;
        CEUMETCastHRITTransportLayer& transport = run.transport;
        for (int scan = 0; scan < 5; ++scan) {
            clock.Advance(2000);
            transport.LoopTurn();
        }

        EXPECT_EQ(Snapshot(outside), before) << "nothing outside is read, moved or changed";
        EXPECT_EQ(Count(logger.Lines(), c.logged), 1) << "logged once";
        EXPECT_EQ(fs::exists(source / kSegment), !c.segmentTaken);
        EXPECT_EQ(session.GetQueueLength(), c.segmentTaken ? 1u : 0u);
        EXPECT_FALSE(fs::exists(source / kJunk)) << "what is held is not put back from a refused hold";
        // No copy of what a link names was made anywhere.
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.path().parent_path() != outside && fs::symlink_status(e.path()).type() == fs::file_type::regular) {
                std::ifstream in(e.path());
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(text.find("not the ingester's"), std::string::npos) << e.path();
            }
        // Special files stay where they are, as they are.
        for (const auto& e : fs::directory_iterator(source)) {
            const auto type = fs::symlink_status(e.path()).type();
            if (type == fs::file_type::symlink || type == fs::file_type::fifo || type == fs::file_type::character)
                EXPECT_TRUE(fs::exists(fs::symlink_status(e.path())));
        }
        CLayerJob* job = nullptr;
        while (session.DequeueJob(&job)) delete job;
    }
}

// A file the ingester cannot take (another account's file it cannot read, one in a sticky
// folder of another account, a name too long to hold beside a held one of its name) is said
// once, with the real cause, and left where it is (never moved into the hold and back) until
// what stands in its way changes; then it is taken.
TEST(SourceFolderSafety, FilesThatCannotBeTakenAreSaidOnceAndLeftWhereTheyAre) {
    RegisterMSGXRITFileClasses();
    const std::string longName = kSegment + std::string(252 - std::strlen(kSegment), '_');
    const struct {
        const char* what;
        std::string name;
        // Sets the file's way up, given the source folder; then clears it.
        std::function<void(const fs::path&)> block, unblock;
        std::string logged;
    } cases[] = {
        {"another account's file it cannot read", kSegment,
         [](const fs::path& source) {
             ASSERT_EQ(::chown((source / kSegment).c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod((source / kSegment).c_str(), 0600), 0);
         },
         [](const fs::path& source) { ASSERT_EQ(::chmod((source / kSegment).c_str(), 0644), 0); },
         "\" cannot be taken: this account cannot read it (owner 65534, mode 0600) - left where it is"},
        {"a sticky folder of another account", kSegment,
         [](const fs::path& source) {
             ASSERT_EQ(::chown((source / kSegment).c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chown(source.c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(source.c_str(), 01777), 0);
         },
         [](const fs::path& source) { ASSERT_EQ(::chown((source / kSegment).c_str(), ::geteuid(), ::getegid()), 0); },
         "/Received\" is a sticky folder of another account (owner 65534), in which only a file's owner may move "
         "it, and the file belongs to another account (owner 65534) - left where it is"},
        {"a name too long to hold beside a held one", longName,
         [&longName](const fs::path& source) {
             const fs::path held = fs::path(HoldFolderOf(source.string())) / longName;
             fs::create_directories(held.parent_path());
             std::ofstream(held) << "an earlier one, under way in this run";
             ASSERT_TRUE(MarkUnderWay(held.string()));
         },
         [&longName](const fs::path& source) {
             std::string held = (fs::path(HoldFolderOf(source.string())) / longName).string();
             ReleaseHeld(held);
         },
         "\" cannot be taken: its name of 252 bytes is too long to be held with a number of its own beside the file "
         "of that name held now - taken once that one is done - left where it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
        TempDir dir;
        const fs::path source = dir / "Received";
        fs::create_directories(source);
        fs::copy_file(test::SharedDir() / "testdata/msg" / kSegment, source / c.name);
        SetFileModificationTime((source / c.name).string(), clock.UtcMilliseconds() / 1000 - 600);
        c.block(source);
        struct stat before{};
        ASSERT_EQ(::lstat((source / c.name).c_str(), &before), 0);

        Watching run(dir.path(), source);
        test::RecordingLogger& logger = run.logger;
        Keeper& session = run.session;
        CEUMETCastHRITTransportLayer& transport = run.transport;
        {
            test::WithoutPowerOverOthersFiles ordinary;
            ASSERT_TRUE(ordinary.ok());
            for (int scan = 0; scan < 30; ++scan) {  // a minute
                clock.Advance(2000);
                transport.LoopTurn();
            }
        }
        EXPECT_EQ(Count(logger.Lines(), c.logged), 1) << ::testing::PrintToString(logger.Lines());
        EXPECT_EQ(Count(logger.Lines(), "!!!"), 1) << "no other line";
        EXPECT_LE(Count(logger.Lines(), "Processing file"), 1);
        struct stat after{};
        ASSERT_EQ(::lstat((source / c.name).c_str(), &after), 0);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << "never moved";
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "never moved";
        EXPECT_EQ(session.GetQueueLength(), 0u);

        c.unblock(source);
        {
            test::WithoutPowerOverOthersFiles ordinary;
            for (int scan = 0; scan < 3; ++scan) {
                clock.Advance(2000);
                transport.LoopTurn();
            }
        }
        EXPECT_EQ(session.GetQueueLength(), 1u) << "taken once its way is clear";
        EXPECT_FALSE(fs::exists(source / c.name));
        CLayerJob* job = nullptr;
        while (session.DequeueJob(&job)) delete job;
    }
}

// The folders the program makes for itself are private.
TEST(SourceFolderSafety, HoldAndFailedFoldersAreMadePrivate) {
    TempDir dir;
    for (const char* name : {".taken", ".failed"}) {
        std::string refusal;
        const int fd = OpenOwnFolder(dir.path().string(), name, &refusal);
        ASSERT_GE(fd, 0) << refusal;
        ::close(fd);
        EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all, fs::perms::owner_all) << name;
    }
    // One that others could write to is made private again.
    fs::permissions(dir / ".taken", fs::perms::all);
    const int fd = OpenOwnFolder(dir.path().string(), ".taken", nullptr);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(fs::status(dir / ".taken").permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace halvarn
