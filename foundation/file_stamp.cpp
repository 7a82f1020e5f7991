#include "foundation/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace halvarn {

bool GetFileStamp(const std::string& path, int64_t* time) {
    struct stat st{};
    if (time == nullptr || lstat(path.c_str(), &st) != 0) return false;
    *time = static_cast<int64_t>(st.st_mtim.tv_sec);
    return true;
}

bool SetFileStamp(const std::string& path, int64_t time) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

FolderStampKeeper::FolderStampKeeper(const std::string& folder) : folder_(folder) {
    valid_ = GetFileStamp(folder_, &stamp_);
}

FolderStampKeeper::~FolderStampKeeper() {
    if (valid_) SetFileStamp(folder_, stamp_);
}

}  // namespace halvarn
