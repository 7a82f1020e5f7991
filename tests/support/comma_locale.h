#pragma once
// A locale that writes numbers with a decimal comma, as a German user's does, for tests that
// show numbers as text do not follow the process locale.
#include <string>

namespace halvarn::test {

// The name to give setlocale for such a locale: de_DE.UTF-8 where the machine has it, else one
// built once per process with localedef (from the locales package's sources) in the process's
// temporary folder, found through LOCPATH. Empty when neither can be had.
std::string CommaDecimalLocale();

// Runs the whole process in the comma locale for its lifetime, as a Qt program runs in the
// user's locale; valid() is false when there is none.
class ScopedCommaLocale {
public:
    ScopedCommaLocale();
    ~ScopedCommaLocale();
    ScopedCommaLocale(const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;
    bool valid() const { return valid_; }

private:
    std::string previous_;
    bool valid_ = false;
};

}  // namespace halvarn::test
