/*
 * Settles on a locale with a decimal comma and puts the whole process into it for the lifetime of
 * an object. An installed locale is tried first and a small one built only if that fails; either
 * is accepted only once its radix character reads back as a comma. The name is found once and then
 * reused, and stays empty when both ways fail.
 */
#include "support/comma_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/test_env.h"

namespace halvarn::test {

namespace {

bool HasDecimalComma(const char* name) {
    locale_t l = newlocale(LC_ALL_MASK, name, nullptr);
    if (!l) return false;
    const bool comma = std::strcmp(nl_langinfo_l(RADIXCHAR, l), ",") == 0;
    freelocale(l);
    return comma;
}

// A minimal locale: POSIX in every category but numbers (ASCII, so localedef is quick).
std::string BuildCommaLocale() {
    const std::filesystem::path folder = ProcessRoot() / "locales";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path source = folder / "comma.src";
    {
        std::ofstream out(source);
        for (const char* category : {"LC_CTYPE", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES"})
            out << category << "\ncopy \"POSIX\"\nEND " << category << "\n";
        out << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    }
    RunCommand("localedef -c -i '" + source.string() + "' -f ANSI_X3.4-1968 '" + (folder / "xx_XX").string() +
               "' >/dev/null 2>&1");
    // LOCPATH must be set before the lookup below, or xx_XX would not be found in this folder.
    setenv("LOCPATH", folder.c_str(), 1);
    return HasDecimalComma("xx_XX") ? "xx_XX" : std::string();
}

}  // namespace

std::string CommaDecimalLocale() {
    static const std::string name = [] {
        if (HasDecimalComma("de_DE.UTF-8")) return std::string("de_DE.UTF-8");
        return BuildCommaLocale();
    }();
    return name;
}

ScopedCommaLocale::ScopedCommaLocale() {
    const std::string name = CommaDecimalLocale();
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    previous_ = setlocale(LC_ALL, nullptr);
    valid_ = !name.empty() && setlocale(LC_ALL, name.c_str()) != nullptr;
}

ScopedCommaLocale::~ScopedCommaLocale() { setlocale(LC_ALL, previous_.c_str()); }

}  // namespace halvarn::test
