// The data link layer: its settings with the older registry layout, its statistics, and its
// worker turns driven one by one on the test's thread with a clock the test moves.
#include "pipeline/data_link_layer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/registry_helpers.h"
#include "layers/layer_test_support.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/data_source_retry.h"
#include "stream_peer.h"
#include "support/loopback_sender.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::FakeClock;
using test::RecordingLogger;

// The link's own values sit directly under this key; its nested records get subkeys below it,
// "Ingest device" and "Receiver".
const std::string kKey = "Software\\Morvane\\Halvarn\\GOES LRIT\\Reception";

// Gives an empty vector when the file cannot be opened, since the iterator is then at its end from
// the start. A missing dump therefore shows up as a mismatch with the expected stream, not as an
// exception.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opens the key, creating it when it is absent, and hands the open handle to the caller, who has
// to close it with RegCloseKey.
HKEY Key(const std::string& path) {
    HKEY k = nullptr;
    RegCreateKey(RegCurrentUser(), path, &k);
    return k;
}

// Checks the defaults, then changes values away from them before saving, so that a value lost on
// the way would come back as its default and be noticed.
TEST(DataLinkLayerSettings, DefaultsAndRoundTrip) {
    CDataLinkLayerSettings s(6);
    EXPECT_TRUE(s.m_bIngestData);
    EXPECT_EQ(s.m_nReceiverKind, -1);
    EXPECT_EQ(s.m_nIngestDeviceType, -1);
    EXPECT_FALSE(s.m_pReceiverSettings);
    EXPECT_FALSE(s.m_pIngestDeviceSettings);
    EXPECT_EQ(s.m_nIngestFromFileDelay, 5);
    EXPECT_EQ(s.m_strIngestFileName, "Ingest.raw");
    EXPECT_EQ(s.m_strDumpFileName, "Dump.raw");

    s.m_nReceiverKind = 11;
    // The nested record has to exist before its fields are set. It is built from the kind and from
    // the link's mode given to the constructor: mode 6 yields 1691.0 MHz here, mode 27 yields
    // 1694.1 further down.
    ASSERT_TRUE(s.CreateReceiverSettings());
    EXPECT_DOUBLE_EQ(s.m_pReceiverSettings->m_dFrequency, 1691.0) << "made for the link's mode";
    s.m_nIngestDeviceType = 200;
    ASSERT_TRUE(s.CreateIngestDeviceSettings());
    s.m_pIngestDeviceSettings->m_strTCPIPHost = "127.0.0.1";
    s.m_pIngestDeviceSettings->m_nTCPIPPort = 5005;
    s.m_bIngestFromFile = true;
    s.m_bDumpToFile = true;
    // Zero differs from the default of 5, so this also proves that a stored zero is taken as a
    // value and not as "nothing stored".
    s.m_nIngestFromFileDelay = 0;
    s.m_strDumpFileName = "Other.raw";
    ASSERT_TRUE(s.Save(RegCurrentUser(), kKey, nullptr));

    CDataLinkLayerSettings back(6);
    ASSERT_TRUE(back.Load(RegCurrentUser(), kKey, true, nullptr));
    EXPECT_EQ(back.m_nReceiverKind, 11);
    ASSERT_TRUE(back.m_pReceiverSettings);
    EXPECT_EQ(back.m_nIngestDeviceType, 200);
    ASSERT_TRUE(back.m_pIngestDeviceSettings);
    EXPECT_EQ(back.m_pIngestDeviceSettings->m_nTCPIPPort, 5005);
    EXPECT_EQ(back.m_pIngestDeviceSettings->m_strTCPIPHost, "127.0.0.1");
    EXPECT_TRUE(back.m_bIngestFromFile);
    EXPECT_TRUE(back.m_bDumpToFile);
    EXPECT_EQ(back.m_nIngestFromFileDelay, 0);
    EXPECT_EQ(back.m_strDumpFileName, "Other.raw");
    // "Ingest device" names a subkey with the device's record as well as a value of the link's key
    // that holds the device type; the two do not collide.
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), kKey + "\\Ingest device"));
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), kKey + "\\Receiver"));

    // A copy made from a record of another link keeps its own mode for the nested records.
    CDataLinkLayerSettings other(27);
    // The receiver kind comes over from the source, but the frequency follows the target's mode:
    // 1691.0 becomes 1694.1. The device record does not depend on the mode, so its port stays
    // 5005.
    other.CopyFrom(back);
    EXPECT_EQ(other.GetReceiverMode(), 27);
    ASSERT_TRUE(other.m_pReceiverSettings);
    EXPECT_DOUBLE_EQ(other.m_pReceiverSettings->m_dFrequency, 1694.1);
    ASSERT_TRUE(other.m_pIngestDeviceSettings);
    EXPECT_EQ(other.m_pIngestDeviceSettings->m_nTCPIPPort, 5005);
    // Copying a record without a receiver or device drops the nested records.
    CDataLinkLayerSettings empty;
    other.CopyFrom(empty);
    EXPECT_FALSE(other.m_pReceiverSettings);
    EXPECT_FALSE(other.m_pIngestDeviceSettings);
}

