#pragma once
// A daily log file read across its day changes. At the first line after midnight the logger
// moves the day's file into the log folder's dated sub-folder (or, when the archive cannot take
// it, beside it as "name YYYY-MM-DD.log") and starts a new one under the same name: a test
// that keeps an offset into the file, or waits for a line written just before midnight, reads
// the days' files in order as one text.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace halvarn::test {

inline std::string ReadFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole text of the log at path: the earlier days' parts that the day changes moved below
// its folder, oldest first, then the current file.
inline std::string ReadDailyLog(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const std::string name = path.filename().string();
    const std::string stem = path.stem().string();
    static const std::regex day(R"(\d{4}-\d{2}-\d{2})");
    std::vector<std::pair<std::string, fs::path>> earlier;  // by the day in the path
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(path.parent_path(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file() || it->path() == path) continue;
        const std::string file = it->path().filename().string();
        const bool dated = it->path().parent_path() != path.parent_path() && file == name;
        const bool beside = it->path().parent_path() == path.parent_path() && file.size() == stem.size() + 15 &&
                            file.rfind(stem + " ", 0) == 0 && it->path().extension() == ".log";
        if (!dated && !beside) continue;
        const std::string relative = it->path().lexically_relative(path.parent_path()).string();
        std::smatch found;
        if (!std::regex_search(relative, found, day)) continue;
        earlier.emplace_back(found.str(), it->path());
    }
    std::sort(earlier.begin(), earlier.end());
    std::string text;
    for (const auto& [date, file] : earlier) text += ReadFileText(file);
    return text + ReadFileText(path);
}

// A place in a daily log: what was written after it, across day changes.
class LogMark {
public:
    // At the log's present end.
    explicit LogMark(std::filesystem::path path) : path_(std::move(path)), at_(ReadDailyLog(path_).size()) {}
    // Moves the mark to the log's present end.
    void Reset() { at_ = ReadDailyLog(path_).size(); }
    std::string Since() const {
        const std::string text = ReadDailyLog(path_);
        return text.substr(std::min(at_, text.size()));
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    size_t at_;
};

}  // namespace halvarn::test
