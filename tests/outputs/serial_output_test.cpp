// The serial output against a scripted peer on a pseudo-terminal: the data fields arrive
// byte-exact in segment order, the port is kept open while the line settings stay, and a port
// that cannot be opened or written fails every production with one alarm.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "outputs/serial_output.h"
#include "layers/layer_test_support.h"
#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "presentation/presentation_layer.h"
#include "support/pty_peer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::FakeFile;
using test::PtyPeer;
using test::PtyStep;
using test::RecordingLogger;

// Added to the small test times both where a file is stored and where its set is produced, so the
// two agree: Receive(100, ...) and Produce(100) both mean 1700000100.
constexpr int64_t kBase = 1700000000;
constexpr int32_t kText = 2;
const std::string kOutput = "OUTP: Serial output: ";

// Each test adds jobs to the settings, stores data files in the tree and asks the output array to
// produce one time. What went out is then read from the peer's trace, and the rest from the
// recorded log lines and alarms. Nothing runs on the disk or the port until Receive and Produce
// are called.
class SerialOutput : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterSerialOutputs();
        layer.SetLogger(&logger);
        settings.enabled = true;
        fs::create_directories(received);
        // The same type and output number, kText and 5100, must be used here and for the settings
        // below, since the running output and its settings are two separate objects.
        outputs.GetOrAddType(kText)->GetOrCreateOutput(5100, &layer);
        kind = static_cast<CSerialOutputSettings*>(settings.GetOrAddType(kText, "")->GetOrAddOutput(5100));
    }
    // The service and subtype must equal those that Produce passes. The line settings stay at
    // their defaults unless a test changes them through the returned pointer.
    CSerialOutputJob* AddJob(const std::string& port, const std::string& product = "VIS006") {
        auto* job = static_cast<CSerialOutputJob*>(kind->AddJob(nullptr));
        job->service = "MSG4";
        job->subType = "Full disk";
        job->products = {{0, product}};
        job->port = port;
        return job;
    }
    void Receive(int64_t time, int32_t segment, int32_t count, const std::string& bytes,
                 const std::string& product = "VIS006") {
        // The product is part of the name so that two products of one time and segment get
        // separate files, such as VIS006100_1 and IR_108100_1.
        const fs::path path = received / (product + std::to_string(time) + "_" + std::to_string(segment));
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the tree learns of it.
        std::ofstream(path, std::ios::binary) << bytes;
        tree.AddFile(new FakeFile({.path = path.string(), .products = {product}, .time = kBase + time,
                                   .segment = segment, .first = 1, .last = count, .count = count, .type = kText}));
    }
    bool Produce(int64_t time, bool fresh = true, bool allowIncomplete = false) {
        // The array takes allowIncomplete before fresh, the reverse of this helper's own order.
        // Both are bool, so a swap would compile unnoticed.
        return outputs.Produce(&tree, "MSG4", kText, "Full disk", CTimeEx(kBase + time), &settings, allowIncomplete,
                               fresh, false, false);
    }
    size_t Count(const std::string& prefix) const { return logger.LinesOf(kOutput + prefix).size(); }
    size_t OutputAlarms(const std::string& text) const {
        size_t n = 0;
        // The comparison adds 1 for an alarm that holds the text anywhere and 0 otherwise.
        for (const std::string& alarm : logger.Alarms()) n += alarm.find(text) != std::string::npos;
        return n;
    }

    // The order matters: received is built from dir, and destruction runs backwards, so outputs
    // goes before the settings, tree, layer and logger whose addresses were handed out.
    test::TempDir dir;
    fs::path received = dir / "received";
    RecordingLogger logger;
    CPresentationLayer layer;
    CAvailableData tree{"Test", true};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
    CSerialOutputSettings* kind = nullptr;
};

