#pragma once
// Test support: every test process runs with its own temporary HOME, XDG folders and
// registry store, so no test touches the user's real files. TempDir gives a test a
// further folder of its own that is removed when it goes out of scope.
#include <filesystem>
#include <string>

namespace halvarn::test {

// The temporary root the process was given (HOME points here).
const std::filesystem::path& ProcessRoot();

// ../shared beside the repository (real received files, reference vectors).
std::filesystem::path SharedDir();
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

// Runs a shell command; answers its exit status (-1 when it could not run).
int RunCommand(const std::string& command);
// Runs a shell command and answers what it wrote to standard output.
std::string CommandOutput(const std::string& command, int* status = nullptr);
// True when a program is on the PATH.
bool HaveProgram(const std::string& name);

class TempDir {
public:
    explicit TempDir(const std::string& tag = "t");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
private:
    std::filesystem::path path_;
};

}  // namespace halvarn::test
