// The USB LRIT and HRIT interfaces through a simulated USB device: the reader fills the
// locked double buffer in order, a read hands over what arrived since the previous one and
// flags a loss, the stream's event thread ends with every transfer freed, the vendor requests
// go out as the interfaces expect them, and the Si57x oscillator is programmed through them.
// The libusb backend is checked for what a machine without the interface shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data_link_test_support.h"
#include "foundation/registry_helpers.h"
#include "layers/layer_test_support.h"
#include "pipeline/data_link_layer.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/data_source.h"
#include "pipeline/locked_data_buffer.h"
#include "pipeline/usb_device_settings.h"
#include "pipeline/usb_interface.h"
#include "simulated_usb.h"
#include "stream_peer.h"
#include "usb_test_support.h"
#include "support/registry_value_names.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::AttachedSettings;
using test::ControlTrace;
using test::Received;
using test::ReadStream;
using test::SimulatedUsbDevice;

// A read hands over at most one buffer unit, which is block size times block count: 57937 * 15 =
// 869055 bytes here. The streaming tests derive their hold-back from the same product.
constexpr uint32_t kBlockSize = 57937;  // the GOES HRIT link's block
constexpr uint32_t kBlockCount = 15;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// CreateIngestDevice is given no transport, so installed_ is what leads the devices of these tests
// to sim_. It is declared after sim_ because it is initialised from it, and a device local to a
// test body is gone before either of them.
class UsbInterfaceThreads : public ::testing::Test {
protected:
    std::unique_ptr<CIngestDevice> MakeHRIT() {
        const auto s = AttachedSettings<CMorvaneUSBHRITInterfaceSettings>();
        return std::unique_ptr<CIngestDevice>(CreateIngestDevice(kIngestDeviceUSBHRIT, &s));
    }
    std::shared_ptr<SimulatedUsbDevice> sim_ = std::make_shared<SimulatedUsbDevice>();
    test::SimulatedUsbInstalled installed_{sim_};
};

TEST_F(UsbInterfaceThreads, KnownStreamArrivesByteForByteAcrossManyTransfers) {
    const auto stream = test::KnownStream(50u * 1024 * 1024, 31);
    const uint64_t unit = uint64_t(kBlockSize) * kBlockCount;
    // ReadStream adds to this while the predicate below reads it, hence the atomic. The
    // predicate's subtraction is unsigned, so consumed must not pass delivered: the difference
    // would wrap to a huge value and hold the bus. sim_ keeps the predicate with references to
    // these locals, so the stream has to end before the test body does; d is declared later and is
    // therefore destroyed first.
    std::atomic<uint64_t> consumed{0};
    // The bus delivers no faster than the reader takes: half a unit ahead at most.
    sim_->holdWhile = [&](uint64_t delivered) { return delivered - consumed.load() > unit / 2; };
    // Bad packets are mixed into the stream. The checks below still expect it complete and in
    // order with no overflow, so such a packet must neither add bytes nor count as a loss.
    sim_->badPacketEvery = 97;

    auto d = MakeHRIT();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->Open()) << d->GetErrorText();
    EXPECT_TRUE(sim_->Configured());
    ASSERT_TRUE(d->CreateBuffers(kBlockSize, kBlockCount));
    ASSERT_TRUE(d->StartTransfer()) << d->GetErrorText();
    EXPECT_TRUE(sim_->Streaming());
    EXPECT_TRUE(d->IsTransferring());
    // A transfer carries 16 packets of 640 bytes, which is 10240 bytes, and 16 transfers together
    // cover 163840. Bit 7 of endpoint 0x81 marks the direction into the host.
    const TUsbIsoGeometry g = sim_->LastGeometry();
    EXPECT_EQ(g.endpoint, 0x81);
    EXPECT_EQ(g.packetSize, 640u);
    EXPECT_EQ(g.packetsPerTransfer, 16u);
    EXPECT_EQ(g.transferCount, 16u);
    EXPECT_EQ(sim_->LiveTransfers(), 16);

    sim_->Feed(stream);
    const Received r = ReadStream(*d, stream, consumed, 120000);
    EXPECT_EQ(r.bytes, stream.size());
    // SIZE_MAX means that no mismatch was found.
    EXPECT_EQ(r.mismatchAt, SIZE_MAX);
    EXPECT_FALSE(r.overflow);
    EXPECT_FALSE(r.failed) << d->GetErrorText();
    // Many transfers of 10 KB each, handed over in far fewer reads.
    EXPECT_GT(r.blocks, 100u);

    // StopTransfer returns with the event thread ended and the transfers freed, so this bounds the
    // whole wind-down and not just the request to the device.
    const int64_t t = test::SteadyMsNow();
    EXPECT_TRUE(d->StopTransfer());
    EXPECT_LT(test::SteadyMsNow() - t, 1000);
    EXPECT_FALSE(sim_->EventThreadRunning());
    EXPECT_EQ(sim_->LiveTransfers(), 0);
    // At 10240 bytes a transfer the stream takes at least 5120 of them. A total of 16 ever
    // allocated shows that the same transfers are submitted again instead of being replaced.
    EXPECT_EQ(sim_->TransfersEverAllocated(), 16);
    EXPECT_FALSE(sim_->Streaming());
    EXPECT_FALSE(d->IsTransferring());
    EXPECT_TRUE(d->Close());
    EXPECT_FALSE(d->IsOpen());
    EXPECT_FALSE(sim_->Configured());
}

