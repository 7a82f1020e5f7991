/*
 * Checks when the data link's timers call for a restart or a reprogramming, and which log lines
 * and alarms the receiver control gives for each outcome. The timer tests set the clock that
 * CDataLinkTimers reads through a lambda, so no test waits in real time. The receiver test plugs
 * FakeReceiver into CReceiverControl through SetFactory: its static flags decide how Configure
 * ends, and the arguments it keeps are compared afterwards. Each test runs one set of objects
 * through all its steps, so their order matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data_link_test_support.h"
#include "pipeline/data_link_layer_receiver.h"
#include "pipeline/data_link_layer_rules.h"
#include "receivers/receiver_settings.h"

namespace halvarn {
namespace {

using test::ManualClock;
using test::RecordingEvents;

TEST(DataLinkTimers, RestartAfterSixtySecondsReprogrammingEveryThirty) {
    ManualClock clock;
    CDataLinkTimers t([&] { return clock.ms; });
    t.SyncLost();
    t.SourceOpened();
    t.Programmed();
    struct Step {
        int64_t at;  // ms since the loss
        bool restart, reprogram;
    };
    // Receiver ready and reprogrammable, device settings valid, no synchronisation.
    const Step steps[] = {
        {0, false, false}, {29999, false, false}, {30000, false, true},
        {59999, false, true}, {60000, true, true},
    };
    // Check only reports and does not restart a wait: reprogramming is due at 30000 and still due
    // at 59999, because Programmed is not called in between.
    for (const Step& s : steps) {
        clock.ms = 1'000'000 + s.at;
        const auto due = t.Check(false, true, true, true);
        EXPECT_EQ(due.restart, s.restart) << s.at;
        EXPECT_EQ(due.reprogram, s.reprogram) << s.at;
    }
    // Programmed at 30 s: next reprogramming 30 s later; restarted at 60 s: next at 120 s.
    clock.ms = 1'030'000;
    t.Programmed();
    clock.ms = 1'060'000;
    t.SourceOpened();
    clock.ms = 1'059'999 + 1;
    // 30 s after Programmed at 1'030'000. Opening the source at this same moment restarts only the
    // wait for a restart and leaves the reprogramming due.
    EXPECT_TRUE(t.Check(false, true, true, true).reprogram);
    clock.ms = 1'119'999;
    EXPECT_FALSE(t.Check(false, true, true, true).restart);
    // The clock stays here for the checks that follow. The source was opened 60 s ago and the
    // receiver programmed 90 s ago, so both rules are due and each false below comes from the one
    // argument that differs.
    clock.ms = 1'120'000;
    EXPECT_TRUE(t.Check(false, true, true, true).restart);

    // Neither rule while synchronised, with invalid device settings (restart) or a receiver
    // that does not allow it (reprogramming).
    EXPECT_FALSE(t.Check(true, true, true, true).restart);
    EXPECT_FALSE(t.Check(true, true, true, true).reprogram);
    EXPECT_FALSE(t.Check(false, false, true, true).restart);
    EXPECT_FALSE(t.Check(false, true, true, false).reprogram);
    EXPECT_FALSE(t.Check(false, true, false, true).reprogram);
}

// The change comes 59 s after the loss, and both waits then count from the change. At 29 s after
// it nothing is due, although 88 s have passed since the loss; reprogramming follows at 30 s and
// the restart at 60 s.
TEST(DataLinkTimers, ClockChangesRestartTheWaits) {
    ManualClock clock;
    CDataLinkTimers t([&] { return clock.ms; });
    t.SyncLost();
    clock.Advance(59000);
    t.ClockChanged();
    clock.Advance(29000);
    EXPECT_FALSE(t.Check(false, true, true, true).reprogram);
    clock.Advance(1000);
    EXPECT_TRUE(t.Check(false, true, true, true).reprogram);
    EXPECT_FALSE(t.Check(false, true, true, true).restart);
    clock.Advance(30000);
    EXPECT_TRUE(t.Check(false, true, true, true).restart);
}

// A receiver whose programming can be made to fail, with or without a downconverter.
class FakeReceiver : public CReceiver {
public:
    FakeReceiver() : CReceiver(12) {}
    bool IsProgrammable() const override { return true; }
    bool IsDownconverterControllable() const override { return withDownconverter; }
    bool AllowsReprogramming() const override { return true; }
    // Stands in for the programming: it keeps the arguments for the test to compare and takes its
    // result from the static flags.
    bool Configure(int mode, CReceiverSettings* s, bool readBack, int retries) override {
        lastMode = mode;
        lastFrequency = s ? s->m_dFrequency : 0;
        lastReadBack = readBack;
        lastRetries = retries;
        // The two flags are set apart so that the control can tell which part failed. With
        // receiverOk true and downconverterOk false the receiver counts as configured but the
        // whole does not, and the downconverter is the part named.
        m_bReceiverConfigured = receiverOk;
        m_bConfigured = receiverOk && downconverterOk;
        return m_bConfigured;
    }
    // Static because the control makes the receiver through the factory, while the test sets the
    // flags and reads the last arguments without holding the object.
    static inline bool withDownconverter = false, receiverOk = true, downconverterOk = true;
    static inline int lastMode = 0, lastRetries = 0;
    static inline double lastFrequency = 0;
    static inline bool lastReadBack = false;
};

CReceiver* MakeFake(int, const CReceiverSettings*, int) { return new FakeReceiver; }

TEST(ReceiverControl, OpensProgramsAndClosesWithTheLinesOfEachCase) {
    RecordingEvents ev;
    CReceiverControl rc(ev);
    CExternalReceiverSettings settings;
    settings.m_dFrequency = 1691.0;

    // From file: nothing is made, only lines.
    EXPECT_TRUE(rc.Open(true, 11, &settings, 6, nullptr));
    EXPECT_TRUE(rc.Program(true, 6, &settings, {}, false, false));
    EXPECT_TRUE(rc.IsReady(true));
    EXPECT_EQ(rc.GetReceiver(), nullptr);
    EXPECT_TRUE(ev.Logged("Ingest from file enabled - receiver and downconverter not opened"));
    EXPECT_TRUE(ev.Logged("Ingest from file enabled -  not programmed"));

    // An unknown kind.
    EXPECT_FALSE(rc.Open(false, 4, &settings, 6, nullptr));
    EXPECT_TRUE(ev.Logged("!!! Could not open receiver (type code 4 unsupported)"));
    EXPECT_EQ(ev.alarms.back(), "2 The receiver could not be opened because the selected receiver type is unsupported.");
    EXPECT_FALSE(rc.IsReady(false));

    // The externally controlled receiver opens and "programs" without a word about either.
    EXPECT_TRUE(rc.Open(false, 11, &settings, 6, nullptr));
    EXPECT_TRUE(ev.Logged("Opened receiver"));
    EXPECT_FALSE(rc.CanReprogram());
    EXPECT_TRUE(rc.Program(false, 6, &settings, {}, false, false));

    // A programmable receiver: success, failure (alarm unless periodic), override restored.
    rc.SetFactory(MakeFake);
    ASSERT_TRUE(rc.Open(false, 12, &settings, 27, nullptr));
    // The external receiver opened above was still open, and opening another one closes it first.
    EXPECT_TRUE(ev.Logged("Closed receiver"));
    EXPECT_TRUE(rc.CanReprogram());
    // One outcome of Program: whether there is a downconverter, how each part ends, whether the
    // call is a periodic one, and the single line expected. A null alarm means that none may be
    // raised.
    struct Case {
        bool down, rOk, dOk, periodic;
        const char* line;
        const char* alarm;
    };
    const Case cases[] = {
        {false, true, true, false, "Programmed receiver", nullptr},
        {false, false, true, false, "!!! Could not program receiver", "2 The receiver could not be programmed."},
        {false, false, true, true, "!!! Could not program receiver", nullptr},
        {true, true, true, false, "Programmed receiver and downconverter", nullptr},
        {true, true, false, false, "!!! Could not program downconverter", "2 The downconverter could not be programmed."},
        {true, false, false, false, "!!! Could not program receiver nor downconverter",
         "2 The receiver and downconverter could not be programmed."},
    };
    for (const Case& c : cases) {
        FakeReceiver::withDownconverter = c.down;
        FakeReceiver::receiverOk = c.rOk;
        FakeReceiver::downconverterOk = c.dOk;
        ev.lines.clear();
        ev.alarms.clear();
        EXPECT_EQ(rc.Program(false, 27, &settings, {}, true, c.periodic), c.rOk && c.dOk) << c.line;
        EXPECT_EQ(ev.lines, std::vector<std::string>{c.line});
        if (c.alarm) {
            EXPECT_EQ(ev.alarms, std::vector<std::string>{c.alarm}) << c.line;
        } else {
            EXPECT_TRUE(ev.alarms.empty()) << c.line;
        }
        EXPECT_EQ(FakeReceiver::lastRetries, 2);
        EXPECT_TRUE(FakeReceiver::lastReadBack);
    }
    CReceiverOverride ov;
    ov.present = true;
    ov.frequency = 1700.5;
    // The flags still hold the last case's failure, so this call does not succeed and its result
    // is not checked. Configure has kept the frequency it was given, 1700.5, while the caller's
    // settings read 1691.0 again afterwards.
    rc.Program(false, 27, &settings, ov, false, false);
    EXPECT_DOUBLE_EQ(FakeReceiver::lastFrequency, 1700.5);
    EXPECT_DOUBLE_EQ(settings.m_dFrequency, 1691.0);
    FakeReceiver::withDownconverter = true;
    ev.lines.clear();
    EXPECT_TRUE(rc.Close(false));
    EXPECT_EQ(ev.lines, std::vector<std::string>{"Closed receiver and downconverter"});
    // The flag is static and outlives this test, so it is put back.
    FakeReceiver::withDownconverter = false;
}

}  // namespace
}  // namespace halvarn
