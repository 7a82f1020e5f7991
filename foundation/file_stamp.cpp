#include "foundation/file_stamp.h"

#include <sys/stat.h>

#include "platform/file_helpers.h"

namespace halvarn {

bool GetFileStamp(const std::string& path, int64_t* time) {
    struct stat st{};
    if (time == nullptr || lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {  // the link's own time, never its target's
        *time = static_cast<int64_t>(st.st_mtim.tv_sec);
        return true;
    }
    return GetFileCreationTimeSeconds(path, *time);
}

bool SetFileStamp(const std::string& path, int64_t time) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    return SetFileCreationTimeSeconds(path, time);
}

FolderStampKeeper::FolderStampKeeper(const std::string& folder) : folder_(folder) {
    valid_ = GetFileStamp(folder_, &stamp_);
}

FolderStampKeeper::~FolderStampKeeper() {
    // Where the file system keeps no stamp attribute the stamp is the modification time,
    // which adding or removing entries has just moved.
    int64_t now = 0;
    if (valid_ && GetFileStamp(folder_, &now) && now != stamp_) SetFileStamp(folder_, stamp_);
}

}  // namespace halvarn
