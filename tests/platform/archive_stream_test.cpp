/*
 * Checks the byte format and the error handling of CArchiveStream, which stores and loads numbers,
 * bools and counted texts in a memory buffer or a stdio file. RoundTrip carries the format tests:
 * it runs one store function against both kinds of target, compares the bytes, and then runs the
 * matching load function on each. The tests then compare those bytes with a written-out layout.
 * The other tests start from prepared bytes, cut short, damaged or marked as UTF-16, and expect
 * either the right value or a CArchiveException. Values carry no type tags in the stream, so a
 * load must ask for the same types in the same order as the store.
 */
#include "platform/archive_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace halvarn {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs store into a memory buffer, and separately through a file with a small buffer (so
// that values straddle refills), checks both give the same bytes, then loads from each.
void RoundTrip(const std::function<void(CArchiveStream&)>& store, const std::function<void(CArchiveStream&)>& load,
               Bytes* bytes = nullptr) {
    // Each stream below lives in its own scope, so it is gone before its buffer is compared or its
    // file is closed.
    Bytes memory;
    {
        CArchiveStream ar(&memory, CArchiveStream::kStore);
        store(ar);
    }
    test::TempDir dir;
    const auto path = dir / "archive.bin";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    {
        // A buffer of 7 bytes is smaller than a double or a 64-bit integer, so such a value needs
        // more than one fill.
        CArchiveStream ar(file, CArchiveStream::kStore, 7);
        store(ar);
        // The stream's own buffer has to reach the file before fclose; without this the last bytes
        // would depend on the destructor.
        ar.Flush();
    }
    std::fclose(file);
    file = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    // One byte more than expected, so that a file that is too long shows up as a difference and is
    // not cut to the right size.
    Bytes onDisk(memory.size() + 1);
    onDisk.resize(std::fread(onDisk.data(), 1, onDisk.size(), file));
    EXPECT_EQ(onDisk, memory) << "file and memory streams write the same bytes";
    std::rewind(file);
    {
        CArchiveStream ar(file, CArchiveStream::kLoad, 7);
        load(ar);
        uint8_t extra;
        EXPECT_THROW(ar.Read(&extra, 1), CArchiveException) << "everything written was read";
    }
    std::fclose(file);
    CArchiveStream ar(&memory, CArchiveStream::kLoad);
    load(ar);
    // Set at the very end: an ASSERT above returns from this function alone, and the caller then
    // finds its vector empty and stops at its own size check.
    if (bytes) *bytes = memory;
}

TEST(ArchiveStream, PrimitivesRoundTripLittleEndian) {
    const double pi = 3.141592653589793;
    const double tiny = std::numeric_limits<double>::denorm_min();
    Bytes bytes;
    RoundTrip(
        [&](CArchiveStream& ar) {
            // The extremes of the signed types show that the sign bit is kept, and the byte values
            // of the unsigned ones differ so that a wrong byte order is visible.
            ar << int8_t{-128} << uint8_t{0xAB} << int16_t{-2} << uint16_t{0xBEEF} << int32_t{INT32_MIN}
               << uint32_t{0x01020304} << int64_t{INT64_MIN} << uint64_t{0x0102030405060708ull} << 1.5f << -0.0f
               << std::numeric_limits<float>::infinity() << 1.0 << pi << tiny << true << false;
        },
        [&](CArchiveStream& ar) {
            int8_t i8;
            uint8_t u8;
            int16_t i16;
            uint16_t u16;
            int32_t i32;
            uint32_t u32;
            int64_t i64;
            uint64_t u64;
            float f1, f2, f3;
            double d1, d2, d3;
            bool yes = false, no = true;
            ar >> i8 >> u8 >> i16 >> u16 >> i32 >> u32 >> i64 >> u64 >> f1 >> f2 >> f3 >> d1 >> d2 >> d3 >> yes >> no;
            EXPECT_EQ(i8, -128);
            EXPECT_EQ(u8, 0xAB);
            EXPECT_EQ(i16, -2);
            EXPECT_EQ(u16, 0xBEEF);
            EXPECT_EQ(i32, INT32_MIN);
            EXPECT_EQ(u32, 0x01020304u);
            EXPECT_EQ(i64, INT64_MIN);
            EXPECT_EQ(u64, 0x0102030405060708ull);
            EXPECT_EQ(f1, 1.5f);
            // -0.0 equals 0.0 in a comparison, so the sign needs a check of its own.
            EXPECT_TRUE(f2 == 0.0f && std::signbit(f2));
            EXPECT_TRUE(std::isinf(f3));
            EXPECT_EQ(d1, 1.0);
            EXPECT_EQ(d2, pi);
            EXPECT_EQ(d3, tiny);
            EXPECT_TRUE(yes);
            EXPECT_FALSE(no);
        },
        &bytes);
    const Bytes expected = {
        0x80, 0xAB, 0xFE, 0xFF, 0xEF, 0xBE, 0x00, 0x00, 0x00, 0x80,                 // i8 u8 i16 u16 i32
        0x04, 0x03, 0x02, 0x01,                                                     // u32
        0, 0, 0, 0, 0, 0, 0, 0x80, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // i64 u64
        0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x7F,     // floats
        0, 0, 0, 0, 0, 0, 0xF0, 0x3F,                                               // 1.0
    };
    // The listed bytes are 50. Then come 16 for pi and the smallest double, which are checked by
    // their round trip alone, and 8 for the two bools, 74 in total. The check also guards the
    // iterator arithmetic below.
    ASSERT_GE(bytes.size(), expected.size() + 16 + 8);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + expected.size()), expected);
    EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), (Bytes{1, 0, 0, 0, 0, 0, 0, 0})) << "bool is 32 bits";
}

