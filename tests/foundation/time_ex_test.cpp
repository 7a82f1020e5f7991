/*
 * Checks the calendar arithmetic, field access, text formatting and zone conversion of CTimeEx and
 * the free functions around it. A value is a signed count of seconds since 1970 in UTC, built from
 * raw seconds or from date fields, where the last constructor argument says whether the fields are
 * local (true) or UTC (false). Expected results come from fixed tables, and for random dates from
 * timegm. The zone and the locale are process-wide and are not put back, so a test that depends on
 * a particular zone must call UseZone first.
 */
#include "foundation/time_ex.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/platform_error.h"

namespace halvarn {
namespace {

// Makes zone the local time zone of the whole process. The C library keeps the rules it has read,
// so a changed TZ may have no effect until tzset reads it again.
void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    ::tzset();
}

// Tells whether the system has data for the zone. For a name it does not know, the C library falls
// back to UTC without an error, and the local hours expected below would then be wrong.
bool HaveZone(const char* zone) { return std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone); }

// Besides plain dates, the table pins what happens to fields out of range. Hour 25 on 2024-01-01
// is simply added as 90000 seconds and so lands at 01:00 on the next day.
TEST(TimeEx, UTCSecondsFromDateTable) {
    struct Case {
        int y, mo, d, h, mi, s;
        int64_t seconds;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2000, 3, 1, 0, 0, 0, 951868800},
        {1969, 12, 31, 23, 59, 59, -1},
        {2040, 1, 1, 0, 0, 0, 2208988800LL},             // beyond 32 bits
        {2024, 14, 1, 0, 0, 0, 1733011200},              // a month above 12 counts as 12
        {2024, 0, 1, 0, 0, 0, 1704067200},               // a month of 1 or less adds nothing
        {2024, 1, 1, 25, 0, 0, 1704067200 + 25 * 3600},  // no field is checked
        {2024, 2, 29, 12, 30, 15, 1709209815},
        {1900, 3, 1, 0, 0, 0, -2203891200LL},            // 1900 is no leap year
        {1600, 3, 1, 0, 0, 0, -11670912000LL},           // 1600 is one
        {2100, 3, 1, 0, 0, 0, 4107542400LL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UTCSecondsFromDate(c.y, c.mo, c.d, c.h, c.mi, c.s), c.seconds)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
}

TEST(TimeEx, UTCSecondsFromDateAgreesWithTimegm) {
    std::mt19937 random(20240101);
    for (int i = 0; i < 20000; ++i) {
        // 1600 to 2399 spans two full 400-year cycles of the leap year rule, with dates on both
        // sides of 1970.
        const int year = 1600 + static_cast<int>(random() % 800);
        const int month = 1 + static_cast<int>(random() % 12);
        // Drawn after month and year because its range depends on them. A day past the month's end
        // must not occur, as timegm would carry it into the next month.
        const int day = 1 + static_cast<int>(random() % GetDaysInMonth(month, year, true));
        const int hour = static_cast<int>(random() % 24), minute = static_cast<int>(random() % 60),
                  second = static_cast<int>(random() % 60);
        struct tm tm {};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        const int64_t expected = ::timegm(&tm);
        const int64_t got = UTCSecondsFromDate(year, month, day, hour, minute, second);
        ASSERT_EQ(got, expected) << year << "-" << month << "-" << day;
        // and back through the UTC fields
        const CTimeEx t(got);
        // Years before 1970 have negative seconds, and the field getters must still take them
        // apart, although FormatUTC refuses such values.
        ASSERT_EQ(t.GetYear(), year);
        ASSERT_EQ(t.GetMonth(), month);
        ASSERT_EQ(t.GetDay(), day);
        ASSERT_EQ(t.GetHour() * 3600 + t.GetMinute() * 60 + t.GetSecond(), hour * 3600 + minute * 60 + second);
    }
}