TEST_F(UsbInterfaceThreads, EachReadHandsOverWhatArrivedSinceThePreviousUpToOneUnit) {
    auto d = MakeHRIT();
    ASSERT_TRUE(d->Open()) << d->GetErrorText();
    ASSERT_TRUE(d->CreateBuffers(1000, 2));  // units of 2000 bytes
    ASSERT_TRUE(d->StartTransfer());
    uint8_t* data = nullptr;
    // Length and overflow start with the opposite of what is expected, so the checks fail if Read
    // leaves them unwritten.
    uint32_t length = 1;
    bool overflow = true;
    // Nothing has arrived and the reader runs: nothing, and no failure.
    ASSERT_TRUE(d->Read(&data, &length, &overflow));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(overflow);

    // 5000 bytes arrive between two reads: the read gives the first unit's worth and says the
    // rest was lost.
    const auto first = test::KnownStream(5000, 41);
    sim_->Feed(first);
    // Delivery does not happen on the calling thread. Without this wait the read could come after
    // only part of the 5000 bytes and see no loss, or fewer than 2000 bytes.
    ASSERT_TRUE(sim_->WaitDelivered());
    ASSERT_TRUE(d->Read(&data, &length, &overflow));
    ASSERT_EQ(length, 2000u);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), std::vector<uint8_t>(first.begin(), first.begin() + 2000));
    uint8_t* fileBuffer = nullptr;
    uint32_t fileSize = 0;
    // The file buffer is the block of the last read itself, at the same address, and not a second
    // copy.
    EXPECT_TRUE(d->GetFileBuffer(&fileBuffer, &fileSize));
    EXPECT_EQ(fileBuffer, data);
    EXPECT_EQ(fileSize, 2000u);

    // The block stays as it was until the next read: the reader fills the other unit.
    const auto second = test::KnownStream(700, 42);
    sim_->Feed(second);
    ASSERT_TRUE(sim_->WaitDelivered());
    EXPECT_EQ(std::vector<uint8_t>(data, data + 2000), std::vector<uint8_t>(first.begin(), first.begin() + 2000));
    uint8_t* next = nullptr;
    // The 700 bytes went into the unit that was free, so the address differs. The loss flagged
    // before belonged to the first unit and must not show here.
    ASSERT_TRUE(d->Read(&next, &length, &overflow));
    EXPECT_NE(next, data);
    EXPECT_EQ(std::vector<uint8_t>(next, next + length), second);
    EXPECT_FALSE(overflow);
    // Nothing arrived in between, so this swap brings back the unit that held the 2000 bytes. It
    // has to come back empty, or old data would be handed over twice.
    ASSERT_TRUE(d->Read(&data, &length, &overflow));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(overflow);
}

TEST_F(UsbInterfaceThreads, TheReaderGivesUpAfterMoreThanFiftyFailedTransfersInARow) {
    // The helper runs one round with 50 failures and one with 51, and the second ends with a dead
    // stream. It therefore takes a function that makes a fresh device for each round.
    test::ExpectReaderGivesUpAfterFiftyFailures(*sim_, [this] { return MakeHRIT(); });
}

TEST_F(UsbInterfaceThreads, ClosingOrDeletingAStreamingDeviceEndsTheStreamAndFreesEveryTransfer) {
    for (const bool deleteOnly : {false, true}) {
        SCOPED_TRACE(deleteOnly ? "deleted" : "closed");
        auto d = MakeHRIT();
        ASSERT_TRUE(d->Open());
        ASSERT_TRUE(d->CreateBuffers(kBlockSize, kBlockCount));
        ASSERT_TRUE(d->StartTransfer());
        sim_->Feed(test::KnownStream(100000, 5));
        // Gives the event thread time to handle transfers, so that the end meets a stream in use.
        // Nothing reads the data, but 100000 bytes fit easily in a unit of 869055.
        Pause(20);
        const int64_t t = test::SteadyMsNow();
        if (deleteOnly) {
            d.reset();
        } else {
            // StopTransfer is not called first, so Close has to end the stream itself. The closed
            // device is still deleted at the end of the round, which runs the destructor on a
            // device that has nothing left to stop.
            EXPECT_TRUE(d->Close());
        }
        EXPECT_LT(test::SteadyMsNow() - t, 1000);
        EXPECT_FALSE(sim_->EventThreadRunning());
        EXPECT_EQ(sim_->LiveTransfers(), 0);
        EXPECT_FALSE(sim_->Streaming());
        sim_->TakeTrace();
    }
}

TEST_F(UsbInterfaceThreads, FailuresToOpenOrStartSayWhyAndLeaveNothingRunning) {
    {
        auto s = AttachedSettings<CMorvaneUSBHRITInterfaceSettings>();
        // A path other than that of the simulated device; the vendor and product ids still match,
        // so the path alone makes the open fail.
        s.m_strDevicePath = "2-3";
        std::unique_ptr<CIngestDevice> d(CreateIngestDevice(kIngestDeviceUSBHRIT, &s));
        EXPECT_FALSE(d->Open());
        EXPECT_EQ(d->GetErrorText(), "No USB device at \"2-3\" (simulated)");
        EXPECT_FALSE(d->IsOpen());
    }
    // The device refuses to stream: the start fails with the request's text and the stream
    // that was already running is ended.
    sim_->failRequest = 1;
    auto d = MakeHRIT();
    ASSERT_TRUE(d->Open());
    ASSERT_TRUE(d->CreateBuffers(1000, 4));
    // Request 1 is what StartTransfer sends to the device. The 16 transfers counted below show
    // that the host side of the stream was set up before it went out, so a failed start has to
    // take that down again.
    EXPECT_FALSE(d->StartTransfer());
    EXPECT_EQ(d->GetErrorText(), "USB request 1 failed (Pipe error)");
    EXPECT_FALSE(sim_->EventThreadRunning());
    EXPECT_EQ(sim_->LiveTransfers(), 0);
    EXPECT_EQ(sim_->TransfersEverAllocated(), 16);
}

