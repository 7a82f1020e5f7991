#include "transport/taken_file_hold.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/path_utils.h"
#include "platform/file_helpers.h"
#include "platform/folder_list.h"

namespace halvarn {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string HoldFolderOf(const std::string& sourceFolder) { return Join(sourceFolder, ".taken"); }

bool TakeIntoHold(const std::string& from, const std::string& workingPath, std::string* held) {
    std::string folder, name;
    if (!GetFolderPath(from, folder) || !GetFileName(from, name) || name.empty()) {
        errno = EINVAL;
        return false;
    }
    const std::string hold = HoldFolderOf(folder);
    if (!ResolveFolder(hold, "", nullptr, true)) return false;
    const std::string path = Join(hold, name);
    if (!MoveFilePath(from, path, true)) return false;
    // The held original is the safe one: the working copy need not reach the disk.
    if (!CopyFilePath(path, workingPath, false, false)) {
        const int error = errno;
        MoveFilePath(path, from, false);  // back for the next scan
        errno = error;
        return false;
    }
    if (held) *held = path;
    return true;
}

void ReleaseHeld(std::string& held) {
    if (held.empty()) return;
    ::unlink(held.c_str());
    held.clear();
}

int RestoreHeldFiles(const std::string& sourceFolder, int* failed) {
    if (failed) *failed = 0;
    const std::string hold = HoldFolderOf(sourceFolder);
    std::vector<FolderEntry> entries;
    if (!ListFolder(hold, "*", entries)) return 0;
    int moved = 0;
    for (const FolderEntry& entry : entries) {
        if (entry.isFolder) continue;
        if (MoveFilePath(Join(hold, entry.name), Join(sourceFolder, entry.name), true))
            ++moved;
        else if (failed)
            ++*failed;
    }
    return moved;
}

}  // namespace halvarn
