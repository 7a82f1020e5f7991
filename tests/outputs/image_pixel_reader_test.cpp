// Pixel reading of the image outputs against numpy's reading of the same bytes: every stored
// width the received files use (and the odd widths between), both byte orders, 8 and 16 output
// bits, inversion, a field of odd length and a pixel starting at the end of the valid bits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/image_pixel_reader.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// The import is tried with the same interpreter path that later runs the reference script, so a
// numpy installed for another Python does not count.
bool HaveNumpy() { return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0; }

// bits is the stored width of a pixel, significant the part of it that carries the value and
// output the depth it is reduced to. validBits limits where a pixel may start, not where it may
// end.
struct Case {
    int bits, significant, output;
    bool bigEndian, invert;
    uint64_t validBits;
};

TEST(ImagePixelReader, MatchesNumpyForEveryWidthOrderDepthAndInversion) {
    if (!HaveNumpy()) GTEST_SKIP() << "python3-numpy is not installed";
    test::TempDir dir;
    // An odd length, so the last pixels reach past the field.
    std::vector<uint8_t> data(1001);
    // The seed is fixed, so every run tests the same bytes. Bits 16 and up are taken because the
    // low bits of such a generator repeat after short periods.
    uint32_t seed = 12345;
    for (uint8_t& byte : data) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    const uint64_t all = 8 * data.size();

    std::vector<Case> cases;
    // Each pair is stored and significant bits. The 11 pairs with two byte orders, two depths and
    // inversion on or off make 88 cases, and the two added below make 90.
    const int widths[][2] = {{1, 1}, {8, 8}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 15}, {16, 16},
                             {16, 10}, {16, 12}};
    for (const auto& w : widths)
        for (bool big : {true, false})
            for (int output : {8, 16})
                for (bool invert : {false, true}) cases.push_back({w[0], w[1], output, big, invert, all});
    // Valid bits ending inside the field: the pixel starting exactly there is not read.
    cases.push_back({10, 10, 8, true, false, 8000});
    // 7992 is 666 * 12, so pixels 0 to 665 are read and pixel 666, which starts exactly at the
    // limit, must be refused.
    cases.push_back({12, 12, 16, false, true, 7992});

    {
        // The inner block closes both streams before the script is started, so it finds complete
        // files.
        std::ofstream out(dir / "data.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        std::ofstream list(dir / "cases.txt");
        for (const Case& c : cases)
            list << c.bits << ' ' << c.significant << ' ' << c.output << ' ' << c.bigEndian << ' ' << c.invert << ' '
                 << c.validBits << '\n';
    }
    std::ostringstream command;
    command << "/usr/bin/python3 " << HALVARN_SOURCE_DIR << "/tests/outputs/pixel_reference.py " << (dir / "data.bin")
            << ' ' << (dir / "cases.txt") << ' ' << (dir / "expected.bin");
    ASSERT_EQ(std::system(command.str().c_str()), 0);
    std::ifstream in(dir / "expected.bin", std::ios::binary);
    std::vector<uint16_t> expected;
    // The script's results are 16-bit values with the low byte first. They are put together by
    // hand, so the host's byte order does not matter.
    for (uint8_t b[2]; in.read(reinterpret_cast<char*>(b), 2);) expected.push_back(uint16_t(b[0] | b[1] << 8));

    // All cases share one result list in the order they were written out; this is where the
    // current case begins.
    size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << "/" << c.significant << " bits to " << c.output
                                          << (c.bigEndian ? " big" : " little") << (c.invert ? " inverted" : "")
                                          << " valid " << c.validBits);
        CImagePixelReader reader;
        ASSERT_TRUE(reader.Prepare(c.bits, c.significant, c.output, c.bigEndian, c.invert));
        // Rounding up counts each pixel that starts inside the valid bits. For 10 bits, (8008 + 9)
        // / 10 gives 801, and pixel 800 starts at bit 8000 and ends past the field.
        const int64_t count = int64_t((c.validBits + c.bits - 1) / c.bits);
        // This must stop the test, as the loop below indexes the list without a check.
        ASSERT_LE(at + count, expected.size());
        int wrong = 0;
        for (int64_t i = 0; i < count; ++i) {
            // A preset that is not 0 exposes a Read that reports success without storing a value.
            uint16_t value = 0xABCD;
            ASSERT_TRUE(reader.Read(data.data(), data.size(), c.validBits, i, &value)) << i;
            if (value != expected[at + i] && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << i << " (bit " << i * c.bits << "): " << value << ", numpy "
                              << expected[at + i];
        }
        EXPECT_EQ(wrong, 0);
        uint16_t value = 0;
        // The first index past the count starts at or behind the limit, so it has to be refused.
        EXPECT_FALSE(reader.Read(data.data(), data.size(), c.validBits, count, &value));
        at += size_t(count);
    }
    // Both sides must agree on the number of pixels in total; a surplus from the script would
    // otherwise go unnoticed.
    EXPECT_EQ(at, expected.size());
}

