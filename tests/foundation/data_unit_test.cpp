/*
 * Checks a byte buffer of limited size that records how much was put into it, in bytes and in
 * bits, and whether the last piece has come. Appending counts all that is offered but stores only
 * what fits, so a position above the size means overflow. Data arrives from memory, as single
 * bits, from file descriptors or from a CByteSource. The buffer is the unit's own or one attached
 * by the caller, and a write can replace it, so a pointer from GetData must be fetched again
 * afterwards.
 */
#include "foundation/data_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "support/test_env.h"

namespace halvarn {
namespace {

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15. As 7 is odd, the values repeat only
// after 256 bytes, and data copied to a slightly wrong offset does not compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(DataUnit, AppendPastTheEndDropsBytesButShowsTheOverflow) {
    CDataUnit unit(1020);
    const auto a = Pattern(600, 1), b = Pattern(600, 99);
    ASSERT_TRUE(unit.Append(a.data(), a.size(), false));
    EXPECT_FALSE(unit.IsFull());
    // Only 1020 - 600 = 420 bytes of this piece fit and 180 are dropped, yet the call succeeds. A
    // caller learns of the loss only by asking IsOverflowed.
    ASSERT_TRUE(unit.Append(b.data(), b.size(), false));
    EXPECT_EQ(unit.GetPosition(), 1200u);
    EXPECT_EQ(unit.GetBitPosition(), 9600u);
    EXPECT_TRUE(unit.IsFull());
    EXPECT_TRUE(unit.IsOverflowed());
    EXPECT_TRUE(unit.IsIncomplete());
    uint8_t* data = nullptr;
    uint64_t held = 0;
    ASSERT_TRUE(unit.GetData(&data, &held));
    EXPECT_EQ(held, 1020u);
    EXPECT_EQ(0, std::memcmp(data, a.data(), 600));
    EXPECT_EQ(0, std::memcmp(data + 600, b.data(), 420));
    EXPECT_FALSE(unit.IsComplete());  // overflowed: the position is not the size
}

TEST(DataUnit, FinalFlagAndCompleteness) {
    CDataUnit unit(8);
    const auto bytes = Pattern(8);
    ASSERT_TRUE(unit.Append(bytes.data(), 5, false));
    ASSERT_TRUE(unit.Append(bytes.data(), 0, true));  // length 0 only sets the flags
    EXPECT_EQ(unit.GetPosition(), 5u);
    EXPECT_TRUE(unit.IsFinal());
    // Five of eight bytes are held, yet the unit does not count as incomplete, because the final
    // flag is set. IsComplete instead needs the position to equal the size, which the next three
    // bytes bring about.
    EXPECT_FALSE(unit.IsIncomplete());
    EXPECT_FALSE(unit.IsComplete());
    ASSERT_TRUE(unit.Append(bytes.data(), 3, false));
    ASSERT_TRUE(unit.Append(bytes.data(), 0, true));
    EXPECT_TRUE(unit.IsComplete());
    unit.Reset();
    EXPECT_TRUE(unit.IsEmpty());
    EXPECT_FALSE(unit.IsFinal());
    EXPECT_FALSE(unit.IsIncomplete());
}

TEST(DataUnit, SetLongerThanTheUnitCopiesWhatFitsAndKeepsTheLength) {
    CDataUnit unit(4);
    const auto bytes = Pattern(10);
    ASSERT_TRUE(unit.Set(bytes.data(), bytes.size(), true));
    EXPECT_EQ(unit.GetPosition(), 10u);
    EXPECT_TRUE(unit.IsOverflowed());
    uint8_t* data = nullptr;
    uint64_t held = 0;
    ASSERT_TRUE(unit.GetData(&data, &held));
    EXPECT_EQ(held, 4u);
    EXPECT_EQ(0, std::memcmp(data, bytes.data(), 4));
    EXPECT_FALSE(unit.Append(nullptr, 1, true));
}

TEST(DataUnit, AppendBitsPacksLeastSignificantBitFirst) {
    CDataUnit unit(4);
    const uint8_t first = 0x05;   // 101
    const uint8_t second = 0xEB;  // 1110 1011: bits 0-4 = 01011, bit 5 = 1
    ASSERT_TRUE(unit.AppendBits(&first, 3, false));
    // The byte position rounds up: 3 bits count as one byte and 9 bits as two.
    EXPECT_EQ(unit.GetPosition(), 1u);
    ASSERT_TRUE(unit.AppendBits(&second, 6, true));
    EXPECT_EQ(unit.GetPosition(), 2u);
    EXPECT_EQ(unit.GetBitPosition(), 9u);
    uint8_t* data = nullptr;
    ASSERT_TRUE(unit.GetData(&data));
    // The first call used bits 0 to 2, so the low five bits of 0xEB, 0x0B, go in from bit 3: 0x58
    // | 0x05 = 0x5D. Bit 5 of 0xEB starts the next byte.
    EXPECT_EQ(data[0], static_cast<uint8_t>(0x05 | ((0xEB & 0x1F) << 3)));
    EXPECT_EQ(data[1] & 1, 1);

    // A long run at odd offsets reads back bit for bit; bits past the end are dropped but
    // still counted.
    CDataUnit bits(16);
    const auto src = Pattern(40, 3);
    ASSERT_TRUE(bits.SetBits(&first, 3, false));
    ASSERT_TRUE(bits.AppendBits(src.data(), 13, false));
    // 3 + 13 + 200 = 216 bits make 27 bytes, but the unit holds 16 bytes or 128 bits, so the last
    // 88 bits are dropped.
    ASSERT_TRUE(bits.AppendBits(src.data() + 5, 200, false));
    EXPECT_EQ(bits.GetBitPosition(), 216u);
    EXPECT_EQ(bits.GetPosition(), 27u);
    EXPECT_TRUE(bits.IsOverflowed());
    ASSERT_TRUE(bits.GetData(&data));
    auto bitAt = [](const uint8_t* p, uint64_t n) { return (p[n >> 3] >> (n & 7)) & 1; };
    // Each run was taken from bit 0 of its own source, so the bits appended before it are
    // subtracted: 3 for the second run and 16 for the third.
    for (uint64_t n = 0; n < 128; ++n) {
        int expected;
        if (n < 3) expected = bitAt(&first, n);
        else if (n < 16) expected = bitAt(src.data(), n - 3);
        else expected = bitAt(src.data() + 5, n - 16);
        ASSERT_EQ(bitAt(data, n), expected) << "bit " << n;
    }
}

TEST(DataUnit, PositionsAreCutAtTheSize) {
    CDataUnit unit(100);
    // Unlike Append, SetPosition does not count past the size. It stops at 100 and returns false,
    // so the unit is full but not overflowed.
    EXPECT_FALSE(unit.SetPosition(150, false));
    EXPECT_EQ(unit.GetPosition(), 100u);
    EXPECT_TRUE(unit.IsFull());
    EXPECT_FALSE(unit.IsOverflowed());
    EXPECT_TRUE(unit.SetPosition(40, true));
    EXPECT_EQ(unit.GetBitPosition(), 320u);
    // ShrinkPosition only moves down: 60 is above the present 40 and changes nothing, while 10 is
    // taken.
    EXPECT_FALSE(unit.ShrinkPosition(60, false));
    EXPECT_EQ(unit.GetPosition(), 40u);
    EXPECT_TRUE(unit.ShrinkPosition(10, true));
    EXPECT_EQ(unit.GetPosition(), 10u);
    EXPECT_TRUE(unit.IsFinal());
}

TEST(DataUnit, AttachedBufferIsNeverFreedAndIsReplacedOnWrite) {
    auto external = Pattern(32);
    const auto copy = external;
    {
        // The size of the attached buffer, 32, takes the place of the unit's own 16, and all its
        // bytes count as written.
        CDataUnit unit(16, external.data(), external.size(), false, true);
        EXPECT_EQ(unit.GetPosition(), 32u);
        EXPECT_TRUE(unit.IsComplete());
        uint8_t* data = nullptr;
        ASSERT_TRUE(unit.GetData(&data));
        EXPECT_EQ(data, external.data());
        const uint8_t x = 0xAA;
        ASSERT_TRUE(unit.Set(&x, 1, true));  // drops the attached buffer for an owned one
        ASSERT_TRUE(unit.GetData(&data));
        EXPECT_NE(data, external.data());
        EXPECT_EQ(unit.GetSize(), 16u);
    }
    EXPECT_EQ(external, copy);  // the caller's buffer survived, untouched

    // An attached buffer the unit owns is freed by it (checked by the leak sanitizer).
    void* owned = std::malloc(64);
    CDataUnit unit(8, owned, 64, true, false);
    EXPECT_EQ(unit.GetSize(), 64u);
}

TEST(DataUnit, FullSixtyFourBitSizesAreAllocatedOrRefused) {
    // A size above 4 GiB must never become its low 32 bits.
    const uint64_t big = (1ull << 32) + 16;
    CDataUnit unit(big);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator zero-fills all 4 GiB by hand; the normal build covers this.
    const bool tryBig = false;
#else
    const bool tryBig = true;
#endif
    // Either outcome is accepted, since the machine may lack the memory. A size cut to 32 bits
    // would be 16 and would show up in the checks of either branch.
    if (tryBig && unit.Allocate(big)) {
        EXPECT_EQ(unit.GetSize(), big);
        // Moving the position first spares writing 4 GiB; the 16 bytes then end exactly at the
        // size, wholly above the 32-bit range.
        ASSERT_TRUE(unit.SetPosition(1ull << 32, false));
        const uint8_t tail[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_TRUE(unit.Append(tail, sizeof tail, true));
        EXPECT_TRUE(unit.IsComplete());
        uint8_t* data = nullptr;
        ASSERT_TRUE(unit.GetData(&data));
        EXPECT_EQ(0, std::memcmp(data + (1ull << 32), tail, sizeof tail));
    } else if (tryBig) {
        const uint8_t x = 1;  // refused: no truncated buffer to write into either
        EXPECT_FALSE(unit.Append(&x, 1, true));
    }
    unit.Free();
    // Sizes no allocator can serve are refused and leave the unit without a buffer.
    for (uint64_t size : {~0ull, 1ull << 63, (1ull << 63) + 4}) {
        CDataUnit huge(size);
        EXPECT_FALSE(huge.Allocate(size)) << size;
        uint8_t* data = nullptr;
        EXPECT_FALSE(huge.GetData(&data)) << size;
        const uint8_t x = 1;
        EXPECT_FALSE(huge.Append(&x, 1, true)) << size;
    }
    CDataUnit small(8);
    ASSERT_TRUE(small.Allocate(8));
    // A failed Reallocate keeps the old buffer and its size.
    EXPECT_FALSE(small.Reallocate(~0ull));
    EXPECT_EQ(small.GetSize(), 8u);
    EXPECT_TRUE(small.Reallocate(12));
    EXPECT_EQ(small.GetSize(), 12u);
    EXPECT_FALSE(small.Allocate(0));
    EXPECT_EQ(small.GetSize(), 8u);  // no buffer: the default size stands in
}

// A source in memory whose reads go on where the last one ended. Near the end it gives fewer bytes
// than asked for, then 0; with fail set, each read returns -1.
class StringSource : public CByteSource {
public:
    explicit StringSource(std::vector<uint8_t> bytes, bool fail = false) : bytes_(std::move(bytes)), fail_(fail) {}
    int64_t Read(void* buffer, uint64_t count) override {
        if (fail_) return -1;
        // The subtraction cannot wrap below zero, because n never takes offset_ past the end.
        const uint64_t n = std::min<uint64_t>(count, bytes_.size() - offset_);
        std::memcpy(buffer, bytes_.data() + offset_, n);
        offset_ += n;
        return static_cast<int64_t>(n);
    }
private:
    std::vector<uint8_t> bytes_;
    size_t offset_ = 0;
    bool fail_;
};

TEST(DataUnit, ReadingFromFilesAndSources) {
    test::TempDir dir;
    const auto bytes = Pattern(30);
    const auto path = dir / "short.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    CDataUnit unit(40);
    EXPECT_FALSE(unit.ReadFile(fd));  // short read: not complete, bytes kept, final set
    EXPECT_EQ(unit.GetPosition(), 30u);
    EXPECT_TRUE(unit.IsFinal());
    uint8_t* data = nullptr;
    ASSERT_TRUE(unit.GetData(&data));
    EXPECT_EQ(0, std::memcmp(data, bytes.data(), 30));
    ::close(fd);
    EXPECT_FALSE(unit.ReadFile(CDataUnit::kInvalidHandle));

    fd = ::open(path.c_str(), O_RDONLY);
    CDataUnit frame(20);
    ASSERT_TRUE(frame.SetFromFile(fd, false));
    EXPECT_TRUE(frame.IsFull());
    EXPECT_FALSE(frame.AppendFromFile(fd, true));  // full units take no more
    ::close(fd);

    StringSource source(bytes);
    // Takes 12 of the 30 bytes, which leaves exactly the 18 that the next unit needs.
    CDataUnit a(12);
    ASSERT_TRUE(a.AppendFromSource(&source, false));
    EXPECT_EQ(a.GetPosition(), 12u);
    CDataUnit b(18);
    EXPECT_TRUE(b.ReadSource(&source));  // the remaining 18 bytes fill it exactly
    EXPECT_TRUE(b.IsComplete());
    StringSource broken({}, true);
    EXPECT_FALSE(a.SetFromSource(&broken, true));
    EXPECT_FALSE(a.ReadSource(nullptr));
}

}  // namespace
}  // namespace halvarn
