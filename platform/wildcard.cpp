/*
 * Matches a name against a mask by one forward scan that returns to the latest '*' on a mismatch;
 * the entry point settles special masks and endings first, then runs the scan on the full or
 * shortened mask.
 */
#include "platform/wildcard.h"

#include <cstddef>

namespace halvarn {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Iterative matcher with one back-track point for the last '*'; with noDot, wildcards never
// match a '.'.
bool Match(std::string_view mask, std::string_view name, bool noDot) {
    size_t m = 0, n = 0;
    size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
            continue;
        }
        if (m < mask.size() &&
            ((mask[m] == '?' && !(noDot && name[n] == '.')) || Lower(mask[m]) == Lower(name[n]))) {
            ++m;
            ++n;
            continue;
        }
        // The latest '*' takes in one more character and the mask resumes behind it: "*ab" on
        // "aab" fails at the second 'a', then succeeds from n = 1.
        if (starMask != std::string_view::npos && !(noDot && name[starName] == '.')) {
            m = starMask + 1;
            n = ++starName;
            continue;
        }
        return false;
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace

bool MatchWildcard(std::string_view mask, std::string_view name) {
    if (mask.empty()) return false;
    if (mask == "*.*" || mask == "*") return true;
    if (mask.back() == '.') {
        mask.remove_suffix(1);
        return Match(mask, name, true);
    }
    // The full mask is needed too: "data" alone would miss "data.txt".
    if (Match(mask, name, false)) return true;
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*") {
        mask.remove_suffix(2);
        return Match(mask, name, false);
    }
    return false;
}

}  // namespace halvarn
