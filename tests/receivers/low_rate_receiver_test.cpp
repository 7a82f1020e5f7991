// The maker's low-rate receivers against a scripted serial peer on a fast clock.
#include <gtest/gtest.h>

#include <ctime>

#include "device_test_support.h"
#include "receivers/low_rate_protocol.h"
#include "receivers/low_rate_receiver.h"
#include "receivers/receiver_kind_settings.h"

namespace halvarn {
// Drives the low-rate receiver classes over a pseudo-terminal, where a scripted peer gives the
// replies and a scaled clock counts the pauses. The tests with a peer queue the expected requests
// and their replies first, because the receiver sends and waits within the call, and then check
// the result against the peer's trace, the text or the log. The synthesised receivers add a fake
// ingest link, whose oscillator and control byte take the frequency and the data-rate preset.
class CLayer;
namespace {

using test::FakeIngestLink;
using test::PtyPeer;
using test::PtyStep;
using test::ScaledClock;

// Reply frames, one per item, with a little noise in front as a receiver may send.
std::string Frames(std::initializer_list<std::string> items) {
    std::string bytes = "\x01";
    // The length of 2 keeps the zero byte, at which a plain C string would end. Frames({"W"}) is
    // therefore 01 C0 00 57 C0: noise, the opening C0 00, the item and the closing C0.
    for (const std::string& item : items) bytes += std::string("\xC0\x00", 2) + item + "\xC0";
    return bytes;
}

const std::time_t kNow = 1709647629;  // a fixed instant; its local form is computed alike

struct LowRate {
    PtyPeer peer;
    ScaledClock clock;
    CMorvaneLowRate137ReceiverSettings settings{6};
    CMorvaneLowRate137Receiver receiver{&settings, 6};
    std::vector<std::string> log;
    LowRate() {
        settings.m_strSerialPort = peer.PortName();
        // The receiver was constructed before this body ran, when the settings did not yet name
        // the peer's port, so the name goes to both.
        receiver.SetPortName(peer.PortName());
        receiver.SetClock(&clock);
        receiver.SetTimeSource([] { return kNow; });
        receiver.SetLogSink([this](const std::string& line) { log.push_back(line); });
    }
    // The payload expected for mode 6, each item a letter with its value: B146900 is the data
    // rate, K040 the 4.0 dB fault threshold, N005120 the gain range 5 to 120. kAccepted answers
    // the items in this same order.
    std::string Block() const {
        return "B146900C01000E000H0K040N005120S1Z10X230Q411Y0O00p0" + LowRateClockSetForm(kNow) + "t01!";
    }
};

const std::string kAccepted = Frames({"B>", "C>", "E>", "H>", "K>", "N>", "S>", "Z>", "X>", "Q>", "Y>", "O>", "p>", "a>", "t>"});
const std::string kLevelsReset = Frames({"L>", "M>"});
// The ten items a read-back asks for, with the block's values at other widths: B0146900 against
// B146900 sent, Z010 against Z10. Comparing text would find differences, so the parsed values have
// to be compared.
const std::string kSame = Frames({"B0146900", "C0100000", "E000", "H0", "K040", "N005120", "S1", "Z010", "Q0411", "Y0000"});

// Checks which frames Configure sends and where it stops. Without read-back, or when a value read
// differs, the init frame goes first, then the whole block, then the level reset. When all ten
// values agree, only the level reset follows.
TEST(LowRateReceiverThreads, ConfigurationBlock) {
    struct Case {
        const char* name;
        bool readBack;
        std::vector<std::pair<std::string, std::string>> script;  // payload ("" the init frame), reply
        bool result;
    };
    const std::string block = LowRate().Block();
    // A W reply has the block sent again without a new init frame. A refusal gets no second try:
    // after K?1 the level reset is not sent, and M?0 fails the call although the block was
    // accepted. One differing value, the rate 64000, is enough to send the whole block.
    const Case cases[] = {
        {"programmed", false, {{"", "OK"}, {block, kAccepted}, {"L0M0", kLevelsReset}}, true},
        {"read back equal", true, {{"BCEHKNSZQY", kSame}, {"L0M0", kLevelsReset}}, true},
        {"read back differs",
         true,
         {{"BCEHKNSZQY", Frames({"B0064000", "C0100000", "E000", "H0", "K040", "N005120", "S1", "Z010", "Q0411", "Y0000"})},
          {"", "OK"},
          {block, kAccepted},
          {"L0M0", kLevelsReset}},
         true},
        {"W: the block again", false, {{"", "OK"}, {block, Frames({"W"})}, {block, kAccepted}, {"L0M0", kLevelsReset}}, true},
        {"refused at K", false, {{"", "OK"}, {block, Frames({"B>", "C>", "E>", "H>", "K?1", "N>"})}}, false},
        {"level reset refused", false, {{"", "OK"}, {block, kAccepted}, {"L0M0", Frames({"L>", "M?0"})}}, false},
    };
    for (const Case& c : cases) {
        LowRate t;
        std::vector<std::string> expected;
        for (const auto& [payload, reply] : c.script) {
            const std::string request = payload.empty() ? LowRateInitFrame() : LowRateRequestFrame(payload);
            t.peer.ExpectReply(request, reply);
            expected.push_back(request);
        }
        EXPECT_EQ(t.receiver.Configure(6, &t.settings, c.readBack, 2), c.result) << c.name;
        EXPECT_TRUE(t.peer.WaitIdle());
        EXPECT_EQ(t.peer.Trace(), expected) << c.name;
    }
}

// Covers a reply that never comes, one that breaks off and one that comes slowly. The 0 passed to
// Transact and SendInitFrame still gives two attempts, with one pause of 1000 ms between them.
TEST(LowRateReceiverThreads, SilenceIsRetriedAfterAPause) {
    LowRate t;
    const std::string reset = LowRateRequestFrame("L0M0");
    t.peer.Expect(PtyStep::Silent(reset));
    // The first three bytes of the reply are 01 C0 00, so the frame opens but neither an item nor
    // the closing C0 arrives. That has to count as a time-out, just like silence.
    t.peer.Expect(PtyStep::Partial(reset, kLevelsReset, 3));  // a frame begun, never ended
    std::string reply;
    EXPECT_FALSE(t.receiver.Transact("L0M0", 0, &reply, 2, CMorvaneLowRateReceiver::kQueryTimeoutMs));
    EXPECT_TRUE(t.receiver.IsTimedOut());
    EXPECT_EQ(t.clock.Count(1000), 1);
    EXPECT_EQ(t.peer.Trace().size(), 2u);
    t.clock.Clear();
    // Arriving in small pieces is no failure: the reply is put together within the first attempt,
    // and the noise and framing are gone from the joined text L>M>.
    t.peer.Expect(PtyStep::Dribbled(reset, kLevelsReset, 1));
    EXPECT_TRUE(t.receiver.Transact("L0M0", 0, &reply, 2, CMorvaneLowRateReceiver::kQueryTimeoutMs));
    EXPECT_EQ(reply, "L>M>");
    EXPECT_EQ(t.clock.Count(1000), 0);
    // The init frame's answer is awaited in polls of 250 ms.
    t.clock.Clear();
    t.peer.Expect(PtyStep::Silent(LowRateInitFrame()));
    t.peer.Expect(PtyStep::Silent(LowRateInitFrame()));
    EXPECT_FALSE(t.receiver.SendInitFrame(0, CMorvaneLowRateReceiver::kQueryTimeoutMs));
    // Twelve polls fit in each attempt's time-out; the scaled clock runs on real time, so a
    // loaded machine may fit fewer, never more.
    EXPECT_GE(t.clock.Count(250), 2 * 2);
    EXPECT_LE(t.clock.Count(250), 2 * 12);
    EXPECT_EQ(t.clock.Count(1000), 1);
}

// The reply is short of the 499 frames asked for: it ends at the time-out, once quiet.
TEST(LowRateReceiverThreads, StatusTextWithAShortHistory) {
    LowRate t;
    // The 499 frames are one for each of the 19 letters before P and 480 fault slots. Only 21
    // arrive, so the call succeeds by taking what has come by the time-out as the reply.
    t.peer.ExpectReply(LowRateRequestFrame("BICHEZQYSDGNJKLMVXaP00"),
                       Frames({"B0146900", "I0146900", "C0100000", "H0", "E000", "Z010", "Q0411", "Y0000", "S1", "D506",
                               "G0001234", "N005120", "J125", "K040", "L045", "M125", "V1,0,0", "X00230",
                               "a24030503140709", "P032301011200000", "P015555555555555"}));
    std::string text;
    EXPECT_TRUE(t.receiver.GetStatusText(&text, 0));
    // Values come scaled: J125 shows as 12.5dB and D506 as 5:10e6. The clock is the a item's
    // 240305 and 140709, with the 03 between them not shown. The P item filled with fives gives no
    // fault line.
    EXPECT_EQ(text,
              "Receiver: Morvane 137 MHz USB LRIT receiver\r\nMode: GOES LRIT\r\nDownconverter offset: 1553.500MHz\r\n"
              "Frequency: 1691.000MHz\r\nData rate: 146900bps\r\nSymbol rate: 146900bps\r\nError correction: "
              "Non-DVB, 1/2 Viterbi\r\nDemodulator mode: BPSK\r\nData polarity/format: Serial output\r\nFade time: "
              "10s\r\nTune step: 411kHz\r\nLNB frequency tolerance: ±0kHz\r\nLNB power: On\r\nCurrent error rate: "
              "5:10e6\r\nCurrent AGC level: 1234\r\nOperational AGC level range: 5 to 120\r\nCurrent signal/noise: "
              "12.5dB\r\nSignal/noise fault threshold: 4.0dB\r\nLogged signal/noise minimum: 4.5dB\r\nLogged "
              "signal/noise maximum: 12.5dB\r\nTune status: Locked, fast sweep speed\r\nClock: 2024-03-05 "
              "14:07:09\r\n\r\nFaults:\r\nFade on 2023-01-01 at 12:00:00");
}

// Housekeeping reads the levels and the fault history before a second request clears them and sets
// the clock; the other way round there would be nothing left to log. A failed read does not stop
// the second request but makes the call return false.
TEST(LowRateReceiverThreads, HousekeepingWithAFullHistory) {
    LowRate t;
    std::string history = Frames({"L045", "M125"});
    for (int i = 0; i < 480; ++i) history += Frames({"P032301011200000"});
    t.peer.ExpectReply(LowRateRequestFrame("LMP00"), history);
    t.peer.ExpectReply(LowRateRequestFrame("O00L0M0" + LowRateClockSetForm(kNow)), Frames({"O>", "L>", "M>", "a>"}));
    alignas(8) char layerStandIn = 0;  // housekeeping only asks whether a layer was given
    // The pointer leads to a single char, so it may be tested for null but not read through.
    EXPECT_TRUE(t.receiver.PerformHousekeeping(reinterpret_cast<CLayer*>(&layerStandIn), 0));
    // One heading, two levels, 480 faults and four lines for the accepted O, L, M and a items. The
    // last fault is thus at index 1 + 2 + 480 - 1 = 482, and the four results follow at 483 to
    // 486.
    ASSERT_EQ(t.log.size(), 1u + 2 + 480 + 4);
    EXPECT_EQ(t.log[0], "Performing receiver housekeeping");
    EXPECT_EQ(t.log[1], "Receiver signal/noise minimum: 4.5dB");
    EXPECT_EQ(t.log[2], "Receiver signal/noise maximum: 12.5dB");
    EXPECT_EQ(t.log[482], "Receiver fault: Fade on 2023-01-01 at 12:00:00");
    EXPECT_EQ(t.log[483], "Receiver housekeeping: Cleared fault history");
    EXPECT_EQ(t.log[486], "Receiver housekeeping: Synchronised clock");
    EXPECT_FALSE(t.receiver.IsEnabled());

    // The read is scripted as silent twice because 0 still allows a second attempt. Then O is
    // accepted and L refused, so the log has the cleared history and one failure line, and nothing
    // for M or the clock.
    LowRate u;
    u.peer.Expect(PtyStep::Silent(LowRateRequestFrame("LMP00")));
    u.peer.Expect(PtyStep::Silent(LowRateRequestFrame("LMP00")));
    u.peer.ExpectReply(LowRateRequestFrame("O00L0M0" + LowRateClockSetForm(kNow)), Frames({"O>", "L?0"}));
    EXPECT_FALSE(u.receiver.PerformHousekeeping(reinterpret_cast<CLayer*>(&layerStandIn), 0));
    EXPECT_EQ(u.log, (std::vector<std::string>{"Performing receiver housekeeping",
                                               "!!! Receiver housekeeping: Could not obtain Eb/No limits or fault history",
                                               "Receiver housekeeping: Cleared fault history",
                                               "!!! Receiver housekeeping: Could not perform clear/reset"}));
}

// Kinds 7 and 8: the synthesised receivers, tuned through the USB LRIT interface's oscillator.
struct Synthesised {
    PtyPeer peer;
    ScaledClock clock;
    CMorvaneLowRateSynthesisedReceiverSettings settings;
    CMorvaneLowRateSynthesisedReceiver receiver;
    FakeIngestLink lrit{kIngestUSBLRIT};
    explicit Synthesised(int kind) : settings(kind, 6), receiver(kind, &settings, 6) {
        settings.m_strSerialPort = peer.PortName();
        receiver.SetPortName(peer.PortName());
        receiver.SetClock(&clock);
        receiver.SetTimeSource([] { return kNow; });
        receiver.SetIngestLink(&lrit);
    }
};

// The block as for kind 3, then the offset before the frequency, which tunes the oscillator.
TEST(LowRateReceiverThreads, SynthesisedReceiverConfiguration) {
    struct Case {
        int kind;
        bool readBack;
        std::vector<std::pair<std::string, std::string>> script;  // payload ("" the init frame), reply
        double oscillatorBefore;  // what the interface's oscillator holds before
        uint8_t controlByteBefore;
        bool tuned;  // the oscillator and the control byte were written
    };
    const std::string block = LowRate().Block();
    const std::vector<std::pair<std::string, std::string>> programmed = {
        {"", "OK"}, {block, kAccepted}, {"L0M0", kLevelsReset}};
    const std::vector<std::pair<std::string, std::string>> readSame = {{"BCEHKNSZQY", kSame},
                                                                       {"L0M0", kLevelsReset}};
    // Without read-back the oscillator and the control byte are written even if the byte already
    // holds the wanted 0. With read-back they are written when they differ, and the last case,
    // already at 207.5 and 0, is left alone.
    const Case cases[] = {
        {7, false, programmed, 0, 0, true},
        {8, false, programmed, 0, 0, true},
        // Read back: 200 MHz is 1683.5 MHz at the antenna, and preset 5 is not the mode's 0.
        {7, true, readSame, 200.0, 5, true},
        {8, true, readSame, 200.0, 5, true},
        {8, true, readSame, 207.5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.readBack ? " with read-back" : "") + " from " +
                     std::to_string(c.oscillatorBefore));
        Synthesised t(c.kind);
        t.lrit.oscillator = c.oscillatorBefore;
        t.lrit.controlByte = c.controlByteBefore;
        std::vector<std::string> expected;
        for (const auto& [payload, reply] : c.script) {
            const std::string request = payload.empty() ? LowRateInitFrame() : LowRateRequestFrame(payload);
            t.peer.ExpectReply(request, reply);
            expected.push_back(request);
        }
        EXPECT_TRUE(t.receiver.Configure(6, &t.settings, c.readBack, 2));
        EXPECT_TRUE(t.peer.WaitIdle());
        EXPECT_EQ(t.peer.Trace(), expected);
        // 1691.0 - 1553.5 + 70 = 207.5 MHz, so the offset has to be in place before the frequency
        // is set.
        EXPECT_DOUBLE_EQ(t.lrit.oscillator, 207.5);
        EXPECT_EQ(t.lrit.stored, c.tuned);
        EXPECT_EQ(t.lrit.controlByte, 0);
        // The byte must end as 0 in each case, so only the count of writes tells a rewritten 0
        // from one left alone.
        EXPECT_EQ(t.lrit.controlByteWrites, c.tuned ? 1 : 0);
    }
}

TEST(LowRateReceiverThreads, SynthesisedReceiverStatusText) {
    const std::pair<int, const char*> kinds[] = {{7, "Morvane synthesised USB LRIT receiver"},
                                                 {8, "Morvane synthesised USB HRIT receiver"}};
    for (const auto& [kind, name] : kinds) {
        Synthesised t(kind);
        t.lrit.oscillator = 207.5;
        t.peer.ExpectReply(LowRateRequestFrame("BICHEZQYSDGNJKLMVXaP00"),
                           Frames({"B0146900", "I0146900", "C0100000", "H0", "E000", "Z010", "Q0411", "Y0000", "S1",
                                   "D506", "G0001234", "N005120", "J125", "K040", "L045", "M125", "V1,0,0", "X00230",
                                   "a24030503140709", "P055555555555555"}));
        std::string text;
        EXPECT_TRUE(t.receiver.GetStatusText(&text, 0)) << kind;
        // Tuned from the oscillator: 207.5 - 70 + 1553.5 MHz; only the empty fault slot was logged.
        EXPECT_EQ(text, std::string("Receiver: ") + name +
                            "\r\nMode: GOES LRIT\r\nDownconverter offset: 1553.500MHz\r\nFrequency: 1691.000MHz\r\n"
                            "Data rate: 146900bps\r\nSymbol rate: 146900bps\r\nError correction: Non-DVB, 1/2 "
                            "Viterbi\r\nDemodulator mode: BPSK\r\nData polarity/format: Serial output\r\nFade time: "
                            "10s\r\nTune step: 411kHz\r\nLNB frequency tolerance: ±0kHz\r\nLNB power: On\r\nCurrent "
                            "error rate: 5:10e6\r\nCurrent AGC level: 1234\r\nOperational AGC level range: 5 to "
                            "120\r\nCurrent signal/noise: 12.5dB\r\nSignal/noise fault threshold: 4.0dB\r\nLogged "
                            "signal/noise minimum: 4.5dB\r\nLogged signal/noise maximum: 12.5dB\r\nTune status: "
                            "Locked, fast sweep speed\r\nClock: 2024-03-05 14:07:09\r\nFaults: None logged")
            << kind;
    }
}

TEST(LowRateReceivers, FrequenciesAndTheUSBInterface) {
    CMorvaneLowRate137ReceiverSettings s137(6);
    CMorvaneLowRate137Receiver r137(&s137, 6);
    double f = 0;
    // The 137 MHz receiver's frequency is fixed: a request for 1700 succeeds but is not taken
    // over, and 1691 is still read back.
    EXPECT_TRUE(r137.SetFrequency(1700.0, 0));
    EXPECT_TRUE(r137.GetFrequency(&f, 0));
    EXPECT_DOUBLE_EQ(f, 1691.0);
    int preset = -1;
    EXPECT_FALSE(r137.GetDataRatePreset(&preset, 0));  // no USB LRIT interface

    CMorvaneLowRateSynthesisedReceiverSettings s(7, 6);
    CMorvaneLowRateSynthesisedReceiver r(7, &s, 6);
    FakeIngestLink lrit(kIngestUSBLRIT), hrit(kIngestUSBHRIT);
    EXPECT_FALSE(r.SetFrequency(1691.0, 0));  // no interface to tune
    r.SetIngestLink(&hrit);
    EXPECT_FALSE(r.SetFrequency(1691.0, 0));
    r.SetIngestLink(&lrit);
    EXPECT_TRUE(r.SetOffset(1553.5, 0));
    EXPECT_TRUE(r.SetFrequency(1691.0, 0));
    EXPECT_DOUBLE_EQ(lrit.oscillator, 207.5);
    EXPECT_TRUE(lrit.stored);
    // 207.51234 - 70 + 1553.5 = 1691.01234, which is given back rounded to four decimals.
    lrit.oscillator = 207.51234;
    EXPECT_TRUE(r.GetFrequency(&f, 0));
    EXPECT_DOUBLE_EQ(f, 1691.0123);
    lrit.transferring = true;  // while streaming the interface is not asked
    // The oscillator still holds 207.51234, so 1691.0 shows that the answer is the frequency last
    // set and not one read from the interface.
    EXPECT_TRUE(r.GetFrequency(&f, 0));
    EXPECT_DOUBLE_EQ(f, 1691.0);
    EXPECT_TRUE(r.SetDataRatePreset(3, 0));
    EXPECT_EQ(lrit.controlByte, 3);
    EXPECT_TRUE(r.GetDataRatePreset(&preset, 0));
    EXPECT_EQ(preset, 3);
}

}  // namespace
}  // namespace halvarn
