/*
 * Checks the 1020-byte randomising table and the code that XORs it over plain buffers and data
 * units. The first test pins the table to sixteen fixed bytes, to its period and to a separately
 * written generator; the second relies on that table to check what is applied, then covers empty,
 * null and cleared input.
 */
#include "pipeline/pseudo_random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "forge/stream_forge.h"
#include "foundation/data_unit.h"

namespace halvarn {
namespace {

TEST(PseudoRandom, CcsdsRandomiserSequenceAndPeriod) {
    CXRITRandomisationSequence pn;
    ASSERT_EQ(pn.GetLength(), 1020u);
    const uint8_t start[16] = {0xFF, 0x48, 0x0E, 0xC0, 0x9A, 0x0D, 0x70, 0xBC,
                               0x8E, 0x2C, 0x93, 0xAD, 0xA7, 0xB7, 0x46, 0xCE};
    const uint8_t* t = pn.GetTable();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t[i], start[i]) << i;
    // 1020 is 4 x 255, so byte 255 opens the second of four passes.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[255 + i], start[i]);
    // Period exactly 255: it repeats after 255 bytes and after no proper divisor of 255.
    for (size_t i = 0; i + 255 < 1020; ++i) ASSERT_EQ(t[i], t[i + 255]) << i;
    // The smallest period of a sequence that repeats every 255 bytes must divide 255, so these
    // seven are the only shorter candidates.
    for (int p : {1, 3, 5, 15, 17, 51, 85}) {
        bool repeats = true;
        for (int i = 0; i + p < 255 && repeats; ++i) repeats = t[i] == t[i + p];
        EXPECT_FALSE(repeats) << "period " << p;
    }
    // The same sequence as the forge's own generator (a bit recurrence, written apart).
    const std::vector<uint8_t> reference = forge::CcsdsPseudoRandom(1020);
    EXPECT_EQ(std::vector<uint8_t>(t, t + 1020), reference);
}

TEST(PseudoRandom, ApplyingRestartsTheTableAndUndoesItself) {
    CXRITRandomisationSequence pn;
    // 2500 bytes take two whole passes of the table and 460 bytes of a third, so the wrap is
    // covered.
    std::vector<uint8_t> buffer(2500);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 31);
    const auto original = buffer;
    ASSERT_TRUE(pn.Apply(buffer.data(), buffer.size()));
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], original[i] ^ pn.GetTable()[i % 1020]) << i;
    // XORing the same bytes twice cancels out, which needs each call to start again at table byte
    // 0.
    ASSERT_TRUE(pn.Apply(buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, original);

    EXPECT_TRUE(pn.Apply(buffer.data(), 0));
    EXPECT_FALSE(pn.Apply(nullptr, 10));

    // Over a unit: only the bytes it holds.
    CDataUnit unit(8);
    // Zeros turn into the table itself: byte 4 becomes 0x9A, while byte 5, past the five held,
    // must stay 0.
    const uint8_t zeros[5] = {};
    unit.Append(zeros, 5, true);
    ASSERT_TRUE(pn.ApplyToUnit(&unit));
    uint8_t* data = nullptr;
    unit.GetData(&data);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[4], 0x9A);
    EXPECT_EQ(data[5], 0);
    EXPECT_FALSE(pn.ApplyToUnit(nullptr));
    CDataUnit empty(8);
    EXPECT_FALSE(pn.ApplyToUnit(&empty));

    CPNSequence cleared(16, 0xA9, 8);
    cleared.Clear();
    EXPECT_EQ(cleared.GetLength(), 0u);
    EXPECT_FALSE(cleared.Apply(buffer.data(), buffer.size()));
}

}  // namespace
}  // namespace halvarn
