#pragma once
// The creation stamp of files and folders. Linux keeps no settable creation time, so the
// stamp is the modification time; whoever changes a folder's contents restores its stamp.
// Symbolic links are never followed: the stamp of a link is the link's own.
#include <cstdint>
#include <string>

namespace halvarn {

bool GetFileStamp(const std::string& path, int64_t* time);
bool SetFileStamp(const std::string& path, int64_t time);

// Restores a folder's stamp when it goes out of scope (after files were added or removed).
class FolderStampKeeper {
public:
    explicit FolderStampKeeper(const std::string& folder);
    ~FolderStampKeeper();
    FolderStampKeeper(const FolderStampKeeper&) = delete;
    FolderStampKeeper& operator=(const FolderStampKeeper&) = delete;
private:
    std::string folder_;
    int64_t stamp_ = 0;
    bool valid_ = false;
};

}  // namespace halvarn
