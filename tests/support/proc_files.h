#pragma once
// What the tests read of other processes below /proc. A process or thread may end at any moment,
// also while it is read (its files then fail with ESRCH or ENOENT): what ended meanwhile is left
// out, never thrown for nor taken half read.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace halvarn::test {

// The whole text of a file below /proc; false when it cannot be read to its end.
inline bool ReadProcFile(const std::filesystem::path& path, std::string* text) {
    text->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text->append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return got == 0;
}

// The names in a folder below /proc (a process's "task" or "fd"): those listed before its
// process ended, none when it has.
inline std::vector<std::string> ProcEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// What /proc/PID/stat says of a process.
struct ProcessStat {
    pid_t pid = 0;
    std::string name;  // cut to 15 characters by the kernel
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

// false when the process has ended (or its file says something else).
inline bool ReadProcessStat(pid_t pid, ProcessStat* stat) {
    std::string text;
    if (!ReadProcFile(std::filesystem::path("/proc") / std::to_string(pid) / "stat", &text)) return false;
    // "PID (NAME) STATE PPID PGRP ...": the name may hold spaces and parentheses.
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    int said = 0, parent = 0, group = 0;
    char state = 0;
    if (std::sscanf(text.c_str(), "%d", &said) != 1 || said != pid ||
        std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3)
        return false;
    *stat = {pid, text.substr(open + 1, close - open - 1), state, parent, group};
    return true;
}

// Every process there is now, but those that end as they are read.
inline std::vector<ProcessStat> Processes() {
    std::vector<ProcessStat> processes;
    for (const std::string& name : ProcEntries("/proc")) {
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (ProcessStat stat; ReadProcessStat(static_cast<pid_t>(std::stol(name)), &stat))
            processes.push_back(std::move(stat));
    }
    return processes;
}

// The netCDF reader processes a process runs now (their names are cut to 15 characters).
inline std::vector<pid_t> NetCDFReadersOf(pid_t parent) {
    std::vector<pid_t> readers;
    for (const ProcessStat& process : Processes())
        if (process.parent == parent && process.name == "halvarn-netcdf-") readers.push_back(process.pid);
    return readers;
}

}  // namespace halvarn::test
