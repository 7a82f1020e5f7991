#pragma once
// A tmpfs of a given size mounted on a folder (made when missing) for the test's scope: a disk
// that fills up, and Resize() makes room on it. Only root can mount one: Mounted() is false then.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace halvarn::test {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& at, uint64_t bytes) : at_(at) {
        std::error_code ec;
        std::filesystem::create_directories(at_, ec);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, SizeOption(bytes).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    // Fills the disk with a file of that name but for about leave bytes; whether it was written.
    bool Fill(const std::string& name, uint64_t leave) const {
        struct statvfs space{};
        if (!mounted_ || ::statvfs(at_.c_str(), &space) != 0) return false;
        const uint64_t available = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
        std::ofstream filler(at_ / name, std::ios::binary);
        const std::string block(64 * 1024, 'x');
        for (uint64_t written = 0; written + block.size() + leave <= available && filler; written += block.size())
            filler << block;
        return static_cast<bool>(filler.flush());
    }
    bool Resize(uint64_t bytes) {
        return mounted_ && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, SizeOption(bytes).c_str()) == 0;
    }

private:
    static std::string SizeOption(uint64_t bytes) { return "size=" + std::to_string(bytes / 1024) + "k"; }

    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace halvarn::test
