/*
 * Checks that PreferX11PlatformPlugin() sets QT_QPA_PLATFORM when it is unset and DISPLAY exists,
 * and otherwise returns false and leaves it alone.
 */
#include "foundation/ui/platform_plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace halvarn {
namespace {

// Restores an environment variable when the test ends.
struct SavedEnv {
    std::string name;
    bool had;
    std::string value;
    // Members are initialised in declaration order, so had is known before value uses it. It also
    // keeps an unset variable apart from an empty one, and the destructor then unsets it again.
    explicit SavedEnv(const char* n) : name(n), had(std::getenv(n) != nullptr), value(had ? std::getenv(n) : "") {}
    ~SavedEnv() {
        if (had) {
            setenv(name.c_str(), value.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
};

TEST(PlatformPlugin, X11IsAskedForWhenADisplayExists) {
    SavedEnv platform("QT_QPA_PLATFORM"), display("DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    setenv("DISPLAY", ":3", 1);
    EXPECT_TRUE(PreferX11PlatformPlugin());
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb;wayland");

    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the user's choice stands
    EXPECT_FALSE(PreferX11PlatformPlugin());
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "offscreen");

    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");  // Wayland only: left to Qt
    EXPECT_FALSE(PreferX11PlatformPlugin());
    EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr);
}

}  // namespace
}  // namespace halvarn
