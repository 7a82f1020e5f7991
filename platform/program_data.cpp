/*
 * Finds the shared data folder by climbing from the running program's folder, and looks files up
 * in it; a failure of either gives an empty string.
 */
#include "platform/program_data.h"

#include <filesystem>
#include <system_error>

#include "platform/special_folders.h"

namespace halvarn {

std::string GetProgramDataFolder() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path folder = fs::path(GetRunningProgramPath()).parent_path();
    // Tries at most four folders, the program's own first.
    for (int up = 0; up < 4 && !folder.empty(); ++up) {
        const fs::path candidate = folder / "share" / "halvarn";
        if (fs::is_directory(candidate, error)) return candidate.string();
        // The root is its own parent, so the climb stops there.
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
    return {};
}

std::string GetProgramDataFile(const std::string& relativePath) {
    const std::string data = GetProgramDataFolder();
    if (data.empty()) return {};
    const std::string path = data + "/" + relativePath;
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) ? path : std::string();
}

}  // namespace halvarn