TEST_F(SerialOutput, TheDataFieldsArriveByteExactInSegmentOrder) {
    PtyPeer peer;
    ASSERT_TRUE(peer.IsValid());
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 engine(7);
    std::string parts[3];
    for (std::string& part : parts) {
        part.resize(3000);
        for (char& c : part) c = static_cast<char>(engine());
    }
    // The explicit length 6 is needed because the literal begins with a zero byte, which would
    // otherwise end it at once. The segment grows to 3006 bytes and the whole product to 9006.
    parts[1] = std::string("\0\r\n\x11\x13\xff", 6) + parts[1];  // bytes a terminal would otherwise take
    const std::string all = parts[0] + parts[1] + parts[2];
    peer.Expect(PtyStep::Silent(all));
    AddJob(peer.PortName());
    // The segments are stored as 2, 3, 1, so sending them in order of arrival would fail the
    // comparison.
    Receive(100, 2, 3, parts[1]);
    Receive(100, 3, 3, parts[2]);
    Receive(100, 1, 3, parts[0]);
    ASSERT_TRUE(Produce(100));
    ASSERT_TRUE(peer.WaitIdle(20000));
    EXPECT_EQ(peer.Trace(), std::vector<std::string>{all});
    EXPECT_EQ(logger.LinesOf(kOutput + "Opened"),
              std::vector<std::string>{kOutput + "Opened serial port \"" + peer.PortName() +
                                       "\" with settings 9600bps, No parity, 1 stop bit"});
    EXPECT_EQ(Count("Wrote "), 3u);
    EXPECT_TRUE(logger.Alarms().empty());
}

// The rows share one peer, one output and two jobs, so their order matters: the open port, the
// stored files and the changed settings carry over, and the opened count is a running total.
TEST_F(SerialOutput, EdgeCases) {
    PtyPeer peer;
    ASSERT_TRUE(peer.IsValid());
    CSerialOutputJob* first = AddJob(peer.PortName());
    CSerialOutputJob* second = AddJob(peer.PortName(), "IR_108");

    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool fresh;
        bool incomplete;   // incomplete sets are produced
        bool produced;     // the whole set produced
        std::string sent;  // what the peer receives
        size_t opened;     // "Opened" lines so far
    };
    int64_t time = 0;
    auto receiveBoth = [&](const std::string& a, const std::string& b) {
        // Only a row that stores files moves the time on. The "produced again" row therefore asks
        // for time 200 once more and gets the "xx" and "yy" of the row before it.
        time += 100;
        Receive(time, 1, 1, a);
        Receive(time, 1, 1, b, "IR_108");
    };
    const Case cases[] = {
        {"two jobs on one port with one line keep it open", [&] { receiveBoth("one", "two"); }, true, false, true, "onetwo", 1},
        {"a set not marked fresh is not sent", [&] { receiveBoth("xx", "yy"); }, false, false, true, "", 1},
        {"a set produced again is sent again", [&] {}, true, false, true, "xxyy", 1},
        {"an empty data field sends nothing and is no error", [&] { receiveBoth("", "b"); }, true, false, true, "b", 1},
        {"a missing segment does not hide the ones behind it",
         [&] {
             time += 100;
             Receive(time, 1, 3, "s1");
             Receive(time, 3, 3, "s3");
         },
         true, true, true, "s1s3", 1},
        {"another baud rate reopens the port (and back)",
         [&] {
             // The first job sends "c" on the line already open at 9600bps, then the second needs
             // 115200bps for "d". That is one more opening, from 1 to 2.
             second->useDefaultSettings = false;
             second->baudRate = 115200;
             second->parity = 2;
             second->stopBits = 2;
             receiveBoth("c", "d");
         },
         true, false, true, "cd", 2},
        {"a job without a product is never accepted",
         [&] {
             // With no product in either job the set still counts as produced, but nothing is
             // written and the port is not opened again.
             first->products.clear();
             second->products.clear();
             receiveBoth("e", "f");
         },
         true, false, true, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        if (!c.sent.empty()) peer.Expect(PtyStep::Silent(c.sent));
        // The trace grows over all rows, so a row that sends must add exactly one entry, holding
        // the bytes of both jobs joined.
        const size_t before = peer.Trace().size();
        EXPECT_EQ(Produce(time, c.fresh, c.incomplete), c.produced);
        if (!c.sent.empty()) {
            ASSERT_TRUE(peer.WaitIdle(20000));
            ASSERT_EQ(peer.Trace().size(), before + 1);
            EXPECT_EQ(peer.Trace().back(), c.sent);
        }
        EXPECT_EQ(Count("Opened"), c.opened);
    }
    EXPECT_EQ(logger.LinesOf(kOutput + "Opened").at(1),
              kOutput + "Opened serial port \"" + peer.PortName() + "\" with settings 115200bps, Even parity, 2 stop bits");
    EXPECT_EQ(OutputAlarms("serial port"), 0u);
}

