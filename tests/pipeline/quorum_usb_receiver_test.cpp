// The Quorum LRD-200B's USB data link (device type 101) through the simulated USB device: the
// open and close sequences and what a failing step leaves, the bulk stream on endpoint 0x82
// arriving whole past failed and empty transfers, the reader giving up after repeated
// failures, and the command transaction's packets on endpoints 0x01 and 0x81.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/registry_helpers.h"
#include "layers/layer_test_support.h"
#include "pipeline/quorum_usb_receiver.h"
#include "pipeline/quorum_usb_reply.h"
#include "pipeline/usb_device_settings.h"
#include "simulated_usb.h"
#include "stream_peer.h"
#include "support/registry_value_names.h"
#include "support/test_env.h"
#include "usb_test_support.h"

namespace halvarn {
namespace {

using test::AttachedSettings;
using test::BulkTrace;
using test::SimulatedUsbDevice;
using Calls = std::vector<std::string>;

// Puts a simulated USB device behind the receiver and lets the tests steer it and read back what
// it was asked to do. Declaration order matters: sim_ must be built before installed_, which takes
// it, and it outlives installed_ at the end. A receiver made in a test body is destroyed before
// either of them.
class QuorumUsbThreads : public ::testing::Test {
protected:
    // The receiver's Open accepts alternate setting 0; with 1 it fails with "Unexpected
    // configuration", as a case below shows.
    QuorumUsbThreads() { sim_->alternateSetting = 0; }
    // Goes through the factory, so the type number's mapping to this class is tested too. If
    // another class comes back, it is deleted here, because the null pointer returned would not
    // own it; callers see only null.
    std::unique_ptr<CQuorumUSBXRDReceiver> Make(const CIngestDeviceSettings& s) {
        CIngestDevice* d = CreateIngestDevice(kIngestDeviceLRD200B, &s);
        auto* q = dynamic_cast<CQuorumUSBXRDReceiver*>(d);
        if (!q) delete d;
        return std::unique_ptr<CQuorumUSBXRDReceiver>(q);
    }
    std::unique_ptr<CQuorumUSBXRDReceiver> Make() { return Make(AttachedSettings<CQuorumUSBLRD200BReceiverSettings>()); }
    std::shared_ptr<SimulatedUsbDevice> sim_ = std::make_shared<SimulatedUsbDevice>();
    test::SimulatedUsbInstalled installed_{sim_};
};

TEST_F(QuorumUsbThreads, OpensStreamsOnTheDataEndpointAndClosesInOrder) {
    auto d = Make();
    ASSERT_TRUE(d);
    // These are the size and number of the USB transfers, which return in the stream call below as
    // 32768 x 17. The 4096 x 8 given to CreateBuffers is the reader's buffer and does not change
    // them.
    EXPECT_EQ(d->GetBufferSize(), 32768u);
    EXPECT_EQ(d->GetBufferCount(), 17u);
    ASSERT_TRUE(d->Open()) << d->GetErrorText();
    // TakeCalls hands over the calls made since it was last asked, so each expectation lists its
    // own step only. The order counts: the command endpoint is cleared before the reply endpoint.
    EXPECT_EQ(sim_->TakeCalls(),
              (Calls{"open 1-1.4", "unconfigure", "configure 1 0 0", "clear halt 0x01", "clear halt 0x81"}));
    EXPECT_TRUE(sim_->Configured());
    ASSERT_TRUE(d->CreateBuffers(4096, 8));
    ASSERT_TRUE(d->StartTransfer()) << d->GetErrorText();
    // Open leaves the data endpoint alone; its halt is cleared only here, just before the
    // transfers start.
    EXPECT_EQ(sim_->TakeCalls(), (Calls{"clear halt 0x82", "stream 0x82 bulk 32768 x 17"}));
    EXPECT_EQ(sim_->LiveTransfers(), 17);

    // Nothing yet while the reader runs: a good read without a block.
    uint8_t* data = nullptr;
    // Preset to values the read must overwrite, so the checks below prove that it sets both even
    // when there is no block.
    uint32_t length = 1;
    bool overflow = true;
    ASSERT_TRUE(d->Read(&data, &length, &overflow));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(overflow);
    const auto bytes = test::KnownStream(1000, 7);
    sim_->Feed(bytes);
    // Without this wait the read could come before the bytes and return a good empty result,
    // failing the comparison.
    ASSERT_TRUE(sim_->WaitDelivered());
    ASSERT_TRUE(d->Read(&data, &length, &overflow));
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), bytes);

