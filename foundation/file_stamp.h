#pragma once
// The creation stamps that archives file and expire by (the platform's stand-in creation
// time), read and set without ever following a symbolic link: the stamp of a link is the
// link's own modification time, and a link is never stamped.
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
