#include "platform/wildcard.h"

#include <gtest/gtest.h>

namespace halvarn {
namespace {

struct WildcardCase {
    const char* mask;
    const char* name;
    bool match;
};

TEST(Wildcard, WindowsRules) {
    const WildcardCase cases[] = {
        // every name
        {"*.*", "a.txt", true},
        {"*.*", "README", true},
        {"*.*", ".hidden", true},
        {"*", "anything.at.all", true},
        // case-insensitive
        {"*.TXT", "notes.txt", true},
        {"H-000-MSG*", "h-000-msg4__-MSG4_______-IR_108___-000001___-202401011200-C_", true},
        {"abc", "ABD", false},
        // '?' is exactly one character
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"????", "abc", false},
        // '*' spans any run, also none, with back-tracking
        {"*.txt", "a.b.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*ab", "aab", true},
        {"*a*b", "xaab", true},
        {"*gz", "file.tar.gz", true},
        // a trailing ".*" also matches the bare name
        {"data.*", "data", true},
        {"data.*", "data.bin", true},
        {"data.*", "database", false},
        // a trailing "." matches names without an extension
        {"*.", "README", true},
        {"*.", "a.txt", false},
        {"*.", ".profile", false},
        {"a.b.", "a.b", true},
        {"abc.", "abc", true},
        {"abc.", "abc.d", false},
        {"?.", "a", true},
        {"?.", ".", false},
        // literal text and empty masks
        {"exact.name", "exact.name", true},
        {"exact.name", "exact.name2", false},
        {"", "", false},
        {"", "a", false},
        {"*", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchWildcard(c.mask, c.name), c.match) << "mask \"" << c.mask << "\" name \"" << c.name << "\"";
    }
}

}  // namespace
}  // namespace halvarn
