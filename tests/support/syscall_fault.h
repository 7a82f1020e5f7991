#pragma once
// Faults put into this test process's own system calls (or those of a program it started:
// traced), as a failing disk or a station short of descriptors gives them: strace, attached to
// every thread of the process, fails the calls named with the fault given ("error=EIO",
// "error=EMFILE:when=1": when counts each thread's calls), only those that touch one of paths
// when any are given; or as StraceOptions say, with a trace of the calls written to a file.
// Detached once it goes out of scope. Attached() is false where strace is missing or cannot
// attach.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_files.h"

namespace halvarn::test {

// strace's own expressions for a trace and its faults ("trace=fsync,renameat2",
// "inject=syncfs:delay_enter=40s"), and where the calls traced are written, each descriptor with
// its path (empty: nowhere).
struct StraceOptions {
    std::vector<std::string> expressions;
    std::string log;
};

class SyscallFault {
public:
    SyscallFault(const std::string& calls, const std::string& fault, const std::vector<std::string>& paths = {},
                 pid_t traced = ::getpid())
        : SyscallFault(StraceOptions{{"trace=" + calls, "inject=" + calls + ":" + fault}, {}}, traced, paths) {}
    SyscallFault(const StraceOptions& options, pid_t traced, const std::vector<std::string>& paths = {})
        : traced_(std::to_string(traced)) {
        std::vector<std::string> args = {"strace", "-qq", "-f", "-o", options.log.empty() ? "/dev/null" : options.log,
                                         "-p", traced_};
        if (!options.log.empty()) args.push_back("-y");
        for (const std::string& expression : options.expressions) {
            args.push_back("-e");
            args.push_back(expression);
        }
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
    // A thread that ends as it is looked at is no longer one to trace.
    bool EveryThreadTraced() const {
        const std::string folder = "/proc/" + traced_ + "/task/";
        const std::vector<std::string> tasks = ProcEntries(folder);
        if (tasks.empty()) return false;
        for (const std::string& task : tasks) {
            std::string status;
            if (!ReadProcFile(folder + task + "/status", &status)) continue;
            const size_t at = status.find("\nTracerPid:");
            if (at == std::string::npos || std::atol(status.c_str() + at + 11) != pid_) return false;
        }
        return true;
    }

    std::string traced_;
    pid_t pid_ = -1;
    bool attached_ = false;
};

}  // namespace halvarn::test
