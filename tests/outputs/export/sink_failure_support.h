#pragma once
// What the export sink tests share to make a write fail: a progress that
// cancels after a number of calls, and a run of a function in a child process whose files
// may not grow past a limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "outputs/export/export_progress.h"

namespace halvarn::test {

class StopAfter : public CExportProgress {
public:
    explicit StopAfter(int calls) : left_(calls) {}
    void SetText(const std::string&) override {}
    void SetStepCount(int, bool) override {}
    bool OnProgress(double) override { return --left_ <= 0; }
    void NextStep() override {}

private:
    int left_;
};

// Runs work in a child whose files stop at limitBytes (writes past it fail rather than kill
// it); the child's answer.
inline bool RunWithFileSizeLimit(rlim_t limitBytes, const std::function<bool()>& work) {
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork";
        return false;
    }
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limitBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(work() ? 0 : 3);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the child did not end normally";
        return false;
    }
    return WEXITSTATUS(status) == 0;
}

}  // namespace halvarn::test
