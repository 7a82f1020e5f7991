// A layer's plain parts, driven on the test's own thread: jobs and the queue, the stamped
// exchange of status and settings, timers and housekeeping under a clock the test sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/change_stamp.h"
#include "layers/layer_test_support.h"

namespace halvarn {
namespace {

using test::CountJob;
using test::CountSettings;
using test::CountStatus;
using test::FakeClock;
using test::RecordingLogger;
using test::TestLayer;
using test::UtcMs;

// A fresh job carries result code 1, which reads as "Not processed"; 0 means success, and a code
// without a text of its own is shown with its number, as 7 is here. Reset() goes back to 1, so a
// reused job does not look finished.
TEST(LayerJob, ResultTextsAndReset) {
    CountJob job;
    EXPECT_EQ(job.GetResultText(), "Not processed");
    job.m_nResult = 0;
    EXPECT_EQ(job.GetResultText(), "Successful");
    job.m_nResult = 7;
    EXPECT_EQ(job.GetResultText(), "Unknown (7)");
    // Both flags are raised first, so that the checks after Reset() prove it clears them and do
    // not merely see the initial values.
    job.m_bFirst = job.m_bEndOfData = true;
    EXPECT_TRUE(job.IsEndOfData());
    job.Reset();
    EXPECT_EQ(job.m_nResult, 1);
    EXPECT_FALSE(job.m_bFirst || job.m_bEndOfData);
}

// These comparison rules carry the exchange of status and settings: a record is copied when its
// stamp is later than the reader's or when it is still unset. Two unset records therefore count as
// newer than each other, which makes a reader's first request deliver a copy.
TEST(ChangeStamp, UnsetLaterAndSame) {
    SYSTEMTIME unset, a = SystemTimeFromMilliseconds(UtcMs(2026, 3, 1, 12)), b = a;
    UnsetStamp(unset);
    EXPECT_EQ(unset.wYear, 1970);
    EXPECT_TRUE(IsStampUnset(unset));
    EXPECT_FALSE(IsSameStamp(unset, unset));  // two unset stamps are never the same
    // The modulo keeps the weekday within 0 to 6, so a Saturday (6) becomes a Sunday (0).
    b.wDayOfWeek = static_cast<uint16_t>((a.wDayOfWeek + 1) % 7);
    EXPECT_TRUE(IsSameStamp(a, b));  // the day of the week is not compared
    // One millisecond is enough to order two stamps.
    b = SystemTimeFromMilliseconds(UtcMs(2026, 3, 1, 12, 0, 0, 1));
    EXPECT_TRUE(IsStampLater(b, a));
    EXPECT_FALSE(IsStampLater(a, b));
    // Day of the year decides before the time of day, across a month end in a leap year.
    EXPECT_TRUE(IsStampLater(SystemTimeFromMilliseconds(UtcMs(2028, 3, 1, 0)),
                             SystemTimeFromMilliseconds(UtcMs(2028, 2, 29, 23, 59))));
    // The year has to be compared first: by day of the year alone, 1 January (1) would come before
    // 31 December (365).
    EXPECT_TRUE(IsStampLater(SystemTimeFromMilliseconds(UtcMs(2027, 1, 1)), SystemTimeFromMilliseconds(UtcMs(2026, 12, 31))));

    CountStatus s1, s2;
    EXPECT_TRUE(s1.IsNewerThan(&s2));  // both unset
    EXPECT_TRUE(s1.IsNewerThan(nullptr));
    // Only the argument is stamped now, so the unset record is no longer the newer one.
    s2.m_stamp = a;
    EXPECT_FALSE(s1.IsNewerThan(&s2));
    s2.Reset();
    EXPECT_EQ(s2.m_statisticsStart.GetTime(), 86399);  // 1970-01-01 23:59:59 UTC
    EXPECT_TRUE(s2.IsUnset());
}

// A job has one owner at a time. A successful EnqueueJob() takes the job and nulls the caller's
// pointer, a refused hand-over leaves the pointer as it was, and whoever dequeues a job must
// delete it.
TEST(LayerQueue, FirstInFirstOutAndOwnership) {
    TestLayer layer("Layer", "LAY");
    CLayerJob* none = nullptr;
    EXPECT_FALSE(layer.EnqueueJob(none));
    CountJob* job = new CountJob(1);
    EXPECT_FALSE(layer.PassJobToNextLayer(job));  // no next layer: the sender keeps it
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(layer.EnqueueJob(job));
    EXPECT_EQ(job, nullptr);
    for (uint64_t n = 2; n <= 3; ++n) {
        CountJob* j = new CountJob(n);
        ASSERT_TRUE(layer.EnqueueJob(j));
    }
    for (uint64_t n = 1; n <= 3; ++n) {
        CLayerJob* out = nullptr;
        ASSERT_TRUE(layer.DequeueJob(&out));
        EXPECT_EQ(static_cast<CountJob*>(out)->number, n);
        delete out;
    }
    // The sentinel lives on the stack and only lends a recognisable non-null address: a failed
    // DequeueJob() must not write even a null through its argument. It must never be deleted.
    CLayerJob sentinel;
    CLayerJob* out = &sentinel;
    EXPECT_FALSE(layer.DequeueJob(&out));
    EXPECT_EQ(out, &sentinel);  // untouched when empty
    EXPECT_FALSE(layer.HasJobs());
}

// Draining a burst of 11 brings the high-water mark back to 0, while after a burst of 10 the mark
// stays at 10. Each burst gets a new layer, so the second does not start from the mark left by the
// first.
TEST(LayerQueue, StorageIsReleasedAfterABurstOfMoreThanTen) {
    for (size_t burst : {10u, 11u}) {
        TestLayer layer("Layer", "LAY");
        for (size_t i = 0; i < burst; ++i) {
            CountJob* j = new CountJob(i);
            ASSERT_TRUE(layer.EnqueueJob(j));
        }
        EXPECT_EQ(layer.GetHighWaterMark(), burst);
        for (size_t i = 0; i < burst; ++i) {
            CLayerJob* out = nullptr;
            ASSERT_TRUE(layer.DequeueJob(&out));
            delete out;
        }
        EXPECT_EQ(layer.GetHighWaterMark(), burst == 11 ? 0u : 10u) << burst;
    }
}

TEST(LayerExchange, StatusIsCopiedWholeWhenItsStampIsNewer) {
    FakeClock clock(UtcMs(2026, 6, 1, 10));
    TestLayer layer("Layer", "LAY");
    CountStatus reader;
    bool changed = false;
    // Both unset: copied, and the shared record is stamped so the next call sees no change.
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(reader.IsUnset());
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    EXPECT_FALSE(changed);

    // The clock stands still unless the test moves it. Without this millisecond the publication
    // would carry the same stamp as the reader's copy and would not be seen as a change.
    clock.Advance(1);
    layer.WorkingStatus().jobs = 5;
    ASSERT_TRUE(layer.PublishStatus(&layer.WorkingStatus()));
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(reader.jobs, 5u);
    // Only the worker's own record changes here. Readers compare with the shared record, so they
    // keep 5 until PublishStatus() is called.
    layer.WorkingStatus().jobs = 6;  // not published
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, false, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(reader.jobs, 5u);

    // A statistics reset clears the shared copy at once and the working copy on the worker's
    // next turn; readers see it with the next publication.
    ASSERT_TRUE(layer.RequestStatisticsReset());
    EXPECT_TRUE(layer.IsStatisticsResetRequested());
    // Called directly in place of a worker's turn. It returns true once per request and clears the
    // request, so the second call finds nothing to do.
    EXPECT_TRUE(layer.HandleStatisticsReset());
    EXPECT_EQ(layer.WorkingStatus().jobs, 0u);
    EXPECT_FALSE(layer.HandleStatisticsReset());
    clock.Advance(1);
    ASSERT_TRUE(layer.PublishStatus(&layer.WorkingStatus()));
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(reader.jobs, 0u);
}

TEST(LayerExchange, SettingsFollowTheSharedCopyOnce) {
    FakeClock clock(UtcMs(2026, 6, 1, 10));
    TestLayer layer("Layer", "LAY");
    CountSettings page;
    page.value = 42;
    ASSERT_TRUE(layer.ApplySettings(&page));  // stamps the page's record too

    // This is a reference to the worker's own record, so the copies made by LoopTurn() further
    // down show up in it.
    CountSettings& working = layer.Working();
    bool changed = false;
    ASSERT_TRUE(layer.GetSettingsIfChanged(&working, true, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(working.value, 42);
    // The counter rises with each copy made into this record; the checks below compare against
    // this value to tell one refresh from none or several.
    const int copies = working.copies;
    layer.LoopTurn();  // refreshes only when the shared copy changed
    EXPECT_EQ(working.copies, copies);
    // ApplySettings() gave the page the same stamp as the shared copy, so the page is not handed
    // its own edit back as a change.
    ASSERT_TRUE(layer.GetSettingsIfChanged(&page, true, &changed));
    EXPECT_FALSE(changed);

    // The second edit needs a later stamp than the worker's copy, or LoopTurn() would not fetch
    // the 43.
    clock.Advance(1000);
    page.value = 43;
    ASSERT_TRUE(layer.ApplySettings(&page));
    layer.LoopTurn();
    EXPECT_EQ(working.copies, copies + 1);
    EXPECT_EQ(working.value, 43);
}

TEST(LayerExchange, LoadedSettingsReachTheWorkerAndTheStampIsNotStored) {
    FakeClock clock(UtcMs(2026, 6, 1, 10));
    TestLayer layer("Layer", "LAY");
    const std::string parent = "Software\\Morvane\\Halvarn\\Test";
    ASSERT_TRUE(layer.LoadSettings(RegCurrentUser(), parent, true));
    layer.LoopTurn();
    EXPECT_EQ(layer.Working().value, 0u);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), parent + "\\Layer", &key), kRegSuccess);
    std::vector<std::string> names;
    std::string name;
    // Values are read by rising index until the first failure, which ends the list.
    for (uint32_t i = 0; RegEnumValue(key, i, &name) == kRegSuccess; ++i) names.push_back(name);
    EXPECT_EQ(names, std::vector<std::string>{"Value"});  // the defaults were written, no stamp
    // The value is changed behind the layer's back; it reaches the worker only through the next
    // LoadSettings(), whose stamp must be later, hence the clock advance before it.
    ASSERT_EQ(RegSetDword(key, "Value", 5), kRegSuccess);
    RegCloseKey(key);