TEST_F(SerialOutput, APortThatFailsFailsEveryProductionWithOneAlarm) {
    struct Case {
        const char* what;
        std::function<void(CSerialOutputJob&)> configure;
        const char* alarm;
    };
    // Held by pointer so that the last row can destroy the peer in mid-test. That row must stay
    // last, because the one before it uses the same port.
    auto peer = std::make_unique<PtyPeer>();
    ASSERT_TRUE(peer->IsValid());
    const std::string port = peer->PortName();
    const Case cases[] = {
        {"no such port", [&](CSerialOutputJob& j) { j.port = (dir / "ttyNone").string(); },
         "The serial port could not be opened."},
        {"1.5 stop bits",
         [&](CSerialOutputJob& j) {
             j.port = port;
             j.useDefaultSettings = false;
             // The value 1 means 1.5 stop bits, not one, as the text checks in the last test show.
             j.stopBits = 1;
         },
         "The serial port could not be opened."},
        {"the peer hangs up after the port opened",
         [&](CSerialOutputJob& j) {
             j.port = port;
             // One product goes through first, so the port is already open when the peer
             // disappears and the failure comes from the write, not from the opening. Time 50 lies
             // below the loop's times, which start at 200.
             peer->Expect(PtyStep::Silent("ok"));
             Receive(50, 1, 1, "ok");
             ASSERT_TRUE(Produce(50));
             ASSERT_TRUE(peer->WaitIdle(20000));
             peer.reset();  // the terminal goes: every later write fails
         },
         "Data could not be written to the serial port - "},
    };
    int64_t time = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Jobs and their running states are both dropped, so that no row inherits an open port or
        // an alarm already raised by the row before.
        kind->DeleteAllJobs();
        outputs.DestroyAllJobStates();
        CSerialOutputJob* job = AddJob("");
        c.configure(*job);
        // Cleared after configure, so that only what the three failing productions record is
        // counted.
        logger.Clear();
        // Each round stores a new set and must fail by itself, yet the three together may raise
        // only one alarm.
        for (int round = 0; round < 3; ++round) {
            time += 100;
            Receive(time, 1, 1, "data");
            EXPECT_FALSE(Produce(time));
        }
        EXPECT_EQ(OutputAlarms(c.alarm), 1u);
    }
}

// The texts need no registered output or layer, only a job. The peer is there to supply a port
// name that exists, since the description replaces a missing one with "(not available)".
TEST(SerialOutputTexts, DescriptionAndLineTexts) {
    PtyPeer peer;
    CSerialOutputJob job;
    job.service = "MSG4";
    job.subType = "Full disk";
    job.products = {{0, "VIS006"}};
    job.port = peer.PortName();
    EXPECT_EQ(job.GetDescription(), "Service: MSG4\r\nData type: Full disk\r\nProduct: VIS006\r\nSerial port: " +
                                        peer.PortName() + "\r\nSerial settings: (default)");
    job.port = "/dev/serial/by-id/not-here";
    job.useDefaultSettings = false;
    job.baudRate = 4800;
    job.parity = 1;
    job.stopBits = 1;
    EXPECT_EQ(job.GetDescription(), "Service: MSG4\r\nData type: Full disk\r\nProduct: VIS006\r\nSerial port: "
                                    "(not available)\r\nSerial settings: 4800bps, Odd, 1.5");
    // Values outside the known range yield a text instead of an error. The log text below also
    // spells out "parity" and "stop bits", which the job's description leaves off.
    EXPECT_EQ(SerialParityText(7), "(unknown)");
    EXPECT_EQ(SerialStopBitsText(3), "(unknown)");
    EXPECT_EQ(SerialLineLogText(19200, 4, 1), "19200bps, Space parity, 1.5 stop bits");
}

}  // namespace
}  // namespace halvarn
