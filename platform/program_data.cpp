#include "platform/program_data.h"

#include <filesystem>
#include <system_error>

#include "platform/special_folders.h"

namespace halvarn {

std::string GetProgramDataFolder() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path folder = fs::path(GetRunningProgramPath()).parent_path();
    for (int up = 0; up < 4 && !folder.empty(); ++up) {
        const fs::path candidate = folder / "share" / "halvarn";
        if (fs::is_directory(candidate, error)) return candidate.string();
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
    return {};
}

}  // namespace halvarn
