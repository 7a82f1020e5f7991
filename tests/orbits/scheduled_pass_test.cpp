// Scheduled passes over predicted passes, their registry values, and the direction texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/registry_helpers.h"
#include "foundation/time_ex.h"
#include "orbits/pass_direction.h"
#include "orbits/scheduled_pass.h"
#include "orbits/sgp4_model.h"

namespace halvarn {
namespace {

// Checks how a scheduled pass finds its predicted pass and what it answers from it. The fixture
// predicts one day of passes with the real model and files them in a store under a day and a
// satellite number; a scheduled pass holds only those two keys, an index and a pointer to the
// store, and looks the rest up when asked. If any part of the key does not match, the queries
// return zero, false or "Unknown". The other tests cover the direction texts, the registry values
// and copying.
TEST(PassDirection, Texts) {
    // Codes are sums of bits: 1 means southbound, 2 east and 4 overhead, with 8 marking a code
    // that has a side. So 11 = 8 + 2 + 1 reads "Southbound, to East". Overhead wins over the side,
    // which makes 12 and 14 read alike; without the 8 only 4 and 5 have a text.
    struct Row {
        int code;
        const char* text;
        const char* shortText;
    } rows[] = {{4, "Northbound", "N"},           {5, "Southbound", "S"},
                {8, "Northbound, to West", "N-W"}, {9, "Southbound, to West", "S-W"},
                {10, "Northbound, to East", "N-E"}, {11, "Southbound, to East", "S-E"},
                {12, "Northbound, Overhead", "N-O"}, {14, "Northbound, Overhead", "N-O"},
                {13, "Southbound, Overhead", "S-O"}, {15, "Southbound, Overhead", "S-O"},
                {0, "Unknown", "?-?"},             {6, "Unknown", "?-?"},
                {16, "Unknown", "?-?"},            {-1, "Unknown", "?-?"}};
    for (const Row& row : rows) {
        EXPECT_STREQ(GetPassDirectionText(row.code, false), row.text) << row.code;
        EXPECT_STREQ(GetPassDirectionText(row.code, true), row.shortText) << row.code;
    }
}

class ScheduledPass : public ::testing::Test {
protected:
    void SetUp() override {
        TOrbitalElements elements{};
        ASSERT_TRUE(CSGP4Model::DecodeElementLines(
            "1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836",
            "2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550", &elements));
        elements.passWindows[0] = 0;
        elements.passWindows[1] = 1439;
        elements.passWindows[2] = 1439;
        elements.passWindows[3] = 1439;
        TPropagationRecord time{};
        std::snprintf(time.year, sizeof time.year, "%4d", 2006);
        std::snprintf(time.month, sizeof time.month, "%2d", 6);
        std::snprintf(time.day, sizeof time.day, "%2d", 27);
        TStationRecord station = {"0.05", "-13.4", "52.5", 0};
        elements.changed = 1;
        CSGP4Model model;
        TPredictedPass passes[100];
        const int count = model.PredictPasses(&station, &elements, &time, 1, {5.0, 0, true, true, -90, 90}, passes, 100);
        // RegistryValues uses pass index 2, so at least three passes are needed.
        ASSERT_GT(count, 2);
        predicted.assign(passes, passes + count);
        // Queries must name this same day and satellite 7 to find the passes.
        store.SetPasses(kDay, 7, predicted);
    }
    static constexpr int64_t kDay = 1151366400;  // 2006-06-27 0 h UTC
    std::vector<TPredictedPass> predicted;
    CPassPredictionStore store;
};

TEST_F(ScheduledPass, QueriesFollowThePredictedPass) {
    for (size_t index = 0; index < predicted.size(); ++index) {
        const TPredictedPass& p = predicted[index];
        CSchedulePass pass;
        pass.day = kDay + 3600;  // any time of the day finds the day's passes
        pass.satellite = 7;
        pass.passIndex = int32_t(index);
        pass.store = &store;
        int64_t rise = 0, set = 0;
        ASSERT_TRUE(pass.GetTimes(&rise, &set, false));
        // Predicted times are minutes from 0 h UTC and are rounded to whole seconds: 90.51 minutes
        // are 5430.6 s and become 5431.
        EXPECT_EQ(rise, kDay + std::llround(p.rise * 60)) << index;
        EXPECT_EQ(set, kDay + std::llround(p.set * 60)) << index;
        // The duration comes from the unrounded minutes, so it can differ slightly from set minus
        // rise in seconds.
        EXPECT_DOUBLE_EQ(pass.GetDurationMinutes(), p.set - p.rise);
        EXPECT_DOUBLE_EQ(pass.GetMaxElevation(), p.topElevation);
        EXPECT_DOUBLE_EQ(pass.GetAzimuthValue(), p.riseAzimuth);
        EXPECT_EQ(pass.GetDirection(), p.flags);
        EXPECT_STREQ(pass.GetDirectionText(true), GetPassDirectionText(p.flags, true));
        SYSTEMTIME culmination;
        ASSERT_TRUE(pass.GetCulminationTime(&culmination));
        // The culmination keeps milliseconds. For example 754.5 minutes are 45270000 ms, which
        // split into 12 h, 34 min, 30 s and 0 ms.
        const int64_t ms = std::llround(p.topTime * 60000);
        EXPECT_EQ(culmination.wYear, 2006);
        EXPECT_EQ(culmination.wHour, ms / 3600000);
        EXPECT_EQ(culmination.wMinute, ms / 60000 % 60);
        EXPECT_EQ(culmination.wSecond, ms / 1000 % 60);
        EXPECT_EQ(culmination.wMilliseconds, ms % 1000);
    }
    // Local times move by the zone's bias.
    setenv("TZ", "Etc/GMT-3", 1);
    tzset();
    CSchedulePass pass;
    pass.day = kDay;
    pass.satellite = 7;
    pass.passIndex = 0;
    pass.store = &store;
    int64_t rise = 0, set = 0, localRise = 0, localSet = 0;
    ASSERT_TRUE(pass.GetTimes(&rise, &set, false));
    ASSERT_TRUE(pass.GetTimes(&localRise, &localSet, true));
    EXPECT_EQ(localRise - rise, 3 * 3600);
    EXPECT_EQ(localSet - set, 3 * 3600);
}

TEST_F(ScheduledPass, NoPassAnswersNothing) {
    struct Case {
        int index;
        int satellite;
        int64_t day;
        bool withStore;
    } cases[] = {{100, 7, kDay, true}, {-1, 7, kDay, true}, {0, 8, kDay, true},
                 {0, 7, kDay + 86400, true}, {0, 7, kDay, false}, {int(predicted.size()), 7, kDay, true}};
    // The cases miss by index (far too large, negative, and one past the last), by satellite, by
    // day and by having no store at all.
    for (const Case& c : cases) {
        CSchedulePass pass;
        pass.day = c.day;
        pass.satellite = c.satellite;
        pass.passIndex = c.index;
        pass.store = c.withStore ? &store : nullptr;
        int64_t rise = 0, set = 0;
        SYSTEMTIME st;
        EXPECT_FALSE(pass.GetTimes(&rise, &set, false)) << c.index;
        EXPECT_EQ(pass.GetDurationMinutes(), 0);
        EXPECT_EQ(pass.GetMaxElevation(), 0);
        EXPECT_EQ(pass.GetAzimuthValue(), 0);
        EXPECT_FALSE(pass.GetCulminationTime(&st));
        // Direction 0 is also what the text lookup turns into "Unknown", so both queries agree.
        EXPECT_EQ(pass.GetDirection(), 0);
        EXPECT_STREQ(pass.GetDirectionText(false), "Unknown");
    }
}

TEST_F(ScheduledPass, RegistryValues) {
    constexpr char kKey[] = "Software\\Halvarn\\Test\\Pass";
    // An untouched pass is saved and its values are read back directly, which fixes the names and
    // formats in the registry independently of Load.
    CSchedulePass fresh;
    ASSERT_TRUE(fresh.Save(RegCurrentUser(), kKey, nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), kKey, &key, nullptr, false), kRegSuccess);
    // Starting from 0, which is none of the expected values, makes a failed read show up below.
    int32_t satellite = 0, index = 0;
    int64_t date = 0;
    ReadRegistryInt(key, "Satellite ID", satellite);
    ReadRegistryInt(key, "Pass index", index);
    EXPECT_EQ(ReadRegistryBinary(key, "GMT date", &date, 8), kRegSuccess);
    CloseRegistryKey(key);
    EXPECT_EQ(satellite, -1);
    EXPECT_EQ(index, -1);
    // The default day is 86399, the last second of 1970-01-01, and not 0.
    EXPECT_EQ(date, 86399);

