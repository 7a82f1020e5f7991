#include "navigation/file_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace halvarn {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsSafeUserFileName(const std::string& name) {
    if (!IsPlainFileName(name) || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

int CompareIgnoringCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(Lower(a[i])), y = static_cast<unsigned char>(Lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string FindFileIgnoringCase(const std::string& folder, const std::string& fileName, bool regularOnly) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::string found;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        if (!EqualsIgnoringCase(file, fileName) || (regularOnly && !it->is_regular_file(error))) continue;
        if (file == fileName) return it->path().string();
        if (found.empty()) found = it->path().string();
    }
    return found;
}

}  // namespace halvarn
