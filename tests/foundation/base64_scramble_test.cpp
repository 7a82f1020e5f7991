/*
 * Checks the Base64 encoder against fixed vectors and the base64 program, and the reversible
 * scrambling of texts against round trips and damaged input. The encoder holds its last result,
 * which GetEncoded hands out, so the order of calls on one object matters. UnscrambleText works in
 * place and tells by its result whether it accepted the text. The random data comes from fixed
 * seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "foundation/base64.h"
#include "foundation/scramble.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

TEST(Base64, PaddingOfShortInputs) {
    const struct { const char* in; const char* out; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    CBase64 b64;
    for (const auto& c : cases) {
        b64.Encode(c.in);
        EXPECT_STREQ(b64.GetEncoded(), c.out) << c.in;
    }
    b64.Encode(nullptr);  // nothing happens
    EXPECT_STREQ(b64.GetEncoded(), "Zm9vYmFy");
    // The length is passed because the data holds a zero byte. FF FE 00 becomes "//4A" and the
    // lone FB becomes "+w==", so both characters beyond letters and digits occur.
    const unsigned char high[] = {0xFF, 0xFE, 0x00, 0xFB};
    b64.Encode(high, sizeof high);
    EXPECT_STREQ(b64.GetEncoded(), "//4A+w==");
}

TEST(Base64, EqualsTheBase64ToolOnRandomInputs) {
    ASSERT_TRUE(test::HaveProgram("base64"));
    test::TempDir dir;
    std::mt19937 rng(12345);
    // The sizes around 57 and 4096 cover every remainder modulo 3: 57 leaves 0, 58 leaves 1 and 56
    // leaves 2, which gives no, two and one padding characters.
    for (size_t size : {1u, 2u, 3u, 56u, 57u, 58u, 1000u, 4095u, 4096u, 4097u, 20000u}) {
        std::string data(size, '\0');
        for (auto& c : data) c = char(rng());
        const auto file = dir / ("in" + std::to_string(size));
        std::ofstream(file, std::ios::binary).write(data.data(), data.size());
        int status = -1;
        const std::string expected = test::CommandOutput("base64 -w0 '" + file.string() + "'", &status);
        ASSERT_EQ(status, 0);
        CBase64 b64;
        b64.Encode(data.data(), data.size());
        EXPECT_EQ(b64.GetEncoded(), expected) << "size " << size;
    }
}

TEST(Scramble, RoundTripsEveryCharacterWithoutProducingNul) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    std::mt19937 rng(7);
    std::vector<std::string> texts{"a", "ab", "password", "Geheim!ÄÖü", all};
    for (int c = 1; c < 256; ++c) texts.push_back(std::string(1, char(c)));
    for (int n = 0; n < 300; ++n) {
        std::string t(rng() % 64 + 1, '\0');
        // This gives 1 to 255 and so no NUL, as the check below on the scrambled form is made for
        // texts without one.
        for (auto& c : t) c = char(rng() % 255 + 1);
        texts.push_back(t);
    }
    for (const auto& t : texts) {
        std::string s = ScrambleText(t);
        ASSERT_EQ(s.size(), t.size() + 1);
        EXPECT_EQ(s.find('\0'), std::string::npos) << "a stored string would be cut: " << t;
        ASSERT_TRUE(UnscrambleText(s));
        EXPECT_EQ(s, t);
    }
    // Texts holding a NUL still round-trip in memory.
    std::string withNul("a\0b", 3), s = ScrambleText(withNul);
    ASSERT_TRUE(UnscrambleText(s));
    EXPECT_EQ(s, withNul);
}

TEST(Scramble, HidesTheTextAndRejectsDamage) {
    const std::string secret = "hunter2hunter2";
    std::string s = ScrambleText(secret);
    EXPECT_EQ(s.find("hunter"), std::string::npos);
    // The word is also sought backwards, so merely reversing the text would fail here.
    EXPECT_EQ(s.find("2retnuh"), std::string::npos);

    std::string damaged = s;
    damaged.back() = char(damaged.back() ^ 1);
    EXPECT_FALSE(UnscrambleText(damaged));
    damaged = s;
    damaged[3] = char(damaged[3] ^ 0x20);
    EXPECT_FALSE(UnscrambleText(damaged));

    std::string empty = ScrambleText("");
    EXPECT_EQ(empty.size(), 1u);
    EXPECT_NE(empty[0], '\0');
    EXPECT_FALSE(UnscrambleText(empty));
    EXPECT_EQ(empty.size(), 1u) << "a too short text stays as it was";
}

}  // namespace
}  // namespace halvarn