// The values the output kinds rely on, on hand-made fields.
TEST(ImagePixelReader, ReducesInvertsAndSwapsAsTheKindsExpect) {
    // Reduction drops low bits: 1023 >> 2 is 255 and 4 >> 2 is 1. Inversion turns the full value
    // into 0.
    struct Example {
        const char* what;
        std::vector<uint8_t> field;
        int bits, significant, output;
        bool bigEndian, invert;
        int64_t index;
        uint16_t value;
    } examples[] = {
        // 10-bit pixels 1023, 4 packed: 1111111111 0000000100
        {"10-bit 1023 to 8 bits", {0xFF, 0xC0, 0x40}, 10, 10, 8, true, false, 0, 255},
        {"10-bit 4 to 8 bits", {0xFF, 0xC0, 0x40}, 10, 10, 8, true, false, 1, 1},
        {"infra-red 10-bit 1023", {0xFF, 0xC0, 0x40}, 10, 10, 8, true, true, 0, 0},
        {"16-bit big-endian", {0x12, 0x34}, 16, 16, 16, true, false, 0, 0x1234},
        {"16-bit little-endian", {0x12, 0x34}, 16, 16, 16, false, false, 0, 0x3412},
        {"10 of 16 bits to 8", {0x03, 0xFF}, 16, 10, 8, true, false, 0, 255},
        {"odd field's last byte", {0x00, 0x00, 0x7F}, 8, 8, 8, true, false, 2, 0x7F},
        {"1-bit keeps one bit", {0x40}, 1, 1, 8, true, false, 1, 1},
        {"output bits 0 read 0", {0xFF}, 8, 8, 0, true, false, 0, 0},
        {"more significant than stored bits read 0", {0xFF}, 8, 16, 8, true, false, 0, 0},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.what);
        CImagePixelReader reader;
        ASSERT_TRUE(reader.Prepare(e.bits, e.significant, e.output, e.bigEndian, e.invert));
        // Several rows expect 0, so the value starts at 0xFFFF to prove that Read wrote it.
        uint16_t value = 0xFFFF;
        ASSERT_TRUE(reader.Read(e.field.data(), e.field.size(), 8 * e.field.size(), e.index, &value));
        EXPECT_EQ(value, e.value);
    }
}

TEST(ImagePixelReader, RefusesWidthsItCannotReadAndReadsNothingUnprepared) {
    CImagePixelReader reader;
    const uint8_t field[4] = {1, 2, 3, 4};
    uint16_t value = 0;
    EXPECT_FALSE(reader.Read(field, 4, 32, 0, &value));
    // These rows lie just outside the accepted ranges: 1 to 16 stored bits, 1 to 16 significant
    // bits and 0 to 16 output bits. More significant than stored bits is no reason to refuse, as
    // long as both are in range.
    const int refused[][3] = {{0, 8, 8}, {17, 16, 8}, {8, 0, 8}, {8, 8, -1}, {8, 8, 17}, {8, 17, 16}};
    for (const auto& r : refused) {
        EXPECT_FALSE(reader.Prepare(r[0], r[1], r[2], true, false)) << r[0] << " " << r[1] << " " << r[2];
        // A refused Prepare leaves the reader unusable, so a caller that ignores the result gets
        // no pixels.
        EXPECT_FALSE(reader.Read(field, 4, 32, 0, &value));
    }
    // The same reader works once a Prepare succeeds; what remains refused is the negative index.
    ASSERT_TRUE(reader.Prepare(8, 8, 8, true, false));
    EXPECT_FALSE(reader.Read(field, 4, 32, -1, &value));
}

}  // namespace
}  // namespace halvarn