    CSchedulePass pass;
    pass.day = kDay;
    pass.satellite = 7;
    pass.passIndex = 2;
    pass.enabled = true;
    pass.store = &store;
    pass.tracks[1].count = 2;
    // Entry 3 lies beyond the count of 2, so the check on the copy shows that the values are
    // carried over regardless of the count.
    pass.tracks[1].values[3] = {1.5, 2.5};
    ASSERT_TRUE(pass.Save(RegCurrentUser(), kKey, nullptr));
    CSchedulePass loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), kKey, true, nullptr));
    EXPECT_EQ(loaded.day, kDay);
    EXPECT_EQ(loaded.satellite, 7);
    EXPECT_EQ(loaded.passIndex, 2);
    EXPECT_TRUE(loaded.enabled);
    EXPECT_FALSE(loaded.edited);
    // The store is a pointer and is not saved; it has to be set again after loading before the
    // pass can answer queries.
    EXPECT_EQ(loaded.store, nullptr);
    CSchedulePass copy;
    copy.CopyFrom(pass);
    // The copy points to the same store, which must therefore outlive both passes.
    EXPECT_EQ(copy.store, &store);
    EXPECT_EQ(copy.tracks[1].values[3], pass.tracks[1].values[3]);
    EXPECT_EQ(copy.GetMaxElevation(), pass.GetMaxElevation());
    // SetDefaults must also clear the track counts, not just the day and the keys.
    copy.SetDefaults();
    EXPECT_EQ(copy.tracks[1].count, 0);
    EXPECT_EQ(copy.day, 86399);
}

}  // namespace
}  // namespace halvarn
