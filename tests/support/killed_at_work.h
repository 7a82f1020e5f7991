#pragma once
// A run of the ingester in a process of its own (a forked run or the program) killed while one
// of its layers works on a held file: the process goes in short slices, frozen between them
// (SIGSTOP, waited for), so the look at the under-way marks and the kill see the same state.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace halvarn::test {

// The worker (thread id) a mark "<run> working <worker>" of the run of process pid names; 0
// when it is no such mark (another run's, or one of a file that waits in a queue).
inline long WorkerOf(pid_t pid, const std::filesystem::path& mark) {
    std::ostringstream text;
    text << std::ifstream(mark).rdbuf();
    const std::string line = text.str();
    const size_t state = line.find(' ');
    if (line.rfind(std::to_string(pid) + "-", 0) != 0 || state == std::string::npos ||
        line.compare(state, 9, " working ") != 0)
        return 0;
    return std::strtol(line.c_str() + state + 9, nullptr, 10);
}

// The held files whose mark in marks ("<hold>/.under-way") says the run of process pid works
// on them (not those that wait in a queue); with worker, only those of that thread.
inline std::vector<std::string> WorkedOnBy(pid_t pid, const std::filesystem::path& marks, long worker = 0) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(marks, ec)) {
        if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
        const long by = WorkerOf(pid, e.path());
        if (by != 0 && (worker == 0 || by == worker)) names.push_back(e.path().filename().string());
    }
    return names;
}

// Kills the child process pid (SIGKILL, or signal) once a file pick accepts is worked on;
// answers the files worked on at the kill, empty when none was picked within the time (it is
// killed all the same). Another signal than SIGKILL goes to the thread working on the picked
// file, as a fault in that work would (*worker names it). The caller reaps it.
inline std::vector<std::string> KillWhenWorkingOn(pid_t pid, const std::filesystem::path& marks,
                                                  const std::function<bool(const std::string&)>& pick,
                                                  int seconds = 120, int signal = SIGKILL, long* worker = nullptr) {
    std::vector<std::string> names;
    long picker = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        ::kill(pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ::kill(pid, SIGSTOP);
        int status = 0;
        if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) break;
        names = WorkedOnBy(pid, marks);
        for (const std::string& name : names)
            if (picker == 0 && pick(name)) picker = WorkerOf(pid, marks / name);
        if (picker != 0) break;
        names.clear();
    }
    if (signal != SIGKILL && picker != 0)
        ::syscall(SYS_tgkill, pid, picker, signal);
    else
        ::kill(pid, signal);
    if (worker) *worker = picker;
    ::kill(pid, SIGCONT);
    return names;
}

}  // namespace halvarn::test