TEST(ArchiveStream, TextLengthPrefixes) {
    struct Case {
        size_t length;
        Bytes prefix;
    };
    // The length grows in steps: one byte up to 254, then 0xFF and two bytes, then 0xFFFF in those
    // two and four more. Each step's highest value is kept as the mark for the next, so 255
    // already needs three bytes. 70000 is 0x00011170 and is stored low byte first as 70 11 01 00.
    const std::vector<Case> cases = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65533, {0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},  // 0xFFFE would mean UTF-16
        {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        std::string text(c.length, '\0');
        for (size_t i = 0; i < c.length; ++i) text[i] = static_cast<char>('a' + i % 26);
        if (c.length) text[c.length / 2] = '\0';  // texts are counted, not NUL-terminated
        Bytes bytes;
        RoundTrip([&](CArchiveStream& ar) { ar << text << uint8_t{0x5A}; },
                  [&](CArchiveStream& ar) {
                      // Loading the empty text has to clear what the string held before.
                      std::string back = "stale";
                      // The byte after the text shows that loading stopped exactly at its end; a
                      // prefix of the wrong width would shift it.
                      uint8_t after = 0;
                      ar >> back >> after;
                      EXPECT_EQ(back, text) << c.length;
                      EXPECT_EQ(after, 0x5A) << c.length;
                  },
                  &bytes);
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.length + 1) << c.length;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + c.prefix.size()), c.prefix) << c.length;
    }
}