TEST(TimeEx, CalendarHelpers) {
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));

    struct {
        int month, year;
        // When false, February has 28 days even in a leap year.
        bool leapAware;
        int days;
    } months[] = {{2, 1900, true, 28}, {2, 2000, true, 29}, {2, 2024, false, 28}, {13, 2024, true, 0},
                  {0, 2024, true, 0},  {4, 2024, true, 30}, {11, 2023, true, 30}, {12, 2023, true, 31}};
    for (const auto& c : months) EXPECT_EQ(GetDaysInMonth(c.month, c.year, c.leapAware), c.days) << c.month << "/" << c.year;

    // Day 60 is February 29 in a leap year (31 + 29) and March 1 in a common one. Past the end of
    // the year the answer is false with month 13 and day 0, as for day 366 of 2023.
    struct {
        int dayOfYear, year;
        bool ok;
        int month, day;
    } days[] = {{1, 2023, true, 1, 1},    {60, 2024, true, 2, 29}, {60, 2023, true, 3, 1},
                {365, 2023, true, 12, 31}, {366, 2024, true, 12, 31}, {366, 2023, false, 13, 0},
                {400, 2024, false, 13, 0}};
    for (const auto& c : days) {
        int month = -1, day = -1;
        EXPECT_EQ(DayOfYearToMonthDay(c.dayOfYear, c.year, month, day), c.ok) << c.dayOfYear << "/" << c.year;
        EXPECT_EQ(month, c.month) << c.dayOfYear << "/" << c.year;
        EXPECT_EQ(day, c.day) << c.dayOfYear << "/" << c.year;
    }
    int month = -1, day = -1;
    // A day below 1 fails without writing the outputs, unlike a day past the end.
    EXPECT_FALSE(DayOfYearToMonthDay(0, 2024, month, day));
    EXPECT_FALSE(DayOfYearToMonthDay(-5, 2024, month, day));
    EXPECT_EQ(month, -1);  // untouched

    // Day of year and back, over a common and a leap year.
    for (int year : {2023, 2024}) {
        const int length = IsLeapYear(year) ? 366 : 365;
        for (int doy = 1; doy <= length; ++doy) {
            ASSERT_TRUE(DayOfYearToMonthDay(doy, year, month, day));
            ASSERT_EQ(GetDayOfYear(day, month, year), doy);
        }
    }
    SYSTEMTIME st;
    st.wYear = 2024;
    st.wMonth = 3;
    st.wDay = 1;
    EXPECT_EQ(GetDayOfYear(st), 61);
    // false asks for the UTC date; at 23:00 a zone an hour or more ahead would already be in the
    // next year.
    EXPECT_EQ(GetDayOfYear(CTimeEx(2024, 12, 31, 23, 0, 0, -1, false), false), 366);
}

TEST(TimeEx, TimeOfDayAndOrdering) {
    SYSTEMTIME st;
    st.wYear = 2024;
    st.wMonth = 6;
    st.wDay = 10;
    EXPECT_TRUE(MillisecondsToTimeOfDay(86399999, st));
    EXPECT_EQ(st.wHour, 23);
    EXPECT_EQ(st.wMinute, 59);
    EXPECT_EQ(st.wSecond, 59);
    EXPECT_EQ(st.wMilliseconds, 999);
    EXPECT_EQ(st.wDay, 10);  // the date stays
    EXPECT_EQ(GetMillisecondOfDay(st), 86399999u);
    // One millisecond more is a full day: the call answers false but still writes the fields, so
    // the hour becomes 24.
    EXPECT_FALSE(MillisecondsToTimeOfDay(86400000, st));
    EXPECT_EQ(st.wHour, 24);

    const CTimeEx t(2024, 6, 10, 13, 45, 30, -1, false);
    EXPECT_EQ(GetMillisecondOfDay(t, false), (13u * 3600 + 45 * 60 + 30) * 1000);
    EXPECT_EQ(GetMinuteOfDay(t, false), 13 * 60 + 45);

    SYSTEMTIME a, b;
    ASSERT_TRUE(t.GetAsSystemTime(a));
    EXPECT_EQ(a.wYear, 2024);
    EXPECT_EQ(a.wMonth, 6);
    EXPECT_EQ(a.wDay, 10);
    // SYSTEMTIME counts weekdays from Sunday as 0, GetDayOfWeek from Sunday as 1, so this Monday
    // is 1 here and 2 below.
    EXPECT_EQ(a.wDayOfWeek, 1);  // a Monday
    EXPECT_EQ(a.wHour, 13);
    EXPECT_EQ(a.wMilliseconds, 0);
    EXPECT_EQ(t.GetDayOfWeek(), 2);
    b = a;
    EXPECT_FALSE(IsSystemTimeLater(a, b));
    a.wMilliseconds = 1;
    EXPECT_TRUE(IsSystemTimeLater(a, b));
    EXPECT_FALSE(IsSystemTimeLater(b, a));
    b.wMonth = 12;  // later day of the same year beats a later time of day
    EXPECT_TRUE(IsSystemTimeLater(b, a));
    a.wYear = 2025;
    EXPECT_TRUE(IsSystemTimeLater(a, b));

    EXPECT_TRUE(CTimeEx(-5) < CTimeEx(3));
    EXPECT_FALSE(CTimeEx(3) < CTimeEx(3));
    EXPECT_EQ(CTimeEx().GetTime(), 0);
}

