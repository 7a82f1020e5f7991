// The data link layer's receiver control with the real receiver classes.
#include <gtest/gtest.h>

#include <string>

#include "data_link_test_support.h"
#include "pipeline/data_link_layer_receiver.h"
#include "receivers/downconverter.h"
#include "receivers/receiver.h"
#include "receivers/receiver_kind_settings.h"
#include "support/pty_peer.h"

namespace halvarn {
namespace {

using test::RecordingEvents;

TEST(ReceiverControl, AKindWithoutItsProtocolOpensAsAMarkedStandIn) {
    RecordingEvents ev;
    CReceiverControl rc(ev);
    COrbitalD300ReceiverSettings settings(27);
    settings.m_strTCPIPHost = "127.0.0.1";
    ASSERT_TRUE(rc.Open(false, 12, &settings, 27, nullptr));
    EXPECT_TRUE(ev.Logged("Receiver \"Orbital Systems D-300\" has no control protocol in this version - it is neither "
                          "programmed nor asked for its status"));
    EXPECT_TRUE(ev.Logged("Opened receiver on host \"127.0.0.1\", port 443"));
    EXPECT_TRUE(rc.Program(false, 27, &settings, {}, true, false));
    EXPECT_EQ(ev.Failures(), 0u);

    // The externally controlled kind is no stand-in.
    ev.lines.clear();
    CExternalReceiverSettings external;
    ASSERT_TRUE(rc.Open(false, 11, &external, 27, nullptr));
    EXPECT_FALSE(ev.LoggedStarting("Receiver \""));
    // Neither has anything to program: no line claims that something was.
    EXPECT_TRUE(rc.Program(false, 27, &external, {}, true, false));
    ev.lines.clear();
    ASSERT_TRUE(rc.Open(false, 12, &settings, 27, nullptr));
    EXPECT_TRUE(rc.Program(false, 27, &settings, {}, true, false));
    EXPECT_FALSE(ev.LoggedStarting("Programmed")) << ::testing::PrintToString(ev.lines);
}

// A kind without a class is told once a start: the data source's reconnections reopen the
// receiver each time, and a new start or another kind tells it again. No receiver chosen (a
// new user's stream) is nothing to open and nothing to tell.
TEST(ReceiverControl, AnUnsupportedKindIsToldOnceAStartAndNoneChosenNever) {
    RecordingEvents ev;
    CReceiverControl rc(ev);
    const auto open = [&](int kind) { EXPECT_FALSE(rc.Open(false, kind, nullptr, 6, nullptr)); };
    rc.NewStart();
    for (int i = 0; i < 3; ++i) open(-1);
    EXPECT_TRUE(ev.alarms.empty()) << ::testing::PrintToString(ev.alarms);
    EXPECT_TRUE(ev.lines.empty()) << ::testing::PrintToString(ev.lines);
    EXPECT_FALSE(rc.IsReady(false));
    for (int i = 0; i < 3; ++i) open(99);
    EXPECT_EQ(ev.alarms, std::vector<std::string>{
                             "2 The receiver could not be opened because the selected receiver type is unsupported."});
    EXPECT_EQ(ev.lines, std::vector<std::string>{"!!! Could not open receiver (type code 99 unsupported)"});
    open(10);
    EXPECT_EQ(ev.alarms.size(), 2u);
    EXPECT_TRUE(ev.Logged("!!! Could not open receiver (type code 10 unsupported)"));
    rc.NewStart();
    open(10);
    open(10);
    open(-1);
    EXPECT_EQ(ev.alarms.size(), 3u);
}

// A programmable receiver with a downconverter in front, on the base sequence.
class ReceiverWithDownconverter : public CReceiver {
public:
    using CReceiver::CReceiver;
    bool IsProgrammable() const override { return true; }
    bool HasDownconverter() const override { return true; }
    bool CanSetOffset(int) const override { return true; }
    bool CanSetFrequency(int) const override { return true; }
};

TEST(ReceiverControl, ProgramsAndReprogramsAReceiverWithAFixedPlanDownconverter) {
    RecordingEvents ev;
    CReceiverControl rc(ev);
    rc.SetFactory([](int kind, const CReceiverSettings* s, int mode) -> CReceiver* {
        return new ReceiverWithDownconverter(kind, s, mode);
    });
    CQuorumLRD200BReceiverSettings settings(27);
    settings.m_nDownconverterType = 8;
    ASSERT_TRUE(rc.Open(false, 9, &settings, 27, nullptr));
    EXPECT_TRUE(ev.Logged("Opened receiver"));
    EXPECT_TRUE(rc.Program(false, 27, &settings, {}, false, false));
    EXPECT_TRUE(ev.Logged("Programmed receiver"));
    CReceiver* r = rc.GetReceiver();
    double offset = 0, f = 0;
    r->GetOffset(&offset, 0);
    r->GetFrequency(&f, 0);
    EXPECT_DOUBLE_EQ(offset, 1548.2);
    EXPECT_NEAR(f, 1694.1, 1e-9);

    // New settings: another model and frequency; the next programming follows them.
    settings.m_nDownconverterType = 7;
    settings.m_dFrequency = 1695.4;
    ev.lines.clear();
    EXPECT_TRUE(rc.Program(false, 27, &settings, {}, true, true));
    EXPECT_EQ(ev.lines, std::vector<std::string>{"Programmed receiver"});
    ASSERT_NE(r->GetDownconverter(), nullptr);
    EXPECT_TRUE(r->GetDownconverter()->IsModelType(7));
    r->GetOffset(&offset, 0);
    r->GetFrequency(&f, 0);
    EXPECT_DOUBLE_EQ(offset, 1555.4);
    EXPECT_NEAR(f, 1695.4, 1e-9);
    EXPECT_TRUE(r->IsConfigured());

    // A model without a class fails the programming, and says which part.
    settings.m_nDownconverterType = 13;
    ev.lines.clear();
    EXPECT_FALSE(rc.Program(false, 27, &settings, {}, false, false));
    EXPECT_EQ(ev.lines, std::vector<std::string>{"!!! Could not program receiver"});
    EXPECT_TRUE(rc.Close(false));
    EXPECT_TRUE(ev.Logged("Closed receiver"));
}

// A serially controlled receiver that asks for its mode before setting it.
class AskingReceiver : public CReceiver {
public:
    using CReceiver::CReceiver;
    bool IsSerialControlled() const override { return true; }
    bool IsProgrammable() const override { return true; }
    bool CanReadBack() const override { return true; }
    bool CanSetMode() const override { return true; }
    bool CanGetMode() const override { return true; }
    bool PrepareCommand(std::string* command) override {
        if (command) *command += '\r';
        return command != nullptr;
    }
    int GetReplyBufferLength(int) override { return 16; }
    bool GetMode(int* mode, int) override {
        std::string reply;
        return mode && SendCommand("?mode") && ReadReply(&reply, 4, 2000);
    }
};

TEST(ReceiverControlThreads, AStopOfTheLayerEndsTheWaitForAReply) {
    test::PtyPeer peer;
    peer.SetRequestTerminator("\r");
    peer.Expect(test::PtyStep::Silent("?mode\r"));
    RecordingEvents ev;
    CReceiverControl rc(ev);
    rc.SetFactory([](int kind, const CReceiverSettings* s, int mode) -> CReceiver* {
        return new AskingReceiver(kind, s, mode);
    });
    CQuorumLRD200BReceiverSettings settings(27);
    settings.m_strSerialPort = peer.PortName();
    ASSERT_TRUE(rc.Open(false, 9, &settings, 27, nullptr));
    ev.stopRequested = true;
    ev.lines.clear();
    EXPECT_FALSE(rc.Program(false, 27, &settings, {}, true, false));
    EXPECT_TRUE(rc.GetReceiver()->IsStopped());
    EXPECT_EQ(ev.lines, std::vector<std::string>{"!!! Could not program receiver"});
    ASSERT_TRUE(peer.WaitIdle());
    EXPECT_EQ(peer.Trace(), std::vector<std::string>{"?mode\r"});
}

}  // namespace
}  // namespace halvarn
