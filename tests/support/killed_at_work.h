#pragma once
// A run of the ingester in a process of its own (a forked run or the program) killed while one
// of its layers works on a held file: the process goes in short slices, frozen between them
// (SIGSTOP, waited for), so the look at the under-way marks and the kill see the same state.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace halvarn::test {

// The held files whose mark in marks ("<hold>/.under-way") says the run of process pid works
// on them (not those that wait in a queue).
inline std::vector<std::string> WorkedOnBy(pid_t pid, const std::filesystem::path& marks) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(marks, ec)) {
        if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
        std::ostringstream text;
        text << std::ifstream(e.path()).rdbuf();
        const std::string mark = text.str();
        if (mark.rfind(std::to_string(pid) + "-", 0) == 0 && mark.ends_with(" working"))
            names.push_back(e.path().filename().string());
    }
    return names;
}

// Kills the child process pid (SIGKILL, or signal) once a file pick accepts is worked on;
// answers the files worked on at the kill, empty when none was picked within the time (it is
// killed all the same). The caller reaps it.
inline std::vector<std::string> KillWhenWorkingOn(pid_t pid, const std::filesystem::path& marks,
                                                  const std::function<bool(const std::string&)>& pick,
                                                  int seconds = 120, int signal = SIGKILL) {
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        ::kill(pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ::kill(pid, SIGSTOP);
        int status = 0;
        if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) break;
        names = WorkedOnBy(pid, marks);
        bool picked = false;
        for (const std::string& name : names) picked = picked || pick(name);
        if (picked) break;
        names.clear();
    }
    ::kill(pid, signal);
    ::kill(pid, SIGCONT);
    return names;
}

}  // namespace halvarn::test
