// The reply parsers and packet builders of the serial protocols, as pure functions of bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "receivers/low_rate_protocol.h"
#include "receivers/novella_downconverter.h"
#include "receivers/quorum_metcom_receiver.h"
#include "receivers/rf_module_downconverters.h"
#include "receivers/xrd_protocol.h"

namespace halvarn {
namespace {

// A reply is "!", a status digit, three more characters, the payload and CR LF. In
// "!1abcGOLR;HRPT" the payload thus starts at the sixth character, and seven characters are the
// least a whole frame can have.
TEST(XrdReplies, FramePayloadAndFields) {
    struct Case {
        const char* reply;
        bool accepted;
        const char* payload;
    } cases[] = {
        {"!1abcGOLR;HRPT\r\n", true, "GOLR;HRPT"},
        {"!0abcGOLR\r\n", false, "GOLR"},  // refused: the payload is still read
        {"!1abc\r\n", true, ""},
        {"!1\r\n", false, ""},   // shorter than its frame: failed, no payload
        {"!\r\n", false, ""},
        {"x1abcX\r\n", false, ""},
    };
    for (const Case& c : cases) {
        CQuorumXRDProtocol p;
        EXPECT_EQ(p.ParseReply(c.reply), c.accepted) << c.reply;
        EXPECT_EQ(p.GetPayload(), c.payload) << c.reply;
    }
    CQuorumXRDProtocol p;
    // Two separators in a row give an empty field, and so does reading past the last one. An empty
    // result therefore does not tell a caller that the fields have run out.
    p.ParseReply("!1abcA;;B\r\n");
    EXPECT_EQ(p.NextField(), "A");
    EXPECT_EQ(p.NextField(), "");
    EXPECT_EQ(p.NextField(), "B");
    EXPECT_EQ(p.NextField(), "");
    EXPECT_TRUE(CQuorumXRDProtocol::IsCompleteReply("!1abc\r\n", 7));
    EXPECT_FALSE(CQuorumXRDProtocol::IsCompleteReply("!1abc\r", 6));
    EXPECT_FALSE(CQuorumXRDProtocol::IsCompleteReply("1abc\r\n", 6));
}

TEST(MetComReplies, CompletenessAndModeList) {
    // A lone "k" or "x" is a whole reply in itself, while a lone "G" is only the beginning of a
    // text. The first argument is the number of bytes the latest poll brought.
    EXPECT_TRUE(CQuorumMetComReceiver::IsCompleteReply(1, "k", 1, false));
    EXPECT_TRUE(CQuorumMetComReceiver::IsCompleteReply(1, "x", 1, true));
    EXPECT_FALSE(CQuorumMetComReceiver::IsCompleteReply(1, "G", 1, false));
    // With the last argument false, the CR ends the text at once, even though this poll brought
    // bytes.
    EXPECT_TRUE(CQuorumMetComReceiver::IsCompleteReply(5, "GOLR\r", 5, false));
    // A text reply ends only at a poll that brings nothing more.
    EXPECT_FALSE(CQuorumMetComReceiver::IsCompleteReply(2, "3\r", 2, true));
    EXPECT_TRUE(CQuorumMetComReceiver::IsCompleteReply(0, "3\r", 2, true));
    // The line "z" has no number and name and is dropped; the other two appear under their display
    // names, so GOLR becomes "GOES LRIT".
    EXPECT_EQ(CQuorumMetComReceiver::ParseModeList("3 HRPT\rz\r8 GOLR\r"), "HRPT, GOES LRIT");
    // The leading space, the CR and the lower case must not matter to the lookup.
    EXPECT_EQ(CQuorumMetComReceiver::GetModeFromName(" golr\r"), 6);
    EXPECT_EQ(CQuorumMetComReceiver::ParseLockStatus("FR\r"), 3);
}

TEST(NovellaPackets, ChecksumAddressAndFields) {
    // The expected characters follow from adding up each byte less 32, from "{" to "}", taking the
    // sum modulo 95 and adding 32. Here 91 + 33 + 56 + 93 = 273, which leaves 83, and 83 + 32 =
    // 115 is "s".
    EXPECT_EQ(CNovellaDownconverter::Checksum("{AX}"), 's');
    EXPECT_EQ(CNovellaDownconverter::Checksum("{AF01691000}"), '4');
    EXPECT_EQ(CNovellaDownconverter::Checksum("{AX}junk}"), 's');  // up to the first "}" only
    // Without a closing brace there is nothing to sum up to, and the result is 0.
    EXPECT_EQ(CNovellaDownconverter::Checksum("{AX"), 0);
    // Address 1 is "A", and addresses outside 1 to 32 are moved to the nearest end: 0 becomes 1,
    // and 33 becomes 32, which is 64 + 32 = 96, the backquote.
    EXPECT_EQ(CNovellaDownconverter::AddressCharacter(0), 'A');
    EXPECT_EQ(CNovellaDownconverter::AddressCharacter(1), 'A');
    EXPECT_EQ(CNovellaDownconverter::AddressCharacter(33), '`');
    EXPECT_TRUE(CNovellaDownconverter::IsAcceptedReply("{AX}s", 'X'));
    EXPECT_FALSE(CNovellaDownconverter::IsAcceptedReply("{AX}t", 'X'));
    EXPECT_FALSE(CNovellaDownconverter::IsAcceptedReply("{AU}s", 'X'));

    long long v = -1;
    // The digits after the letter are read up to the first other character, here "I", and leading
    // zeros do no harm: "01691000" gives 1691000.
    EXPECT_TRUE(CNovellaDownconverter::GetReplyDigits("{AAF01691000I1}?", 'F', &v));
    EXPECT_EQ(v, 1691000);
    // The checksum character behind "}" is no field.
    std::string reply = "{JAF00000000}";
    reply += CNovellaDownconverter::Checksum(reply);
    // Makes sure the sample does its job: its bytes sum to 425, which leaves 45 modulo 95, and 45
    // + 32 = 77 is "M", the very letter searched for next.
    ASSERT_EQ(reply.back(), 'M');
    EXPECT_FALSE(CNovellaDownconverter::GetReplyDigits(reply, 'M', &v));
    // More digits than a long long can hold make the field fail instead of giving a wrapped
    // number.
    EXPECT_FALSE(CNovellaDownconverter::GetReplyDigits("{AAF99999999999999999999}x", 'F', &v));
    // A field that is there but has no digits counts as found, with the value 0.
    EXPECT_TRUE(CNovellaDownconverter::GetReplyDigits("{AAFM1}x", 'F', &v));
    EXPECT_EQ(v, 0);

    // The frequency is sent in kHz and the attenuation in tenths of a dB, so 01691000 reads as
    // 1691.0 MHz and 125 as 12.5 dB.
    const CNovellaStatus s = CNovellaDownconverter::ParseStatus("{AAF01691000I1T125L1M0J0?1}x");
    EXPECT_DOUBLE_EQ(s.frequencyMHz, 1691.0);
    EXPECT_EQ(s.band, 1);
    EXPECT_DOUBLE_EQ(s.attenuationDb, 12.5);
    EXPECT_TRUE(s.remote);
    EXPECT_FALSE(s.muted);
    EXPECT_TRUE(s.alarm);
    bool flags[8] = {};
    // One digit per flag from left to right, so "10000010" sets the first and the seventh. Fewer
    // than eight digits are refused.
    EXPECT_TRUE(CNovellaDownconverter::ParseAlarms("{A?10000010}x", flags));
    EXPECT_TRUE(flags[0] && flags[6] && !flags[1]);
    EXPECT_FALSE(CNovellaDownconverter::ParseAlarms("{A?1000001}x", flags));
}

TEST(RFModuleDownconverters, OffsetsByModelAndMode) {
    CMorvaneRFM1691to137Downconverter m15;
    CMorvaneRFM1702to137Downconverter m16;
    CMorvaneRFMLSBandDownconverter m17;
    // An offset of 0 means that the model does not serve the mode or the frequency. At 1701.3 in
    // mode 17 the first model gives 1553.5 and the second gives 0; in mode 29 the third model
    // gives 7440 at 8160 but 0 at 500.
    struct Case {
        const CDownconverter* d;
        int mode;
        double rf, offset;
    } cases[] = {
        {&m15, 17, 1701.3, 1553.5}, {&m16, 17, 1701.3, 0},   {&m17, 13, 2250, 2115},  {&m17, 6, 1691, 1565},
        {&m15, 29, 8160, 7440},     {&m16, 29, 8160, 7440},  {&m17, 29, 500, 0},      {&m15, 34, 8160, 0},
        {&m16, 33, 1701.3, 0},      {&m17, 33, 1701.3, 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.d->GetOffset(c.mode, c.rf), c.offset) << c.mode;
    EXPECT_EQ(CMorvaneProgrammableDownconverter::TextAfterColon("model: A1"), "A1");
    CNovellaDownconverter novella;
    EXPECT_DOUBLE_EQ(novella.GetOffset(6, 1691), 1551);
    EXPECT_DOUBLE_EQ(novella.GetOffset(34, 1691), 0);
}

TEST(LowRateFrames, RequestFramesAndTheScanner) {
    const std::string reset = LowRateRequestFrame("L0M0");
    // The sixth byte is the length of the whole frame, 0x0F for 15 bytes. The length is also
    // passed to the string constructor, since the text holds zero bytes that would otherwise end
    // it.
    EXPECT_EQ(reset, std::string("\x50\x54\x49\x00\x00\x0F\x09\x00\xC0\x00\x4C\x30\x4D\x30\xC0", 15));
    // Again the sixth byte counts the whole frame, 0x17 for 23 bytes, and 0x0B before the name is
    // the name's own length, 11.
    EXPECT_EQ(LowRateInitFrame(),
              std::string("\x50\x54\x49\x00\x00\x17\x02\x00\x01\x01\x00\x0B"
                          "InitCommand",
                          23));
    // Two stray bytes, then two frames, each between 0xC0 bytes and with a leading zero byte. Only
    // the contents may come out, joined together as "B0064000" and "C>".
    const std::string bytes("\x41\x42\xC0\x00\x42\x30\x30\x36\x34\x30\x30\x30\xC0\xC0\x00\x43\x3E\xC0", 18);
    // Cuts the stream at every position, the two ends included, because serial data can arrive in
    // pieces of any size. The scanner has to keep its state between calls and accept an empty
    // piece.
    for (size_t split = 0; split <= bytes.size(); ++split) {
        CLowRateFrameScanner s;
        s.Feed(bytes.data(), split);
        s.Feed(bytes.data() + split, bytes.size() - split);
        EXPECT_EQ(s.Text(), "B0064000C>") << split;
        EXPECT_EQ(s.Frames(), 2);
    }
    CLowRateFrameScanner oneByOne;
    // A doubled 0xC0 at the start must not be taken for a frame of its own.
    for (char c : std::string("\xC0\xC0\x00Q>\xC0", 6)) oneByOne.Feed(&c, 1);
    EXPECT_EQ(oneByOne.Text(), "Q>");
}

TEST(LowRateFrames, ItemReaders) {
    size_t p = 0;
    // The "?" marks an item without a value, so the result is false. The position still moves past
    // "B?1", which lets the next item be read.
    EXPECT_FALSE(ReadReplyLetter("B?1C>", &p, 'B', false));
    EXPECT_EQ(p, 3u);
    // With the last argument false the ">" behind the letter is taken too, hence 5 and not 4. With
    // true, as below, the position stops at the value.
    EXPECT_TRUE(ReadReplyLetter("B?1C>", &p, 'C', false));
    EXPECT_EQ(p, 5u);
    p = 0;
    int v = 0;
    EXPECT_TRUE(ReadReplyLetter("B0064000", &p, 'B', true));
    EXPECT_TRUE(ReadDecimalField("B0064000", &p, 7, &v));
    EXPECT_EQ(v, 64000);
    // The width is an upper limit and includes the sign: "-12x" uses all three places, and "1234"
    // stops after two. A text that does not start with a number fails and leaves the position
    // alone, but a lone "-" passes as 0.
    struct Field {
        const char* text;
        int width;
        bool ok;
        int value;
        size_t end;
    } fields[] = {{"-12x", 3, true, -12, 3}, {"12x", 3, true, 12, 2}, {"x12", 3, false, 0, 0},
                  {"", 3, false, 0, 0},      {"1234", 2, true, 12, 2}, {"-", 3, true, 0, 1}};
    for (const Field& f : fields) {
        size_t q = 0;
        int value = 0;
        EXPECT_EQ(ReadDecimalField(f.text, &q, f.width, &value), f.ok) << f.text;
        if (f.ok) {
            EXPECT_EQ(value, f.value) << f.text;
        }
        EXPECT_EQ(q, f.end) << f.text;
    }
    // The reply proper begins at "B"; a character in front of it is stepped over.
    EXPECT_EQ(LowRateReplyStart("WB0064000"), 1u);
}

TEST(LowRateFrames, ClockSetFormInTheStationsLocalTime) {
    const char* old = getenv("TZ");
    // Copied before setenv is called, since that may invalidate the pointer from getenv.
    const std::string saved = old ? old : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    // Lets mktime work out from the zone rule whether summer time applies. Early March is still
    // standard time, so the day added below does not cross a clock change.
    tm.tm_isdst = -1;
    const std::time_t t = mktime(&tm);
    // The form is "a", then year, month, day, weekday and time with two digits each. 5 March 2024
    // is a Tuesday, sent as 03 because Sunday counts as 01; the next day moves both day and
    // weekday on by one.
    EXPECT_EQ(LowRateClockSetForm(t), "a24030503140709");
    EXPECT_EQ(LowRateClockSetForm(t + 3600 * 24), "a24030604140709");
    // The zone belongs to the whole process, so it is put back for later tests, or removed if it
    // was not set before.
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(LowRateFrames, StatusLines) {
    // Each reply is cut off after the item under test, so short replies must give the lines they
    // can. After "C" the digits stand for DVB, Viterbi rate, differential decoding and
    // descrambling: 0111 reads as non-DVB, 1/2, on, V.35. In "E002" an unknown format digit makes
    // the whole line unknown.
    struct Case {
        const char* reply;
        const char* line;
    } cases[] = {
        {"B0000000", "Data rate: (unknown)"},
        {"B0064000", "Data rate: 64000bps"},
        {"WB0064000", "Data rate: 64000bps"},
        {"B?1", "Data rate: (unavailable)"},
        {"B0064000I0032000C0111000", "Error correction: Non-DVB, 1/2 Viterbi, differential decoding, CCITT V.35 descrambling"},
        {"B0064000I0032000C1702000", "Error correction: DVB, 7/8 Viterbi, INTELSAT descrambling"},
        {"B0064000I0032000C0000000H1", "Demodulator mode: QPSK"},
        {"B0064000I0032000C0000000H0E110", "Data polarity/format: Spectral inversion, data inversion, serial output"},
        {"B0064000I0032000C0000000H0E011", "Data polarity/format: Data inversion, parallel output"},
        {"B0064000I0032000C0000000H0E002", "Data polarity/format: (unknown)"},
    };
    for (const Case& c : cases) {
        std::string text;
        AppendLowRateStatus(c.reply, &text, "(unavailable)", "(unknown)");
        // The line break is part of the search, so the text has to begin a line and not just occur
        // inside one.
        EXPECT_NE(text.find(std::string("\r\n") + c.line), std::string::npos) << c.reply << "\n" << text;
    }
    // One whole reply: every item, the tune states and the fault history.
    const std::string head = "B0064000I0032000C0100000H0E000Z010Q0210Y0000S1";
    // Readings at the ends of a range become limits: "L999" shows as >16.0dB and "J000" as <3.7dB,
    // while "M125" is plainly 12.5dB. The clock's two-digit year 24 is 2024 but 51 is 1951. Among
    // the "P" fault entries, the one filled with fives holds no possible date and gives no line,
    // so the two around it appear directly one after the other.
    struct Tail {
        const char* items;
        const char* lines;
    } tails[] = {
        {"D099G0001234N005120J000K040L999M125V3X00230a24030503140709",
         "Current error rate: <1:10e12\r\nCurrent AGC level: 1234\r\nOperational AGC level range: 5 to 120\r\n"
         "Current signal/noise: <3.7dB\r\nSignal/noise fault threshold: 4.0dB\r\nLogged signal/noise minimum: "
         ">16.0dB\r\nLogged signal/noise maximum: 12.5dB\r\nTune status: Suspended\r\nClock: 2024-03-05 "
         "14:07:09\r\nFaults: None logged"},
        {"D900G0000000N005120J125K040L000M000V0,1,0,7X00230a51010101000000", "Current error rate: >1:10e3"},
        {"D506G0000000N005120J125K040L000M000V0,1,0,7X00230a51010101000000",
         "Tune status: Not locked - searching, medium sweep speed, 7 passes\r\nClock: 1951-01-01 00:00:00"},
        {"D506G0000000N005120J125K040L000M000V1,2,0X00230a24010101000000", "Tune status: Locked, slow sweep speed"},
        {"D506G0000000N005120J125K040L000M000V2,9X00230a24010101000000", "Tune status: Fade acquisition, 9s remaining"},
        {"D506G0000000N005120J125K040L000M000V7X00230a24010101000000", "Tune status: (unknown)"},
        {"D506G0000000N005120J125K040L000M000V3X00230a24010101000000P032301011200000P015555555555555P125101020304050",
         "\r\n\r\nFaults:\r\nFade on 2023-01-01 at 12:00:00\r\nSignal/noise cleared on 1951-01-02 at 03:04:05"},
    };
    for (const Tail& t : tails) {
        std::string text;
        AppendLowRateStatus(head + t.items, &text, "(unavailable)", "(unknown)");
        EXPECT_NE(text.find(t.lines), std::string::npos) << t.items << "\n" << text;
    }
}

}  // namespace
}  // namespace halvarn
