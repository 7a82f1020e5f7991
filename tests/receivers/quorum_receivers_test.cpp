// The Quorum receivers against a scripted serial peer on a pseudo-terminal, on a fast clock.
#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "device_test_support.h"
#include "receivers/quorum_metcom_receiver.h"
#include "receivers/quorum_xrd_receiver.h"
#include "receivers/receiver_kind_settings.h"
#include "support/comma_locale.h"

namespace halvarn {
namespace {

using test::FakeIngestLink;
using test::JoinTrace;
using test::PtyPeer;
using test::PtyStep;
using test::ScaledClock;

// Checks the serial command sets of both Quorum receivers against a peer that answers from a
// script. The Lrd and MetCom fixtures each join a peer, a counting clock, mode 6 settings and a
// receiver; the tests queue the replies first, then call the receiver and compare its results,
// pauses and requests. An LRD-200B reply begins with ! and a digit, 1 for accepted or 0 for
// refused, then three characters that are not part of the payload. The MetCom answers a command
// with k or x and a query with text ending in CR.
std::string Ok(const std::string& payload = {}) { return "!1abc" + payload + "\r\n"; }

// Answers each request (without its CR) with an accepted reply carrying the payload.
void Script(PtyPeer& peer, const std::vector<std::pair<std::string, std::string>>& steps) {
    // Wraps each payload in an accepted reply, so a refusal or a silence has to be queued on the
    // peer directly, at its place in the order.
    for (const auto& [request, payload] : steps) peer.ExpectReply(request + "\r", Ok(payload));
}

struct Lrd {
    PtyPeer peer;
    ScaledClock clock;
    CQuorumLRD200BReceiverSettings settings{6};
    CQuorumLRD200BReceiver receiver{&settings, 6};
    Lrd() {
        peer.SetRequestTerminator("\r");
        settings.m_strSerialPort = peer.PortName();
        receiver.SetPortName(peer.PortName());
        receiver.SetClock(&clock);
    }
};

TEST(XrdReceiverThreads, TransactionOutcomes) {
    struct Case {
        const char* name;
        std::vector<PtyStep> steps;
        int mode, retries;
        bool result, timedOut;
        int requests, pauses;
    };
    const std::string cmd = "!mode:GOLR\r";
    // The retries value is the number of sends, except that 0 still sends once: silence with 2
    // gives two requests and two pauses of 100 ms, with 0 one request and no pause. A refusal or a
    // frame that is too short is an answer and ends the call at once, while a reply without the
    // leading ! counts as none and ends in a time-out. Modes 17 and 34 fail before anything is
    // sent.
    const Case cases[] = {
        {"accepted", {PtyStep::Reply(cmd, Ok())}, 6, 2, true, false, 1, 0},
        {"refused at once", {PtyStep::Reply(cmd, "!0abcbad mode\r\n")}, 6, 2, false, false, 1, 0},
        {"late", {PtyStep::Delayed(cmd, Ok(), 40)}, 6, 2, true, false, 1, 0},
        {"byte by byte", {PtyStep::Dribbled(cmd, Ok(), 2)}, 6, 2, true, false, 1, 0},
        {"silence, retries 2", {PtyStep::Silent(cmd), PtyStep::Silent(cmd)}, 6, 2, false, true, 2, 2},
        {"silence, retries 0", {PtyStep::Silent(cmd)}, 6, 0, false, true, 1, 0},
        {"garbage", {PtyStep::Reply(cmd, "?garbage\r\n")}, 6, 1, false, true, 1, 1},
        {"short frame", {PtyStep::Reply(cmd, "!1\r\n")}, 6, 2, false, false, 1, 0},
        {"mode without a name", {}, 17, 2, false, false, 0, 0},
        {"mode refused unsent", {}, 34, 2, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        Lrd t;
        for (const PtyStep& s : c.steps) t.peer.Expect(s);
        EXPECT_EQ(t.receiver.SetMode(c.mode, c.retries), c.result) << c.name;
        EXPECT_EQ(t.receiver.IsTimedOut(), c.timedOut) << c.name;
        EXPECT_EQ(t.clock.Count(100), c.pauses) << c.name;
        EXPECT_TRUE(t.peer.WaitIdle()) << c.name;
        EXPECT_EQ(int(t.peer.Trace().size()), c.requests) << c.name << ": " << JoinTrace(t.peer);
    }
}

TEST(XrdReceiverThreads, QueriesReadTheirFields) {
    Lrd t;
    // The empty second field ends the mode list, so the HRPT after it is dropped. Lower-case golr
    // with a space still means mode 6, a clock polarity of 180 is read as 0, and the state 1F is
    // hexadecimal.
    Script(t.peer, {{"?mode_list", "GOLR;;HRPT"}, {"?mode", "golr "}, {"?clock_polarity", "180"},
                    {"?demod_state", "1F"}, {"?product_info", "LRD-200B;1234;2.1"}});
    std::string list;
    EXPECT_TRUE(t.receiver.GetModeList(&list, 0));
    EXPECT_EQ(list, "GOES LRIT");
    int v = -1;
    EXPECT_TRUE(t.receiver.GetMode(&v, 0));
    EXPECT_EQ(v, 6);
    EXPECT_TRUE(t.receiver.GetClockPolarity(&v, 0));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(t.receiver.GetDemodulatorState(&v, 0));
    EXPECT_EQ(v, 0x1F);
    std::string part, serial, firmware;
    EXPECT_TRUE(t.receiver.GetProductInfo(&part, &serial, &firmware, 0));
    EXPECT_EQ(serial, "1234");
    EXPECT_FALSE(t.receiver.SetRFInput(2, 0, false));  // refused unsent
    EXPECT_EQ(t.peer.Trace().size(), 5u);
}

TEST(XrdReceiverThreads, ConfigurationTraces) {
    {
        Lrd t;
        // The first two requests switch the simulator off, power before input; the next two set
        // the configuration's own input and power, which is why the same values appear twice. The
        // offset is sent before the frequency.
        Script(t.peer, {{"!dc_power:0", ""}, {"!input:0", ""}, {"!input:0", ""}, {"!dc_power:0", ""},
                        {"!mode:GOLR", ""}, {"!clock_polarity:1", ""}, {"!data_polarity:1", ""},
                        {"!offset:1553.500", ""}, {"!frequency:1691.000", ""}});
        EXPECT_TRUE(t.receiver.Configure(6, &t.settings, false, 2));
        EXPECT_EQ(JoinTrace(t.peer), "!dc_power:0\r|!input:0\r|!input:0\r|!dc_power:0\r|!mode:GOLR\r|"
                                     "!clock_polarity:1\r|!data_polarity:1\r|!offset:1553.500\r|!frequency:1691.000\r");
    }
    {
        // Read back: every value already right, so only the simulator switch-off is sent.
        Lrd t;
        // Replies are compared by meaning and not by text: OFF matches power 0, a clock polarity
        // of 0 matches the setting that is sent as 1, and invert matches data polarity 1.
        Script(t.peer, {{"!dc_power:0", ""}, {"!input:0", ""}, {"?input", "0"}, {"?dc_power", "OFF"},
                        {"?mode", "GOLR"}, {"?clock_polarity", "0"}, {"?data_polarity", "invert"},
                        {"?offset", "1553.500"}, {"?frequency", "1691.000"}});
        EXPECT_TRUE(t.receiver.Configure(6, &t.settings, true, 2));
        EXPECT_EQ(JoinTrace(t.peer), "!dc_power:0\r|!input:0\r|?input\r|?dc_power\r|?mode\r|?clock_polarity\r|"
                                     "?data_polarity\r|?offset\r|?frequency\r");
    }
    {
        // The simulator on (allowed in mode 0): neither RF input nor power is configured, and
        // switching it off afterwards restores what the configuration had set.
        PtyPeer peer;
        peer.SetRequestTerminator("\r");
        ScaledClock clock;
        CQuorumLRD200BReceiverSettings s(0);
        s.m_strSerialPort = peer.PortName();
        s.m_nSimulator = 1;
        s.m_nDownconverterPower = 1;
        CQuorumLRD200BReceiver r(&s, 0);
        r.SetClock(&clock);
        Script(peer, {{"!input:1", ""}, {"!dc_power:1", ""}});
        EXPECT_TRUE(r.SetSimulator(1, 0));
        // No configuration has run, so nothing is remembered and the switch-off sends 0 for both,
        // although the settings ask for power 1. Power goes first here, the reverse of the order
        // for switching on.
        Script(peer, {{"!dc_power:0", ""}, {"!input:0", ""}});
        EXPECT_TRUE(r.SetSimulator(0, 0));
        EXPECT_EQ(JoinTrace(peer), "!input:1\r|!dc_power:1\r|!dc_power:0\r|!input:0\r");
    }
}

TEST(XrdReceiverThreads, NumbersInTheCLocaleWhateverTheProcessLocale) {
    // The comma locale stays in force until the test ends, so the request must still be written
    // with a point and 1694.100 still be read as 1694.1.
    test::ScopedCommaLocale comma;
    if (!comma.valid()) GTEST_SKIP() << "no decimal-comma locale on this machine";
    Lrd t;
    Script(t.peer, {{"!frequency:1691.025", ""}, {"?frequency", "1694.100"}, {"?rx_ebno", "9,8"}});
    EXPECT_TRUE(t.receiver.SetFrequency(1691.025, 0));
    double f = 0;
    EXPECT_TRUE(t.receiver.GetFrequency(&f, 0));
    EXPECT_DOUBLE_EQ(f, 1694.1);
    EXPECT_FALSE(t.receiver.GetEbNo(&f, 0));  // a comma is no decimal point on the line
}

TEST(XrdReceiverThreads, StatusText) {
    Lrd t;
    // XXX is not a known mode and is left out of the list. The status bits are told apart by
    // position, with x for not locked, and -71.25 shows as -71.2 because the exact tie rounds to
    // the even digit.
    Script(t.peer, {{"?product_info", "LRD-200B;1234;2.1"}, {"?demod_rev", "R7"}, {"?mode_list", "HRPT;GOLR;XXX"},
                    {"?mode", "GOLR"}, {"?offset", "1553.5"}, {"?frequency", "1691.0"}, {"?input", "1"},
                    {"?attenuator", "10"}, {"?dc_power", "on"}, {"?clock_polarity", "0"},
                    {"?data_polarity", "Normal"}, {"?rssi_dbm", "-71.25"}, {"?rssi_volts", "1.5"},
                    {"?rssi_count", "812"}, {"?demod_status", "FR"}, {"?rf_lo_lk", "locked"},
                    {"?if_lo_lk", "unlocked"}, {"?dc_current", "ok"}, {"?demod_status_bits", "C;S;x;F"},
                    {"?demod_state", "3a"}, {"?rx_ebno", "9.84"}});
    t.peer.ExpectReply("?rx_ber\r", "!0abc\r\n");  // refused: shown unavailable
    std::string text;
    // The refused bit error rate is shown as unavailable and the call still succeeds; a time-out,
    // as in the second part, makes it fail and leaves the text gathered so far.
    EXPECT_TRUE(t.receiver.GetStatusText(&text, 0));
    EXPECT_EQ(text,
              "Receiver: Quorum LRD-200B\r\nPart number: LRD-200B\r\nSerial number: 1234\r\nFirmware revision: "
              "2.1\r\nDemodulator revision: R7\r\nSupported modes: HRPT, GOES LRIT\r\nMode: GOES LRIT\r\n"
              "Downconverter offset: 1553.500MHz\r\nFrequency: 1691.000MHz\r\nPolarisation: Right-hand circular"
              "\r\nRF input: 1\r\nInput attenuation: 10dB\r\nDownconverter power: On\r\nClock polarity: 0°\r\n"
              "Data polarity: Normal\r\nRSSI: -71.2dBm, 1.500V, 812\r\nDemodulator status: Frame synchronised\r\n"
              "LO synthesiser status: RF Locked, IF Unlocked\r\nDownconverter current: OK\r\nDemodulator status "
              "bits: Carrier locked, Symbol locked, Viterbi unlocked, Frame synced\r\nDemodulator internal state: "
              "0x3A\r\nReceived signal Eb/No: 9.8dB\r\nBit error rate: (unavailable)");
    // A time-out ends the status.
    Lrd s;
    s.peer.Expect(PtyStep::Silent("?product_info\r"));
    EXPECT_FALSE(s.receiver.GetStatusText(&text, 0));
    EXPECT_EQ(text, "Receiver: Quorum LRD-200B");
}

struct MetCom {
    PtyPeer peer;
    ScaledClock clock;
    CQuorumMetComReceiverSettings settings{6};
    CQuorumMetComReceiver receiver{&settings, 6};
    MetCom() {
        peer.SetRequestTerminator("\r");
        settings.m_strSerialPort = peer.PortName();
        receiver.SetPortName(peer.PortName());
        receiver.SetClock(&clock);
    }
};

TEST(MetComReceiverThreads, TransactionsAndQueries) {
    // A k completes a command as soon as it arrives, with no CR after it, and an x refuses without
    // another attempt. Mode 6 goes out as bm8. Three silent attempts make three pauses, and zz
    // counts as no answer and ends in a time-out.
    const std::vector<test::TransactionCase> cases = {
        {"k after one byte", {PtyStep::Reply("bm8\r", "k")}, 2, true, false, 1, 0},
        {"x refuses", {PtyStep::Reply("bm8\r", "x")}, 2, false, false, 1, 0},
        {"late", {PtyStep::Delayed("bm8\r", "k", 40)}, 2, true, false, 1, 0},
        {"silence", {PtyStep::Silent("bm8\r"), PtyStep::Silent("bm8\r"), PtyStep::Silent("bm8\r")}, 3, false, true, 3, 3},
        {"garbage", {PtyStep::Reply("bm8\r", "zz")}, 1, false, true, 1, 1},
    };
    test::ExpectTransactionOutcomes<MetCom>(
        cases, [](MetCom& t, int retries) { return t.receiver.SetMode(6, retries); },
        [](MetCom& t) { return t.receiver.IsTimedOut(); });
    MetCom t;
    t.peer.ExpectReply("bsm\r", "GOLR\r");
    // Each CR ends one entry and not the whole reply. The leading number picks the mode, 3 for
    // HRPT and 8 for GOES LRIT, and the z entry without a number is skipped.
    t.peer.ExpectReply("b?m\r", "3 HRPT\rz\r8 GOLR\r");
    int mode = -1;
    EXPECT_TRUE(t.receiver.GetMode(&mode, 0));
    EXPECT_EQ(mode, 6);
    std::string list;
    EXPECT_TRUE(t.receiver.GetModeList(&list, 0));
    EXPECT_EQ(list, "HRPT, GOES LRIT");  // read on past the closing CR until a quiet poll
    EXPECT_FALSE(t.receiver.SetMode(17, 0));
    EXPECT_FALSE(t.receiver.SetSignalDisplay(3, 0));
}

TEST(MetComReceiverThreads, ConfigurationAndStatus) {
    {
        MetCom t;
        // As with the LRD-200B, two requests switch the simulator off before input and power are
        // set. br2 is sent in this plain configuration but not in the read-back one below.
        const char* const trace[] = {"bp0", "bi0", "bi0", "bp0", "br2", "bm8", "bc1", "bd1", "bo1553.500", "bf1691.000"};
        for (const char* r : trace) t.peer.ExpectReply(std::string(r) + "\r", "k");
        EXPECT_TRUE(t.receiver.Configure(6, &t.settings, false, 2));
        EXPECT_EQ(JoinTrace(t.peer, ""), "bp0\rbi0\rbi0\rbp0\rbr2\rbm8\rbc1\rbd1\rbo1553.500\rbf1691.000\r");
    }
    MetCom t;
    t.settings.m_nRFInput = 1;
    FakeIngestLink other(200);
    t.receiver.SetIngestLink(&other);
    for (const char* r : {"bp0\r", "bi0\r"}) t.peer.ExpectReply(r, "k");
    // Each value is queried and sent only if it differs: i0 against the wanted input 1 brings bi1,
    // d0 brings bd1 and 1690.000 brings bf1691.000, while p0, GOLR, c1 and 1553.500 already agree.
    t.peer.ExpectReply("bsi\r", "i0\r");
    t.peer.ExpectReply("bi1\r", "k");
    t.peer.ExpectReply("bsp\r", "p0\r");
    t.peer.ExpectReply("bsm\r", "GOLR\r");
    t.peer.ExpectReply("bsc\r", "c1\r");
    t.peer.ExpectReply("bsd\r", "d0\r");
    t.peer.ExpectReply("bd1\r", "k");
    t.peer.ExpectReply("bso\r", "1553.500\r");
    t.peer.ExpectReply("bsf\r", "1690.000\r");
    t.peer.ExpectReply("bf1691.000\r", "k");
    // With an ingest device of type 200 the data-rate preset cannot be read back, so it is
    // not set either.
    EXPECT_TRUE(t.receiver.Configure(6, &t.settings, true, 0));
    EXPECT_EQ(JoinTrace(t.peer), "bp0\r|bi0\r|bsi\r|bi1\r|bsp\r|bsm\r|bsc\r|bsd\r|bd1\r|bso\r|bsf\r|bf1691.000\r");
    EXPECT_EQ(other.controlByteWrites, 0);

    t.peer.ExpectReply("b?r\r", " 1.07 \r");
    // Numbers without names give the same mode list as before, so an entry's name is not needed.
    t.peer.ExpectReply("b?m\r", "3\r8\r");
    t.peer.ExpectReply("bsm\r", "GOLR\r");
    t.peer.ExpectReply("bso\r", "1553.5\r");
    t.peer.ExpectReply("bsf\r", "1691\r");
    for (const char* r : {"bsi\r", "bsp\r", "bsc\r", "bsd\r"}) t.peer.ExpectReply(r, std::string(r + 1, 1) + "1\r");
    t.peer.ExpectReply("bss\r", "-70.04\r");
    // A refused query does not end the status: the RSSI line shows the dBm value without a
    // voltage.
    t.peer.ExpectReply("bsv\r", "x");
    t.peer.ExpectReply("bsl\r", "VS\r");
    std::string text;
    EXPECT_TRUE(t.receiver.GetStatusText(&text, 0));
    EXPECT_EQ(text, "Receiver: Quorum MetCom/LRD-100\r\nFirmware version: 1.07\r\nSupported modes: HRPT, GOES LRIT"
                    "\r\nMode: GOES LRIT\r\nDownconverter offset: 1553.500MHz\r\nFrequency: 1691.000MHz\r\n"
                    "Polarisation: Right-hand circular\r\nRF input: 1\r\nDownconverter power: Input 0 on, input 1 off"
                    "\r\nData change edge: Rising\r\nData true state: Negative\r\nRSSI: -70.0dBm\r\n"
                    "Demodulator status: Viterbi synchronised");
}

TEST(QuorumLineThreads, LineParametersOnTheTerminal) {
    Lrd t;
    // The terminal is read only once enabling has succeeded; otherwise the checks below would look
    // at settings the receiver had not made.
    ASSERT_TRUE(t.receiver.Enable(true));
    termios tio{};
    ASSERT_TRUE(test::ReadTerminalSettings(t.peer.PortName(), &tio));
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);
    // Software flow control must be off, or the line would take the XON and XOFF bytes out of the
    // data.
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
}

}  // namespace
}  // namespace halvarn