TEST_F(UsbInterfaceThreads, VendorRequestsAsControlTransfers) {
    // F_XTAL 114.285 MHz, stored valid, no start-up registers.
    const std::vector<uint8_t> xtal = {0x0a, 0xd7, 0xa3, 0x70, 0x3d, 0x92, 0x5c, 0x40};
    // The offsets of the parameter store can be read from the requests below: 0 is the crystal's
    // valid flag, 1 the set-frequency flag, 2 the byte count of the start-up list, 8 to 15 the
    // crystal frequency as a double with its low byte first, and the list itself starts at 64.
    sim_->SetParameters(0, {1, 0, 0});
    sim_->SetParameters(8, xtal);
    sim_->SetRegisters({{7, 0xE1}, {8, 0xC2}, {9, 0xA0}, {10, 0x12}, {11, 0x34}, {12, 0x56}, {135, 0}, {137, 0}});
    // The register read returns bare values without their numbers, so their place tells which is
    // which: 7 to 12 come first, then 135 and 137.
    const std::vector<uint8_t> registers = {0xE1, 0xC2, 0xA0, 0x12, 0x34, 0x56, 0, 0};
    // 100 MHz: HS_DIV 9 (code 5), N1 6 (code 5), RFREQ 5400 / 114.285 = 0x2F40135A9 / 2^28.
    const std::vector<uint8_t> list100 = {0x89, 0x10, 0x07, 0xA1, 0x08, 0x42, 0x09, 0xF4, 0x0A,
                                          0x01, 0x0B, 0x35, 0x0C, 0xA9, 0x89, 0x00, 0x87, 0x40};
    // In a trace, true marks a read. Request 3 reads the store and carries the length before the
    // offset, here 8 bytes from offset 8. Request 4 writes it and carries the offset first with a
    // zero after it, so the two must not be built alike.
    const ControlTrace readXtal{true, 3, 8, 8, xtal};

    const auto s = AttachedSettings<CMorvaneUSBLRITInterfaceSettings>();
    // Built without a transport of its own, so its requests reach sim_ through installed_.
    CMorvaneUSBLRITInterface d(&s);
    ASSERT_TRUE(d.Open()) << d.GetErrorText();
    ASSERT_TRUE(d.CreateBuffers(1000, 4));
    double mhz = 0;
    bool flag = false;
    uint8_t byte = 0;
    TXORegisterMap map;
    // One call and the exact requests it must send, in order. The rows share one device and build
    // on each other: GetControlByte expects the 0x5A written just before it, and StopTransfer
    // needs the stream that the first row started.
    struct Row {
        const char* operation;
        std::function<bool()> run;
        std::vector<ControlTrace> trace;
    };
    // IsTransferring asks the device and does not answer from a local flag, and Close sends the
    // stop request even after StopTransfer. Storing a frequency first clears the set-frequency
    // flag, then writes the 18 list bytes in pieces of 8, 8 and 2, then their count, and sets the
    // flag last. A store that is cut short thus leaves the flag at 0 and not a half-written list
    // marked as usable.
    const Row rows[] = {
        {"StartTransfer", [&] { return d.StartTransfer(); }, {{false, 1, 1, 0, {}}}},
        {"IsTransferring", [&] { return d.IsTransferring(); }, {{true, 2, 0, 0, {1}}}},
        {"StopTransfer", [&] { return d.StopTransfer(); }, {{false, 1, 0, 0, {}}}},
        {"SetControlByte 0x5A", [&] { return d.SetControlByte(0x5A); }, {{false, 20, 0x5A, 0, {}}}},
        {"GetControlByte", [&] { return d.GetControlByte(&byte) && byte == 0x5A; }, {{true, 21, 0, 0, {0x5A}}}},
        {"ReadXtalValidFlag", [&] { return d.ReadXtalValidFlag(&flag) && flag; }, {{true, 3, 1, 0, {1}}}},
        {"ReadSetFrequencyFlag", [&] { return d.ReadSetFrequencyFlag(&flag) && !flag; }, {{true, 3, 1, 1, {0}}}},
        {"ReadXtalFrequency", [&] { return d.ReadXtalFrequency(&mhz) && mhz == 114.285; }, {readXtal}},
        {"SetXtalValidFlag", [&] { return d.SetXtalValidFlag(true); }, {{false, 4, 0, 0, {1}}}},
        {"WriteSetFrequencyFlag", [&] { return d.WriteSetFrequencyFlag(false); }, {{false, 4, 1, 0, {0}}}},
        {"WriteXtalFrequency", [&] { return d.WriteXtalFrequency(114.285); }, {{false, 4, 8, 0, xtal}}},
        {"ReadOscillatorRegisters", [&] { return d.ReadOscillatorRegisters(&map) && map.size() == 8; },
         {{true, 6, 8, 0, registers}}},
        {"GetXOFrequency", [&] { return d.GetXOFrequency(&mhz); }, {readXtal, {true, 6, 8, 0, registers}}},
        {"SetXOFrequency 100", [&] { return d.SetXOFrequency(100.0, false); }, {readXtal, {false, 8, 0, 0, list100}}},
        {"SetXOFrequency 100, stored",
         [&] { return d.SetXOFrequency(100.0, true); },
         {readXtal,
          {false, 8, 0, 0, list100},
          {false, 4, 1, 0, {0}},
          {false, 4, 64, 0, std::vector<uint8_t>(list100.begin(), list100.begin() + 8)},
          {false, 4, 72, 0, std::vector<uint8_t>(list100.begin() + 8, list100.begin() + 16)},
          {false, 4, 80, 0, std::vector<uint8_t>(list100.begin() + 16, list100.end())},
          {false, 4, 2, 0, {18}},
          {false, 4, 1, 0, {1}}}},
        {"Close", [&] { return d.Close(); }, {{false, 1, 0, 0, {}}}},
    };
    for (const Row& row : rows) {
        // Drops what came before, such as the requests sent by Open, so that the comparison sees
        // this row's requests alone.
        sim_->TakeTrace();
        // The device keeps two error texts: stream failures go to GetErrorText and those of vendor
        // requests to GetRequestErrorText. Both are printed because the rows mix the two kinds.
        EXPECT_TRUE(row.run()) << row.operation << ": " << d.GetErrorText() << d.GetRequestErrorText();
        EXPECT_EQ(sim_->TakeTrace(), row.trace) << row.operation;
    }
}

