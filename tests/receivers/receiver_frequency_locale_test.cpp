// The stored frequency keeps its decimal point when the program runs in a user's locale with a
// decimal comma (a Qt program does), so it reads back as it was.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "receivers/receiver_settings.h"
#include "support/comma_locale.h"

namespace halvarn {
namespace {

// A receiver kind that is tuned by frequency.
struct TunedSettings : CReceiverSettings {
    TunedSettings() : CReceiverSettings(12) {}
    bool HasFrequency() const override { return true; }
};

TEST(ReceiverSettings, FrequencyRoundTripsUnderADecimalCommaLocale) {
    test::ScopedCommaLocale comma;
    ASSERT_TRUE(comma.valid()) << "no decimal-comma locale (locales package)";
    const char* const path = "Software\\Morvane\\Test\\Tuned";
    TunedSettings saved;
    saved.m_dFrequency = 1694.1;
    ASSERT_TRUE(saved.Save(RegCurrentUser(), path, nullptr));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), path, &key), kRegSuccess);
    std::string stored;
    EXPECT_EQ(RegGetString(key, "Frequency", &stored), kRegSuccess);
    RegCloseKey(key);
    EXPECT_EQ(stored, "1694.1000");

    TunedSettings loaded;
    loaded.m_dFrequency = 1.0;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), path, false, nullptr));
    EXPECT_DOUBLE_EQ(loaded.m_dFrequency, 1694.1);
}

}  // namespace
}  // namespace halvarn