    EXPECT_TRUE(d->StopTransfer());
    EXPECT_EQ(sim_->TakeCalls(), (Calls{"stop stream"}));
    EXPECT_FALSE(sim_->EventThreadRunning());
    EXPECT_EQ(sim_->LiveTransfers(), 0);
    // Stopped and empty: the read fails and says why.
    EXPECT_FALSE(d->Read(&data, &length, &overflow));
    EXPECT_EQ(d->GetErrorText(), "The USB stream is not running");
    EXPECT_TRUE(d->Close());
    // The stream was stopped above, so closing adds no second "stop stream".
    EXPECT_EQ(sim_->TakeCalls(), (Calls{"unconfigure", "close"}));
    EXPECT_FALSE(d->IsOpen());
    EXPECT_FALSE(d->Read(&data, &length, &overflow));
}

TEST_F(QuorumUsbThreads, AFailingStepLeavesTheDeviceClosedWithItsText) {
    // Each row breaks one step of Open: a failing endpoint (-1 for none), a wrong alternate
    // setting or a path with no device. The calls show how far Open got and what it undid. Once
    // the device is open, a failure ends in "unconfigure" and "close"; at path 2-3 nothing was
    // opened, so nothing is undone.
    const struct {
        const char* what;
        int failEndpoint;
        int alternateSetting;
        const char* path;
        const char* error;
        Calls calls;
    } cases[] = {
        {"reply pipe", 0x81, 0, "1-1.4", "USB endpoint 0x81 failed (Pipe error)",
         {"open 1-1.4", "unconfigure", "configure 1 0 0", "clear halt 0x01", "clear halt 0x81", "unconfigure", "close"}},
        {"command pipe", 0x01, 0, "1-1.4", "USB endpoint 0x01 failed (Pipe error)",
         {"open 1-1.4", "unconfigure", "configure 1 0 0", "clear halt 0x01", "unconfigure", "close"}},
        {"configuration", -1, 1, "1-1.4", "Unexpected configuration",
         {"open 1-1.4", "unconfigure", "configure 1 0 0", "unconfigure", "close"}},
        {"no device there", -1, 0, "2-3", "No USB device at \"2-3\" (simulated)", {"open 2-3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both switches are set for every row, since the rows share one simulated device and a
        // fault would otherwise carry over into the next.
        sim_->failBulkEndpoint = c.failEndpoint;
        sim_->alternateSetting = c.alternateSetting;
        auto s = AttachedSettings<CQuorumUSBLRD200BReceiverSettings>();
        s.m_strDevicePath = c.path;
        auto d = Make(s);
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->Open());
        EXPECT_EQ(d->GetErrorText(), c.error);
        EXPECT_FALSE(d->IsOpen());
        EXPECT_FALSE(sim_->Configured());
        EXPECT_EQ(sim_->TakeCalls(), c.calls);
        // Closed means closed: no command goes out.
        uint8_t reply[16];
        uint32_t got = 0;
        EXPECT_FALSE(d->TransactUSB(reinterpret_cast<const uint8_t*>("?\r"), 2, reply, sizeof reply, &got, 100));
        EXPECT_TRUE(sim_->TakeBulkTrace().empty());
    }

    // The data endpoint refuses: no stream is left running.
    sim_->failBulkEndpoint = 0x82;
    sim_->alternateSetting = 0;
    // Open does not touch endpoint 0x82, so it still succeeds with that endpoint failing. The
    // refusal shows up in StartTransfer, before a single transfer is allocated.
    auto d = Make();
    ASSERT_TRUE(d->Open());
    ASSERT_TRUE(d->CreateBuffers(4096, 8));
    EXPECT_FALSE(d->StartTransfer());
    EXPECT_EQ(d->GetErrorText(), "USB endpoint 0x82 failed (Pipe error)");
    EXPECT_FALSE(sim_->EventThreadRunning());
    EXPECT_EQ(sim_->TransfersEverAllocated(), 0);
}

TEST_F(QuorumUsbThreads, KnownStreamArrivesWholePastFailedAndEmptyTransfers) {
    constexpr uint32_t kBlock = 57937;
    constexpr uint32_t kBlocks = 15;
    const auto stream = test::KnownStream(50u * 1024 * 1024, 101);
    const uint64_t unit = uint64_t(kBlock) * kBlocks;
    std::atomic<uint64_t> consumed{0};
    // Delivery pauses while more than half the buffer is unread: 57937 x 15 = 869055 bytes, so
    // above 434527. A slow reader on a busy machine therefore cannot cause an overflow. The lambda
    // refers to locals of this test while sim_ outlives them, so the stream must have stopped
    // before they go.
    sim_->holdWhile = [&](uint64_t delivered) { return delivered - consumed.load() > unit / 2; };
    // Every 13th transfer fails full of garbage and the one after it comes back empty.
    sim_->badPacketEvery = 13;

    auto d = Make();
    ASSERT_TRUE(d->Open()) << d->GetErrorText();
    ASSERT_TRUE(d->CreateBuffers(kBlock, kBlocks));
    ASSERT_TRUE(d->StartTransfer()) << d->GetErrorText();
    sim_->Feed(stream);
    const test::Received r = test::ReadStream(*d, stream, consumed, 120000);
    EXPECT_EQ(r.bytes, stream.size());
    EXPECT_EQ(r.mismatchAt, SIZE_MAX);
    EXPECT_FALSE(r.overflow);
    EXPECT_FALSE(r.failed) << d->GetErrorText();
    // Called without StopTransfer, so Close itself has to end the event thread and release the
    // transfers.
    EXPECT_TRUE(d->Close());
    EXPECT_FALSE(sim_->EventThreadRunning());
    EXPECT_EQ(sim_->LiveTransfers(), 0);
}

TEST_F(QuorumUsbThreads, ReadsTurnFalseOnceEmptyAfterMoreThanFiftyFailuresInARow) {
    // The shared check is given a way to make the device and knows it only as a CIngestDevice,
    // hence the conversion.
    test::ExpectReaderGivesUpAfterFiftyFailures(*sim_, [this] { return std::unique_ptr<CIngestDevice>(Make()); });
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Builds the 64-byte packet expected on the command endpoint, with zeros after the text. The text
// must not exceed 64 characters, or the copy would run past the vector.
std::vector<uint8_t> Padded(const std::string& s) {
    std::vector<uint8_t> p(64, 0);
    std::copy(s.begin(), s.end(), p.begin());
    return p;
}

TEST_F(QuorumUsbThreads, CommandTransactionsGoOutAndComeBackInPackets) {
    auto d = Make();
    ASSERT_TRUE(d->Open());
    const std::string longCommand(300, 'x');
    // The long command is cut to 255 = 3 x 64 + 63 bytes, so its last packet ends in one zero.
    const struct {
        const char* what;
        std::string command;
        // The first byte of a packet counts the text bytes after it: {4, "1234"} and {3, "5\r\n"}
        // join to "12345\r\n". A count of 60 with two bytes behind it yields just those two.
        std::vector<std::vector<uint8_t>> replies;  // as the reply pipe hands them over
        // A reply that does not fit is cut but still counts as answered: seven bytes into a buffer
        // of 4 give "abcd" and true.
        uint32_t replySize;
        bool ok;
        std::string reply;
        std::vector<BulkTrace> out;
    } cases[] = {
        {"a reply in two packets", "?freq\r", {{4, '1', '2', '3', '4'}, {3, '5', '\r', '\n'}}, 64, true,
         "12345\r\n", {{0x01, Padded("?freq\r")}}},
        // Only 255 bytes of a longer command go, in four packets.
        {"a long command", longCommand, {{7, 'O', 'K', ' ', '2', '5', '5', '\r'}, {1, '\n'}}, 64, true,
         "OK 255\r\n",
         {{0x01, Padded(longCommand.substr(0, 64))},
          {0x01, Padded(longCommand.substr(64, 64))},
          {0x01, Padded(longCommand.substr(128, 64))},
          {0x01, Padded(longCommand.substr(192, 63))}}},
        // A length byte that claims more than came: only what came counts.
        {"a length beyond the packet", "?x\r", {{60, 'O', 'K'}, {3, '1', '2', '3'}, {2, '\r', '\n'}}, 64, true,
         "OK123\r\n", {{0x01, Padded("?x\r")}}},
        {"a reply longer than the buffer", "?x\r", {{7, 'a', 'b', 'c', 'd', 'e', '\r', '\n'}}, 4, true, "abcd",
         {{0x01, Padded("?x\r")}}},
        // Five bytes with CR LF are not yet a reply: it times out.
        {"too short to end", "?x\r", {{5, 'a', 'b', 'c', '\r', '\n'}}, 64, false, "abc\r\n",
         {{0x01, Padded("?x\r")}}},
        {"no answer", "?x\r", {}, 64, false, "", {{0x01, Padded("?x\r")}}},
    };
    // One open receiver serves all rows, so no transaction may spoil the next: after the row that
    // times out, the last one still sends its command and gets nothing back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& r : c.replies) sim_->QueueBulkIn(0x81, r);
        std::vector<uint8_t> reply(c.replySize, 0xAA);
        // Starts at a wrong value, so the row without an answer proves that the count is set to 0.
        uint32_t got = 99;
        const auto command = Bytes(c.command);
        // Rows that must time out wait just 80 ms, the figure expected in the error text; the
        // others get ample time for a slow machine.
        const bool ok = d->TransactUSB(command.data(), uint32_t(command.size()), reply.data(), c.replySize, &got,
                                       c.ok ? 5000 : 80);
        EXPECT_EQ(ok, c.ok) << d->GetErrorText();
        EXPECT_EQ(d->HasUSBTimedOut(), !c.ok);
        if (!c.ok) {
            EXPECT_EQ(d->GetErrorText(), "The receiver did not answer over USB within 80 ms");
        }
        EXPECT_EQ(std::string(reply.begin(), reply.begin() + got), c.reply);
        // All command packets go out before the first reply packet is read. Replies are traced
        // raw, count byte included, and a read that brings nothing leaves no entry.
        std::vector<BulkTrace> expected = c.out;
        for (const auto& r : c.replies) expected.push_back({0x81, r});
        EXPECT_EQ(sim_->TakeBulkTrace(), expected);
    }
}

TEST(QuorumUsbSettings, KindDefaultsAndStoredValues) {
    std::unique_ptr<CIngestDeviceSettings> s(CreateIngestDeviceSettings(kIngestDeviceLRD200B));
    auto* usb = dynamic_cast<CQuorumUSBLRD200BReceiverSettings*>(s.get());
    ASSERT_TRUE(usb);
    EXPECT_EQ(s->GetTypeName(), "Quorum LRD-200B receiver USB interface");
    EXPECT_TRUE(s->UsesDevicePath() && s->UsesWordAligned());
    EXPECT_FALSE(s->UsesPacked() || s->UsesTCPIP() || s->UsesUDPIP());
    EXPECT_TRUE(s->m_bWordAligned);
    std::string guid;
    EXPECT_TRUE(s->GetDeviceInterfaceGuid(&guid));
    EXPECT_EQ(guid, "{D292F00B-13ED-472F-BD38-7CDECE09A88D}");
    EXPECT_FALSE(s->Validate());  // no device chosen, no ids

    auto a = AttachedSettings<CQuorumUSBLRD200BReceiverSettings>();
    // The opposite of the default, so finding false again after loading proves that the value was
    // stored.
    a.m_bWordAligned = false;
    a.m_bPacked = true;  // not the kind's
    EXPECT_TRUE(a.Validate());
    const std::string key = "Software\\Morvane\\Test\\LRD200B";
    ASSERT_TRUE(a.Save(RegCurrentUser(), key, nullptr));
    // The exact set shows that the packed flag, set above but not used by this kind, is not
    // written.
    EXPECT_EQ(test::StoredValueNames(key), (std::set<std::string>{"Word aligned", "Device path", "USB vendor id", "USB product id"}));
    CQuorumUSBLRD200BReceiverSettings back;
    ASSERT_TRUE(back.Load(RegCurrentUser(), key, true, nullptr));
    // a still has m_bPacked set and the loaded copy does not, yet they count as equal: a setting
    // the kind does not use is left out of the comparison.
    EXPECT_FALSE(back.IsDifferent(a));
    EXPECT_FALSE(back.m_bWordAligned);
    EXPECT_FALSE(back.m_bPacked);
    back.SetDefaults();
    EXPECT_TRUE(back.m_bWordAligned);
}

}  // namespace
}  // namespace halvarn