    clock.Advance(1000);
    ASSERT_TRUE(layer.LoadSettings(RegCurrentUser(), parent, true));
    layer.LoopTurn();
    EXPECT_EQ(layer.Working().value, 5u);
    ASSERT_TRUE(layer.SaveSettings(RegCurrentUser(), parent));
}

TEST(LayerTimers, PeriodicTimerEverySixtySecondsOfUtcTime) {
    FakeClock clock(UtcMs(2026, 6, 1, 10));
    TestLayer layer("Layer", "LAY", 0);
    layer.Service(false);
    EXPECT_EQ(layer.periodic.load(), 0);  // not live: no timers
    ASSERT_TRUE(layer.SetLive(true));
    struct Step {
        int64_t advanceMs;
        int expected;
    };
    // The advances add up, and the expected values are running totals. 59999 ms is one short of
    // the interval and the next 1 ms completes it; 30000 twice makes the second run. After 600000
    // ms, ten intervals, the timer fires only once: missed runs are not made up. The next interval
    // counts from that call, so another 59999 ms is again too short.
    for (const Step& s : {Step{59999, 0}, Step{1, 1}, Step{30000, 1}, Step{30000, 2}, Step{600000, 3}, Step{59999, 3}}) {
        clock.Advance(s.advanceMs);
        layer.Service(false);
        EXPECT_EQ(layer.periodic.load(), s.expected) << s.advanceMs;
    }
    // A clock set back makes the difference negative: nothing is due.
    clock.Step(-3600000);
    // The last run lies 59999 ms back before the step, so the difference is now 59999 - 3600000 +
    // 120000 = -3420001 ms. OnTimeChange() is not called here, so the timer keeps its old stamp.
    clock.Advance(120000);
    layer.Service(false);
    EXPECT_EQ(layer.periodic.load(), 3);

    TestLayer disabled("Layer", "LAY", 0);
    disabled.SetLive(true);
    // An interval of 0 switches the timer off: even a full hour brings no run on a live layer.
    disabled.SetPeriodicInterval(0);
    clock.Advance(3600000);
    disabled.Service(false);
    EXPECT_EQ(disabled.periodic.load(), 0);
}

TEST(LayerTimers, HousekeepingOncePerLocalDayFromOneMinutePastMidnight) {
    // Local time is UTC+1: local midnight is 23:00 UTC of the day before.
    constexpr int32_t kBias = 3600;
    FakeClock clock(UtcMs(2026, 12, 13, 11) , kBias);  // 12:00 local
    RecordingLogger logger;
    TestLayer layer("Layer", "LAY", 0);
    layer.SetLogger(&logger);
    layer.SetLive(true);
    struct Case {
        int64_t utcMs;
        int expected;
        const char* what;
    };
    // The rows build on each other and must stay in time order, since the expected value is the
    // total so far. 23:00:30 UTC on the 14th is 00:00:30 local on the 15th, still inside the first
    // minute, so the run waits. The turn at 05:00 UTC, 06:00 local, then catches up: no turn has
    // to fall exactly on 00:01.
    const Case cases[] = {
        {UtcMs(2026, 12, 13, 22, 59, 59), 0, "23:59:59 local, same day"},
        {UtcMs(2026, 12, 13, 23, 0, 0), 0, "00:00:00 local, new day"},
        {UtcMs(2026, 12, 13, 23, 0, 59, 999), 0, "00:00:59.999 local"},
        {UtcMs(2026, 12, 13, 23, 1, 0), 1, "00:01 local (still the 13th in UTC)"},
        {UtcMs(2026, 12, 14, 10, 0, 0), 1, "later the same local day"},
        {UtcMs(2026, 12, 14, 23, 0, 30), 1, "next local midnight"},
        {UtcMs(2026, 12, 15, 5, 0, 0), 2, "first turn of that day from 00:01"},
    };
    for (const Case& c : cases) {
        clock.SetUtc(c.utcMs);
        layer.Service(false);
        EXPECT_EQ(layer.housekeeping.load(), c.expected) << c.what;
    }
    EXPECT_EQ(logger.Lines(), (std::vector<std::string>{"LAY: Performing housekeeping functions",
                                                        "LAY: Performing housekeeping functions"}));
}

TEST(LayerStatus, DailyStatisticsResetOnTheLocalDayOfTheMonth) {
    FakeClock clock(UtcMs(2026, 3, 3, 10), 3600);
    RecordingLogger logger;
    TestLayer layer("Layer", "LAY", 0);
    layer.SetLogger(&logger);
    CountStatus status;
    EXPECT_TRUE(status.CheckDayChange(false, &layer));  // always without only-on-a-new-day
    EXPECT_EQ(logger.Lines(), std::vector<std::string>{"LAY: Resetting statistics"});
    logger.Clear();

    struct Case {
        int64_t utcMs;
        bool expected;
        const char* what;
    };
    // Only the local day number is compared, and with the previous check. The 4 April row follows
    // 4 March, so 4 equals 4 and nothing is reset although a month has passed; 5 April differs and
    // resets.
    const Case cases[] = {
        {UtcMs(2026, 3, 3, 22, 30), false, "22:30 UTC is 23:30 local, same day"},
        {UtcMs(2026, 3, 3, 23, 0), true, "local midnight"},
        {UtcMs(2026, 3, 4, 8, 0), false, "same local day"},
        {UtcMs(2026, 4, 4, 8, 0), false, "the 4th of a later month: same day of the month"},
        {UtcMs(2026, 4, 5, 8, 0), true, "next day"},
    };
    for (const Case& c : cases) {
        clock.SetUtc(c.utcMs);
        EXPECT_EQ(status.CheckDayChange(true, &layer), c.expected) << c.what;
        // The start time moves to the current time on each of these calls, including those that
        // return false.
        EXPECT_EQ(status.m_statisticsStart.GetTime(), c.utcMs / 1000) << c.what;
    }
    // One line for each of the two rows that reset; the earlier line was cleared.
    EXPECT_EQ(logger.Lines().size(), 2u);
    EXPECT_TRUE(status.CheckDayChange(false, nullptr));  // no layer: nothing logged
    EXPECT_EQ(logger.Lines().size(), 2u);
}

// Log lines begin with the layer's short name, while alarms carry the logger's name, the level and
// the layer's full name. Without a logger both calls return false.
TEST(LayerLogging, PrefixesAlarmsAndFreeSpace) {
    TestLayer layer("Reception", "RECP");
    EXPECT_FALSE(layer.Log("no logger"));
    EXPECT_FALSE(layer.Alarm("no logger.", 1));
    RecordingLogger logger;
    logger.SetName("GOES LRIT");
    layer.SetLogger(&logger);
    EXPECT_TRUE(layer.Log("Started"));
    EXPECT_TRUE(layer.Alarm("Frame synchronisation lost.", 2));
    EXPECT_TRUE(layer.CheckFreeSpace("/data", "archive"));
    // Low space does not change the return value, which stays true; it shows only as one log line
    // and one alarm of level 2. The call before, with enough space, adds neither.
    logger.SetLowSpace(true);
    EXPECT_TRUE(layer.CheckFreeSpace("/data", "archive"));
    EXPECT_EQ(logger.Lines(), (std::vector<std::string>{"RECP: Started", "RECP: !!! Low space archive /data"}));
    EXPECT_EQ(logger.Alarms(), (std::vector<std::string>{"GOES LRIT|2|Reception: Frame synchronisation lost.",
                                                         "GOES LRIT|2|Reception: Space is short for archive."}));
    std::string old;
    ASSERT_TRUE(layer.SetStatusText("Processing frame", &old));
    EXPECT_EQ(old, "Not running");
    // A received file's name may hold line breaks: the status text shows them escaped.
    ASSERT_TRUE(layer.SetStatusText("Archiving \"H-000\r\nforged\"", &old));
    ASSERT_TRUE(layer.GetStatusText(&old));
    // Each control character becomes four visible ones, so CR LF turns into \x0d\x0a and the
    // status stays on one line.
    EXPECT_EQ(old, "Archiving \"H-000\\x0d\\x0aforged\"");
}

}  // namespace
}  // namespace halvarn
