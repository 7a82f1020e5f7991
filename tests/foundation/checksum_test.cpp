/*
 * Checks the CRC classes and the vertical parity code against known check values, numbers worked
 * by hand and, where Python has crcmod, its results on random buffers. A CRC needs its parameters
 * before use; Compute then writes the sum through the given pointer, and Verify compares it with
 * an expected one. The crcmod test passes the buffers to a script as lines of hex and reads three
 * sums back for each, so both sides are matched by line order alone.
 */
#include "foundation/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace halvarn {
namespace {

// These nine digits are the usual input for CRC check values. The tests pass length 9, which
// leaves out the terminating NUL.
const char kCheck[] = "123456789";

TEST(Checksum, CheckValuesOfTheStreamCRCs) {
    CCRC16CCITT crc16;
    CCRC32IEEE crc32;
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    ASSERT_TRUE(crc16.Compute(kCheck, 9, &v16));
    ASSERT_TRUE(crc32.Compute(kCheck, 9, &v32));
    EXPECT_EQ(v16, 0x29B1);
    EXPECT_EQ(v32, 0xCBF43926u);
    EXPECT_TRUE(crc16.Verify(kCheck, 9, 0x29B1));
    EXPECT_FALSE(crc16.Verify(kCheck, 9, 0x29B0));
    EXPECT_TRUE(crc32.Verify(kCheck, 9, 0xCBF43926u));
    EXPECT_FALSE(crc32.Verify(kCheck, 9, 0xCBF43927u));

    // Reflected 16-bit CRC with initial 0: CRC-16/KERMIT.
    CCRC<uint16_t> kermit(0x1021, 0, 0, true, true);
    ASSERT_TRUE(kermit.Compute(kCheck, 9, &v16));
    EXPECT_EQ(v16, 0x2189);
}

TEST(Checksum, CRCIsReadyOnlyThroughItsParameters) {
    CCRC<uint16_t> crc;
    uint16_t v = 0x1234;
    EXPECT_FALSE(crc.Compute(kCheck, 9, &v));
    EXPECT_FALSE(crc.Verify(kCheck, 9, 0));
    EXPECT_EQ(v, 0x1234);  // nothing written
    EXPECT_FALSE(crc.SetParameters(0, 0xFFFF, 0, false, false));
    EXPECT_FALSE(crc.IsReady());
    ASSERT_TRUE(crc.SetParameters(0x1021, 0xFFFF, 0, false, false));
    EXPECT_TRUE(crc.Verify(kCheck, 9, 0x29B1));
    EXPECT_FALSE(crc.Initialise(0xFFFF));  // a CRC cannot be made ready this way
    // The same call succeeded before Initialise, so the refused call also leaves the CRC not ready
    // until SetParameters runs again.
    EXPECT_FALSE(crc.Verify(kCheck, 9, 0x29B1));
    // Same polynomial again: table kept, new initial value used.
    ASSERT_TRUE(crc.SetParameters(0x1021, 0, 0, false, false));
    ASSERT_TRUE(crc.Compute(kCheck, 9, &v));
    EXPECT_EQ(v, 0x31C3);  // CRC-16/XMODEM
    EXPECT_FALSE(crc.Compute(kCheck, 0, &v));  // length 0 is refused, not the initial value
    EXPECT_FALSE(crc.Compute(nullptr, 9, &v));
    EXPECT_FALSE(crc.Compute(kCheck, 9, nullptr));
}

TEST(Checksum, VerticalParity) {
    CVPC vpc;
    const uint8_t four[] = {0x12, 0x34, 0x56, 0x78};
    uint16_t v = 0;
    ASSERT_TRUE(vpc.Compute(four, 4, &v));
    // The bytes pair up as 0x1234 and 0x5678, whose XOR is 0x444C.
    EXPECT_EQ(v, 0x444C);
    ASSERT_TRUE(vpc.Compute(four, 3, &v));
    // With an odd length the last byte lands in the low half: 0x12 ^ 0x56 = 0x44 there, and 0x34
    // is alone in the high half.
    EXPECT_EQ(v, 0x3444);
    EXPECT_FALSE(vpc.Compute(four, 0, &v));
    EXPECT_TRUE(vpc.Verify(four, 4, 0x444C));

    // Even lengths: the XOR of all big-endian 16-bit words.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        // Gives even lengths from 2 to 400, so the loop below can read data[i + 1] without passing
        // the end.
        std::vector<uint8_t> data(2 + 2 * (rng() % 200));
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        uint16_t words = 0;
        for (size_t i = 0; i < data.size(); i += 2) words ^= static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
        ASSERT_TRUE(vpc.Compute(data.data(), data.size(), &v));
        ASSERT_EQ(v, words);
    }
}

