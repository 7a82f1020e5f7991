/*
 * Reads a folder in one pass, keeping the entries whose names match the mask with their type, size
 * and time, then sorts them by name.
 */
#include "platform/folder_list.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/wildcard.h"

namespace halvarn {

bool ListFolder(const std::string& folder, const std::string& mask, std::vector<FolderEntry>& entries) {
    entries.clear();
    // An empty folder name means the current directory.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    const int dfd = ::dirfd(dir);
    errno = 0;
    while (const struct dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!MatchWildcard(mask, name)) continue;
        struct stat st;
        // Flags of 0 follow symbolic links, so type, size and time are the target's; going through
        // dfd keeps the lookup in the opened folder even if its path is renamed.
        if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // gone meanwhile, or a broken link
        FolderEntry entry;
        entry.name = name;
        entry.isFolder = S_ISDIR(st.st_mode);
        entry.size = entry.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
        entry.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
        entries.push_back(std::move(entry));
        errno = 0;
    }
    // Saved here because closedir and the sort may change errno before the caller reads it.
    const int error = errno;
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    errno = error;
    return error == 0;
}

}  // namespace halvarn
