// The Novella and RF-module downconverters against a scripted serial peer on a fast clock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "device_test_support.h"
#include "receivers/novella_downconverter.h"
#include "receivers/receiver_settings.h"
#include "receivers/rf_module_downconverters.h"

namespace halvarn {
namespace {

using test::JoinTrace;
using test::PtyPeer;
using test::PtyStep;
using test::ScaledClock;

// A packet of the unit's framing: "{", address character, body, "}", checksum.
std::string Packet(const std::string& body, char address = 'A') {
    // The checksum comes from the class under test, so a packet built here agrees with the unit
    // even if the algorithm changes. The literals "{AX}s" and "{AF01691000}4" in the tests are
    // what pin its value.
    std::string p = "{" + std::string(1, address) + body + "}";
    return p + CNovellaDownconverter::Checksum(p);
}

// Members are destroyed in reverse order, so the unit goes first, while the clock it was given by
// address and the peer behind its port still exist. Keep the unit declared last.
struct Novella {
    PtyPeer peer;
    ScaledClock clock;
    CExternalReceiverSettings settings;
    CNovellaDownconverter unit;
    Novella() {
        settings.m_dFrequency = 1691.0;
        settings.m_strDownconverterSerialPort = peer.PortName();
        settings.m_nDownconverterAddress = 1;
        // Only Configure is given the settings; tests that call SetRemote, GetStatusText or Enable
        // directly need the port set on the unit itself.
        unit.SetSerialPort(peer.PortName());
        unit.SetClock(&clock);
    }
};

TEST(NovellaThreads, TransactionOutcomes) {
    const std::string x = "{AX}s";
    // A complete packet with a wrong checksum or letter fails at once: one request although two
    // are allowed, and no time-out. Silence uses up both tries, and "#####" never forms a packet,
    // so the read runs into its time-out.
    const std::vector<test::TransactionCase> cases = {
        {"accepted", {PtyStep::Reply(x, Packet("X"))}, 2, true, false, 1, 0},
        {"late", {PtyStep::Delayed(x, Packet("X"), 40)}, 2, true, false, 1, 0},
        {"byte by byte", {PtyStep::Dribbled(x, Packet("X"), 2)}, 2, true, false, 1, 0},
        {"wrong checksum, no retry", {PtyStep::Reply(x, "{AX}t")}, 2, false, false, 1, 0},
        {"wrong letter", {PtyStep::Reply(x, Packet("U"))}, 2, false, false, 1, 0},
        {"silence", {PtyStep::Silent(x), PtyStep::Silent(x)}, 2, false, true, 2, 2},
        {"garbage", {PtyStep::Reply(x, "#####")}, 1, false, true, 1, 1},
    };
    // SetRemote returns false both for a rejected reply and for none, so the second function asks
    // IsTimedOut to tell the two apart.
    test::ExpectTransactionOutcomes<Novella>(
        cases, [](Novella& t, int retries) { return t.unit.SetRemote(retries); },
        [](Novella& t) { return t.unit.IsTimedOut(); });
}

// Configure works in the order remote (X), frequency (F), unmute (U). Without read-back it sends
// them straight away; with it, a status request (A) goes before each step, and the step is sent
// only if the status shows that it is needed.
TEST(NovellaThreads, ConfigurationTraces) {
    {
        Novella t;
        // The request carries 1691.0 MHz as eight digits of kHz, 01691000, while the reply returns
        // only the letter F and so does not confirm the value.
        for (const char* body : {"X", "F", "U"}) t.peer.ExpectReply(body[0] == 'F' ? "{AF01691000}4" : Packet(body), Packet(body));
        EXPECT_TRUE(t.unit.Configure(6, &t.settings, false, 2));
        EXPECT_EQ(JoinTrace(t.peer), "{AX}s|{AF01691000}4|" + Packet("U"));
    }
    {
        // Address 33 is the last unit's; mode 34 has no frequency to send.
        Novella t;
        // The address travels as one character: 1 becomes 'A' and 33 becomes '`'. These lie 31
        // codes apart, not 32, so the character cannot be found by adding the address to a fixed
        // base.
        t.settings.m_nDownconverterAddress = 33;
        t.peer.ExpectReply(Packet("X", '`'), Packet("X", '`'));
        t.peer.ExpectReply(Packet("U", '`'), Packet("U", '`'));
        EXPECT_TRUE(t.unit.Configure(34, &t.settings, false, 0));
        EXPECT_EQ(JoinTrace(t.peer), Packet("X", '`') + "|" + Packet("U", '`'));
    }
    {
        // Read back: remote, right frequency, unmuted: nothing is sent.
        Novella t;
        // F01691000 matches the settings, L1 means remote and M0 unmuted, so each of the three
        // status requests settles one step without a command.
        for (int i = 0; i < 3; ++i) t.peer.ExpectReply(Packet("A"), Packet("AF01691000I1T000L1M0J0?0"));
        EXPECT_TRUE(t.unit.Configure(6, &t.settings, true, 0));
        EXPECT_EQ(t.peer.Trace().size(), 3u);
    }
    {
        // A status without "F": the frequency cannot be compared and is not sent.
        Novella t;
        // L0 and M1 call for X and U. The status after X still says L0 because the script replays
        // fixed replies; X is not sent again, as each step looks at its own field.
        t.peer.ExpectReply(Packet("A"), Packet("AI1T000L0M1J0?0"));
        t.peer.ExpectReply(Packet("X"), Packet("X"));
        t.peer.ExpectReply(Packet("A"), Packet("AI1T000L0M1J0?0"));
        t.peer.ExpectReply(Packet("A"), Packet("AI1T000L0M1J0?0"));
        t.peer.ExpectReply(Packet("U"), Packet("U"));
        EXPECT_TRUE(t.unit.Configure(6, &t.settings, true, 0));
        EXPECT_EQ(JoinTrace(t.peer), Packet("A") + "|" + Packet("X") + "|" + Packet("A") + "|" + Packet("A") + "|" +
                                         Packet("U"));
    }
}

TEST(NovellaThreads, StatusTextAndAlarmOrder) {
    Novella t;
    // The report takes two status requests, then a separate "?" request for the alarm flags. T125
    // is shown as 12.5dB, so the attenuation is in tenths, and the four 1s in 11000110 give four
    // alarm names.
    t.peer.ExpectReply(Packet("A"), Packet("AF01691000I2T125L1M0J0?1"));
    t.peer.ExpectReply(Packet("A"), Packet("AF01691000I2T125L1M0J0?1"));
    t.peer.ExpectReply(Packet("?"), Packet("?11000110"));
    std::string text;
    EXPECT_TRUE(t.unit.GetStatusText(&text, 0));
    EXPECT_EQ(text, "Downconverter: Novella SatComs D350\r\nFrequency: 1691.000MHz\r\nIntermediate frequency: "
                    "140±40MHz\r\nAttenuation: 12.5dB\r\nLocal/remote mode: Remote\r\nMuted: No\r\nAlarms: Front "
                    "panel communications, External reference, Synthesiser 1, Synthesiser 2");
    Novella u;
    u.peer.ExpectReply(Packet("A"), "{AA}x");  // a refused status: every line unavailable
    u.peer.ExpectReply(Packet("A"), "{AA}x");
    // A refusal still counts as an answer, so the call returns true; the script has no alarm
    // request and the text no Alarms line. The string still holds the earlier report, so the
    // comparison also shows that it is replaced, not extended.
    EXPECT_TRUE(u.unit.GetStatusText(&text, 0));
    EXPECT_EQ(text, "Downconverter: Novella SatComs D350\r\nFrequency: (unavailable)\r\nIntermediate frequency: "
                    "(unavailable)\r\nAttenuation: (unavailable)\r\nLocal/remote mode: (unavailable)\r\nMuted: "
                    "(unavailable)");
}

TEST(NovellaThreads, SevenBitsEvenParityAndXonXoff) {
    Novella t;
    // Enabling opens the port and holds it open, which puts the unit's line settings on the
    // terminal before they are read back below.
    ASSERT_TRUE(t.unit.Enable(true));
    termios tio{};
    ASSERT_TRUE(test::ReadTerminalSettings(t.peer.PortName(), &tio));
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    // Both directions are checked: IXON obeys the XOFF and XON characters received, IXOFF sends
    // them as the input queue fills and drains.
    EXPECT_TRUE((tio.c_iflag & IXON) && (tio.c_iflag & IXOFF));
    // A pseudo-terminal keeps no character size or parity (the kernel drops them), so those
    // two are checked in the line configuration the port is opened with.
    EXPECT_EQ(t.unit.GetPortConfig().dataBits, 7);
    EXPECT_EQ(t.unit.GetPortConfig().parity, CSerialPortConfig::kEvenParity);
}

// The RF module with the LNB of the given model (15, 16 or 17).
std::unique_ptr<CMorvaneRFMDownconverter> MakeModule(int model) {
    // Numbers other than 15 and 16 all give the L/S-band model.
    if (model == 15) return std::make_unique<CMorvaneRFM1691to137Downconverter>();
    if (model == 16) return std::make_unique<CMorvaneRFM1702to137Downconverter>();
    return std::make_unique<CMorvaneRFMLSBandDownconverter>();
}

// The reference is bound to *owned, and members are initialised in the order of declaration, so
// owned must stay above unit. It must also stay below the peer and the clock, so that the module
// is destroyed before them.
struct Module {
    PtyPeer peer;
    ScaledClock clock;
    CExternalReceiverSettings settings;
    std::unique_ptr<CMorvaneRFMDownconverter> owned;
    CMorvaneRFMDownconverter& unit;
    explicit Module(int model = 17) : owned(MakeModule(model)), unit(*owned) {
        // Commands to this unit end with a carriage return and vary in length, so the peer must
        // split the requests there.
        peer.SetRequestTerminator("\r");
        // This frequency and polarisation show up in the X-band traces as f8160.00 and polarity:R.
        settings.m_dFrequency = 8160.0;
        settings.m_nPolarisation = 1;
        settings.m_strDownconverterSerialPort = peer.PortName();
        unit.SetSerialPort(peer.PortName());
        unit.SetClock(&clock);
    }
};

TEST(RFModuleThreads, TransactionOutcomes) {
    // The frequency goes out in MHz with two decimals, so 7812.5 is sent as 7812.50.
    const std::string f = "!feed:f7812.50\r";
    // After "!", a 1 accepts and a 0 refuses; a refusal ends the transaction after one request.
    // "ok\r\n" ends a line but does not start like a reply, so the wait goes on to the time-out. A
    // second line end after an accepted reply does no harm.
    const std::vector<test::TransactionCase> cases = {
        {"accepted", {PtyStep::Reply(f, "!1abc\r\n")}, 2, true, false, 1, 0},
        {"late", {PtyStep::Delayed(f, "!1abc\r\n", 40)}, 2, true, false, 1, 0},
        {"byte by byte", {PtyStep::Dribbled(f, "!1abc\r\n", 2)}, 2, true, false, 1, 0},
        {"refused", {PtyStep::Reply(f, "!0abc\r\n")}, 2, false, false, 1, 0},
        {"short frame", {PtyStep::Reply(f, "!1abc\r\n\r\n"), }, 2, true, false, 1, 0},
        {"silence", {PtyStep::Silent(f), PtyStep::Silent(f), PtyStep::Silent(f)}, 3, false, true, 3, 3},
        {"garbage", {PtyStep::Reply(f, "ok\r\n")}, 1, false, true, 1, 1},
    };
    test::ExpectTransactionOutcomes<Module>(
        cases, [](Module& t, int retries) { return t.unit.SetFrequency(7812.5, retries); },
        [](Module& t) { return t.unit.IsTimedOut(); });
    Module t;
    t.peer.ExpectReply("!feed:!polarity:R\r", "!1abc\r\n");
    t.peer.ExpectReply("!feed:!ls_polarity:L\r", "!1abc\r\n");
    // The mode picks the command: 19 uses polarity and 6 uses ls_polarity, with 1 sent as R and 0
    // as L.
    EXPECT_TRUE(t.unit.SetPolarisation(19, 1, 0));
    // A polarisation of 2 fails before anything is sent; the trace below holds only the two valid
    // requests.
    EXPECT_FALSE(t.unit.SetPolarisation(19, 2, 0));
    EXPECT_TRUE(t.unit.SetPolarisation(6, 0, 0));
    EXPECT_EQ(JoinTrace(t.peer), "!feed:!polarity:R\r|!feed:!ls_polarity:L\r");
}

// L and S-band modes select a band; X-band modes send frequency and polarisation. With read-back,
// an L or S-band mode first asks ?ls_band and sends the command only if the other band is
// reported: mode 6 needs L, so "S-band" leads to ls_band:L. X-band modes then send nothing and
// still succeed.
TEST(RFModuleThreads, ConfigurationTracesByBand) {
    struct Case {
        int model, mode;
        bool readBack;
        std::vector<std::pair<std::string, std::string>> steps;
        const char* trace;
    } cases[] = {
        {17, 6, false, {{"!feed:!ls_band:L\r", "!1abc\r\n"}}, "!feed:!ls_band:L\r"},
        {17, 13, false, {{"!feed:!ls_band:S\r", "!1abc\r\n"}}, "!feed:!ls_band:S\r"},
        {17, 19, false, {{"!feed:f8160.00\r", "!1abc\r\n"}, {"!feed:!polarity:R\r", "!1abc\r\n"}},
         "!feed:f8160.00\r|!feed:!polarity:R\r"},
        {17, 13, true, {{"!feed:?ls_band\r", "!1abcS-band\r\n"}}, "!feed:?ls_band\r"},
        {17, 6, true, {{"!feed:?ls_band\r", "!1abcS-band\r\n"}, {"!feed:!ls_band:L\r", "!1abc\r\n"}},
         "!feed:?ls_band\r|!feed:!ls_band:L\r"},
        {17, 19, true, {}, ""},
        // The 1691 and 1702 MHz LNB models select their band and tune X-band modes the same way.
        {15, 17, false, {{"!feed:!ls_band:L\r", "!1abc\r\n"}}, "!feed:!ls_band:L\r"},
        {15, 17, true, {{"!feed:?ls_band\r", "!1abcL-band\r\n"}}, "!feed:?ls_band\r"},
        {15, 19, false, {{"!feed:f8160.00\r", "!1abc\r\n"}, {"!feed:!polarity:R\r", "!1abc\r\n"}},
         "!feed:f8160.00\r|!feed:!polarity:R\r"},
        {16, 6, false, {{"!feed:!ls_band:L\r", "!1abc\r\n"}}, "!feed:!ls_band:L\r"},
        {16, 6, true, {{"!feed:?ls_band\r", "!1abcS-band\r\n"}, {"!feed:!ls_band:L\r", "!1abc\r\n"}},
         "!feed:?ls_band\r|!feed:!ls_band:L\r"},
        {16, 29, true, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + " mode " + std::to_string(c.mode) +
                     (c.readBack ? " with read-back" : ""));
        // A new module and peer for each row keep the trace to that row's requests.
        Module t(c.model);
        for (const auto& [request, reply] : c.steps) t.peer.ExpectReply(request, reply);
        EXPECT_TRUE(t.unit.Configure(c.mode, &t.settings, c.readBack, 0));
        // For the rows without steps, the empty trace is the proof that nothing was sent.
        EXPECT_EQ(JoinTrace(t.peer), c.trace);
    }
}

TEST(RFModuleThreads, StatusText) {
    // The queries stand in the order of the report's lines. The "model: " and "rev: " labels are
    // dropped, polarisation is read in either letter case, a frequency of 0 and a control of "?"
    // become (unknown), and 23.875 is rounded to 23.88V.
    const std::pair<const char*, const char*> steps[] = {
        {"?m", "model: A1"},         {"?r", "rev: 3"},          {"?x_offset", "7440"},    {"?x_frequency", "0"},
        {"?polarity", "lhcp"},       {"?x_receiver", "720.5"}, {"?x_synth", "7440.25"}, {"?x_locked", "Locked"},
        {"?ls_band", "S-band"},      {"?ls_polarity", "RHCP"}, {"?ls_control", "?"},     {"?5_volts", "5.02"},
        {"?12_volts", "12.1"},       {"?24_volts", "23.875"},  {"?lnb1_volts", "13"},   {"?lnb2_volts", "18.3"}};
    // Every model reports the same values; only its name differs.
    const std::pair<int, const char*> models[] = {{15, "Morvane RF module with 1691-137.5MHz LNB"},
                                                  {16, "Morvane RF module with 1702-137.5MHz LNB"},
                                                  {17, "Morvane RF module with L/S-band LNB"}};
    std::string text;
    for (const auto& [model, name] : models) {
        Module t(model);
        for (const auto& [q, v] : steps)
            t.peer.ExpectReply(std::string("!feed:") + q + "\r", std::string("!1abc") + v + "\r\n");
        // A refused query costs only its own line, shown as (unavailable), and the report still
        // succeeds.
        t.peer.ExpectReply("!feed:?temperature\r", "!0abc\r\n");
        EXPECT_TRUE(t.unit.GetStatusText(&text, 0)) << model;
        EXPECT_EQ(text, std::string("Downconverter: ") + name + "\r\nModel: A1\r\nRevision: 3\r\nX-Band offset: "
                    "7440.000MHz\r\nX-Band frequency: (unknown)\r\nX-Band polarisation: Left-hand circular\r\nX-Band "
                    "receiver input frequency: 720.500MHz\r\nX-Band synthesiser frequency: 7440.250MHz\r\nX-Band "
                    "synthesiser status: Locked\r\nL/S-Band: S-Band\r\nL/S-Band polarisation: Right-hand circular\r\n"
                    "L/S-Band LNB control: (unknown)\r\n+5V rail voltage: 5.02V\r\n+12V rail voltage: 12.10V\r\n+24V "
                    "rail voltage: 23.88V\r\nLNB1 voltage: 13.00V\r\nLNB2 voltage: 18.30V\r\nTemperature: (unavailable)")
            << model;
    }
    Module u;
    u.peer.ExpectReply("!feed:?m\r", "!1abcmodel: A1\r\n");
    u.peer.Expect(PtyStep::Silent("!feed:?r\r"));
    // Silence, unlike a refusal, ends the report: the call returns false and the text keeps just
    // the lines finished before it.
    EXPECT_FALSE(u.unit.GetStatusText(&text, 0));
    EXPECT_EQ(text, "Downconverter: Morvane RF module with L/S-band LNB\r\nModel: A1");
}

}  // namespace
}  // namespace halvarn