TEST(TimeEx, FormatUTC) {
    const CTimeEx t(951868800 + 3723);
    EXPECT_EQ(t.FormatUTC("%Y-%m-%d %H:%M:%S"), "2000-03-01 01:02:03");
    // Month names do not follow the process locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(t.FormatUTC("%m %B/Day %d"), "03 March/Day 01");

    std::string text = "old";
    // An empty format succeeds with an empty result, while a null format is a failure.
    EXPECT_TRUE(t.FormatUTC("", text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(t.FormatUTC(nullptr, text));
    EXPECT_EQ(t.FormatUTC(nullptr), "");

    // 127 characters fit, 128 do not.
    const std::string fits(123, 'x'), tooLong(124, 'x');
    // %Y gives four characters, so 123 + 4 = 127 just fits and 124 + 4 = 128 does not.
    EXPECT_EQ(t.FormatUTC((fits + "%Y").c_str()).size(), 127u);
    text = "old";
    EXPECT_FALSE(t.FormatUTC((tooLong + "%Y").c_str(), text));
    EXPECT_EQ(text, "");
    // The limit is on the result, not the format: every %Y is two characters long and becomes
    // four.
    EXPECT_EQ(t.FormatUTC("%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y"), "");

    // A value that cannot be broken down gives the empty text and false; nothing is thrown.
    text = "old";
    EXPECT_NO_THROW(EXPECT_FALSE(CTimeEx(-1).FormatUTC("%Y", text)));
    EXPECT_EQ(text, "");
    EXPECT_EQ(CTimeEx(-86400).FormatUTC("%Y"), "");
    EXPECT_EQ(CTimeEx(-1).FormatLocal("%Y"), "");

    struct tm tm;
    // GetUTCTm fills the caller's struct and returns its address, or null for a value it cannot
    // break down. A missing struct raises instead.
    EXPECT_EQ(CTimeEx(-1).GetUTCTm(&tm), nullptr);
    ASSERT_EQ(CTimeEx(2208988800LL).GetUTCTm(&tm), &tm);
    EXPECT_EQ(tm.tm_year, 140);
    EXPECT_THROW(t.GetUTCTm(nullptr), CPlatformException);
}

TEST(TimeEx, FormatUTCOffsetTable) {
    struct {
        int64_t offset;
        // A printf-style format that is given the sign as a character, then whole hours, then the
        // remaining minutes: 20700 seconds become +, 5 and 45. Empty or null selects the default
        // form, which is plain UTC for offset 0. A format that asks for another type, for more
        // than three values or for %n gives empty text, since such a conversion would not match
        // the arguments passed.
        const char* format;
        const char* text;
    } cases[] = {
        {0, "", "UTC"},
        {0, nullptr, "UTC"},
        {0, "UTC%c%d:%02d", "UTC+0:00"},
        {-30, "", "UTC-0:00"},  // the sign follows the offset
        {-5400, "", "UTC-1:30"},
        {19800, "", "UTC+5:30"},
        {3600, "", "UTC+1:00"},
        {-18000, "%c%02d%02d", "-0500"},
        {20700, "GMT%c%d.%02d", "GMT+5.45"},
        {3600, "%%%c%d", "%+1"},
        {3600, "%s", ""},      // only sign, hours and minutes may be asked for
        {3600, "%c%d%d%d", ""},
        {3600, "%c%n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatUTCOffset(c.offset, c.format), c.text) << c.offset << " " << (c.format ? c.format : "(null)");
}

TEST(TimeEx, SunEarthDistanceFactor) {
    EXPECT_NEAR(SunEarthDistanceFactor(3), 0.9833, 1e-12);
    EXPECT_NEAR(SunEarthDistanceFactor(185), 1.0167, 1e-4);
    // July 3 of a leap year is day 182 + 3 = 185.
    EXPECT_DOUBLE_EQ(SunEarthDistanceFactor(CTimeEx(2024, 7, 3, 12, 0, 0, -1, false)), SunEarthDistanceFactor(185));
}

// Local and UTC conversion in two zones, in winter and in summer. Each value reads the rules
// of its own date, whatever today's date is.
TEST(TimeEx, LocalTimeFollowsTheZoneRulesOfTheValuesOwnDate) {
    struct Case {
        const char* zone;
        int month;      // 1 or 7 of 2024, the 15th, 12:00:00 UTC
        int localHour;
        // Seconds to add to UTC to get local time: New York in January is 12:00 less 18000
        // seconds, 07:00.
        int64_t bias;
        const char* abbreviation;
    } cases[] = {
        {"Europe/London", 1, 12, 0, "GMT"},
        {"Europe/London", 7, 13, 3600, "BST"},
        {"America/New_York", 1, 7, -18000, "EST"},
        {"America/New_York", 7, 8, -14400, "EDT"},
    };
    for (const auto& c : cases) {
        // Skipping leaves the whole test, including the midnight part after the loop.
        if (!HaveZone(c.zone)) GTEST_SKIP() << "no zone data for " << c.zone;
        UseZone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " month " + std::to_string(c.month));
        const CTimeEx utc(2024, c.month, 15, 12, 0, 0, -1, false);
        EXPECT_EQ(utc.GetHour(), 12);
        EXPECT_EQ(utc.GetLocalHour(), c.localHour);
        EXPECT_EQ(utc.GetLocalDay(), 15);
        EXPECT_EQ(utc.GetLocalMonth(), c.month);
        EXPECT_EQ(utc.GetLocalYear(), 2024);
        EXPECT_EQ(utc.GetLocalMinute(), 0);
        EXPECT_EQ(utc.GetLocalSecond(), 0);
        EXPECT_EQ(GetTimeZoneBias(utc), c.bias);
        EXPECT_EQ(GetMinuteOfDay(utc, true), c.localHour * 60);
        EXPECT_EQ(GetMillisecondOfDay(utc, true), static_cast<uint32_t>(c.localHour) * 3600000u);
        EXPECT_EQ(utc.FormatLocal("%Y-%m-%d %H:%M %Z"),
                  "2024-0" + std::to_string(c.month) + "-15 " + (c.localHour < 10 ? "0" : "") +
                      std::to_string(c.localHour) + ":00 " + c.abbreviation);

        // Local fields back to the same instant, with the zone deciding about summer time.
        const CTimeEx local(2024, c.month, 15, c.localHour, 0, 0, -1, true);
        EXPECT_EQ(local, utc);
        SYSTEMTIME st;
        st.wYear = 2024;
        st.wMonth = static_cast<uint16_t>(c.month);
        st.wDay = 15;
        st.wHour = static_cast<uint16_t>(c.localHour);
        EXPECT_EQ(CTimeEx(st, -1, true), utc);
        st.wHour = 12;
        EXPECT_EQ(CTimeEx(st, -1, false), utc);
    }

    // Across local midnight: 03:00 UTC on a Monday is Sunday evening in New York.
    if (HaveZone("America/New_York")) {
        UseZone("America/New_York");
        // New York is five hours behind, so 03:00 on the 15th is 22:00 on the 14th, and the day,
        // weekday and day of year all differ from UTC.
        const CTimeEx t(2024, 1, 15, 3, 0, 0, -1, false);
        EXPECT_EQ(t.GetLocalDay(), 14);
        EXPECT_EQ(t.GetLocalHour(), 22);
        EXPECT_EQ(t.GetLocalDayOfWeek(), 1);  // Sunday
        EXPECT_EQ(t.GetDayOfWeek(), 2);       // Monday in UTC
        EXPECT_EQ(GetDayOfYear(t, true), 14);
        EXPECT_EQ(GetDayOfYear(t, false), 15);
        // Today's bias is the bias of this instant.
        EXPECT_EQ(GetTimeZoneBias(), GetTimeZoneBias(CTimeEx::GetCurrentTime()));
    }
}

TEST(TimeEx, LocalConstructionChecksItsFields) {
    // With UTC as the local zone, local fields give the same seconds as UTC ones, so 1704067200
    // can be expected below on any machine.
    UseZone("UTC");
    // Each row has one field just outside its range; 1969 is too early because local construction
    // starts at 1970.
    struct {
        int y, mo, d, h, mi, s;
    } bad[] = {{1969, 12, 31, 0, 0, 0}, {2024, 0, 1, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2024, 1, 0, 0, 0, 0},
               {2024, 1, 32, 0, 0, 0},  {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60},
               {2024, 1, 1, -1, 0, 0}};
    for (const auto& c : bad) {
        // Caught by hand because the error code is checked too, which EXPECT_THROW does not do.
        try {
            CTimeEx t(c.y, c.mo, c.d, c.h, c.mi, c.s, -1, true);
            ADD_FAILURE() << "no exception for " << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi
                          << ":" << c.s;
        } catch (const CPlatformException& e) {
            EXPECT_EQ(e.code(), kE_FAIL);
        }
    }
    EXPECT_EQ(CTimeEx(2024, 1, 1, 0, 0, 0, -1, true).GetTime(), 1704067200);
    // A SYSTEMTIME from 1899 does not raise as the year 1969 does in the table above: it gives 0.
    SYSTEMTIME old;
    old.wYear = 1899;
    old.wMonth = 1;
    old.wDay = 1;
    EXPECT_EQ(CTimeEx(old, -1, true).GetTime(), 0);
    // UTC construction takes any field as it is.
    EXPECT_EQ(CTimeEx(2024, 1, 1, 24, 0, 0, -1, false).GetTime(), 1704067200 + 86400);
}

}  // namespace
}  // namespace halvarn