TEST(ArchiveStream, ReadsUtf16MarkedTexts) {
    // The mark, then four UTF-16 units: 'h', U+00E9 and a surrogate pair for U+1F600.
    Bytes memory = {0xFF, 0xFE, 0xFF, 0x04, 'h', 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x07};
    CArchiveStream ar(&memory, CArchiveStream::kLoad);
    std::string text;
    uint8_t after = 0;
    ar >> text >> after;
    // The count of 4 is in UTF-16 units, so the surrogate pair takes two of them. The three
    // characters become 1 + 2 + 4 = 7 bytes of UTF-8.
    EXPECT_EQ(text, "h\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(after, 0x07);
}

TEST(ArchiveStream, TruncatedOrDamagedStreamsRaise) {
    Bytes whole;
    {
        CArchiveStream ar(&whole, CArchiveStream::kStore);
        ar << uint32_t{7} << 2.5 << std::string(300, 'x') << true;
    }
    auto readAll = [](CArchiveStream& ar) {
        uint32_t u;
        double d;
        std::string s;
        bool b;
        ar >> u >> d >> s >> b;
    };
    test::TempDir dir;
    const auto path = dir / "cut.bin";
    // The whole stream has 4 + 8 + 303 + 4 = 319 bytes. The cuts run from 0 to 318, so they fall
    // at the edges of values as well as inside the numbers, the length prefix and the text.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        Bytes part(whole.begin(), whole.begin() + cut);
        CArchiveStream fromMemory(&part, CArchiveStream::kLoad);
        try {
            readAll(fromMemory);
            ADD_FAILURE() << "no exception at cut " << cut;
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.cause(), CArchiveException::kEndOfFile);
        }
        std::FILE* file = std::fopen(path.c_str(), "w+b");
        ASSERT_TRUE(file);
        // An empty vector may have a null data pointer, which fwrite should not be given.
        if (!part.empty()) std::fwrite(part.data(), 1, part.size(), file);
        std::rewind(file);
        {
            // At 64 bytes the buffer is smaller than the text of 300, so the end of the file is
            // also met in the middle of a text that needs several refills.
            CArchiveStream fromFile(file, CArchiveStream::kLoad, 64);
            EXPECT_THROW(readAll(fromFile), CArchiveException) << "cut " << cut;
        }
        std::fclose(file);
    }

    // A damaged length (16 TiB) is refused before anything is allocated, from memory, a
    // file and a pipe (whose size is unknown, so the text is read piece by piece).
    const Bytes damaged = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0x10, 0, 0, 'a', 'b', 'c'};
    // The damaged length is in the widest form, eight bytes after the marks. It claims 2^44 bytes,
    // while three follow.
    std::string text;
    Bytes copy = damaged;
    CArchiveStream fromMemory(&copy, CArchiveStream::kLoad);
    EXPECT_THROW(fromMemory >> text, CArchiveException);
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    std::fwrite(damaged.data(), 1, damaged.size(), file);
    std::rewind(file);
    {
        CArchiveStream fromFile(file, CArchiveStream::kLoad);
        EXPECT_THROW(fromFile >> text, CArchiveException);
    }
    std::fclose(file);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], damaged.data(), damaged.size()), static_cast<ssize_t>(damaged.size()));
    // The writing end must be closed, or the reader would wait for more bytes instead of seeing
    // the end. Writing before anyone reads works because the few bytes fit in the pipe.
    close(fds[1]);
    // The FILE takes over the descriptor, so the fclose below closes the reading end too.
    file = fdopen(fds[0], "rb");
    {
        CArchiveStream fromPipe(file, CArchiveStream::kLoad);
        EXPECT_THROW(fromPipe >> text, CArchiveException);
    }
    std::fclose(file);
}

TEST(ArchiveStream, ModeMisuseAndFilePosition) {
    Bytes memory = {1, 2, 3, 4, 5, 6, 7, 8};
    CArchiveStream load(&memory, CArchiveStream::kLoad);
    // Caught by hand and not with EXPECT_THROW, because the cause has to be checked as well.
    // ADD_FAILURE is reached if nothing is thrown.
    try {
        load << uint8_t{1};
        ADD_FAILURE();
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.cause(), CArchiveException::kReadOnly);
    }
    Bytes out;
    CArchiveStream store(&out, CArchiveStream::kStore);
    uint8_t v;
    try {
        store >> v;
        ADD_FAILURE();
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.cause(), CArchiveException::kWriteOnly);
    }

    // After Flush a load stream leaves the file just after the bytes it handed out.
    test::TempDir dir;
    std::FILE* file = std::fopen((dir / "pos.bin").c_str(), "w+b");
    std::fwrite(memory.data(), 1, memory.size(), file);
    std::rewind(file);
    {
        CArchiveStream ar(file, CArchiveStream::kLoad);
        uint16_t word;
        ar >> word;
        EXPECT_EQ(word, 0x0201);
        // The stream may have read ahead through all eight bytes for the sake of two. Flush has to
        // move the file position back over the unused ones, so that ftell gives 2 and other code
        // can go on reading there.
        ar.Flush();
    }
    EXPECT_EQ(std::ftell(file), 2);
    std::fclose(file);
}

}  // namespace
}  // namespace halvarn
