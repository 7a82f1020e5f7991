/*
 * Finds the user's folders and the running program's path from the environment, the password
 * database and the system. The data, documents and configuration folders share FromVariable, which
 * falls back on GetHomeFolder. Nothing is cached or created, so a changed variable shows in the
 * next call.
 */
#include "platform/special_folders.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace halvarn {

namespace fs = std::filesystem;

namespace {

// Keeping one character preserves the root: "/home/u//" becomes "/home/u", while "//" becomes "/".
std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The variable when it holds an absolute path, else the home folder followed by the default.
std::string FromVariable(const char* name, const char* homeRelative) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return Trimmed(value);
    const std::string home = GetHomeFolder();
    // A root home already ends in a slash, so this gives "/.config" and not "//.config".
    return home == "/" ? std::string("/") + homeRelative : home + "/" + homeRelative;
}

}  // namespace

std::string GetHomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return Trimmed(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    // A user without an entry also returns 0, but leaves found null.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return Trimmed(found->pw_dir);
    return "/";
}

std::string GetAppDataFolder() { return FromVariable("XDG_DATA_HOME", ".local/share"); }

std::string GetDocumentsFolder() { return FromVariable("XDG_DOCUMENTS_DIR", "Documents"); }

std::string GetConfigFolder() { return FromVariable("XDG_CONFIG_HOME", ".config"); }

std::string GetTemporaryFolder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec || temp.empty()) return "/tmp";
    return Trimmed(temp.string());
}

std::string GetRunningProgramPath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

}  // namespace halvarn
