#include "receivers/serial_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/pty_peer.h"

namespace halvarn {
namespace {

using test::PtyPeer;
using test::PtyStep;

// A device of a text protocol: commands end with a carriage return, and so do replies.
class LineDevice : public CSerialDevice {
public:
    explicit LineDevice(const std::string& port, int bufferSize = 64, int pollMs = 10) : m_nBuffer(bufferSize) {
        SetPortName(port);
        SetPollInterval(pollMs);
    }
    bool PrepareCommand(std::string* command) override {
        if (!command) return false;
        *command += '\r';
        return true;
    }
    int GetReplyBufferLength(int) override { return m_nBuffer; }
    bool IsReplyComplete(int, const char* buffer, int total, int) override {
        return buffer && total > 0 && buffer[total - 1] == '\r';
    }
private:
    int m_nBuffer;
};

TEST(SerialDeviceThreads, SendDropsLeftOverInputAndTheReplyIsReadToItsTerminator) {
    PtyPeer peer;
    ASSERT_TRUE(peer.IsValid());
    peer.SetRequestTerminator("\r");
    LineDevice device(peer.PortName());
    ASSERT_TRUE(device.Enable(true)) << device.GetPortError();

    // Input from an earlier exchange waits in the port when the next command goes out.
    peer.SendNow("1234.500\r");
    ASSERT_TRUE(peer.WaitPending(9));
    peer.ExpectReply("?f\r", "1691.000\r");
    ASSERT_TRUE(device.SendCommand("?f"));
    std::string reply;
    EXPECT_TRUE(device.ReadReply(&reply, 0, 2000));
    EXPECT_EQ(reply, "1691.000\r");
    EXPECT_FALSE(device.IsTimedOut());
    EXPECT_EQ(peer.Trace(), std::vector<std::string>{"?f\r"});
}

TEST(SerialDeviceThreads, EachWayAReplyCanGoWrongHasItsOutcome) {
    struct Case {
        const char* name;
        PtyStep step;
        int64_t timeoutMs;
        bool complete, timedOut;
        const char* reply;  // null: only its length is checked
        size_t length;
    };
    const Case cases[] = {
        {"at once", PtyStep::Reply("?m\r", "HRPT\r"), 1000, true, false, "HRPT\r", 5},
        {"late but in time", PtyStep::Delayed("?m\r", "HRPT\r", 100), 2000, true, false, "HRPT\r", 5},
        {"silence", PtyStep::Silent("?m\r"), 200, false, true, "", 0},
        {"partial", PtyStep::Partial("?m\r", "HRPT\r", 3), 200, false, true, "HRP", 3},
        // Still arriving at the time-out: read to its end, but counted as timed out.
        {"slow", PtyStep::Dribbled("?m\r", std::string(199, 's') + "\r", 2), 100, true, true, nullptr, 200},
        // Endless bytes without a terminator: the buffer fills and is never overrun.
        {"flood", PtyStep::Flood("?m\r", "xyz"), 200, false, true, nullptr, 256},
    };
    for (const Case& c : cases) {
        PtyPeer peer;
        peer.SetRequestTerminator("\r");
        // Polled slowly enough that a dribbling reply brings bytes to every turn.
        LineDevice device(peer.PortName(), 256, 200);
        peer.Expect(c.step);
        ASSERT_TRUE(device.SendCommand("?m")) << c.name;
        std::string reply = "before";
        EXPECT_EQ(device.ReadReply(&reply, 0, c.timeoutMs), c.complete) << c.name;
        EXPECT_EQ(device.IsTimedOut(), c.timedOut) << c.name;
        if (c.reply) {
            EXPECT_EQ(reply, c.reply) << c.name;
        }
        EXPECT_EQ(reply.size(), c.length) << c.name;
    }
}

TEST(SerialDeviceThreads, AFloodIntoALargeBufferEndsSoonAfterTheTimeOut) {
    PtyPeer peer;
    peer.SetRequestTerminator("\r");
    LineDevice device(peer.PortName(), 64 << 20);
    peer.Expect(PtyStep::Flood("go\r", std::string(4096, 'z')));
    ASSERT_TRUE(device.SendCommand("go"));
    std::string reply;
    EXPECT_FALSE(device.ReadReply(&reply, 0, 200));
    EXPECT_TRUE(device.IsTimedOut());
    EXPECT_GT(reply.size(), 0u);
    EXPECT_LT(reply.size(), size_t(64 << 20));
}

TEST(SerialDeviceThreads, StopEndsAWaitingReadAtOnce) {
    PtyPeer peer;
    peer.SetRequestTerminator("\r");
    LineDevice device(peer.PortName());
    std::atomic<bool> stop{false};
    device.SetStopCheck([&stop] { return stop.load(); });
    peer.Expect(PtyStep::Silent("?s\r"));
    ASSERT_TRUE(device.SendCommand("?s"));
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    EXPECT_FALSE(device.ReadReply(&reply, 0, 60'000));
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_TRUE(device.IsStopped());
    EXPECT_TRUE(device.IsTimedOut());  // so that a sequence ends here
    EXPECT_LT(waited, std::chrono::seconds(30));
}

TEST(SerialDeviceThreads, EnabledDevicesStayOpenUntilForced) {
    PtyPeer peer;
    LineDevice device(peer.PortName());
    EXPECT_FALSE(device.IsOpen());
    ASSERT_TRUE(device.Enable(true));
    EXPECT_TRUE(device.IsOpen());
    EXPECT_FALSE(device.Close(false));
    EXPECT_TRUE(device.IsOpen());
    EXPECT_TRUE(device.Close(true));
    EXPECT_FALSE(device.IsOpen());
    EXPECT_TRUE(device.Enable(false));
    EXPECT_FALSE(device.IsEnabled());

    // A disabled device opens for a transaction and closes when asked.
    EXPECT_TRUE(device.Open());
    EXPECT_TRUE(device.Close(false));
    EXPECT_FALSE(device.IsOpen());

    // Expected length 0 with the base framing: no buffer, no read.
    CSerialDevice plain;
    plain.SetPortName(peer.PortName());
    std::string reply;
    EXPECT_FALSE(plain.ReadReply(&reply, 0, 1000));
    EXPECT_FALSE(plain.ReadReply(nullptr, 4, 1000));
    EXPECT_FALSE(plain.IsTimedOut());

    // A port that cannot be opened leaves the device disabled; an empty name never opens.
    LineDevice missing("/nonexistent/ttyX");
    EXPECT_FALSE(missing.Enable(true));
    EXPECT_FALSE(missing.IsEnabled());
    EXPECT_FALSE(missing.SendCommand("x"));
    LineDevice unnamed("");
    EXPECT_FALSE(unnamed.Open());
}

}  // namespace
}  // namespace halvarn