// The LRIT interface's oscillator, programmed through the simulated device's registers.
class UsbLritOscillator : public ::testing::Test {
protected:
    // The trace is emptied after Open so that ExpectNothingWritten judges the requests of the test
    // itself.
    void SetUp() override {
        ASSERT_TRUE(d_.Open()) << d_.GetErrorText();
        sim_->TakeTrace();
    }
    // Only the F_XTAL read went out: nothing was written.
    void ExpectNothingWritten(const char* what) {
        // Taking the trace also empties it, so a later call covers what was sent since this one.
        for (const ControlTrace& t : sim_->TakeTrace()) EXPECT_TRUE(t.in) << what << ": request " << int(t.request);
    }
    // The order of the members matters: d_ is initialised from the two above it and is destroyed
    // before them.
    std::shared_ptr<SimulatedUsbDevice> sim_ = std::make_shared<SimulatedUsbDevice>();
    CMorvaneUSBLRITInterfaceSettings s_ = AttachedSettings<CMorvaneUSBLRITInterfaceSettings>();
    CMorvaneUSBLRITInterface d_{&s_, std::make_unique<test::SimulatedUsbTransport>(sim_)};
};

TEST_F(UsbLritOscillator, RegisterReadModifyWriteRoundTrip) {
    // The frequency calculations start from the stored crystal frequency and fail while it is
    // missing, so it is written first.
    ASSERT_TRUE(d_.WriteXtalFrequency(114.285));
    double before = 0;
    ASSERT_TRUE(d_.GetXOFrequency(&before));
    // 1417.5 MHz is the highest frequency the dividers allow, 5670 / 4. The others need larger
    // divider products, up to around 500 for 10 MHz.
    for (const double f : {100.0, 10.0, 161.132812, 1417.5}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(d_.SetXOFrequency(f, true)) << d_.GetRequestErrorText();
        double after = 0;
        ASSERT_TRUE(d_.GetXOFrequency(&after));
        // One step of RFREQ moves the DCO by 114.285 / 2^28, about 4.3e-7 MHz. Against a DCO of at
        // least 4850 MHz that is below 1e-10 of the frequency, so the tolerance of 1e-9 leaves
        // room for rounding but not for a wrong bit further up.
        EXPECT_NEAR(after, f, f * 1e-9);
        // The registers the device now holds say the same, and the start-up store holds the
        // list that set them.
        TXORegisterMap map;
        ASSERT_TRUE(d_.ReadOscillatorRegisters(&map));
        // RFREQ is a fixed-point number with 28 fractional bits, so scaling by 2^-28 gives the
        // multiplier of the crystal frequency.
        const double dco = 114.285 * std::ldexp(double(CMorvaneUSBLRITInterface::GetRFREQ(map)), -28);
        EXPECT_GE(dco, 4850.0);
        EXPECT_LE(dco, 5670.0);
        EXPECT_NEAR(dco / (CMorvaneUSBLRITInterface::GetHSDivider(map) * CMorvaneUSBLRITInterface::GetN1Divider(map)),
                    f, f * 1e-9);
        bool set = false;
        ASSERT_TRUE(d_.ReadSetFrequencyFlag(&set));
        EXPECT_TRUE(set);
        EXPECT_EQ(sim_->Parameters(2, 1), std::vector<uint8_t>{18});
        const auto stored = sim_->Parameters(64, 18);
        // The stored list holds pairs of register number and value. The first pair is for register
        // 137, so registers 7 to 12 begin at byte 2: for i = 5 the number 12 is at byte 12 and its
        // value at byte 13.
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(stored[2 + 2 * i], 7 + i);
            EXPECT_EQ(stored[3 + 2 * i], map[uint8_t(7 + i)]);
        }
    }
}

