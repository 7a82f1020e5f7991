/*
 * Runs CDataSource against real files and loopback sockets and compares what Read delivers, what
 * the dump holds and what is logged. The fixture supplies settings for a UDP device on a free
 * port, a temporary directory, recorded events and a clock that only the test moves; each test
 * changes the settings it needs, then calls Open, Start, Read and Close in that order. File pace
 * and silence are measured on the test's clock, while waits for socat and its data use real time.
 */
#include "pipeline/data_source.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data_link_test_support.h"
#include "pipeline/tcp_stream_device.h"
#include "pipeline/usb_device_settings.h"
#include "pipeline/udp_stream_device.h"
#include "stream_peer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::ManualClock;
using test::RecordingEvents;

// A file that cannot be opened gives an empty vector, so a missing dump shows up as a difference
// from the expected bytes.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class DataSource : public ::testing::Test {
protected:
    DataSource() {
        udp_.m_bUDPIPAnyInterface = false;
        udp_.m_strUDPIPInterface = "127.0.0.1";
        udp_.m_nUDPIPPort = test::FreeLoopbackPort(SOCK_DGRAM);
        s_.deviceType = kIngestDeviceUDPIP;
        // Only the address is kept, so the device settings must outlive their use; here both are
        // members of the fixture.
        s_.deviceSettings = &udp_;
    }
    // The source reads the time through this fixture. The tests hold it in a local variable, so it
    // is gone before the fixture's clock and events are.
    std::unique_ptr<CDataSource> Make(uint32_t blockSize, uint32_t blockCount) {
        return std::make_unique<CDataSource>(events_, dir_.path().string(), blockSize, blockCount,
                                             [this] { return clock_.ms; });
    }
    test::TempDir dir_{"source"};
    RecordingEvents events_;
    ManualClock clock_;
    CUDPIPIngestDeviceSettings udp_;
    CDataSourceSettings s_;
};

TEST_F(DataSource, IngestFileReplaysToItsEndAndTheDumpHoldsEveryByte) {
    const auto stream = test::KnownStream(1'000'003, 5);
    // No file name is set in s_, so the test relies on the default names Ingest.raw and Dump.raw
    // in the directory passed to Make.
    test::WriteFile((dir_ / "Ingest.raw").string(), stream);
    s_.ingestFromFile = true;
    s_.dumpToFile = true;
    s_.fileDelaySeconds = 0;
    auto src = Make(1000, 15);
    ASSERT_TRUE(src->Open(s_));
    EXPECT_TRUE(events_.Logged("Opened dump file \"" + (dir_ / "Dump.raw").string() + "\""));
    EXPECT_TRUE(events_.Logged("Opened data source \"UDP/IP stream\""));
    EXPECT_TRUE(events_.Logged("Created ingest buffer of size 15000 bytes"));
    EXPECT_TRUE(events_.Logged("Opened ingest file \"" + (dir_ / "Ingest.raw").string() + "\""));
    EXPECT_TRUE(src->IsOpen(s_));
    ASSERT_TRUE(src->Start(s_));

    std::vector<uint8_t> delivered;
    const uint8_t* block;
    uint32_t length;
    bool silent;
    int reads = 0;
    // The count goes up only after a successful Read, so the final one that reports the end is
    // left out. The limit keeps a source that never ends from hanging the test.
    while (src->Read(s_, &block, &length, &silent) && reads++ < 10000) {
        ASSERT_GT(length, 0u);
        EXPECT_LE(length, 15000u);
        EXPECT_FALSE(silent);
        delivered.insert(delivered.end(), block, block + length);
    }
    EXPECT_EQ(delivered, stream);
    // Each read fills the whole buffer of 15 blocks of 1000 bytes except the last: 66 reads of
    // 15000 bytes and one of 10003 make 67.
    EXPECT_EQ(reads, int((stream.size() + 14999) / 15000));
    // The end of the file ends the read quietly, for good.
    EXPECT_FALSE(src->CanRetry());
    EXPECT_EQ(events_.Failures(), 0u);
    EXPECT_TRUE(events_.alarms.empty());
    EXPECT_EQ(events_.activity, "Idle");

    EXPECT_TRUE(src->Close());
    EXPECT_TRUE(events_.Logged("Closed dump file"));
    EXPECT_TRUE(events_.Logged("Closed ingest file"));
    EXPECT_TRUE(events_.Logged("Closed data source"));
    EXPECT_EQ(ReadAll((dir_ / "Dump.raw").string()), stream);
    // The closes that follow (the layer's clean-up, its destructors) have nothing more to say.
    EXPECT_TRUE(src->Close());
    // Destroyed here rather than at the end of the test, so that anything the destructor logs is
    // part of the count below.
    src.reset();
    EXPECT_EQ(std::count(events_.lines.begin(), events_.lines.end(), "Destroyed ingest buffer and sync marker"), 1)
        << ::testing::PrintToString(events_.lines);
}

