// Polar-orbiter time codes: encoding sweeps, intervals between HRPT frames, comparisons.
#include <gtest/gtest.h>

#include "orbits/polar_time_codes.h"
#include "platform/system_time.h"

namespace halvarn {
namespace {

// Checks the packed time codes of polar orbiters by building them from known fields, reading the
// fields back and comparing codes with each other. The sweeps cover encoding and decoding, while
// the tables and single cases pin down the limits, the turn of the year and the conversion to
// calendar dates. HRPT codes carry a day of the year but no year, so the caller has to supply one
// for a date; the Level 1 codes count days from a fixed epoch.
TEST(PolarTimeCodes, HRPTCodesRoundTripOverDaysAndMilliseconds) {
    // Day 511 is 7 * 73, so the sweep ends exactly on the largest 9-bit value. Days above 366 must
    // survive the round trip too, as validity is a separate question.
    for (uint16_t day = 0; day <= 511; day += 7) {
        for (uint32_t ms = 0; ms < (1u << 27); ms += 1234567) {
            const CHRPTTimeCode code(day, ms);
            ASSERT_EQ(code.GetDayOfYear(), day);
            ASSERT_EQ(code.GetMillisecondOfDay(), ms);
            // The fixed pattern 101 in bits 9..7 of the second word.
            const uint8_t* b = code.GetBytes();
            // Byte 3 is the high half of the word: its low two bits give 10, the top bit of byte 2
            // gives 1, together 101.
            ASSERT_EQ(((b[3] & 3) << 1) | (b[2] >> 7), 0b101);
            const CHRPTTimeCode copy(code.GetBytes(), CHRPTTimeCode::kSize);
            ASSERT_EQ(copy, code);
        }
    }
    // Day 366 and millisecond 86399999 are the last valid values; one more of either fails.
    EXPECT_FALSE(CHRPTTimeCode(367, 0).IsValid());
    EXPECT_FALSE(CHRPTTimeCode(10, 86400000).IsValid());
    EXPECT_TRUE(CHRPTTimeCode(366, 86399999).IsValid());
    EXPECT_TRUE(CHRPTTimeCode().IsEmpty());
    EXPECT_FALSE(CHRPTTimeCode(1, 0).IsEmpty());
    // Short received bytes read as zero.
    const uint8_t shortBytes[3] = {1, 2, 3};
    EXPECT_EQ(CHRPTTimeCode(shortBytes, 3).GetMillisecondOfDay(), 0u);
}

TEST(PolarTimeCodes, HRPTIntervalsAndLineCounts) {
    struct Case {
        uint16_t day0;
        uint32_t ms0;
        uint16_t day1;
        uint32_t ms1;
        double interval;
        int lines;
        bool irregular;
    } cases[] = {
        {100, 1000, 100, 1167, 167, 0, false},  {100, 1000, 100, 1333, 333, 1, true},
        {365, 86399900, 1, 66, 166, 0, false},  {366, 86399900, 1, 66, 166, 0, false},
        {10, 0, 12, 0, CHRPTTimeCode::kNoInterval, 0, true},
        {100, 5000, 100, 1000, -4000, 0, true}, {100, 86399000, 101, 1000, 2000, 11, true},
    };
    for (const auto& c : cases) {
        const CHRPTTimeCode earlier(c.day0, c.ms0), later(c.day1, c.ms1);
        // Over New Year, 100 ms remain of the old day and 66 belong to the new one, giving 166.
        // Without a year, both 365 and 366 must be accepted as the last day.
        EXPECT_EQ(later.GetInterval(earlier), c.interval) << c.day0 << " " << c.ms0;
        // HRPT sends six lines a second: 2000 ms are 12 line steps with 11 lines in between, and
        // 333 ms are two steps with one in between. Backward or unknown intervals count no lines.
        EXPECT_EQ(later.GetLinesSince(earlier), c.lines) << c.day0 << " " << c.ms0;
        EXPECT_EQ(later.IsIntervalIrregular(earlier), c.irregular) << c.day0 << " " << c.ms0;
    }
}

TEST(PolarTimeCodes, HRPTDates) {
    const CHRPTTimeCode code(60, 3723004);  // 01:02:03.004
    SYSTEMTIME st{};
    ASSERT_TRUE(code.GetSystemTime(2024, &st));
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wHour, 1);
    EXPECT_EQ(st.wMinute, 2);
    EXPECT_EQ(st.wSecond, 3);
    EXPECT_EQ(st.wMilliseconds, 4);
    ASSERT_TRUE(code.GetSystemTime(2023, &st));
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 1);
    // IsValid accepts day 366 because it knows no year; here the year is given and 2023 has only
    // 365 days.
    EXPECT_FALSE(CHRPTTimeCode(366, 0).GetSystemTime(2023, &st));
    EXPECT_EQ(code.GetTime(2024).GetTime(), CTimeEx(2024, 2, 29, 1, 2, 3, 0, false).GetTime());
}

TEST(PolarTimeCodes, ComparisonsLetTheDayDecide) {
    EXPECT_GT(CHRPTTimeCode(11, 0), CHRPTTimeCode(10, 86000000));
    EXPECT_LT(CHRPTTimeCode(10, 5), CHRPTTimeCode(10, 6));
    EXPECT_GT(CCCSDSLevel1TimeCode(2, 0, 0), CCCSDSLevel1TimeCode(1, 86399999, 999));
    EXPECT_LT(CCCSDSLevel1TimeCode(1, 5, 1), CCCSDSLevel1TimeCode(1, 5, 2));
    EXPECT_GE(CSBT(7, 0), CSBT(6, 65535));
    EXPECT_LE(CSBT(7, 1), CSBT(7, 1));
    EXPECT_NE(CSBT(7, 1), CSBT(7, 2));
}

TEST(PolarTimeCodes, Level1CodesAndSBT) {
    for (uint16_t day = 0; day < 65535; day += 4093) {
        for (uint32_t ms = 0; ms < 86400000; ms += 7654321) {
            const CCCSDSLevel1TimeCode code(day, ms, 999);
            ASSERT_EQ(code.GetDay(), day);
            ASSERT_EQ(code.GetMilliseconds(), ms);
            ASSERT_EQ(code.GetMicroseconds(), 999);
            // 946684800 is 2000-01-01 0 h UTC, the day 0 of this code. The widening to 64 bits
            // matters, as 65535 * 86400 does not fit in 32.
            ASSERT_EQ(code.GetTime().GetTime(), 946684800 + int64_t{day} * 86400 + ms / 1000);
            CCCSDSLevel1TimeCode back;
            back.SetTime(code.GetTime());
            ASSERT_EQ(back.GetDay(), day);
            // The time object keeps whole seconds, so 7654321 ms come back as 7654000.
            ASSERT_EQ(back.GetMilliseconds(), ms / 1000 * 1000);
        }
    }
    // Received bytes that are not marked valid read as zeros.
    CCCSDSLevel1TimeCode received(CCCSDSLevel1TimeCode(5, 6, 7).GetBytes(), 8);
    EXPECT_EQ(received.GetDay(), 5);
    received.Clear();
    EXPECT_EQ(received.GetDay(), 0);
    EXPECT_EQ(received.GetMilliseconds(), 0u);
    const CSBT sbt(0xABCDEF, 0x1234);
    EXPECT_EQ(sbt.GetBytes()[0], 0);
    EXPECT_EQ(sbt.GetCoarse(), 0xABCDEFu);
    EXPECT_EQ(sbt.GetFine(), 0x1234);
}

}  // namespace
}  // namespace halvarn