TEST_F(UsbLritOscillator, RefusesWhatTheChipCannotDoAndWritesNothing) {
    ASSERT_TRUE(d_.WriteXtalFrequency(114.285));
    sim_->TakeTrace();
    // Kept to show afterwards that the refusals left the chip's registers as they were, besides
    // sending no write.
    const auto registers = sim_->Registers();
    // 1417.6 MHz needs 5670.4 MHz even with the smallest product, 4 * 1. 3.4 MHz reaches just
    // 4787.2 MHz with the largest, 11 * 128 = 1408. NaN compares false with both ends of the
    // range, so it must not slip through a test for being outside.
    for (const double f : {1417.6, 3.4, 0.0, -100.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(d_.SetXOFrequency(f, true)) << f;
        EXPECT_FALSE(d_.GetRequestErrorText().empty()) << f;
        ExpectNothingWritten("frequency out of range");
    }
    EXPECT_EQ(sim_->Registers(), registers);

    // A list longer than the store is not stored.
    TXORegisterList tooLong(33, MULITXORegister{7, 0});
    EXPECT_FALSE(d_.StoreStartupRegisters(tooLong));
    ExpectNothingWritten("long list");
    // The limit itself is accepted: 32 registers take 64 bytes, two for each, where 33 would take
    // 66. This call does write, so the trace is emptied before the next check.
    EXPECT_TRUE(d_.StoreStartupRegisters(TXORegisterList(32, MULITXORegister{7, 0})));
    sim_->TakeTrace();

    // Crystal frequencies that are no frequency are refused.
    for (const double f : {0.0, -1.0, std::numeric_limits<double>::infinity()}) EXPECT_FALSE(d_.WriteXtalFrequency(f));
    ExpectNothingWritten("crystal frequency");
}

TEST_F(UsbLritOscillator, FailsWithoutTheCrystalFrequencyOrWithInvalidDividers) {
    // The store as it comes: F_XTAL was never written.
    double mhz = 0;
    EXPECT_FALSE(d_.GetXOFrequency(&mhz));
    EXPECT_FALSE(d_.SetXOFrequency(100.0, false));
    ExpectNothingWritten("no crystal frequency");

    // With the crystal frequency in place, the failures below can come from the dividers alone.
    ASSERT_TRUE(d_.WriteXtalFrequency(114.285));
    // HS_DIV is stored as the divider minus 4 in the top three bits of register 7. Codes 4 and 6
    // would mean 8 and 10, which the chip does not have, so decoding must fail and not return a
    // frequency.
    for (const uint8_t invalidCode : {4, 6}) {
        sim_->SetRegisters({{7, uint8_t(invalidCode << 5)}});
        EXPECT_FALSE(d_.GetXOFrequency(&mhz)) << int(invalidCode);
    }
    // Nothing works on a closed device.
    d_.Close();
    // The value was accepted a moment ago, so what makes it fail now is the closed device.
    EXPECT_FALSE(d_.WriteXtalFrequency(114.285));
    EXPECT_FALSE(d_.SetControlByte(1));
    uint8_t byte;
    EXPECT_FALSE(d_.GetControlByte(&byte));
    EXPECT_EQ(d_.GetRequestErrorText(), "The USB device is not open");
}

TEST(Si57x, DividerSearchTakesTheFirstPairInTheDcoRange) {
    // Both ends of the DCO range count as inside. Several pairs fit 100 MHz: 9 * 6 gives 5400 MHz,
    // 7 * 8 gives 5600 and 5 * 10 gives 5000. The row therefore pins down which one the search
    // returns, and the register lists expected elsewhere depend on that choice.
    const struct {
        double mhz;
        int hs, n1;  // 0: no pair fits
    } cases[] = {
        {100.0, 9, 6},                       // HS_DIV 11 with N1 6 gives 6600 MHz, above the range
        {1417.5, 4, 1},                      // 5670 MHz, the top of the range
        {1417.51, 0, 0},
        {4850.0 / (11 * 128), 11, 128},      // 4850 MHz, the bottom of the range
        {4849.9 / (11 * 128), 0, 0},
        {0.0, 0, 0},
        {-1.0, 0, 0},
    };
    for (const auto& c : cases) {
        int hs = 0, n1 = 0;
        EXPECT_EQ(si57x::FindDividers(c.mhz, &hs, &n1), c.hs != 0) << c.mhz;
        // Without a fitting pair the return value is all that is checked, so callers should not
        // rely on hs and n1 then.
        if (c.hs) {
            EXPECT_EQ(hs, c.hs) << c.mhz;
            EXPECT_EQ(n1, c.n1) << c.mhz;
        }
    }
}

TEST(Si57x, RegistersCarryTheDividersAndRfreq) {
    uint64_t rfreq = 0;
    // 5400 / 114.285 is about 47.25. The whole part 47 is 0x2F and sits above the 28 fractional
    // bits, which are the last seven hex digits.
    ASSERT_TRUE(si57x::RFREQOf(5400.0, 114.285, &rfreq));
    EXPECT_EQ(rfreq, 0x2F40135A9u);
    // Register 7 takes the HS_DIV code 9 - 4 = 5 in its top three bits and the upper five bits of
    // the N1 code 6 - 1 = 5, giving 0xA1. Register 8 takes the lower two bits of the N1 code and
    // the top six of RFREQ, giving 0x42. The remaining 32 bits of RFREQ fill registers 9 to 12.
    const TXORegisterList list = si57x::FrequencyRegisters(9, 6, rfreq);
    TXORegisterMap map;
    // A number that occurs twice keeps its last value, just as writing the list in order would
    // leave the chip.
    for (const auto& r : list) map[r.number] = r.value;
    EXPECT_EQ(si57x::GetHSDivider(map), 9);
    EXPECT_EQ(si57x::GetN1Divider(map), 6);
    EXPECT_EQ(si57x::GetRFREQ(map), rfreq);
    // Extreme dividers survive the packing: N1 128 spans both registers.
    map.clear();
    // The codes are 7 for HS_DIV and 127 for N1, and RFREQ has its 38 bits set, so registers 7 to
    // 12 become 0xFF throughout. A mask that is one bit short in packing or unpacking changes one
    // of the three results.
    for (const auto& r : si57x::FrequencyRegisters(11, 128, (uint64_t(1) << 38) - 1)) map[r.number] = r.value;
    EXPECT_EQ(si57x::GetHSDivider(map), 11);
    EXPECT_EQ(si57x::GetN1Divider(map), 128);
    EXPECT_EQ(si57x::GetRFREQ(map), (uint64_t(1) << 38) - 1);
    // An RFREQ beyond 38 bits is refused.
    EXPECT_FALSE(si57x::RFREQOf(5400.0, 0.000001, &rfreq));
}

TEST(LockedDataBuffer, SwapsHandOverTheWrittenUnitAndCountTheLoss) {
    CLockedDataBuffer b;
    uint8_t* data = nullptr;
    uint64_t used = 0;
    EXPECT_FALSE(b.Write("x", 1)) << "no buffer yet";
    EXPECT_FALSE(b.Swap());
    // The size is that of one unit: four bytes can be written between two swaps, whatever the
    // other unit holds.
    ASSERT_TRUE(b.Create(4));
    ASSERT_TRUE(b.Write("abc", 3));
    ASSERT_TRUE(b.Swap());
    ASSERT_TRUE(b.PeekRead(&data, &used));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), used), "abc");
    // PeekRead shows the unit without consuming it, so the read position stays at 0.
    EXPECT_EQ(b.GetReadPosition(), 0u);
    EXPECT_FALSE(b.IsReadOverflowed());
    // Five bytes for a unit of four. The write still succeeds and keeps the first four; the loss
    // shows once the unit is swapped to the reading side.
    ASSERT_TRUE(b.Write("defgh", 5));
    ASSERT_TRUE(b.Swap());
    ASSERT_TRUE(b.PeekRead(&data, &used));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), used), "defg");
    EXPECT_TRUE(b.IsReadOverflowed());
    // The unit handed out before is empty when it is written again.
    ASSERT_TRUE(b.Swap());
    ASSERT_TRUE(b.PeekRead(&data, &used));
    EXPECT_EQ(used, 0u);
    EXPECT_FALSE(b.IsReadOverflowed());
    b.Free();
    // After Free the buffer is back in the state before Create, in which a swap fails.
    EXPECT_FALSE(b.Swap());
}

