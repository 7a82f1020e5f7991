// The temporaries exports are written through, on real files: a start removes only the ones
// this program made and a death left, never a file of a like name that is someone else's or one
// still being written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "outputs/export/export_temporaries.h"
#include "platform/file_helpers.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

TEST(ExportTemporaries, AStartRemovesOnlyTheTemporariesADeathLeft) {
    test::TempDir dir;
    const fs::path job = dir / "job", other = dir / "other";
    fs::create_directories(job);
    fs::create_directories(other);

    // Left by a death: its descriptor (and so its lock) went, its record stayed.
    CExportTemporary killed;
    ASSERT_TRUE(MakeExportTemporary(job.string(), "EXP", 0644, &killed));
    EXPECT_EQ(fs::path(killed.path).parent_path(), job);
    EXPECT_EQ(fs::path(killed.path).filename().string().size(), 13u);
    struct stat st{};
    ASSERT_EQ(::stat(killed.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Locked from the moment its name appears: another start cannot take it.
    const int look = ::open(killed.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    EXPECT_NE(::flock(look, LOCK_EX | LOCK_NB), 0);
    ::close(look);
    ::close(killed.fd);

    // Still being written by this program.
    CExportTemporary live;
    ASSERT_TRUE(MakeExportTemporary(job.string(), "EXP", 0644, &live));
    // Done with: renamed into place, then released.
    CExportTemporary done;
    ASSERT_TRUE(MakeExportTemporary(job.string(), "EXP", 0644, &done));
    ASSERT_EQ(::rename(done.path.c_str(), (job / "set.tif").c_str()), 0);
    ReleaseExportTemporary(done);
    // Left by a death in another job's folder.
    CExportTemporary elsewhere;
    ASSERT_TRUE(MakeExportTemporary(other.string(), "EXP", 0644, &elsewhere));
    ::close(elsewhere.fd);

    // An operator's file of the temporaries' name, a day old, and one another tool is writing
    // without a lock.
    const fs::path operators = job / "EXP123456.tmp", writing = job / "EXPwriter.tmp";
    std::ofstream(operators) << "an operator's file";
    ASSERT_TRUE(SetFileModificationTime(operators.string(), ::time(nullptr) - 86400));
    std::ofstream writer(writing);
    writer << "half of it" << std::flush;

    EXPECT_EQ(RemoveExportTemporariesLeft(job.string()), 1);
    EXPECT_FALSE(fs::exists(killed.path));
    EXPECT_TRUE(fs::exists(live.path));
    EXPECT_TRUE(fs::exists(job / "set.tif"));
    EXPECT_TRUE(fs::exists(operators));
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_TRUE(fs::exists(elsewhere.path)) << "another folder's is left to its own job";
    writer << ", the rest" << std::flush;
    EXPECT_EQ(fs::file_size(writing), std::string("half of it, the rest").size());

    // Once its writer is done, the one written then is no one's left-over.
    const std::string livePath = live.path;
    ASSERT_EQ(::unlink(livePath.c_str()), 0);
    ReleaseExportTemporary(live);
    EXPECT_EQ(RemoveExportTemporariesLeft(job.string()), 0);
    EXPECT_EQ(RemoveExportTemporariesLeft(other.string()), 1);
    EXPECT_FALSE(fs::exists(elsewhere.path));
    EXPECT_TRUE(fs::exists(operators));
}

}  // namespace
}  // namespace halvarn
