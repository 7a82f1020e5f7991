#pragma once
// How often a thread has been switched out (voluntarily or not): how often it woke, near enough.
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/proc_files.h"

namespace halvarn::test {

// The context switches of the thread of the name in process pid (0: this process), or -1 when
// it has none.
inline long long ThreadSwitches(const std::string& name, pid_t pid = 0) {
    namespace fs = std::filesystem;
    const fs::path tasks = pid == 0 ? fs::path("/proc/self/task") : fs::path("/proc") / std::to_string(pid) / "task";
    for (const std::string& task : ProcEntries(tasks)) {
        std::string comm, status;
        if (!ReadProcFile(tasks / task / "comm", &comm)) continue;  // the thread has ended
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm != name || !ReadProcFile(tasks / task / "status", &status)) continue;
        long long switches = 0;
        std::istringstream lines(status);
        for (std::string line; std::getline(lines, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                switches += std::atoll(line.c_str() + line.find(':') + 1);
        return switches;
    }
    return -1;
}

}  // namespace halvarn::test