// Writes the flat layout by hand, loads it, and then looks at the key itself: loading must move
// the values into the nested records and also remove them from their old places.
TEST(DataLinkLayerSettings, OlderRegistryLayoutIsTakenOver) {
    {
        HKEY k = Key(kKey);
        WriteRegistryDword(k, "Receiver", 11);
        WriteRegistryString(k, "Receiver port", "/dev/ttyS1");
        // Stored as a whole number of kHz, while the record holds MHz as a double: 1694100 / 1000
        // = 1694.1, the value expected after loading.
        WriteRegistryDword(k, "Receiver frequency", 1694100);  // kHz
        WriteRegistryDword(k, "Downconverter", 7);
        WriteRegistryDword(k, "Receiver signal display", 3);
        // In the older layout this name holds the device's path as a string. In the newer one it
        // holds the device type as a DWORD, so the registry type of the value tells the two
        // layouts apart.
        WriteRegistryString(k, "Ingest device", "/dev/bus/usb/001/004");
        RegCloseKey(k);
    }
    CDataLinkLayerSettings s(6);
    s.m_nIngestDeviceType = 200;  // the link's default type stands for the missing value
    ASSERT_TRUE(s.Load(RegCurrentUser(), kKey, false, nullptr));
    ASSERT_TRUE(s.m_pReceiverSettings);
    EXPECT_EQ(s.m_pReceiverSettings->m_strSerialPort, "/dev/ttyS1");
    EXPECT_DOUBLE_EQ(s.m_pReceiverSettings->m_dFrequency, 1694.1);
    EXPECT_EQ(s.m_pReceiverSettings->m_nDownconverterType, 7);
    EXPECT_EQ(s.m_pReceiverSettings->m_nSignalDisplay, 3);
    ASSERT_TRUE(s.m_pIngestDeviceSettings);
    EXPECT_EQ(s.m_pIngestDeviceSettings->m_strDevicePath, "/dev/bus/usb/001/004");
    EXPECT_EQ(s.m_nIngestDeviceType, 200);

    // The old values are gone and "Ingest device" is the device type.
    HKEY k = Key(kKey);
    for (const char* name : {"Receiver port", "Receiver frequency", "Downconverter", "Receiver signal display"})
        EXPECT_FALSE(RegistryValueExists(k, name)) << name;
    // The size goes in as the room in the buffer, 4 bytes, enough for a DWORD. Type and value
    // start at 0, so neither check can pass on a leftover.
    uint32_t type = 0, value = 0, size = 4;
    EXPECT_EQ(RegQueryValue(k, "Ingest device", &type, &value, &size), kRegSuccess);
    EXPECT_EQ(type, uint32_t(REG_DWORD));
    EXPECT_EQ(value, 200u);
    RegCloseKey(k);

    // Saving writes nothing back to the old places.
    ASSERT_TRUE(s.Save(RegCurrentUser(), kKey, nullptr));
    k = Key(kKey);
    for (const char* name : {"Receiver port", "Receiver frequency", "Downconverter", "Receiver signal display"})
        EXPECT_FALSE(RegistryValueExists(k, name)) << name;
    RegCloseKey(k);
}

// A data link layer for tests: a 4-byte marker (so that blocks are read), the block layout
// given, and every block it read kept.
// Settings that take the stream as a TCP/IP client of the loopback's port.
CDataLinkLayerSettings TcpClientOf(int port) {
    CDataLinkLayerSettings s(6);
    s.m_nIngestDeviceType = 200;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value, which a function
    // that returns settings cannot do.
    EXPECT_TRUE(s.CreateIngestDeviceSettings());
    s.m_pIngestDeviceSettings->m_strTCPIPHost = "127.0.0.1";
    s.m_pIngestDeviceSettings->m_nTCPIPPort = port;
    return s;
}

// Overrides three steps of the layer, each calling the base class first or adding a count, so the
// real code runs and the test watches it. It can be driven by Turns() on the test's thread or by
// Start() on a worker. With a worker running, the tests read its atomic turn count and leave the
// plain vector alone.
class TestDataLink : public CDataLinkLayer {
public:
    TestDataLink(const std::string& folder, uint32_t blockSize, uint32_t blockCount) : CDataLinkLayer(folder) {
        m_nIngestBlockSize = blockSize;
        m_nIngestBlockCount = blockCount;
        m_nSyncMarkerLength = 4;
        m_nReceiverMode = 6;
    }
    // The worker calls the overrides below and touches the members of this class, so it has to end
    // before they are destroyed. The base class destructor would run too late for that.
    ~TestDataLink() override { StopWorker(); }
    // Lets the layer read, then appends the block to the bytes kept so far. A read may succeed
    // with a length of 0 when nothing has arrived; such a turn adds nothing and does not count as
    // synchronisation.
    bool ReadData() override {
        const bool ok = CDataLinkLayer::ReadData();
        if (ok && GetBlockLength()) received.insert(received.end(), GetBlock(), GetBlock() + GetBlockLength());
        // Stands in for a layer that finds frames in the data: without a frame delivered, the
        // source would not count as back after an outage. Tests that are about missing
        // synchronisation leave the flag off.
        if (ok && syncOnData && GetBlockLength()) {
            SetSyncState(true);
            NoteFrameDelivered();
        }
        return ok;
    }
    void LoopTurn() override {
        ++turns;
        CDataLinkLayer::LoopTurn();
    }
    // The hook runs after the attempt has succeeded or failed but before the layer learns the
    // result, which is the moment at which another thread's request is hardest to handle.
    bool OpenDataSource() override {
        const bool ok = CDataLinkLayer::OpenDataSource();
        if (duringOpen) duringOpen();
        return ok;
    }
    // Runs the worker's loop body n times on the calling thread. No time passes on the fake clock
    // between turns, so a test decides exactly which turn sees which moment.
    void Turns(int n) {
        for (int i = 0; i < n; ++i) LoopTurn();
    }
    std::vector<uint8_t> received;
    bool syncOnData = false;  // every block read makes frames
    std::function<void()> duringOpen;  // what another thread does while the source opens
    std::atomic<int> turns{0};
};

