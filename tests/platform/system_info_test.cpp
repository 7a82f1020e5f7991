/*
 * Compares system facts with independent sources: the generated version header, /etc/os-release,
 * uname and stat. The mount lookup runs first on a fixed table, where the answers are known, and
 * then on paths of the running machine.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "halvarn_version.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

TEST(SystemInfo, ProgramVersionFromGeneratedHeader) {
    const ProgramVersion v = GetProgramVersion();
    EXPECT_EQ(v.major, HALVARN_VERSION_MAJOR);
    EXPECT_EQ(v.minor, HALVARN_VERSION_MINOR);
    EXPECT_EQ(v.build, HALVARN_VERSION_PATCH);
}

TEST(SystemInfo, OperatingSystemTexts) {
    const std::string name = GetOSName(false);
    ASSERT_FALSE(name.empty());
    const std::string shortName = GetOSName(true);
    EXPECT_EQ(name.compare(0, shortName.size(), shortName), 0);
    EXPECT_EQ(shortName.find(' '), std::string::npos);
    std::ifstream osRelease("/etc/os-release");
    if (osRelease) {
        std::string line;
        while (std::getline(osRelease, line))
            if (line.rfind("NAME=", 0) == 0) {
                // The value may be quoted, so the name is searched for within the line.
                EXPECT_NE(line.find(name), std::string::npos) << line;
            }
    }
    // uname ends its output with a newline, which has to be matched here.
    EXPECT_EQ(GetKernelRelease() + "\n", test::CommandOutput("uname -r"));
}

TEST(SystemInfo, MountPointIsTheLongestMatchingMount) {
    // A mount matches at path separators: /dev/shmem begins with the text /dev/shm but belongs to
    // /. The \040 is an escaped space, so /mnt/net disk/data must not fall under /mnt/net.
    const std::string mounts =
        "/dev/vda / ext4 rw 0 0\n"
        "tmpfs /dev/shm tmpfs rw 0 0\n"
        "server:/export /mnt/net nfs rw 0 0\n"
        "/dev/sdb1 /mnt/net\\040disk ext4 rw 0 0\n"
        "/dev/sdc1 /mnt/netx ext4 rw 0 0\n";
    struct Case {
        const char* path;
        const char* mount;
    } cases[] = {
        {"/", "/"},
        {"/home/op/file", "/"},
        {"/dev/shm", "/dev/shm"},
        {"/dev/shm/a/b", "/dev/shm"},
        {"/dev/shmem", "/"},
        {"/mnt/net/data", "/mnt/net"},
        {"/mnt/net disk/data", "/mnt/net disk"},
        {"/mnt/netx", "/mnt/netx"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetMountPointFrom(mounts, c.path), c.mount) << c.path;
}

TEST(SystemInfo, MountPointOfRealPaths) {
    EXPECT_EQ(GetMountPoint("/"), "/");
    EXPECT_EQ(GetMountPoint("/proc/self/status"), "/proc");
    // Nothing here creates these subdirectories, so the answer has to come from the part of the
    // path that exists, which is what stat is given.
    const std::string home = GetMountPoint(test::ProcessRoot().string() + "/not/yet/made");
    EXPECT_FALSE(home.empty());
    EXPECT_EQ(home, test::CommandOutput("stat -c %m '" + test::ProcessRoot().string() + "' | tr -d '\\n'"));
}

}  // namespace
}  // namespace halvarn
