/*
 * Describes the program and its host from compiled-in constants, small text files, uname and the
 * output of systemctl. The functions ending in From only parse text handed to them; GetMountPoint
 * and SystemIsShuttingDown gather that text first. Nothing is cached, so a later call sees changed
 * mounts or states. A source that cannot be read raises no error: the result falls back to an
 * empty string, "/" or false.
 */
#include "platform/system_info.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>

#include "halvarn_version.h"

namespace halvarn {

namespace fs = std::filesystem;

namespace {

// /proc/self/mounts writes blanks, tabs, newlines and backslashes as octal escapes.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The first digit stops at 3 so the value fits one byte: \040 gives 0 * 64 + 4 * 8 + 0 =
        // 32, a blank. A backslash without three such digits is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool UnderMount(const std::string& path, const std::string& mount) {
    // "/" already ends in the separator, so the check below would wrongly look for another one at
    // index 1.
    if (mount == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, mount.size(), mount) != 0) return false;
    // The prefix must end at a path boundary: /home holds /home/a but not /homes.
    return path.size() == mount.size() || path[mount.size()] == '/';
}

std::string Unquote(std::string value) {
    // The size check keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

ProgramVersion GetProgramVersion() {
    ProgramVersion v;
    v.major = HALVARN_VERSION_MAJOR;
    v.minor = HALVARN_VERSION_MINOR;
    v.build = HALVARN_VERSION_PATCH;
    return v;
}

std::string GetOSName(bool shortName) {
    std::string name;
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 5, "NAME=") == 0) {
                name = Unquote(line.substr(5));
                break;
            }
        }
        // The second file is consulted only when the first gave no name.
        if (!name.empty()) break;
    }
    if (name.empty()) {
        struct utsname u;
        if (::uname(&u) == 0) name = u.sysname;
    }
    if (shortName) {
        const auto blank = name.find(' ');
        if (blank != std::string::npos) name.resize(blank);
    }
    return name;
}

std::string GetKernelRelease() {
    struct utsname u;
    if (::uname(&u) != 0) return std::string();
    return u.release;
}

std::string GetMountPointFrom(const std::string& mountsText, const std::string& absolutePath) {
    std::istringstream in(mountsText);
    std::string line, best;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mount;
        if (!(fields >> device >> mount)) continue;
        // Decoding comes after the split, or a decoded blank would cut the mount point in two.
        mount = Unescape(mount);
        if (mount.size() > 1 && mount.back() == '/') mount.pop_back();
        // The longest match is the innermost mount: for /home/a, "/home" beats "/".
        if (UnderMount(absolutePath, mount) && mount.size() >= best.size()) best = mount;
    }
    return best;
}

std::string GetMountPoint(const std::string& path) {
    std::error_code ec;
    fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return std::string();
    std::stringstream text;
    std::ifstream in("/proc/self/mounts");
    if (in) text << in.rdbuf();
    std::string p = full.string();
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::string mount = GetMountPointFrom(text.str(), p);
    // Inside a chroot or without /proc the root need not be listed, yet every absolute
    // path still lies on the file system mounted at "/".
    return mount.empty() ? std::string("/") : mount;
}

bool ShuttingDownFrom(const std::string& managerStates) {
    std::istringstream lines(managerStates);
    for (std::string word; lines >> word;)
        if (word == "stopping") return true;
    return false;
}

bool SystemIsShuttingDown() {
    // A fixed command line: nothing from outside reaches the shell.
    std::string states;
    for (const char* command : {"systemctl is-system-running 2>/dev/null", "systemctl --user is-system-running 2>/dev/null"}) {
        FILE* pipe = popen(command, "r");
        if (!pipe) continue;
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe)) states += buffer;
        // The exit status is ignored because systemctl also returns non-zero when it reports
        // "stopping".
        pclose(pipe);
        // Keeps the two answers apart as separate words even if one lacks its newline.
        states += '\n';
    }
    return ShuttingDownFrom(states);
}

}  // namespace halvarn

