#pragma once
// Listing a folder's entries that match a file-name mask (the Windows rules of wildcard.h),
// as the system's folder searches do. "." and ".." are never listed; the order is by name
// (byte order) so that repeated scans see the same sequence.
#include <cstdint>
#include <string>
#include <vector>

namespace halvarn {

struct FolderEntry {
    std::string name;       // the entry's name, without the folder
    bool isFolder = false;  // a folder, or a symbolic link to one
    uint64_t size = 0;      // bytes, 0 for folders
    int64_t modified = 0;   // modification time, UTC seconds since 1970
};

// False (errno set) when the folder cannot be read; entries that vanish while being listed
// are left out.
bool ListFolder(const std::string& folder, const std::string& mask, std::vector<FolderEntry>& entries);

}  // namespace halvarn
