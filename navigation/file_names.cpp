/*
 * Checks, compares and looks up file names without regard to letter case. The comparisons share
 * Lower, which folds one byte at a time, and the list order also reads numbers through ReadNumber.
 * FindFileIgnoringCase uses the same equality to match a name against the entries of a folder.
 */
#include "navigation/file_names.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

namespace halvarn {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The number starting at text[*at] ("45", "9.5"), signed by a compass letter standing alone
// after it; *at moves past both.
double ReadNumber(const std::string& text, size_t* at) {
    size_t end = *at;
    while (end < text.size() && IsDigit(text[end])) ++end;
    // A point belongs to the number only when a digit follows, so "45." is read as 45 and the
    // point is compared as text.
    if (end + 1 < text.size() && text[end] == '.' && IsDigit(text[end + 1])) {
        ++end;
        while (end < text.size() && IsDigit(text[end])) ++end;
    }
    double value = 0;
    // from_chars ignores the locale, so the point is the decimal sign everywhere.
    std::from_chars(text.data() + *at, text.data() + end, value);
    *at = end;
    // The letter must stand alone: "75.2W" gives -75.2, while the e of "12east" stays part of the
    // text.
    if (end < text.size() && (end + 1 == text.size() || !IsLetter(text[end + 1]))) {
        const char letter = Lower(text[end]);
        if (letter == 'e' || letter == 'n' || letter == 'w' || letter == 's') {
            ++*at;
            if (letter == 'w' || letter == 's') value = -value;
        }
    }
    return value;
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
    // A slash would make the name a path, and a NUL would cut it short in C file calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsSafeUserFileName(const std::string& name) {
    if (!IsPlainFileName(name) || name.front() == '.') return false;
    // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and be refused as
    // control characters.
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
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

int CompareNamesInListOrder(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const double x = ReadNumber(a, &i), y = ReadNumber(b, &j);
            if (x != y) return x < y ? -1 : 1;
            // ReadNumber has already moved both indexes past the numbers.
            continue;
        }
        const unsigned char x = static_cast<unsigned char>(Lower(a[i])), y = static_cast<unsigned char>(Lower(b[j]));
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    // "a01" and "a1" are equal by value; the plain comparison puts "a01" first, so different
    // spellings still get a fixed order.
    return CompareIgnoringCase(a, b);
}

std::string FindFileIgnoringCase(const std::string& folder, const std::string& fileName, bool regularOnly) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::string found;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        if (!EqualsIgnoringCase(file, fileName) || (regularOnly && !it->is_regular_file(error))) continue;
        if (file == fileName) return it->path().string();
        // Keeps the first match in other case and goes on, since an exact match may still follow.
        if (found.empty()) found = it->path().string();
    }
    // Empty also when the folder cannot be opened.
    return found;
}

}  // namespace halvarn
