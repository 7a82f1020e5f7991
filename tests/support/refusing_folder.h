#pragma once
// A folder that refuses every write with EROFS while statvfs reports it writable, as a share
// its server made read-only does: an overlay mounted on the folder, whose upper layer lies on a
// tmpfs of its own that Refuse() remounts read-only (the overlay's own mount stays read-write).
// Unmounted, both, once it goes out of scope. Only root can mount it: Mounted() is false then.
#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace halvarn::test {

class RefusingFolder {
public:
    // at: the folder (made when missing); disk: an empty folder for the tmpfs of its upper layer.
    RefusingFolder(const std::filesystem::path& at, const std::filesystem::path& disk) : at_(at), disk_(disk) {
        std::error_code ec;
        std::filesystem::create_directories(at_, ec);
        std::filesystem::create_directories(disk_, ec);
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=64m") != 0) return;
        disk_mounted_ = true;
        for (const char* part : {"lower", "upper", "work"}) std::filesystem::create_directories(disk_ / part, ec);
        // The lower layer: an empty folder on the tmpfs, which is only read.
        const std::string options = "lowerdir=" + (disk_ / "lower").string() + ",upperdir=" +
                                    (disk_ / "upper").string() + ",workdir=" + (disk_ / "work").string();
        mounted_ = ::mount("overlay", at_.c_str(), "overlay", 0, options.c_str()) == 0;
    }
    ~RefusingFolder() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
        if (disk_mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    }
    RefusingFolder(const RefusingFolder&) = delete;
    RefusingFolder& operator=(const RefusingFolder&) = delete;

    bool Mounted() const { return mounted_; }
    // Writes to the folder are refused (on) or taken (off) from now on.
    bool Refuse(bool on) {
        return mounted_ && ::mount(nullptr, disk_.c_str(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr) == 0;
    }

private:
    std::filesystem::path at_, disk_;
    bool disk_mounted_ = false;
    bool mounted_ = false;
};

}  // namespace halvarn::test
