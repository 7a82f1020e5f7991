#include "platform/format.h"

#include <gtest/gtest.h>

#include <clocale>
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

// Stored numbers never take the process locale's decimal comma.
TEST(Format, FixedDecimalsInTheCLocale) {
    const double values[] = {0.0, -0.0, 0.65229600000000001, 930.659, -1.00000049, 1e20, 123456.789, 0.00005, -2.5e-7};
    for (double v : values) {
        for (int decimals : {0, 4, 5, 9}) {
            EXPECT_EQ(FormatFixed(v, decimals), StrFormat("%.*f", decimals, v)) << v << " " << decimals;
        }
    }
    EXPECT_EQ(FormatFixed(930.659, 4), "930.6590");
    EXPECT_EQ(FormatFixed(1.5, -3), "2");
    EXPECT_EQ(FormatFixed(-1.79e308, 2), StrFormat("%.2f", -1.79e308)) << "the longest number";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        EXPECT_EQ(FormatFixed(0.5, 2), "0.50");
        std::setlocale(LC_NUMERIC, "C");
    }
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
