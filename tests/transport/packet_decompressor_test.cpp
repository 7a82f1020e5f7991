/*
 * Checks the Rice decompressor against data packed by the test encoder. Each round trip makes
 * sample lines, encodes them with the same options, bit depth, block size and line length that the
 * decompressor is given, and expects the samples back byte for byte. The remaining tests pin down
 * the result codes and their texts for bad parameters, missing input, wrong output sizes and a
 * library lock held by another thread.
 */
#include "transport/packet_decompressor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/timed_lock.h"
#include "transport/rice_packets.h"

namespace halvarn {
namespace {

constexpr int kOptions = 0x31;  // MSB first, nearest-neighbour, K13 allowed: the GOES default

struct RiceCase {
    int bits, pixels, linesPerPacket;
};

class RiceDecode : public ::testing::TestWithParam<RiceCase> {};

TEST_P(RiceDecode, LinesDecodeExactly) {
    const RiceCase c = GetParam();
    std::vector<uint8_t> samples;
    // The last argument differs per line, so that a packet of several lines isn't one line
    // repeated.
    for (int l = 0; l < c.linesPerPacket; ++l) {
        const auto line = test::RiceTestLine(c.pixels, c.bits, l + 1);
        samples.insert(samples.end(), line.begin(), line.end());
    }
    const auto packed = test::RiceEncode(samples, kOptions, c.bits, 16, c.pixels);
    ASSERT_FALSE(packed.empty());
    // Guards the test itself: the packed data must really be smaller than the samples.
    ASSERT_LT(packed.size(), samples.size());

    CRiceDecompressor rice(kOptions, c.bits, 16, c.pixels, c.linesPerPacket);
    // Samples above 8 bits take two bytes, so 10 bits, 1000 pixels and 3 lines give 1000 x 2 x 3 =
    // 6000 bytes.
    EXPECT_EQ(rice.GetExpectedOutputSize(), samples.size());
    ASSERT_TRUE(rice.Decompress(packed.data(), packed.size())) << rice.GetResultText();
    EXPECT_EQ(rice.GetResultCode(), 0);
    EXPECT_EQ(rice.GetResultText(), "Successful");
    const uint8_t* out = nullptr;
    uint64_t length = 0;
    ASSERT_TRUE(rice.GetOutput(&out, &length));
    ASSERT_EQ(length, samples.size());
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), samples);
}

// 1001 pixels is no multiple of the block size: 62 blocks of 16 cover 992 and leave 9 pixels for a
// partly filled last block.
INSTANTIATE_TEST_SUITE_P(Bits, RiceDecode,
                         ::testing::Values(RiceCase{8, 2000, 1}, RiceCase{10, 2000, 1}, RiceCase{12, 2000, 1},
                                           RiceCase{10, 1000, 3}, RiceCase{8, 1001, 1}));

TEST(RiceDecompressor, SizesFollowTheParameters) {
    CRiceDecompressor rice(kOptions, 10, 16, 2000, 1);
    // 2000 pixels x 2 bytes x 1 line; the same line splits into 2000 / 16 = 125 blocks.
    EXPECT_EQ(rice.GetExpectedOutputSize(), 4000u);
    EXPECT_EQ(rice.GetBlocksPerScanLine(), 125u);
    EXPECT_EQ(rice.GetBytesPerPixel(), 2u);
    EXPECT_EQ(rice.GetName(), "Rice");
    // Code 1 is the state before any Decompress call; success is 0.
    EXPECT_EQ(rice.GetResultCode(), 1);
    EXPECT_EQ(rice.GetResultText(), "Not performed");
}

TEST(RiceDecompressor, InvalidParametersGive100WithoutReadingTheInput) {
    const struct {
        // Each row breaks one parameter: an odd and a too large block, bit depths of 0 and 25, a
        // line shorter than its block, a line too long, and no lines.
        int bits, block, pixels, lines;
    } cases[] = {{8, 15, 2000, 1}, {8, 66, 2000, 1}, {0, 16, 2000, 1}, {25, 16, 2000, 1},
                 {8, 16, 8, 1},    {8, 16, 70000, 1}, {8, 16, 2000, 0}};
    for (const auto& c : cases) {
        CRiceDecompressor rice(kOptions, c.bits, c.block, c.pixels, c.lines);
        // The null input would give code 2, as below, so getting 100 proves that the parameters
        // are checked first.
        EXPECT_FALSE(rice.Decompress(nullptr, 0));
        EXPECT_EQ(rice.GetResultCode(), 100) << c.bits << " " << c.block << " " << c.pixels << " " << c.lines;
        EXPECT_EQ(rice.GetResultText(), "Invalid decompression parameters");
    }
    CRiceDecompressor rice(kOptions, 8, 16, 2000, 1);
    EXPECT_FALSE(rice.Decompress(nullptr, 10));
    EXPECT_EQ(rice.GetResultCode(), 2);
    EXPECT_EQ(rice.GetResultText(), "Input buffer invalid");
}

// Packets that decode to more than the decompressor expects overflow its buffer; one that
// ends early is short (102, which has no text of its own).
TEST(RiceDecompressor, OutputSizeMismatches) {
    auto lines = test::RiceTestLine(2000, 8, 3);
    const auto second = test::RiceTestLine(2000, 8, 4);
    lines.insert(lines.end(), second.begin(), second.end());
    const auto twoLines = test::RiceEncode(lines, kOptions, 8, 16, 2000);
    ASSERT_FALSE(twoLines.empty());
    // Room for 2000 bytes, but the packet decodes to 4000.
    CRiceDecompressor oneLine(kOptions, 8, 16, 2000, 1);
    EXPECT_FALSE(oneLine.Decompress(twoLines.data(), twoLines.size()));
    EXPECT_EQ(oneLine.GetResultCode(), 103);
    EXPECT_EQ(oneLine.GetResultText(), "Output buffer overflow");

    // Expects 6000 bytes and gets 4000, so the same packet now falls short.
    CRiceDecompressor threeLines(kOptions, 8, 16, 2000, 3);
    EXPECT_FALSE(threeLines.Decompress(twoLines.data(), twoLines.size()));
    EXPECT_EQ(threeLines.GetResultCode(), 102);
    EXPECT_EQ(threeLines.GetResultText(), "Unknown (102)");

    CRiceDecompressor exact(kOptions, 8, 16, 2000, 2);
    EXPECT_TRUE(exact.Decompress(twoLines.data(), twoLines.size()));
}

TEST(RiceDecompressorThreads, HeldLockGives101) {
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        RiceLibraryLock().Lock();
        // Set only once the lock is taken, so the main thread can't reach Decompress while the
        // lock is still free.
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        RiceLibraryLock().Unlock();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto line = test::RiceTestLine(256, 8, 1);
    // Runs while the other thread holds the lock, which is released only further down, so the
    // encoder must not wait for it.
    const auto packed = test::RiceEncode(line, kOptions, 8, 16, 256);
    CRiceDecompressor rice(kOptions, 8, 16, 256, 1);
    rice.SetLockTimeout(50);
    // EXPECT, not ASSERT: returning early would destroy a thread that is still joinable, which
    // ends the whole process.
    EXPECT_FALSE(rice.Decompress(packed.data(), packed.size()));
    EXPECT_EQ(rice.GetResultCode(), 101);
    EXPECT_EQ(rice.GetResultText(), "Rice library deadlock");
    release = true;
    // Joining first guarantees that the lock is free again, and the same object then succeeds, so
    // a timeout leaves no lasting error.
    holder.join();
    EXPECT_TRUE(rice.Decompress(packed.data(), packed.size()));
}

}  // namespace
}  // namespace halvarn