TEST_F(DataSource, IngestFileKeepsItsPaceOnTheSteadyClock) {
    test::WriteFile((dir_ / "Ingest.raw").string(), test::KnownStream(10000));
    s_.ingestFromFile = true;
    s_.fileDelaySeconds = 5;
    // The buffer holds a single block, so a read takes 1000 of the file's 10000 bytes and the file
    // does not run out during the test.
    auto src = Make(1000, 1);
    ASSERT_TRUE(src->Open(s_));
    ASSERT_TRUE(src->Start(s_));
    const uint8_t* block;
    uint32_t length;
    bool silent;
    ASSERT_TRUE(src->Read(s_, &block, &length, &silent));
    EXPECT_EQ(length, 1000u) << "the first block is read at once";
    clock_.Advance(4999);
    ASSERT_TRUE(src->Read(s_, &block, &length, &silent));
    // Nothing is due yet, which is not a failure: Read returns true with length 0, whereas at the
    // end of the file it returns false.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(events_.activity, "Idle");
    clock_.Advance(1);
    ASSERT_TRUE(src->Read(s_, &block, &length, &silent));
    EXPECT_EQ(length, 1000u);
    // A change of the system clock starts the wait again.
    src->RestampTimers();
    clock_.Advance(4000);
    ASSERT_TRUE(src->Read(s_, &block, &length, &silent));
    EXPECT_EQ(length, 0u);
}

