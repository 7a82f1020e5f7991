/*
 * Locates the test folders from paths set at build time, runs shell commands and makes temporary
 * folders under the process root.
 */
#include "support/test_env.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>

namespace halvarn::test {

namespace fs = std::filesystem;

fs::path SharedDir() { return fs::path(HALVARN_SHARED_DIR); }
fs::path SourceDir() { return fs::path(HALVARN_SOURCE_DIR); }
fs::path BinaryDir() { return fs::path(HALVARN_BINARY_DIR); }

int RunCommand(const std::string& command) {
    int rc = std::system(command.c_str());
    if (rc == -1) return -1;
    // A shell ended by a signal has no exit status, so it also gives -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string CommandOutput(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    // pclose() waits for the command and returns its wait status, decoded as in RunCommand().
    int rc = pclose(pipe);
    if (status) *status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool HaveProgram(const std::string& name) {
    return RunCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

TempDir::TempDir(const std::string& tag) {
    std::string templ = (ProcessRoot() / (tag + "-XXXXXX")).string();
    // mkdtemp() replaces the six X characters in place, so templ then holds the real folder name.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    fs::remove_all(path_, ec);
}

}  // namespace halvarn::test