TEST(UsbDeviceSettings, KindsFactoriesAndValidation) {
    const struct {
        int type;
        const char* name;
        const char* guid;
    } kinds[] = {
        {2, "Morvane USB LRIT interface", "{BEB33E88-C91F-4D5F-B38A-066056B70CB0}"},
        {3, "Morvane USB HRIT interface", "{59DA5803-529A-45A8-8C18-1D7EC2B9FB77}"},
    };
    for (const auto& k : kinds) {
        std::unique_ptr<CIngestDeviceSettings> s(CreateIngestDeviceSettings(k.type));
        ASSERT_TRUE(s) << k.type;
        EXPECT_EQ(s->GetTypeName(), k.name);
        EXPECT_TRUE(s->UsesDevicePath());
        EXPECT_FALSE(s->UsesPacked() || s->UsesWordAligned() || s->UsesTCPIP() || s->UsesUDPIP());
        std::string guid;
        s->GetDeviceInterfaceGuid(&guid);
        EXPECT_EQ(guid, k.guid);
        // The path and the ids belong to the USB settings, so the general pointer from the factory
        // has to be cast before they can be set.
        auto* usb = dynamic_cast<CUSBIngestDeviceSettings*>(s.get());
        ASSERT_TRUE(usb);
        // Nothing chosen yet: not valid, and the device does not open and says nothing.
        EXPECT_FALSE(s->Validate());
        std::unique_ptr<CIngestDevice> d(CreateIngestDevice(k.type, s.get()));
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->IsType(k.type));
        EXPECT_FALSE(d->Open());
        EXPECT_EQ(d->GetErrorText(), "");
        // Both ids must lie between 1 and 0xFFFF. They are held in 32 bits, so 0x10000 arrives
        // whole and is refused as too large.
        const struct {
            const char* path;
            int32_t vendor, product;
            bool valid;
        } values[] = {{"1-1.4", 0x1234, 0x5678, true}, {"", 0x1234, 0x5678, false},
                      {"1-1.4", 0, 0x5678, false},     {"1-1.4", 0x1234, 0x10000, false},
                      {"1-1.4", 0xFFFF, 1, true}};
        for (const auto& v : values) {
            usb->m_strDevicePath = v.path;
            usb->m_nUSBVendorId = v.vendor;
            usb->m_nUSBProductId = v.product;
            EXPECT_EQ(s->Validate(), v.valid) << v.path << " " << v.vendor << ":" << v.product;
        }
    }
}

