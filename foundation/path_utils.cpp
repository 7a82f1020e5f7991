/*
 * Splits paths as text, makes and stamps folders, answers for the program's own places and
 * version, and reverses byte order in buffers. The splitting functions work on the string alone,
 * with '/' as the separator, and refuse an empty path. ResolveFolder is the way to a usable
 * folder: it falls back to the current folder and can call CreateFolderTree, whose helper MakeTree
 * lists the folders it made so that only those are stamped. GetPathRoot goes through ResolveFolder
 * too.
 */
#include "foundation/path_utils.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/time_ex.h"
#include "platform/file_helpers.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"

namespace halvarn {

namespace fs = std::filesystem;

namespace {

// Index where the file name starts (after the last '/').
size_t NameStart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// stat follows symbolic links, so a link to a folder counts as one.
bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Stops at one character, so that "/" stays the root and does not become empty.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Tries the folder itself first and climbs to its parents only when that fails. made lists parents
// before their children. False for a folder that already exists, as mkdir refuses it.
bool MakeTree(const std::string& path, std::vector<std::string>& made) {
    if (::mkdir(path.c_str(), 0777) == 0) {
        made.push_back(path);
        return true;
    }
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return false;
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    // The parent's result is not needed: the mkdir that follows fails if the parent is still
    // absent, and succeeds if another thread has made it meanwhile.
    if (!IsFolder(parent)) MakeTree(parent, made);
    if (::mkdir(path.c_str(), 0777) != 0) return false;
    made.push_back(path);
    return true;
}

// Reverses each group of N bytes, in place when output is null. Bytes beyond the last whole group
// are neither swapped nor copied: with N = 4 and length 10, the last 2 bytes of output stay as
// they were.
template <size_t N>
bool SwapValues(const void* input, size_t length, void* output) {
    if (!input) return false;
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output ? output : const_cast<void*>(input));
    for (size_t i = 0; i + N <= length; i += N) {
        uint8_t value[N];
        // The group is copied out first, because in place the writes below would overwrite bytes
        // still to be read.
        std::memcpy(value, in + i, N);
        for (size_t k = 0; k < N; ++k) out[i + k] = value[N - 1 - k];
    }
    return true;
}

}  // namespace

bool GetFileName(const std::string& path, std::string& name) {
    if (path.empty()) return false;
    name = path.substr(NameStart(path));
    return true;
}

// Cuts at the last dot only: "a/b.tar.gz" gives "b.tar", and a name such as ".profile" gives an
// empty title.
bool GetFileTitle(const std::string& path, std::string& title) {
    std::string name;
    if (!GetFileName(path, name)) return false;
    const size_t dot = name.find_last_of('.');
    title = dot == std::string::npos ? name : name.substr(0, dot);
    return true;
}

bool GetFolderPath(const std::string& path, std::string& folder) {
    if (path.empty()) return false;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder.clear();
    } else {
        // A slash at index 0 is the root itself, so "/data" gives "/" and not an empty folder,
        // which stands for a path without any slash.
        folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    return true;
}

// For parts below 2, a name without a dot succeeds with an empty extension. For more parts, a name
// with too few dots fails and leaves extension untouched.
bool GetFileExtension(const std::string& path, std::string& extension, int parts, bool withDot) {
    if (path.empty()) return false;
    const size_t start = NameStart(path);
    size_t dot = std::string::npos;
    if (parts < 2) {
        dot = path.find_last_of('.');
        if (dot == std::string::npos || dot < start) {
            extension.clear();
            return true;
        }
    } else {
        size_t end = path.size();
        for (int i = 0; i < parts; ++i) {
            // Each search ends just before the dot found last. For "a.tar.gz" with parts = 2 the
            // dots are at 5 and then 1, giving ".tar.gz", or "tar.gz" without the dot.
            dot = end == 0 ? std::string::npos : path.find_last_of('.', end - 1);
            if (dot == std::string::npos || dot < start) return false;
            end = dot;
        }
    }
    extension = path.substr(withDot ? dot : dot + 1);
    return true;
}

bool RemoveFileExtension(const std::string& path, std::string& out) {
    if (path.empty()) return false;
    const size_t dot = path.find_last_of('.');
    // A dot before the name belongs to a folder: "/run.d/file" is returned unchanged.
    out = (dot == std::string::npos || dot < NameStart(path)) ? path : path.substr(0, dot);
    return true;
}

// No path counts as UNC here, and GetUNCServer leaves its output untouched.
bool IsUNCPath(const std::string&) { return false; }

bool GetUNCServer(const std::string&, std::string&) { return false; }

bool ContainsColon(const std::string& path) { return path.find(':') != std::string::npos; }

bool ContainsTilde(const std::string& path) { return path.find('~') != std::string::npos; }

std::string ReplacePathSeparators(const std::string& text, char replacement) {
    std::string out = text;
    for (char& c : out)
        if (c == ':' || c == '/' || c == '\\') c = replacement;
    return out;
}

bool GetCurrentFolder(std::string& folder) {
    std::error_code ec;
    // The error_code form reports a failure, such as a deleted current folder, without throwing;
    // folder is then emptied.
    const fs::path current = fs::current_path(ec);
    folder = ec ? std::string() : current.string();
    return !folder.empty();
}

