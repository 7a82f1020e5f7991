// What the record of produced sets does with what a kill or a damaged disk leaves in its
// folder: stale temporaries of its own go at the next open, nothing else does; a damaged
// record is set aside beside any earlier one, never over it, and one that cannot be moved is
// neither claimed as moved nor written over. Sets passed over while held are owed.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "foundation/data_root.h"
#include "platform/file_helpers.h"
#include "presentation/produced_sets.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const CProducedSets::Key kJob{2, 7, 1};

// The record of a fresh key, opened once so that its folder and path exist.
fs::path RecordPath(const std::string& key) {
    CProducedSets record;
    std::string why;
    EXPECT_TRUE(record.Open(key, &why)) << why;
    return record.Path();
}

TEST(ProducedSets, OpeningSweepsOnlyStaleTemporariesOfItsOwn) {
    const fs::path folder = CProducedSets::Folder();
    ASSERT_FALSE(folder.empty());
    RecordPath("sweep");
    const int64_t hourAgo = static_cast<int64_t>(::time(nullptr)) - 3600;
    struct Entry {
        const char* name;
        bool old;
        bool stays;
    };
    const Entry entries[] = {
        {".hvAb12Cd.tmp", true, false},   // a write a kill cut short
        {".hvEf34Gh.tmp", false, true},   // a write under way now
        {".hvAb12C.tmp", true, true},     // not a name the program writes
        {"notes.tmp", true, true},
        {".hvIj56Kl.tmpx", true, true},
    };
    for (const Entry& entry : entries) {
        WriteText(folder / entry.name, "x");
        if (entry.old) {
            ASSERT_TRUE(SetFileModificationTime((folder / entry.name).string(), hourAgo));
        }
    }
    fs::create_directory(folder / ".hvMn78Op.tmp");  // a folder of that name is no write
    SetFileModificationTime((folder / ".hvMn78Op.tmp").string(), hourAgo);

    CProducedSets record;
    std::string why;
    ASSERT_TRUE(record.Open("sweep", &why)) << why;
    EXPECT_TRUE(why.empty()) << why;
    for (const Entry& entry : entries) EXPECT_EQ(fs::exists(folder / entry.name), entry.stays) << entry.name;
    EXPECT_TRUE(fs::is_directory(folder / ".hvMn78Op.tmp"));
    ASSERT_TRUE(record.Note(kJob, {1000, "svc", "sub", {}, {}}));
    EXPECT_TRUE(fs::exists(folder / ".hvEf34Gh.tmp")) << "a write of the record leaves others' alone";
}

// Damaged twice (a record cut by a bad block, then again): both damaged files are kept, each
// under a name of its own and named in the line; the records written in between are
// unharmed.
TEST(ProducedSets, ADamagedRecordIsSetAsideBesideAnEarlierOneNeverOverIt) {
    const fs::path path = RecordPath("damaged");
    const std::string damage[] = {"HVPRODUCED 1\nS\t1\t2\n", "not a record at all"};
    std::vector<fs::path> asides;
    for (const std::string& bytes : damage) {
        WriteText(path, bytes);
        CProducedSets record;
        std::string why;
        ASSERT_TRUE(record.Open("damaged", &why)) << why;
        const size_t as = why.find("set aside as \"");
        ASSERT_NE(as, std::string::npos) << why;
        const fs::path aside = why.substr(as + 14, why.size() - as - 15);
        EXPECT_EQ(ReadText(aside), bytes) << why;
        asides.push_back(aside);
        EXPECT_EQ(record.Last(kJob), 0);
        ASSERT_TRUE(record.Note(kJob, {2000, "svc", "sub", {}, {}}));
    }
    ASSERT_EQ(asides.size(), 2u);
    EXPECT_NE(asides[0], asides[1]);
    EXPECT_EQ(ReadText(asides[0]), damage[0]);
    EXPECT_EQ(ReadText(asides[1]), damage[1]);
    CProducedSets again;
    std::string why;
    ASSERT_TRUE(again.Open("damaged", &why)) << why;
    EXPECT_TRUE(why.empty()) << why;
    EXPECT_EQ(again.Last(kJob), 2000);
}

// The record's folder turned read-only under a damaged record: nothing is said to be set
// aside, and nothing the run notes is written over the damaged file.
TEST(ProducedSets, ADamagedRecordThatCannotBeMovedIsLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount";
    const fs::path path = RecordPath("stuck");
    const fs::path folder = path.parent_path();
    WriteText(path, "damaged");
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "cannot mount";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

    CProducedSets record;
    std::string why;
    EXPECT_FALSE(record.Open("stuck", &why));
    EXPECT_NE(why.find("cannot be set aside"), std::string::npos) << why;
    EXPECT_EQ(why.find("- set aside"), std::string::npos) << why;
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0);
    record.Note(kJob, {3000, "svc", "sub", {}, {}});
    EXPECT_EQ(ReadText(path), "damaged");
    EXPECT_FALSE(fs::exists(path.string() + ".set-aside"));
}

// A job that produces later sets while a storage fault holds the files of older ones owes
// those (of its service, newer than what it had produced): owed across a reopen of the record,
// produced once, then paid; a set that was not held, or of another service, is not owed.
TEST(ProducedSets, HeldSetsPassedOverAreOwedUntilProduced) {
    RecordPath("owed");
    {
        CProducedSets record;
        std::string why;
        ASSERT_TRUE(record.Open("owed", &why)) << why;
        ASSERT_TRUE(record.Note(kJob, {1000, "svc", "sub", {}, {}}));
        record.SetHeldSets({{"svc", 900}, {"svc", 1100}, {"svc", 1200}, {"other", 1300}});
        ASSERT_TRUE(record.Note(kJob, {1400, "svc", "sub", {}, {}}));
        record.SetHeldSets({});
        ASSERT_TRUE(record.Note(kJob, {1500, "svc", "sub", {}, {}}));
    }
    CProducedSets record;
    std::string why;
    ASSERT_TRUE(record.Open("owed", &why)) << why;
    EXPECT_TRUE(why.empty()) << why;
    EXPECT_EQ(record.Last(kJob), 1500);
    const std::pair<int64_t, bool> owed[] = {{900, false}, {1000, false}, {1050, false}, {1100, true},
                                             {1200, true}, {1300, false}, {1400, false}};
    for (const auto& [time, expected] : owed) EXPECT_EQ(record.IsOwed(kJob, time), expected) << time;
    EXPECT_FALSE(record.IsOwed({2, 7, 2}, 1100)) << "another job's";
    // Produced: paid, the last set stays the later one.
    ASSERT_TRUE(record.Note(kJob, {1100, "svc", "sub", {}, {}}));
    EXPECT_FALSE(record.IsOwed(kJob, 1100));
    EXPECT_TRUE(record.IsOwed(kJob, 1200));
    EXPECT_EQ(record.Last(kJob), 1500);
    CProducedSets reopened;
    ASSERT_TRUE(reopened.Open("owed", &why)) << why;
    EXPECT_FALSE(reopened.IsOwed(kJob, 1100));
    EXPECT_TRUE(reopened.IsOwed(kJob, 1200));
}

}  // namespace
}  // namespace halvarn