TEST_F(DataSource, DumpHoldsExactlyTheBytesTheDeviceDelivered) {
    if (!test::HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    const auto stream = test::KnownStream(5'000'000, 6);
    const std::string file = (dir_ / "stream.bin").string();
    test::WriteFile(file, stream);
    CTCPIPIngestDeviceSettings tcp;
    tcp.m_strTCPIPHost = "127.0.0.1";
    tcp.m_nTCPIPPort = test::FreeLoopbackPort(SOCK_STREAM);
    // The exec replaces the shell with socat, so the child process is socat itself. It sends the
    // file one way to the first connection.
    test::ChildProcess socat("exec socat -u FILE:" + file + " TCP-LISTEN:" + std::to_string(tcp.m_nTCPIPPort) +
                             ",reuseaddr,bind=127.0.0.1");
    s_.deviceType = kIngestDeviceTCPIP;
    s_.deviceSettings = &tcp;
    s_.dumpToFile = true;
    s_.dumpFileName = "Dump.raw";
    // A dump of an earlier session is truncated by the open.
    test::WriteFile((dir_ / "Dump.raw").string(), std::vector<uint8_t>(100, 0xAA));
    auto src = Make(18362, 15);
    bool open = false;
    // socat may not be listening yet, so a refused connection is tried again, up to 200 times at
    // 25 ms, about 5 s.
    for (int i = 0; i < 200 && !(open = src->Open(s_)); ++i) usleep(25000);
    ASSERT_TRUE(open);
    ASSERT_TRUE(src->Start(s_));
    EXPECT_TRUE(events_.Logged("Started data source"));
    std::vector<uint8_t> delivered;
    const uint8_t* block;
    uint32_t length;
    bool silent;
    // A real deadline, since the fixture's clock stands still here and could not end the loop.
    const int64_t end = test::SteadyMsNow() + 60000;
    while (delivered.size() < stream.size() && test::SteadyMsNow() < end) {
        if (!src->Read(s_, &block, &length, &silent)) break;
        // No bytes have arrived at the moment; the short sleep keeps the loop from spinning.
        if (length == 0) usleep(1000);
        delivered.insert(delivered.end(), block, block + length);
    }
    EXPECT_EQ(delivered, stream);
    ASSERT_TRUE(src->Close());
    // Compared after Close, when the dump has been written out.
    EXPECT_EQ(ReadAll((dir_ / "Dump.raw").string()), delivered);
}

TEST_F(DataSource, SilenceIsCountedFromTheLastByte) {
    auto src = Make(1000, 4);
    ASSERT_TRUE(src->Open(s_));
    ASSERT_TRUE(src->Start(s_));
    ASSERT_EQ(test::RunCommand("head -c 800 /dev/zero | socat -u STDIN UDP-SENDTO:127.0.0.1:" +
                               std::to_string(udp_.m_nUDPIPPort)),
              0);
    const uint8_t* block;
    uint32_t length = 0;
    bool silent;
    // The test's clock does not move while this polls, so the arrival of the 800 bytes and the
    // start of the silence share one time. Silence is then reported at exactly 5000 ms and not at
    // 4999.
    for (int i = 0; i < 200 && length == 0; ++i) {
        ASSERT_TRUE(src->Read(s_, &block, &length, &silent));
        if (!length) usleep(2000);
    }
    ASSERT_EQ(length, 800u);
    clock_.Advance(4999);
    ASSERT_TRUE(src->Read(s_, &block, &length, &silent));
    EXPECT_FALSE(silent);
    clock_.Advance(1);
    ASSERT_TRUE(src->Read(s_, &block, &length, &silent));
    EXPECT_TRUE(silent);
}

TEST_F(DataSource, FailuresToOpenAreLoggedAndAlarmed) {
    CTCPIPIngestDeviceSettings refused;
    refused.m_strTCPIPHost = "127.0.0.1";
    // A free port has no listener, so connecting to it is refused.
    refused.m_nTCPIPPort = test::FreeLoopbackPort(SOCK_STREAM);
    CUDPIPIngestDeviceSettings invalid;
    // A receiver's USB link that is not attached (on a machine without USB, the stack is
    // missing: the open fails either way).
    CQuorumUSBLRD200BReceiverSettings detached;
    detached.m_strDevicePath = "9-9.9";
    detached.m_nUSBVendorId = 0x1234;
    detached.m_nUSBProductId = 0x5678;
    // A null alarm means that none may be raised, as for the empty ingest file name.
    struct Case {
        const char* what;
        int type;
        const CIngestDeviceSettings* settings;
        bool fromFile;
        const char* ingestName;
        const char* line;
        const char* alarm;     // how the alarm starts
        bool retried = false;  // another attempt may mend it (the line and alarm say it is tried again)
    };
    const Case cases[] = {
        {"unknown type", 7, &udp_, false, "Ingest.raw", "!!! Could not create data source (type code 7 unsupported)",
         "2 The data source could not be created because the selected type is unsupported."},
        {"none chosen", -1, nullptr, false, "Ingest.raw", "!!! Could not create data source (none chosen)",
         "2 The data source could not be created because no data source has been chosen."},
        {"receiver USB link not attached", 101, &detached, false, "Ingest.raw",
         "!!! Could not open data source \"Quorum LRD-200B receiver USB interface\" - ",
         "2 The data source could not be opened: ", true},
        {"no settings", 201, nullptr, false, "Ingest.raw", "!!! Data source settings invalid",
         "2 The data source settings are invalid."},
        {"invalid settings", 201, &invalid, false, "Ingest.raw", "!!! Data source settings invalid: \"UDP port\" is not usable",
         "2 The data source settings are invalid: \"UDP port\" is not usable."},
        {"connection refused", 200, &refused, false, "Ingest.raw",
         "!!! Could not open data source \"TCP/IP stream\" - Connection refused",
         "2 The data source could not be opened: Connection refused. It is tried again every 10 s.", true},
        {"replay through a device that cannot open", 200, &refused, true, "Ingest.raw",
         "!!! Could not open data source \"TCP/IP stream\" - Connection refused",
         "2 The data source could not be opened: Connection refused."},
        {"no ingest file", 201, &udp_, true, "Missing.raw", "!!! Could not open ingest file \"",
         "2 The ingest file could not be opened."},
        {"no ingest file name", 201, &udp_, true, "", "!!! Ingest file name not specified", nullptr},
    };
    for (const Case& c : cases) {
        // Each case gets its own events and source, so the count of one alarm and the last line
        // belong to that case alone.
        RecordingEvents events;
        CDataSource src(events, dir_.path().string(), 1000, 4, [this] { return clock_.ms; });
        CDataSourceSettings s;
        s.deviceType = c.type;
        s.deviceSettings = c.settings;
        s.ingestFromFile = c.fromFile;
        s.ingestFileName = c.ingestName;
        EXPECT_FALSE(src.Open(s)) << c.what;
        // Only the start is compared, because some lines go on with a path, a system error or the
        // note about trying again.
        EXPECT_TRUE(events.LoggedStarting(c.line)) << c.what;
        if (c.alarm) {
            ASSERT_EQ(events.alarms.size(), 1u) << c.what;
            EXPECT_EQ(events.alarms[0].rfind(c.alarm, 0), 0u) << c.what << ": " << events.alarms[0];
            // The refused connection appears twice in the table: it is tried again for live
            // ingest, but not when a file is replayed.
            EXPECT_EQ(events.alarms[0].ends_with(" It is tried again every 10 s."), c.retried) << c.what;
        } else {
            EXPECT_TRUE(events.alarms.empty()) << c.what;
        }
        EXPECT_FALSE(src.IsOpen(s)) << c.what;
        // A failed open leaves no device behind, even where the device was made before the
        // failure.
        EXPECT_EQ(src.GetDevice(), nullptr) << c.what;
        EXPECT_EQ(src.CanRetry(), c.retried) << c.what;
        EXPECT_EQ(events.LoggedStarting(c.line) && events.lines.back().ends_with("(tried again every 10 s)"), c.retried)
            << c.what;
    }
    // Without a dump file name ingest goes on without a dump.
    s_.dumpToFile = true;
    s_.dumpFileName = "";
    auto src = Make(1000, 4);
    EXPECT_TRUE(src->Open(s_));
    EXPECT_TRUE(events_.Logged("!!! Dump file name not specified"));
    EXPECT_TRUE(events_.alarms.empty());
    EXPECT_FALSE(src->IsDumpOpen());
}

}  // namespace
}  // namespace halvarn
