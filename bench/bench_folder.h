#pragma once
// A folder of one benchmark run under the system's temporary folder, removed with everything
// in it when the run ends.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace halvarn::bench {

class BenchFolder {
public:
    explicit BenchFolder(const char* prefix = "halvarn-bench") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    bool Made() const { return !m_path.empty(); }

private:
    std::filesystem::path m_path;
};

}  // namespace halvarn::bench