bool GetSpecialFolder(int folderId, std::string& folder) {
    // Bit 0x8000 is cleared first, so an id picks the same case with or without it.
    switch (folderId & ~0x8000) {
    case kFolderPersonal:
    case kFolderCommonDocuments:
        folder = GetDocumentsFolder();
        break;
    case kFolderAppData:
    case kFolderLocalAppData:
    case kFolderCommonAppData:
        folder = GetAppDataFolder();
        break;
    default:
        folder.clear();
        break;
    }
    return !folder.empty();
}

bool GetTempFolder(std::string& folder) {
    folder = GetTemporaryFolder();
    // The result ends with '/', unlike GetApplicationFolder's, so a name can be appended directly.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return !folder.empty();
}

std::string GetApplicationFolder() {
    std::string folder;
    GetFolderPath(GetRunningProgramPath(), folder);
    return folder;
}

bool MakeTempFileName(const std::string& folder, const std::string& prefix, std::string& path) {
    if (folder.empty()) return false;
    std::string made;
    if (!CreateTempFile(folder, prefix, made)) return false;
    path = made;
    return true;
}

// path is set even when the result is false, so a caller that ignores the result still gets a
// name; without a current folder it is the bare name. True means that the folder exists, not that
// it was made here.
bool ResolveFolder(const std::string& folder, const std::string& name, std::string* path, bool create,
                   const CTimeEx* creationTime) {
    std::string base = folder;
    if (base.empty() && !GetCurrentFolder(base)) {
        if (path) *path = name;
        return false;
    }
    if (base.back() != '/') base += '/';

    bool found = IsFolder(base);
    if (!found && create) {
        CreateFolderTree(WithoutTrailingSlashes(base), creationTime);
        const int error = errno;
        // Look again whatever the answer: another thread may have made the folder meanwhile.
        found = IsFolder(base);
        if (!found) errno = error;  // why it could not be made, not the look's "no such file"
    }
    if (path) *path = base + name;
    return found;
}

bool CreateFolderTree(const std::string& path, const CTimeEx* creationTime) {
    const std::string folder = WithoutTrailingSlashes(path);
    if (folder.empty()) return false;
    std::vector<std::string> made;
    const bool ok = MakeTree(folder, made);
    // Stamp once all are made: making a sub-folder would move its parent's modification time.
    if (creationTime)
        for (const auto& f : made) SetFolderStamp(f, creationTime->GetTime());
    // False when the folder was already there, so a caller that only needs it to exist must look
    // for itself, as ResolveFolder does. Parents made before a failure remain and are stamped.
    return ok;
}

bool GetPathRoot(const std::string& path, std::string& root, bool withSeparator) {
    std::string resolved;
    // Passing create as true means that asking for the root of a missing folder makes that folder.
    // An empty path stands for the current folder.
    if (!ResolveFolder(path, std::string(), &resolved, true)) return false;
    const std::string mount = GetMountPoint(resolved);
    if (mount.empty()) return false;
    root = mount;
    if (withSeparator && root.back() != '/') root += '/';
    return true;
}

bool SetFileCreationTime(const std::string& path, const CTimeEx& time) {
    return SetFileCreationTimeSeconds(path, time.GetTime());
}

bool GetFileVersion(const std::string& path, FileVersion& version) {
    version = FileVersion();
    const std::string program = GetRunningProgramPath();
    std::error_code ec;
    // Answers only for the running program's own file. equivalent compares the files and not their
    // names, so a link to the program matches too; a missing file sets ec and fails.
    if (path.empty() || program.empty() || !fs::equivalent(path, program, ec) || ec) return false;
    const ProgramVersion v = GetProgramVersion();
    version.major = v.major;
    version.minor = v.minor;
    version.build = v.build;
    return true;
}

std::string FormatVersion(const FileVersion& version) {
    if (version.major >= 15 || version.minor >= 15 || version.build > 30) return std::string();
    // A version that could not be read (-1) has no text either.
    if (version.major < 0 || version.minor < 0 || version.build < 0) return std::string();
    if (version.major == 0 && version.minor == 0 && version.build == 0) return std::string();
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor);
    // The build becomes a letter: 1.4 with build 2 adds character 98 and gives "1.4b", while build
    // 0 adds none.
    if (version.build > 0) text += static_cast<char>(version.build + 96);
    return text;
}

bool IsWindows10() { return false; }

bool IsWindows11() { return false; }

// Names the system the program runs on, with the kernel release in brackets when withNumbers is
// set and the release is known.
std::string GetWindowsVersionText(bool shortName, bool withNumbers) {
    const std::string name = GetOSName(shortName);
    if (name.empty()) return "(not available)";
    if (!withNumbers) return name;
    const std::string kernel = GetKernelRelease();
    return kernel.empty() ? name : name + " (" + kernel + ")";
}

bool SwapBytes16(const void* input, size_t length, void* output) { return SwapValues<2>(input, length, output); }
bool SwapBytes32(const void* input, size_t length, void* output) { return SwapValues<4>(input, length, output); }
bool SwapBytes64(const void* input, size_t length, void* output) { return SwapValues<8>(input, length, output); }

}  // namespace halvarn