TEST(UsbDeviceSettings, StoresThePathAndTheIdsOnly) {
    auto a = AttachedSettings<CMorvaneUSBHRITInterfaceSettings>();
    a.m_nTCPIPPort = 5000;  // not the kind's
    const std::string key = "Software\\Morvane\\Test\\USB";
    ASSERT_TRUE(a.Save(RegCurrentUser(), key, nullptr));
    EXPECT_EQ(test::StoredValueNames(key), (std::set<std::string>{"Device path", "USB vendor id", "USB product id"}));

    CMorvaneUSBHRITInterfaceSettings back;
    ASSERT_TRUE(back.Load(RegCurrentUser(), key, true, nullptr));
    // The port is 5000 in one and 0 in the other, yet they count as equal: the comparison skips
    // what the kind does not store. The product id changed below does count.
    EXPECT_FALSE(back.IsDifferent(a));
    EXPECT_EQ(back.m_strDevicePath, "1-1.4");
    EXPECT_EQ(back.m_nUSBVendorId, SimulatedUsbDevice::kVendorId);
    EXPECT_EQ(back.m_nTCPIPPort, 0);
    back.m_nUSBProductId = 1;
    EXPECT_TRUE(back.IsDifferent(a));
    CMorvaneUSBHRITInterfaceSettings copy(back);
    EXPECT_EQ(copy.m_nUSBProductId, 1);
    EXPECT_TRUE(a.IsDifferent(CMorvaneUSBLRITInterfaceSettings())) << "another kind always differs";
}

// The real backend on a machine without the interface (and maybe without any USB system).
TEST(SimulatedUsbBulk, OutAndInTransfersStallsAndTimeOuts) {
    auto sim = std::make_shared<SimulatedUsbDevice>();
    test::SimulatedUsbTransport t(sim);
    std::string error;
    uint8_t buffer[64];
    uint32_t got = 0;
    // The transport has not been opened yet, so this has to fail with a reason before anything
    // reaches the simulated device.
    EXPECT_FALSE(t.BulkOut(0x01, buffer, 1, 100, &error));
    EXPECT_EQ(error, "The USB device is not open");
    ASSERT_TRUE(t.Open(SimulatedUsbDevice::kVendorId, SimulatedUsbDevice::kProductId, SimulatedUsbDevice::kPath,
                       &error));

    const uint8_t command[] = {'S', 'N', '?', '\r'};
    EXPECT_TRUE(t.BulkOut(0x01, command, sizeof command, 100, &error));
    sim->QueueBulkIn(0x81, {3, 'O', 'K', '\r', '\n'});
    EXPECT_TRUE(t.BulkIn(0x81, buffer, 3, &got, 100, &error));  // a short buffer takes what fits
    EXPECT_EQ(got, 3u);
    // The two queued bytes that did not fit in the short buffer are gone. They do not start the
    // next read, which times out with a count of 0.
    EXPECT_FALSE(t.BulkIn(0x81, buffer, sizeof buffer, &got, 100, &error));
    EXPECT_EQ(error, "USB endpoint 0x81 failed (Operation timed out)");
    EXPECT_EQ(got, 0u);
    sim->failBulkEndpoint = 0x01;
    EXPECT_FALSE(t.BulkOut(0x01, command, sizeof command, 100, &error));
    EXPECT_EQ(error, "USB endpoint 0x01 failed (Pipe error)");
    EXPECT_FALSE(t.ClearHalt(0x01, &error));
    sim->failBulkEndpoint = -1;
    EXPECT_TRUE(t.ClearHalt(0x01, &error));

    // The read is traced with the 3 bytes it handed over and not the 5 that were queued, and the
    // one that timed out leaves no entry.
    const std::vector<test::BulkTrace> expected = {
        {0x01, {'S', 'N', '?', '\r'}}, {0x81, {3, 'O', 'K'}}, {0x01, {}}};
    EXPECT_EQ(sim->TakeBulkTrace(), expected);
}

TEST(LibusbTransport, FailsClearlyWhenNoInterfaceIsAttached) {
    auto t = CreateLibusbTransport();
    // The list starts with an entry, so a successful listing must clear it to report that nothing
    // was found.
    std::vector<TUsbDeviceInfo> devices{{1, 1, "x"}};
    std::string error;
    const bool listed = t->ListDevices(0xFFFE, 0xFFFE, &devices, &error);
    if (listed) {
        EXPECT_TRUE(devices.empty());
    } else {
        EXPECT_EQ(error.rfind("The USB system is not available (", 0), 0u) << error;
    }
    error.clear();
    EXPECT_FALSE(t->Open(0xFFFE, 0xFFFE, "1-1", &error));
    // With no USB system the text depends on the machine. It is then taken from Open itself, and
    // the data source below has to repeat it word for word.
    const std::string expected = listed ? "No USB device fffe:fffe is attached" : error;
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(t->IsOpen());
    EXPECT_TRUE(t->StopIsoStream());
    // Bulk transfers of a transport that holds no device fail without touching the buffer.
    uint8_t byte = 0xA5;
    // Starts at 7 to show that a failed read sets the count to 0, while the byte keeps its value.
    uint32_t got = 7;
    EXPECT_FALSE(t->BulkIn(0x81, &byte, 1, &got, 10, &error));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(byte, 0xA5);
    EXPECT_FALSE(t->BulkOut(0x01, &byte, 1, 10, &error));
    EXPECT_FALSE(t->ClearHalt(0x81, &error));

    // Through the data source, as the data link layer reports it.
    CMorvaneUSBHRITInterfaceSettings s;
    s.m_strDevicePath = "1-1";
    s.m_nUSBVendorId = 0xFFFE;
    s.m_nUSBProductId = 0xFFFE;
    test::RecordingEvents events;
    test::TempDir dir("usb");
    CDataSource source(events, dir.path().string(), 1000, 4);
    CDataSourceSettings ds;
    ds.deviceType = kIngestDeviceUSBHRIT;
    ds.deviceSettings = &s;
    EXPECT_FALSE(source.Open(ds));
    // An unplugged interface may be plugged in again: it is tried again.
    EXPECT_TRUE(events.Logged("!!! Could not open data source \"Morvane USB HRIT interface\" - " + expected +
                              " (tried again every 10 s)"))
        << (events.lines.empty() ? "" : events.lines.back());
    EXPECT_EQ(events.alarms, std::vector<std::string>{"2 The data source could not be opened: " + expected +
                                                      ". It is tried again every 10 s."});
}

