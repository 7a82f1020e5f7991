#include "platform/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/comma_locale.h"

namespace halvarn {
namespace {

TEST(Format, PrintfTextsAndClassLibraryPrefix) {
    EXPECT_EQ(StrFormat("%s: %s", "RECP", "+++ Starting +++"), "RECP: +++ Starting +++");
    EXPECT_EQ(StrFormat("Unknown (%d)", 42), "Unknown (42)");
    // The class library's 64-bit prefix is not known to the compiler's format checks, so these
    // formats come from variables, as they do when read from stored texts.
    const char* signed64 = "%I64d";
    const char* hex64 = "%08I64X";
    const char* unsigned64 = "%I64u bytes";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    EXPECT_EQ(StrFormat(signed64, static_cast<long long>(-9000000000LL)), "-9000000000");
    EXPECT_EQ(StrFormat(hex64, static_cast<unsigned long long>(0xABCDEF12345ULL)), "ABCDEF12345");
    EXPECT_EQ(StrFormat(unsigned64, static_cast<unsigned long long>(1ULL << 40)), "1099511627776 bytes");
#pragma GCC diagnostic pop
    EXPECT_EQ(NormaliseFormat("I64 stays"), "I64 stays");
}

TEST(Format, LongOutputIsNotCut) {
    const std::string big(5000, 'x');
    EXPECT_EQ(StrFormat("<%s>", big.c_str()), "<" + big + ">");
}

// Texts with numbers are stored and read back: they keep the decimal point when the process
// runs in a user's locale with a decimal comma, and the process keeps its locale.
TEST(Format, NumbersIgnoreTheProcessLocale) {
    test::ScopedCommaLocale comma;
    ASSERT_TRUE(comma.valid()) << "no decimal-comma locale (locales package)";
    char native[32];
    std::snprintf(native, sizeof native, "%.4f", 1694.1);
    ASSERT_STREQ(native, "1694,1000");
    EXPECT_EQ(StrFormat("%.4f", 1694.1), "1694.1000");
    EXPECT_EQ(StrFormat("%g|%.2e", 0.5, 12345.0), "0.5|1.23e+04");
    std::snprintf(native, sizeof native, "%.1f", 2.5);
    EXPECT_STREQ(native, "2,5");
}

}  // namespace
}  // namespace halvarn