// Drives the layer without a worker thread: a test applies settings, calls Initialise(), then
// alternates between moving the clock and running turns, and reads the result from the log, the
// alarms and the status. Layers are locals of the test body, so they are gone before the logger
// and the folder they use.
class DataLinkLayer : public ::testing::Test {
protected:
    void SetUp() override {
        udp_.m_bUDPIPAnyInterface = false;
        udp_.m_strUDPIPInterface = "127.0.0.1";
        // A port picked as free at run time, so that a test does not depend on what else is bound
        // on the machine.
        udp_.m_nUDPIPPort = test::FreeLoopbackPort(SOCK_DGRAM);
    }
    std::unique_ptr<TestDataLink> Make(uint32_t blockSize, uint32_t blockCount) {
        auto l = std::make_unique<TestDataLink>(dir_.path().string(), blockSize, blockCount);
        l->SetLogger(&logger_);
        return l;
    }
    // The UDP/IP device is set up in both cases, since a replay from a file opens the data source
    // as well. The delay is 0 so that a replay is not slowed down.
    CDataLinkLayerSettings Settings(bool fromFile) {
        CDataLinkLayerSettings s(6);
        s.m_nIngestDeviceType = 201;
        s.CreateIngestDeviceSettings();
        s.m_pIngestDeviceSettings->CopyFrom(udp_);
        s.m_bIngestFromFile = fromFile;
        s.m_nIngestFromFileDelay = 0;
        return s;
    }
    // Each call moves the clock on by one second, before the settings are applied, so intervals
    // measured by the tests start after this step. A fatal assertion in here leaves this helper
    // and not the test that called it.
    void Apply(CDataLinkLayer& l, CDataLinkLayerSettings& s) {
        clock_.Advance(1000);  // a later stamp
        ASSERT_TRUE(l.ApplySettings(&s));
    }
    // Compares whole lines. For a line that carries a varying part, such as an error text, the
    // tests use the logger's search by prefix instead.
    bool Logged(const std::string& line) const {
        for (const auto& l : logger_.Lines())
            if (l == line) return true;
        return false;
    }
    size_t Count(const std::string& line) const {
        size_t n = 0;
        for (const auto& l : logger_.Lines()) n += l == line;
        return n;
    }
    // Counts lines by the failure prefix, whatever they are about, so a test that expects 0 or 1
    // also notices a failure it did not think of.
    size_t Failures() const { return logger_.LinesOf("RECP: !!! ").size(); }
    // Failure lines and alarms of the data source (not of the receiver).
    std::vector<std::string> SourceFailures() const {
        std::vector<std::string> out;
        for (const auto& l : logger_.LinesOf("RECP: !!! "))
            if (l.find("data source") != std::string::npos) out.push_back(l);
        return out;
    }
    size_t SourceAlarms() const {
        size_t n = 0;
        for (const auto& a : logger_.Alarms()) n += a.find("data source") != std::string::npos;
        return n;
    }

    // Starts at noon UTC on 1 March 2026, twelve hours from midnight on either side, so the
    // minutes these tests add or take away do not cross into another day.
    FakeClock clock_{test::UtcMs(2026, 3, 1, 12)};
    test::TempDir dir_{"link"};
    RecordingLogger logger_;
    CUDPIPIngestDeviceSettings udp_;
};

