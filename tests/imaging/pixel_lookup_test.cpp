#include "imaging/pixel_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace halvarn {
namespace {

// Both ways against a byte-by-byte reference, with random tables and pixels that hold every
// byte value in every place, for runs shorter than, equal to and longer than one vector step.
TEST(PixelLookup, ThirtyTwoBitPixelsMatchAByteByByteReference) {
    std::mt19937 random(20261214);
    uint8_t blue[256], green[256], red[256];
    for (int i = 0; i < 256; ++i) {
        blue[i] = static_cast<uint8_t>(random());
        green[i] = static_cast<uint8_t>(random());
        red[i] = static_cast<uint8_t>(random());
    }
    for (size_t count : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1031}}) {
        std::vector<uint8_t> source(count * 4);
        for (size_t k = 0; k < count; ++k) {
            source[k * 4] = static_cast<uint8_t>(k);
            source[k * 4 + 1] = static_cast<uint8_t>(255 - k);
            source[k * 4 + 2] = static_cast<uint8_t>(k * 7 + 3);
            source[k * 4 + 3] = static_cast<uint8_t>(random());
        }
        std::vector<uint8_t> expected(source);
        for (size_t k = 0; k < count; ++k) {
            expected[k * 4] = blue[source[k * 4]];
            expected[k * 4 + 1] = green[source[k * 4 + 1]];
            expected[k * 4 + 2] = red[source[k * 4 + 2]];
            expected[k * 4 + 3] = 255;
        }
        std::vector<uint8_t> fast(source);
        MapPixels32(fast.data(), count, blue, green, red);
        EXPECT_EQ(fast, expected) << count << " pixels";
        std::vector<uint8_t> portable(source);
        MapPixels32Portable(portable.data(), count, blue, green, red);
        EXPECT_EQ(portable, expected) << count << " pixels";
    }
}

}  // namespace
}  // namespace halvarn
