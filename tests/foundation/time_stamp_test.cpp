/*
 * Checks CTimeStamp, a run of bytes whose size is set at construction and which becomes valid once
 * it is given at least that many bytes. Copying takes over the size of the source, but loading
 * does not: stored bytes of another size are read past and the stamp ends up not valid. The tests
 * write stamps to memory through CArchiveStream, compare the exact layout and load it back.
 */
#include "foundation/time_stamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/archive_stream.h"

namespace halvarn {
namespace {

const uint8_t kCode[6] = {0x5A, 0x1B, 0x00, 0x01, 0x02, 0xFF};

// Returns the stamp's stored form. The inner block ends the stream, which writes through a pointer
// to memory, before memory is returned.
std::vector<uint8_t> Stored(CTimeStamp& stamp) {
    std::vector<uint8_t> memory;
    {
        CArchiveStream out(&memory, CArchiveStream::kStore);
        stamp.Serialize(out);
        out.Flush();
    }
    return memory;
}

TEST(TimeStamp, ConstructionAndBytes) {
    struct Case {
        size_t size;
        const uint8_t* bytes;
        size_t length;
        bool valid;
    } cases[] = {
        {6, kCode, 6, true},
        {4, kCode, 6, true},      // only size bytes are taken
        {6, kCode, 5, false},     // too short
        {6, nullptr, 6, false},
        {0, kCode, 6, false},
    };
    for (const auto& c : cases) {
        CTimeStamp stamp(c.size, c.bytes, c.length);
        EXPECT_EQ(stamp.IsValid(), c.valid) << c.size << " " << c.length;
        ASSERT_EQ(stamp.GetSize(), c.size);
        // A refused stamp still has its full size, filled with zeros.
        for (size_t i = 0; i < c.size; ++i) EXPECT_EQ(stamp.GetBytes()[i], c.valid ? kCode[i] : 0) << i;
    }

    CTimeStamp stamp(6);
    EXPECT_FALSE(stamp.IsValid());
    EXPECT_FALSE(stamp.SetBytes(kCode, 5));
    EXPECT_FALSE(stamp.SetBytes(nullptr, 6));
    EXPECT_FALSE(stamp.IsValid());
    EXPECT_TRUE(stamp.SetBytes(kCode, 6));
    EXPECT_TRUE(stamp.IsValid());
    EXPECT_EQ(std::memcmp(stamp.GetBytes(), kCode, 6), 0);
    stamp.Clear();
    EXPECT_FALSE(stamp.IsValid());
    EXPECT_EQ(stamp.GetSize(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(stamp.GetBytes()[i], 0);
    // A stamp of size 0 cannot become valid, however many bytes are offered.
    EXPECT_FALSE(CTimeStamp(0).SetBytes(kCode, 6));
}

TEST(TimeStamp, CopyFrom) {
    const CTimeStamp valid(6, kCode, 6);
    CTimeStamp small(2);
    small.CopyFrom(valid);
    EXPECT_TRUE(small.IsValid());
    ASSERT_EQ(small.GetSize(), 6u);
    EXPECT_EQ(std::memcmp(small.GetBytes(), kCode, 6), 0);

    // From a stamp that is not valid: its size, zeros, not valid.
    CTimeStamp invalid(4);
    small.CopyFrom(invalid);
    EXPECT_FALSE(small.IsValid());
    ASSERT_EQ(small.GetSize(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(small.GetBytes()[i], 0);

    CTimeStamp assigned(1);
    assigned = valid;
    EXPECT_TRUE(assigned.IsValid());
    EXPECT_EQ(assigned.GetSize(), 6u);
}

TEST(TimeStamp, StoredForm) {
    CTimeStamp stamp(6, kCode, 6);
    const std::vector<uint8_t> memory = Stored(stamp);
    // Three 32-bit little-endian numbers come first: 1, then 1 for this valid stamp or 0 for the
    // empty one below, then the size. The bytes follow without padding.
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0x5A, 0x1B, 0x00, 0x01, 0x02, 0xFF};
    EXPECT_EQ(memory, expected);

    std::vector<uint8_t> copy = memory;
    CArchiveStream in(&copy, CArchiveStream::kLoad);
    CTimeStamp loaded(6);
    loaded.Serialize(in);
    EXPECT_TRUE(loaded.IsValid());
    EXPECT_EQ(std::memcmp(loaded.GetBytes(), kCode, 6), 0);

    CTimeStamp none(0);
    EXPECT_EQ(Stored(none), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TimeStamp, LoadingAnotherSizeKeepsTheBytesAndIsNotValid) {
    CTimeStamp stored(6, kCode, 6);
    std::vector<uint8_t> memory = Stored(stored);
    memory.push_back(0x77);  // what follows the stamp must still be where the reader expects it

    const uint8_t own[4] = {9, 8, 7, 6};
    CTimeStamp other(4, own, 4);
    CArchiveStream in(&memory, CArchiveStream::kLoad);
    // All six stored bytes are consumed although this stamp holds four, so the next read finds
    // 0x77.
    other.Serialize(in);
    EXPECT_FALSE(other.IsValid());
    ASSERT_EQ(other.GetSize(), 4u);
    EXPECT_EQ(std::memcmp(other.GetBytes(), own, 4), 0);
    uint8_t next = 0;
    in >> next;
    EXPECT_EQ(next, 0x77);
}

TEST(TimeStamp, TruncatedStreamRaises) {
    CTimeStamp stored(6, kCode, 6);
    const std::vector<uint8_t> memory = Stored(stored);
    // The cuts fall before any data, inside the first number, one byte short of the 12-byte header
    // and after two of the six bytes.
    for (size_t cut : {size_t(0), size_t(3), size_t(11), size_t(14)}) {
        std::vector<uint8_t> part(memory.begin(), memory.begin() + static_cast<long>(cut));
        CArchiveStream in(&part, CArchiveStream::kLoad);
        CTimeStamp loaded(6);
        EXPECT_THROW(loaded.Serialize(in), CArchiveException) << cut;
    }
    // A huge stored count is read past until the stream ends, then raises.
    std::vector<uint8_t> huge = {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    // FF FF FF 7F is a count of 2147483647 with just three bytes behind it.
    CArchiveStream in(&huge, CArchiveStream::kLoad);
    CTimeStamp loaded(6);
    EXPECT_THROW(loaded.Serialize(in), CArchiveException);
}

}  // namespace
}  // namespace halvarn