TEST_F(DataLinkLayer, IngestFileRunsToItsEndAndIsReplayedAfterTheNextChange) {
    const auto stream = test::KnownStream(250'000, 9);
    test::WriteFile((dir_ / "Ingest.raw").string(), stream);
    auto l = Make(1000, 15);
    CDataLinkLayerSettings s = Settings(true);
    s.m_bDumpToFile = true;
    Apply(*l, s);
    ASSERT_TRUE(l->Initialise());
    // One turn is enough to start ingest, open the data source and open the file, as the lines
    // checked next show.
    l->Turns(1);
    EXPECT_TRUE(l->IsIngestActive());
    EXPECT_TRUE(Logged("RECP: Starting ingest"));
    EXPECT_TRUE(Logged("RECP: Opened data source \"UDP/IP stream\""));
    EXPECT_TRUE(Logged("RECP: Opened ingest file \"" + (dir_ / "Ingest.raw").string() + "\""));
    EXPECT_TRUE(Logged("RECP: Ingest from file enabled - receiver and downconverter not opened"));
    EXPECT_FALSE(l->IsLive());

    // The limit keeps a replay that does not end from hanging the test. It also asks for some
    // speed: 250,000 bytes in about 100 turns means some 2,500 bytes a turn, more than one block
    // of 1000.
    for (int i = 0; i < 100 && l->IsIngestActive(); ++i) l->Turns(1);
    EXPECT_FALSE(l->IsIngestActive());
    EXPECT_EQ(l->received, stream);
    // The end of the file stops ingest quietly, keeps the layer running, sends no job.
    EXPECT_EQ(Failures(), 0u);
    EXPECT_TRUE(logger_.Alarms().empty());
    EXPECT_TRUE(Logged("RECP: Stopping ingest"));
    EXPECT_FALSE(l->IsStopRequested());
    EXPECT_TRUE(Logged("RECP: Closed dump file"));
    // Compared after the dump file was closed, so that buffered bytes are in it, and before the
    // replay, which runs with the dump still switched on.
    EXPECT_EQ(ReadAll((dir_ / "Dump.raw").string()), stream);

    // Nothing happens until the settings change, however long it waits; then the file is
    // replayed from its start.
    clock_.Advance(3 * CDataSourceRetry::kIntervalSeconds * 1000);
    l->Turns(5);
    EXPECT_FALSE(l->IsIngestActive());
    l->received.clear();
    Apply(*l, s);
    // Ingest is still inactive right after the settings are applied, so the first pass must run
    // without looking at it; otherwise the loop would end before the file is opened again.
    for (int i = 0; i < 100 && (i == 0 || l->IsIngestActive()); ++i) l->Turns(1);
    EXPECT_EQ(l->received, stream);
    EXPECT_EQ(Count("RECP: Starting ingest"), 2u);
    EXPECT_TRUE(l->CleanUp());
}

TEST_F(DataLinkLayer, MissingIngestFileStopsIngestForRestart) {
    auto l = Make(1000, 15);
    CDataLinkLayerSettings s = Settings(true);
    Apply(*l, s);
    ASSERT_TRUE(l->Initialise());
    // Two turns cover the start, the failed open and the stop that follows from it.
    l->Turns(2);
    EXPECT_FALSE(l->IsIngestActive());
    EXPECT_TRUE(logger_.LinesOf("RECP: !!! Could not open ingest file").size() == 1);
    EXPECT_EQ(logger_.Alarms().size(), 1u);
    EXPECT_FALSE(l->IsStopRequested()) << "a failure keeps the layer running";
    l->CleanUp();
}

// Which failures are tried again: those of a live device, which the peer or the receiver coming
// back may mend; not those of settings that cannot work, nor a replay.
TEST_F(DataLinkLayer, OnlyALiveDeviceThatFailedIsTriedAgain) {
    // A port picked as free with nobody listening on it, so a connection to it is refused at once
    // and no time is lost on a timeout.
    CTCPIPIngestDeviceSettings refused;
    refused.m_strTCPIPHost = "127.0.0.1";
    refused.m_nTCPIPPort = test::FreeLoopbackPort(SOCK_STREAM);
    // Port 0 is a setting the layer rejects before it tries to open anything, so waiting could not
    // help.
    CUDPIPIngestDeviceSettings noPort;
    noPort.m_nUDPIPPort = 0;
    struct Case {
        const char* what;
        int type;
        const CIngestDeviceSettings* device;
        bool fromFile;
        const char* failure;  // the status text while stopped
        bool retried;
    };
    // The last case uses the same refused device as the first and differs in the replay flag
    // alone, which shows that the flag by itself switches the attempts off.
    const Case cases[] = {
        {"peer not listening", 200, &refused, false, "Could not open data source - ", true},
        {"invalid settings", 201, &noPort, false, "Data source settings invalid: \"UDP port\" is not usable", false},
        {"no source chosen", -1, nullptr, false, "No data source chosen", false},
        {"replay through a device that cannot open", 200, &refused, true, "Could not open data source - ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The logger is shared by the cases while the layer is made anew for each, so the counts
        // below must start from nothing.
        logger_.Clear();
        auto l = Make(1000, 15);
        CDataLinkLayerSettings s(6);
        s.m_nIngestDeviceType = c.type;
        if (c.device) {
            ASSERT_TRUE(s.CreateIngestDeviceSettings());
            s.m_pIngestDeviceSettings->CopyFrom(*c.device);
        }
        s.m_bIngestFromFile = c.fromFile;
        Apply(*l, s);
        ASSERT_TRUE(l->Initialise());
        l->Turns(2);
        EXPECT_FALSE(l->IsIngestActive());
        EXPECT_EQ(Failures(), 1u);
        EXPECT_EQ(logger_.Alarms().size(), 1u);
        std::string status;
        l->GetStatusText(&status);
        EXPECT_EQ(status.rfind(c.failure, 0), 0u) << status;
        const std::string note = " (tried again every 10 s)";
        // Asks whether the status ends with the note. The length is compared first because the
        // subtraction is unsigned and would wrap round for a status shorter than the note.
        EXPECT_EQ(status.size() > note.size() && status.compare(status.size() - note.size(), note.size(), note) == 0,
                  c.retried)
            << status;

        // Not before the interval; then an attempt, which fails as before without a word.
        clock_.Advance(CDataSourceRetry::kIntervalSeconds * 1000 - 1);
        l->Turns(2);
        EXPECT_FALSE(l->IsIngestActive());
        clock_.Advance(1);
        l->Turns(1);
        // After the turn that makes the attempt, ingest still counts as active even though the
        // source did not open; the following turns take it down. That short spell is how the test
        // sees an attempt that logs nothing.
        EXPECT_EQ(l->IsIngestActive(), c.retried);
        l->GetStatusText(&status);
        EXPECT_EQ(status.rfind(c.failure, 0), 0u) << "kept through the attempt: " << status;
        l->Turns(2);
        EXPECT_FALSE(l->IsIngestActive());
        EXPECT_EQ(Failures(), 1u);
        EXPECT_EQ(logger_.Alarms().size(), 1u);
        // Still the first start: an attempt made again during the same outage does not log another
        // one.
        EXPECT_EQ(Count("RECP: Starting ingest"), 1u);
        EXPECT_FALSE(l->IsStopRequested()) << "the layer keeps running";
        l->GetStatusText(&status);
        EXPECT_EQ(status.rfind(c.failure, 0), 0u) << status;
        l->CleanUp();
    }
}

// A TCP/IP peer that is not up when ingest starts, comes, goes and comes back: the layer
// connects on its own each time, with one line and one alarm per outage.
TEST_F(DataLinkLayer, StreamPeerThatIsNotUpIsTriedAgainUntilItComesAndAfterItGoes) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    auto l = Make(1000, 15);
    CDataLinkLayerSettings s = TcpClientOf(port);
    // The end of an outage is reported when frames come, not when the connection opens, so the
    // blocks read here have to count as frames.
    l->syncOnData = true;
    Apply(*l, s);
    ASSERT_TRUE(l->Initialise());
    l->Turns(2);
    ASSERT_FALSE(l->IsIngestActive());
    const auto failures = SourceFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("RECP: !!! Could not open data source \"TCP/IP stream\" - ", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find("(tried again every 10 s)"), std::string::npos) << failures[0];
    EXPECT_EQ(SourceAlarms(), 1u);

    // Two silent attempts; the peer comes up during the third wait.
    const int64_t interval = CDataSourceRetry::kIntervalSeconds * 1000;
    // Two turns for each wait: one makes the attempt, the other takes ingest down after it fails.
    for (int i = 0; i < 2; ++i) {
        clock_.Advance(interval);
        l->Turns(2);
    }
    const size_t linesWhileDown = logger_.Lines().size();
    const auto first = test::KnownStream(40'000, 3);
    auto peer = std::make_unique<test::LoopbackSender>(first, port);
    ASSERT_EQ(peer->Port(), port);
    // The peer already listens, yet at 9,999 ms nothing may happen: the layer goes by its interval
    // and does not notice the peer earlier.
    clock_.Advance(interval - 1);
    l->Turns(3);
    EXPECT_FALSE(l->IsIngestActive());
    EXPECT_EQ(logger_.Lines().size(), linesWhileDown);
    clock_.Advance(1);
    l->Turns(1);
    ASSERT_TRUE(l->IsIngestActive());
    // The bytes cross a real socket, so real time has to pass between turns, while the fake clock
    // stands still and no interval can run out. The limit of 2000 passes with 2 ms each gives the
    // transfer at least 4 s.
    for (int i = 0; i < 2000 && l->received.size() < first.size(); ++i) {
        l->Turns(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(l->received, first);
    // Back once data came.
    EXPECT_TRUE(Logged("RECP: Data source back after 3 attempts in 30 s"));
    EXPECT_EQ(Count("RECP: Opened data source \"TCP/IP stream\""), 1u);
    // The first start and the attempt that succeeded. The two silent attempts in between appear
    // neither here nor among the stops.
    EXPECT_EQ(Count("RECP: Starting ingest"), 2u);
    EXPECT_EQ(Count("RECP: Stopping ingest"), 1u);
    EXPECT_EQ(SourceFailures().size(), 1u);
    EXPECT_EQ(SourceAlarms(), 1u);

    // The peer goes: a new outage, told once; the attempts that fail to connect say so once.
    peer.reset();
    for (int i = 0; i < 200 && l->IsIngestActive(); ++i) {
        l->Turns(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(l->IsIngestActive());
    EXPECT_EQ(SourceAlarms(), 2u);
    for (int i = 0; i < 3; ++i) {
        clock_.Advance(interval);
        l->Turns(2);
    }
    const auto again = SourceFailures();
    // One line from the first outage and two from the second: the lost connection, then the
    // refused one. The refusal is logged for the first of the three attempts and not for the other
    // two, and it raises no further alarm.
    ASSERT_EQ(again.size(), 3u) << ::testing::PrintToString(again);
    // Why, in words: the peer's close, not the refusal of the call made again at once.
    EXPECT_EQ(again[1], "RECP: !!! Could not read from data source - Connection closed by the peer (tried again every "
                        "10 s)");
    EXPECT_EQ(again[2], "RECP: !!! Could not open data source - Connection refused (tried again every 10 s)");
    for (const auto& line : {again[1], again[2]})
        EXPECT_NE(line.find("(tried again every 10 s)"), std::string::npos) << line;
    EXPECT_EQ(SourceAlarms(), 2u);

    // It comes back.
    const auto second = test::KnownStream(20'000, 4);
    peer = std::make_unique<test::LoopbackSender>(second, port);
    ASSERT_EQ(peer->Port(), port);
    // Drops the bytes of the first connection, so that the comparison covers what the new one
    // brought and nothing else.
    l->received.clear();
    clock_.Advance(interval);
    l->Turns(1);
    ASSERT_TRUE(l->IsIngestActive());
    for (int i = 0; i < 2000 && l->received.size() < second.size(); ++i) {
        l->Turns(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(l->received, second);
    EXPECT_TRUE(Logged("RECP: Data source back after 4 attempts in 40 s"));
    peer.reset();
    l->CleanUp();
}

// A peer that takes each connection and drops it at once: every attempt opens the source and
// fails its read. That is one outage, with one line and one alarm, not one per attempt.
TEST_F(DataLinkLayer, APeerThatDropsEachConnectionIsOneOutage) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port is left at 0, which lets the system choose one when the socket is bound;
    // getsockname then reads the choice back in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0};
    // Waits with a limit of 20 ms instead of blocking in accept, so that it sees the stop flag
    // soon after it is set and the join does not hang.
    std::thread dropper([&] {
        pollfd p{listener, POLLIN, 0};
        while (!stop)
            if (::poll(&p, 1, 20) > 0)
                if (const int client = ::accept(listener, nullptr, nullptr); client >= 0) {
                    ::close(client);
                    ++dropped;
                }
    });

    auto l = Make(1000, 15);
    CDataLinkLayerSettings s = TcpClientOf(ntohs(address.sin_port));
    Apply(*l, s);
    ASSERT_TRUE(l->Initialise());
    const int64_t interval = CDataSourceRetry::kIntervalSeconds * 1000;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Each attempt connects, fails its read and stops for the next.
        bool active = false;
        // Remembers that ingest was active at some point and leaves once it is inactive again,
        // which marks one complete attempt. Looking at the present state alone could not tell an
        // attempt that is over from one that has not begun.
        for (int i = 0; i < 1000; ++i) {
            l->Turns(1);
            active = active || l->IsIngestActive();
            if (active && !l->IsIngestActive()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(active) << attempt;
        ASSERT_FALSE(l->IsIngestActive()) << attempt;
        // Makes the next attempt due. The clock moves once in each round, so each round holds one
        // attempt.
        clock_.Advance(interval);
    }
    // The thread uses the listener, so it is ended and joined before the socket is closed.
    stop = true;
    dropper.join();
    ::close(listener);
    EXPECT_GE(dropped.load(), 4);
    EXPECT_EQ(SourceAlarms(), 1u) << ::testing::PrintToString(logger_.Lines());
    EXPECT_EQ(SourceFailures().size(), 1u) << ::testing::PrintToString(SourceFailures());
    EXPECT_FALSE(Logged("RECP: Data source back"));
    l->CleanUp();
}

// While the layer waits to try again: a change of the settings starts ingest at once; a stop
// of ingest ends the attempts and winds the chain down as any stop does.
TEST_F(DataLinkLayer, WaitToTryAgainEndsOnAChangeOfSettingsOrAStop) {
    auto l = Make(1000, 15);
    CDataLinkLayerSettings s = TcpClientOf(test::FreeLoopbackPort(SOCK_STREAM));
    Apply(*l, s);
    ASSERT_TRUE(l->Initialise());
    l->Turns(2);
    ASSERT_FALSE(l->IsIngestActive());
    EXPECT_EQ(Failures(), 1u);

    // New settings: tried at once, and their failure is told anew.
    s.m_pIngestDeviceSettings->m_nTCPIPPort = test::FreeLoopbackPort(SOCK_STREAM);
    Apply(*l, s);
    l->Turns(1);
    EXPECT_EQ(Count("RECP: Starting ingest"), 2u);
    l->Turns(1);
    const auto failures = logger_.LinesOf("RECP: !!! ");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[1].find("(tried again every 10 s)"), std::string::npos) << failures[1];
    EXPECT_EQ(logger_.Alarms().size(), 2u);

    // A stop during the wait: no attempt after it, and the status no longer speaks of one.
    clock_.Advance(CDataSourceRetry::kIntervalSeconds * 1000 / 2);
    l->Turns(1);
    ASSERT_TRUE(l->RequestStopIngest());
    l->Turns(1);
    // One stop after each of the two failures, and a third for the request, although ingest was
    // already inactive when it came.
    EXPECT_EQ(Count("RECP: Stopping ingest"), 3u);
    std::string status;
    l->GetStatusText(&status);
    EXPECT_EQ(status, "Idle");
    const size_t lines = logger_.Lines().size();
    // Six times the remaining wait. The number of log lines has to stay the same as well, since an
    // attempt could be made without logging a start.
    clock_.Advance(3 * CDataSourceRetry::kIntervalSeconds * 1000);
    l->Turns(3);
    EXPECT_FALSE(l->IsIngestActive());
    EXPECT_EQ(Count("RECP: Starting ingest"), 2u);
    EXPECT_EQ(logger_.Lines().size(), lines);
    l->CleanUp();
}

// The operator's stop may come while an attempt is failing, after the failure was told and
// before the layer has marked its restart: it still ends the attempts.
TEST_F(DataLinkLayer, AStopThatComesWhileAnAttemptFailsEndsTheAttempts) {
    auto l = Make(1000, 15);
    CDataLinkLayerSettings s = TcpClientOf(test::FreeLoopbackPort(SOCK_STREAM));
    Apply(*l, s);
    ASSERT_TRUE(l->Initialise());
    // Requests the stop from inside the open that fails, on the same thread, which gives the order
    // of two threads meeting at this point without depending on luck.
    l->duringOpen = [&] { ASSERT_TRUE(l->RequestStopIngest()); };
    l->Turns(2);
    ASSERT_EQ(Failures(), 1u);
    // The stop caused by the failure and the one requested end up as one, so it is logged once.
    EXPECT_EQ(Count("RECP: Stopping ingest"), 1u) << ::testing::PrintToString(logger_.Lines());
    std::string status;
    l->GetStatusText(&status);
    EXPECT_EQ(status, "Idle");
    // Cleared before the clock moves on: if an attempt were made after all, the hook would stop it
    // again and hide it.
    l->duringOpen = nullptr;
    clock_.Advance(3 * CDataSourceRetry::kIntervalSeconds * 1000);
    l->Turns(3);
    EXPECT_FALSE(l->IsIngestActive());
    EXPECT_EQ(Count("RECP: Starting ingest"), 1u);
    l->CleanUp();
}

// The source is open but nobody sends to its port, so synchronisation does not come. At 59 s
// nothing may happen, at 60 s a restart is requested, and the turn after the request opens the
// source again.
TEST_F(DataLinkLayer, SourceRestartedAfterSixtySecondsWithoutSynchronisation) {
    auto l = Make(1000, 15);
    CDataLinkLayerSettings s = Settings(false);
    Apply(*l, s);
    ASSERT_TRUE(l->Initialise());
    l->Turns(1);
    ASSERT_TRUE(l->IsIngestActive());
    EXPECT_EQ(Count("RECP: Opened data source \"UDP/IP stream\""), 1u);
    EXPECT_TRUE(Logged("RECP: Started data source"));

    clock_.Advance(59'000);
    l->Turns(3);
    EXPECT_FALSE(Logged("RECP: Requested data source restart"));
    clock_.Advance(1'000);
    l->Turns(1);
    EXPECT_EQ(Count("RECP: Requested data source restart"), 1u);
    l->Turns(1);
    EXPECT_EQ(Count("RECP: Opened data source \"UDP/IP stream\""), 2u);
    // Then every 60 s while no synchronisation is regained.
    clock_.Advance(59'000);
    l->Turns(2);
    EXPECT_EQ(Count("RECP: Requested data source restart"), 1u);
    clock_.Advance(1'000);
    l->Turns(2);
    EXPECT_EQ(Count("RECP: Requested data source restart"), 2u);
    EXPECT_EQ(Count("RECP: Opened data source \"UDP/IP stream\""), 3u);

    // Setting the system clock back does not stall the wait.
    clock_.Step(-3'600'000);
    clock_.Advance(60'000);
    l->Turns(2);
    EXPECT_EQ(Count("RECP: Requested data source restart"), 3u);
    l->CleanUp();
}

// A receiver that may be reprogrammed, and counts its programmings.
class ReprogrammableReceiver : public CReceiver {
public:
    // The same kind as the settings of the test ask for.
    ReprogrammableReceiver() : CReceiver(12) {}
    bool IsProgrammable() const override { return true; }
    bool AllowsReprogramming() const override { return true; }
    // Counts the call, then leaves the work to the base class, so the layer gets the usual result.
    bool Configure(int mode, CReceiverSettings* s, bool readBack, int retries) override {
        ++configured;
        return CReceiver::Configure(mode, s, readBack, retries);
    }
    // Static because the layer makes the receiver through its factory and the test holds no
    // pointer to it. The count outlives the object, so the test sets it to 0 first.
    static inline int configured = 0;
};
CReceiver* MakeReprogrammable(int, const CReceiverSettings*, int) { return new ReprogrammableReceiver; }

TEST_F(DataLinkLayer, ReceiverReprogrammedEveryThirtySecondsWithoutSynchronisation) {
    ReprogrammableReceiver::configured = 0;
    auto l = Make(1000, 15);
    // Set before the first turn, which is when the receiver is made and opened.
    l->GetReceiverControl().SetFactory(MakeReprogrammable);
    CDataLinkLayerSettings s = Settings(false);
    s.m_nReceiverKind = 12;
    Apply(*l, s);
    ASSERT_TRUE(l->Initialise());
    l->Turns(1);
    EXPECT_TRUE(Logged("RECP: Opened receiver"));
    EXPECT_TRUE(Logged("RECP: Programmed receiver"));
    EXPECT_EQ(ReprogrammableReceiver::configured, 1);

    clock_.Advance(29'999);
    l->Turns(2);
    EXPECT_EQ(ReprogrammableReceiver::configured, 1);
    clock_.Advance(1);
    // The turn that finds the 30 s over logs the request; the turn after it programs the receiver.
    // The count is therefore checked one turn later.
    l->Turns(1);
    EXPECT_EQ(Count("RECP: Requested receiver reprogramming"), 1u);
    l->Turns(1);
    EXPECT_EQ(ReprogrammableReceiver::configured, 2);
    clock_.Advance(30'000);
    l->Turns(2);
    EXPECT_EQ(ReprogrammableReceiver::configured, 3);

    // Synchronised: neither rule fires.
    l->SetSyncState(true);
    // 120 s is beyond the 30 s of the receiver and the 60 s of the data source, so either rule
    // would have had its chance to fire.
    clock_.Advance(120'000);
    l->Turns(3);
    EXPECT_EQ(ReprogrammableReceiver::configured, 3);
    l->CleanUp();
    EXPECT_TRUE(Logged("RECP: Closed receiver"));
}

// Takes one layer through ingest off, on, a changed port, and off again, each by applying the same
// settings object after an edit. Each change must take effect within the next turn, with no wait
// for an interval.
TEST_F(DataLinkLayer, IngestDataOffStopsIngestAndTheLayer) {
    auto l = Make(1000, 15);
    CDataLinkLayerSettings s = Settings(false);
    s.m_bIngestData = false;
    Apply(*l, s);
    ASSERT_TRUE(l->Initialise());
    l->Turns(2);
    EXPECT_FALSE(l->IsIngestActive());
    std::string activity;
    l->GetStatusText(&activity);
    EXPECT_EQ(activity, "Idle");
    // On: ingest starts at the next turn.
    s.m_bIngestData = true;
    Apply(*l, s);
    l->Turns(1);
    EXPECT_TRUE(l->IsIngestActive());
    // A change of the device settings reopens the source.
    s.m_pIngestDeviceSettings->m_nUDPIPPort = test::FreeLoopbackPort(SOCK_DGRAM);
    Apply(*l, s);
    l->Turns(1);
    EXPECT_EQ(Count("RECP: Opened data source \"UDP/IP stream\""), 2u);
    // Off: stopped, without restart.
    s.m_bIngestData = false;
    Apply(*l, s);
    l->Turns(1);
    EXPECT_FALSE(l->IsIngestActive());
    EXPECT_TRUE(Logged("RECP: Stopping ingest"));
    EXPECT_TRUE(Logged("RECP: Closed data source"));
    l->CleanUp();
}

// The status is a separate object filled by hand; the layer is passed in to write the log lines,
// and its own counters play no part.
TEST_F(DataLinkLayer, NewStatisticsDayLogsTheCountersAndKeepsTheFlag) {
    auto l = Make(1000, 15);
    CDataLinkLayerStatus st;
    st.m_bSynchronised = true;
    // More than 4,294,967,295, the largest 32-bit value, so a counter or a log line cut to 32 bits
    // would show a different number.
    st.m_nBytesReceived = 5'000'000'000ull;
    st.m_nFramesReceived = 7;
    st.m_nFramesProcessed = 6;
    st.m_nInvalidFrames = 1;
    // Noon on 28 February, given in seconds, hence the division by 1000. The fake clock stands at
    // noon on 1 March, the next day in 2026, so the first check finds a change.
    st.m_statisticsStart = CTimeEx(test::UtcMs(2026, 2, 28, 12) / 1000);
    EXPECT_TRUE(st.CheckDayChange(true, l.get()));
    EXPECT_TRUE(st.m_bSynchronised);
    EXPECT_EQ(st.m_nBytesReceived, 0u);
    EXPECT_EQ(st.m_nFramesReceived, 0u);
    for (const char* line : {"RECP: Bytes received: 5000000000", "RECP: Frames received: 7",
                             "RECP: Frames processed: 6", "RECP: Flywheeled frames: 0", "RECP: Invalid frames: 1"})
        EXPECT_TRUE(Logged(line)) << line;
    // The first call moved the start of the statistics to the present day, so a second call at the
    // same time finds nothing to do.
    EXPECT_FALSE(st.CheckDayChange(true, l.get()));
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// The layer above: notes each job's end-of-data flag.
class AboveLayer : public test::SinkLayer {
public:
    AboveLayer() : SinkLayer("Above", "ABOV", 10) {}
    ~AboveLayer() override { StopWorker(); }
    // A null job stands for the one the layer is working on. The total is raised last: a test that
    // sees it reach 1 can rely on the other two counts already including that job.
    bool ProcessJob(CLayerJob* job, bool result) override {
        if (!job) job = m_pCurrentJob;
        if (dynamic_cast<CDataLinkLayerJob*>(job)) ++dataLinkJobs;
        if (job->IsEndOfData()) ++endOfData;
        ++jobs;
        return CLayer::ProcessJob(job, result);
    }
    std::atomic<int> jobs{0}, endOfData{0}, dataLinkJobs{0};
};

// The layer on its own worker thread, with a layer above it that keeps what it receives.
class DataLinkLayerThreads : public ::testing::Test {
protected:
    void SetUp() override { above_.SetLogger(&logger_); }
    void TearDown() override { above_.Stop(true, false); }
    std::unique_ptr<TestDataLink> Make() {
        auto l = std::make_unique<TestDataLink>(dir_.path().string(), 18362, 15);
        l->SetLogger(&logger_);
        return l;
    }
    void StartAbove() { ASSERT_TRUE(above_.Start(true, nullptr, true, false)); }

    test::TempDir dir_{"threads"};
    RecordingLogger logger_;
    AboveLayer above_;
};

// Between attempts the worker sleeps until the next one instead of turning every idle interval;
// new settings and a stop still wake it at once.
TEST_F(DataLinkLayerThreads, BetweenAttemptsTheWorkerSleepsUntilTheNext) {
    const auto failures = [&] { return logger_.LinesOf("RECP: !!! Could not open data source").size(); };
    auto l = Make();
    CDataLinkLayerSettings s = TcpClientOf(test::FreeLoopbackPort(SOCK_STREAM));
    ASSERT_TRUE(l->ApplySettings(&s));
    ASSERT_TRUE(l->Start(true, nullptr, true, false));
    ASSERT_TRUE(test::Eventually([&] { return failures() == 1; }));
    // The next attempt is 10 s away: nothing to do before it.
    const int before = l->turns.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // A few turns are allowed, as the worker may still be finishing the failed attempt when the
    // count is taken.
    EXPECT_LE(l->turns.load() - before, 3) << "turns while waiting for an attempt";

    s.m_pIngestDeviceSettings->m_nTCPIPPort = test::FreeLoopbackPort(SOCK_STREAM);
    ASSERT_TRUE(l->ApplySettings(&s));
    // The limit of 5 s matters: with the 1.5 s slept before, it ends well short of the 10 s
    // interval, so a second failure in time must come from the new settings and not from the
    // attempt already planned.
    EXPECT_TRUE(test::Eventually([&] { return failures() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(logger_.LinesOf("RECP: Starting ingest").size(), 2u);
    ASSERT_TRUE(l->RequestStopIngest());
    EXPECT_TRUE(test::Eventually([&] { return l->IsStopped(); }, std::chrono::seconds(5)));
}

TEST_F(DataLinkLayerThreads, IngestDataOffSendsOneEndOfDataJobAndStopsTheLayer) {
    StartAbove();
    auto l = Make();
    CDataLinkLayerSettings s(6);
    s.m_nIngestDeviceType = 201;
    s.CreateIngestDeviceSettings();
    s.m_pIngestDeviceSettings->m_bUDPIPAnyInterface = false;
    s.m_pIngestDeviceSettings->m_strUDPIPInterface = "127.0.0.1";
    s.m_pIngestDeviceSettings->m_nUDPIPPort = test::FreeLoopbackPort(SOCK_DGRAM);
    ASSERT_TRUE(l->ApplySettings(&s));
    ASSERT_TRUE(l->Start(true, &above_, true, false));
    ASSERT_TRUE(test::Eventually([&] { return l->IsIngestActive(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Switching ingest off in a running layer must end the worker as well and tell the layer above
    // that no more data will come.
    s.m_bIngestData = false;
    ASSERT_TRUE(l->ApplySettings(&s));
    ASSERT_TRUE(test::Eventually([&] { return l->IsStopped(); }));
    ASSERT_TRUE(test::Eventually([&] { return above_.jobs.load() == 1; }));
    // Time for a second job to turn up, since reaching 1 does not by itself show that the count
    // stays there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(above_.jobs.load(), 1);
    EXPECT_EQ(above_.endOfData.load(), 1);
    EXPECT_EQ(above_.dataLinkJobs.load(), 1);
    EXPECT_FALSE(l->IsIngestActive());
}

TEST_F(DataLinkLayerThreads, RunningLayerDumpsEveryByteItReadsFromTheDevice) {
    if (!test::HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    const auto stream = test::KnownStream(2'000'000, 17);
    const std::string file = (dir_ / "stream.bin").string();
    test::WriteFile(file, stream);
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    // Started with exec so that socat takes the place of the shell and is itself the child
    // process. Without the fork option it serves a single connection, the one the layer is to
    // read.
    test::ChildProcess socat("exec socat -u FILE:" + file + " TCP-LISTEN:" + std::to_string(port) +
                             ",reuseaddr,bind=127.0.0.1");
    auto l = Make();
    CDataLinkLayerSettings s = TcpClientOf(port);
    s.m_bDumpToFile = true;
    ASSERT_TRUE(l->ApplySettings(&s));
    // The listener has to be up before the layer starts, or the first connection is refused and
    // the next attempt comes 10 s later.
    ASSERT_TRUE(test::WaitListening(port));
    ASSERT_TRUE(l->Start(true, nullptr, true, false));
    const std::string dump = (dir_ / "Dump.raw").string();
    // The existence check comes first because file_size throws for a file that is not there yet,
    // and the dump is made by the worker at a time of its own.
    EXPECT_TRUE(test::Eventually([&] { return std::filesystem::exists(dump) && std::filesystem::file_size(dump) >= stream.size(); },
                                 std::chrono::seconds(30)));
    // Stopped before the comparison, so that the worker no longer writes to the dump while it is
    // read.
    ASSERT_TRUE(l->Stop(true, false));
    EXPECT_EQ(ReadAll(dump), stream);
}

// Stop is measured against peers that give a blocking call no reason to return: none connected,
// one that sends nothing, one frozen with its connection open, and one killed.
TEST_F(DataLinkLayerThreads, StopReturnsWithinASecondWhateverThePeerDoes) {
    if (!test::HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    struct Case {
        const char* what;
        bool server;
        int peerSignal;  // 0 silent, SIGSTOP frozen, SIGKILL gone
    };
    for (const Case c : {Case{"server without a client", true, 0}, Case{"silent peer", false, 0},
                         Case{"frozen peer", false, SIGSTOP}, Case{"peer gone", false, SIGKILL}}) {
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        std::unique_ptr<test::ChildProcess> peer;
        // As a server the layer listens itself, and the case is that no client comes, so there is
        // no peer to start.
        if (!c.server)
            peer = std::make_unique<test::ChildProcess>("exec socat TCP-LISTEN:" + std::to_string(port) +
                                                        ",reuseaddr,fork,bind=127.0.0.1 SYSTEM:'sleep 60'");
        auto l = Make();
        CDataLinkLayerSettings s(6);
        s.m_nIngestDeviceType = 200;
        s.CreateIngestDeviceSettings();
        s.m_pIngestDeviceSettings->m_bTCPIPServer = c.server;
        s.m_pIngestDeviceSettings->m_strTCPIPHost = "127.0.0.1";
        s.m_pIngestDeviceSettings->m_nTCPIPPort = port;
        ASSERT_TRUE(l->ApplySettings(&s));
        // Connects to the peer until that works, which shows that it listens. These trial
        // connections are why the peer is started with fork: it has to go on listening after them.
        // At most 100 tries with pauses of 0.02 s bound the wait.
        if (peer) test::RunCommand("for i in $(seq 100); do socat -u /dev/null TCP:127.0.0.1:" + std::to_string(port) +
                                   " 2>/dev/null && break; sleep 0.02; done");
        ASSERT_TRUE(l->Start(true, nullptr, true, false)) << c.what;
        ASSERT_TRUE(test::Eventually([&] { return l->IsIngestActive(); })) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Sent after the layer has had 300 ms to connect, so the peer freezes or dies with the
        // connection in place. The second pause lets the layer run into the result before it is
        // stopped.
        if (peer && c.peerSignal) peer->Signal(c.peerSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Taken from the steady clock, so that a change of the system time cannot distort the
        // measured duration.
        const int64_t t = test::SteadyMsNow();
        EXPECT_TRUE(l->Stop(true, false)) << c.what;
        EXPECT_LT(test::SteadyMsNow() - t, 1000) << c.what;
        // SIGKILL also ends a process stopped by SIGSTOP, which would not act on a milder signal
        // until it was continued.
        if (peer) peer->Signal(SIGKILL);
    }
}

}  // namespace
}  // namespace halvarn