// A data link layer whose worker turns the test drives; it checks what it reads against the
// stream it expects.
class CheckingDataLink : public CDataLinkLayer {
public:
    // The vector is held by reference and must outlive the layer. The receiver mode is the same 27
    // that the test gives to its CDataLinkLayerSettings.
    CheckingDataLink(const std::string& folder, uint32_t blockSize, uint32_t blockCount,
                     const std::vector<uint8_t>& expected)
        : CDataLinkLayer(folder), m_expected(expected) {
        m_nIngestBlockSize = blockSize;
        m_nIngestBlockCount = blockCount;
        m_nSyncMarkerLength = 4;
        m_nReceiverMode = 27;
    }
    // The worker has to stop here and not in the base destructor: by then the members that
    // ReadData uses would be gone and the override no longer in effect.
    ~CheckingDataLink() override { StopWorker(); }
    // Lets the base class read a block, then compares it with the expected stream at the offset
    // reached so far. A failed read counts as length 0. The length is checked before memcmp so
    // that surplus data is reported and not read past the end, and the first mismatch is the one
    // kept.
    bool ReadData() override {
        const bool ok = CDataLinkLayer::ReadData();
        const uint64_t at = consumed.load();
        const uint32_t n = ok ? GetBlockLength() : 0;
        if (n && mismatchAt == SIZE_MAX &&
            (at + n > m_expected.size() || std::memcmp(GetBlock(), m_expected.data() + at, n) != 0))
            mismatchAt = at;
        // Raised after the comparison, because it also lets the held bus deliver more.
        consumed += n;
        return ok;
    }
    std::atomic<uint64_t> consumed{0};
    size_t mismatchAt = SIZE_MAX;

private:
    const std::vector<uint8_t>& m_expected;
};

TEST_F(UsbInterfaceThreads, KnownStreamArrivesThroughTheDataLinkLayer) {
    test::FakeClock clock{test::UtcMs(2026, 3, 1, 12)};
    test::TempDir dir{"usb-link"};
    test::RecordingLogger logger;
    const auto stream = test::KnownStream(50u * 1024 * 1024, 32);
    CheckingDataLink l(dir.path().string(), kBlockSize, kBlockCount, stream);
    l.SetLogger(&logger);
    const uint64_t unit = uint64_t(kBlockSize) * kBlockCount;
    sim_->holdWhile = [&](uint64_t delivered) { return delivered - l.consumed.load() > unit / 2; };
    // The stream is queued before the device is even open; it starts to flow once the layer has
    // opened the source.
    sim_->Feed(stream);

    CDataLinkLayerSettings s(27);
    s.m_nIngestDeviceType = kIngestDeviceUSBHRIT;
    // Creates the settings object for the device type set just above, so the type has to come
    // first. The path and ids are then copied into it.
    ASSERT_TRUE(s.CreateIngestDeviceSettings());
    s.m_pIngestDeviceSettings->CopyFrom(AttachedSettings<CMorvaneUSBHRITInterfaceSettings>());
    clock.Advance(1000);
    ASSERT_TRUE(l.ApplySettings(&s));
    ASSERT_TRUE(l.Initialise());
    // The deadline uses the steady clock, since the fake clock stands still during the loop and
    // would not end it.
    const int64_t end = test::SteadyMsNow() + 120000;
    // Counts logged data source failures, so that the loop ends at the first one and does not wait
    // out the two minutes.
    auto sourceFailures = [&] {
        size_t n = 0;
        for (const auto& line : logger.LinesOf("RECP: !!! ")) n += line.find("data source") != std::string::npos;
        return n;
    };
    while (l.consumed.load() < stream.size() && test::SteadyMsNow() < end && sourceFailures() == 0) {
        l.LoopTurn();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the worker's idle pause, shortened
    }
    EXPECT_EQ(sourceFailures(), 0u);
    // Exactly one opening: the source was not dropped and opened again on the way.
    EXPECT_EQ(logger.LinesOf("RECP: Opened data source \"Morvane USB HRIT interface\"").size(), 1u);
    EXPECT_TRUE(sim_->Streaming());
    EXPECT_EQ(l.consumed.load(), stream.size());
    EXPECT_EQ(l.mismatchAt, SIZE_MAX);
    // CleanUp must end the stream before l is destroyed, as the predicate held by sim_ refers to
    // l.
    EXPECT_TRUE(l.CleanUp());
    EXPECT_FALSE(sim_->EventThreadRunning());
    EXPECT_EQ(sim_->LiveTransfers(), 0);
    EXPECT_FALSE(sim_->Streaming());
}

}  // namespace
}  // namespace halvarn