// Returns the first interpreter that can import crcmod, tried by full path and then through PATH.
// An empty result makes the caller skip its test.
std::string PythonWithCrcmod() {
    for (const char* py : {"/usr/bin/python3", "python3"}) {
        int status = -1;
        test::CommandOutput(std::string(py) + " -c 'import crcmod.predefined' 2>/dev/null", &status);
        if (status == 0) return py;
    }
    return {};
}

TEST(Checksum, EqualToCrcmodOnRandomBuffers) {
    const std::string python = PythonWithCrcmod();
    if (python.empty()) GTEST_SKIP() << "python3-crcmod not available";
    test::TempDir dir;
    std::mt19937 rng(20261213);
    std::vector<std::vector<uint8_t>> buffers;
    std::ofstream out(dir / "buffers.hex");
    for (int i = 0; i < 300; ++i) {
        // The first 200 buffers have 1 to 64 bytes and the rest up to 20000. None is empty, since
        // Compute refuses length 0.
        std::vector<uint8_t> b(1 + rng() % (i < 200 ? 64 : 20000));
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        for (uint8_t x : b) out << "0123456789abcdef"[x >> 4] << "0123456789abcdef"[x & 15];
        out << '\n';
        buffers.push_back(std::move(b));
    }
    // Closing writes out what the stream still buffers; without it the script could read a file
    // that lacks its last lines.
    out.close();
    const std::string script =
        "import sys, crcmod.predefined as p\n"
        "a = p.mkCrcFun('crc-ccitt-false'); b = p.mkCrcFun('crc-32'); c = p.mkCrcFun('kermit')\n"
        "for line in open(sys.argv[1]):\n"
        "    d = bytes.fromhex(line.strip())\n"
        "    print('%04x %08x %04x' % (a(d), b(d), c(d)))\n";
    std::ofstream(dir / "crc.py") << script;
    int status = -1;
    const std::string text = test::CommandOutput(
        python + " '" + (dir / "crc.py").string() + "' '" + (dir / "buffers.hex").string() + "'", &status);
    ASSERT_EQ(status, 0);

    CCRC16CCITT crc16;
    CCRC32IEEE crc32;
    CCRC<uint16_t> kermit(0x1021, 0, 0, true, true);
    std::istringstream lines(text);
    for (size_t i = 0; i < buffers.size(); ++i) {
        std::string h16, h32, hk;
        ASSERT_TRUE(lines >> h16 >> h32 >> hk) << "line " << i;
        uint16_t v16 = 0, vk = 0;
        uint32_t v32 = 0;
        ASSERT_TRUE(crc16.Compute(buffers[i].data(), buffers[i].size(), &v16));
        ASSERT_TRUE(crc32.Compute(buffers[i].data(), buffers[i].size(), &v32));
        ASSERT_TRUE(kermit.Compute(buffers[i].data(), buffers[i].size(), &vk));
        EXPECT_EQ(v16, std::stoul(h16, nullptr, 16)) << "buffer " << i;
        EXPECT_EQ(v32, std::stoul(h32, nullptr, 16)) << "buffer " << i;
        EXPECT_EQ(vk, std::stoul(hk, nullptr, 16)) << "buffer " << i;
    }
}

}  // namespace
}  // namespace halvarn
