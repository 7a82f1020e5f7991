#pragma once
// Faults put into this test process's own system calls (or those of a program it started:
// traced), as a failing disk or a station short of descriptors gives them: strace, attached to
// every thread of the process, fails the calls named with the fault given ("error=EIO",
// "error=EMFILE:when=1": when counts each thread's calls), only those that touch one of paths
// when any are given. Detached once it goes out of scope. Attached() is false where strace is
// missing or cannot attach.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace halvarn::test {

class SyscallFault {
public:
    SyscallFault(const std::string& calls, const std::string& fault, const std::vector<std::string>& paths = {},
                 pid_t traced = ::getpid())
        : traced_(std::to_string(traced)) {
        std::vector<std::string> args = {"strace",        "-qq", "-f", "-o", "/dev/null", "-p", traced_, "-e",
                                         "trace=" + calls, "-e",  "inject=" + calls + ":" + fault};
        for (const std::string& path : paths) {
            args.push_back("-P");
            args.push_back(path);
        }
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execvp("strace", argv.data());
            ::_exit(127);
        }
        if (pid_ < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(attached_ = EveryThreadTraced()) && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;  // strace gave up
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~SyscallFault() { Detach(); }
    SyscallFault(const SyscallFault&) = delete;
    SyscallFault& operator=(const SyscallFault&) = delete;

    bool Attached() const { return attached_; }
    // The fault is gone: strace lets go of every thread.
    void Detach() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        attached_ = false;
    }

private:
    bool EveryThreadTraced() const {
        const std::string folder = "/proc/" + traced_ + "/task/";
        DIR* tasks = ::opendir(folder.c_str());
        if (!tasks) return false;
        bool all = true;
        while (const dirent* task = ::readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            std::ifstream status(folder + task->d_name + "/status");
            std::string line;
            bool traced = false;
            while (std::getline(status, line))
                if (line.rfind("TracerPid:", 0) == 0) traced = std::stol(line.substr(10)) == pid_;
            all = all && traced;
        }
        ::closedir(tasks);
        return all;
    }

    std::string traced_;
    pid_t pid_ = -1;
    bool attached_ = false;
};

}  // namespace halvarn::test
