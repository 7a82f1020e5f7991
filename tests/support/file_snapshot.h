#pragma once
// What a file is, down to its bytes, and what lies beside it: for tests that show a file was
// left exactly as it was (no mode, owner, time or content changed, no -wal or -shm made).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace halvarn::test {

struct FileSnapshot {
    explicit FileSnapshot(const std::filesystem::path& path) {
        struct stat st {};
        exists = lstat(path.c_str(), &st) == 0;
        mode = st.st_mode;
        uid = st.st_uid;
        gid = st.st_gid;
        size = st.st_size;
        inode = st.st_ino;
        rdev = st.st_rdev;
        mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        if (exists && S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec))
            neighbours.push_back(entry.path().filename().string());
        std::sort(neighbours.begin(), neighbours.end());
    }
    auto Tie() const { return std::tie(exists, mode, uid, gid, size, inode, rdev, mtime, bytes, neighbours); }
    bool operator==(const FileSnapshot& other) const { return Tie() == other.Tie(); }

    bool exists = false;
    unsigned mode = 0, uid = 0, gid = 0;
    long long size = 0, inode = 0, rdev = 0, mtime = 0;
    std::string bytes;
    std::vector<std::string> neighbours;  // the folder's entries, sorted
};

}  // namespace halvarn::test
