// DMSP scanner frames written field by field from the frame layout (not through the reader's
// own helpers): classification, image-frame samples, the line-sync fields and byte swapping.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "orbits/dmsp_frame.h"

namespace halvarn {
namespace {

using Bytes = std::array<uint8_t, 20>;

// Each 20-byte frame begins with the two start bytes set here, and the other builders lay sync
// pairs, samples or scan fields over them. The tests hand the bytes to CDMSPFrame and compare its
// kinds and decoded fields with the numbers that went in. GetKind answers kUnclassified after
// SetFrame and gives the kind once UpdateKind has run, which is the order the table test follows.
// The static field readers take a bare pointer to the frame's bytes and need no frame object.
Bytes Start(uint8_t second = 0x3E) {
    Bytes b{};
    b[0] = 0x2B;
    b[1] = second;
    return b;
}

// Six pairs fill bytes 2-13 and the rest stays zero. 0xFB, 0x07 makes a line-sync frame and the
// reverse order a sub-sync frame.
Bytes SyncFrame(uint8_t first, uint8_t second) {
    Bytes b = Start();
    for (int i = 2; i < 14; i += 2) b[i] = first, b[i + 1] = second;
    return b;
}

// An image frame: fine samples in the upper 6 bits of bytes 2-16, each smooth sample split
// into four 2-bit pieces over the low bits of bytes 2-5, 7-10, 12-15 (highest piece first).
Bytes ImageFrame(const std::array<uint8_t, 15>& fine, const std::array<uint8_t, 3>& smooth, uint8_t counter,
                 bool thermal) {
    Bytes b = Start(thermal ? 0x3F : 0x3E);
    // This assigns whole bytes, so it must run before the smooth pieces are OR-ed into the two low
    // bits it leaves clear. A fine sample of 5 is stored as 0x14.
    for (int i = 0; i < 15; ++i) b[2 + i] = uint8_t(fine[i] << 2);
    // For the first smooth sample 0xE4 the shifts 6, 4, 2, 0 put 3, 2, 1, 0 into bytes 2-5. Bytes
    // 6, 11 and 16 carry a fine sample but no piece.
    for (int s = 0; s < 3; ++s)
        for (int piece = 0; piece < 4; ++piece) b[2 + 5 * s + piece] |= (smooth[s] >> (6 - 2 * piece)) & 3;
    b[17] = counter;
    return b;
}

// A line-sync frame with its scan fields: 8-bit phase over bytes 14 (upper 6) and 15 (upper
// 2), 4-bit code in byte 15's bits 5-2, direction bits 3-2 of byte 16 (00 or 11), signed
// 6-bit quarter-step offset split over byte 16's bits 7-4 and 1-0.
Bytes LinesyncFrame(int phase, int code, int directionBits, int offsetQuarters) {
    Bytes b = SyncFrame(0xFB, 0x07);
    b[14] = uint8_t(phase & 0xFC);
    // Phase 0xA7 with code 9 gives 0xA4 in byte 14 and 0xC0 | 0x24 = 0xE4 here. The two low bits
    // must stay clear: the classification table shows that a set bit 0 turns the frame into an
    // image.
    b[15] = uint8_t(((phase & 3) << 6) | ((code & 0x0F) << 2));
    // Masking keeps the six-bit two's complement, so the range is -32 to 31. For -3 this is 0x3D,
    // which with direction bits 0 makes byte 16 equal 0xF1.
    const int raw = offsetQuarters & 0x3F;
    b[16] = uint8_t(((raw >> 2) << 4) | ((directionBits & 3) << 2) | (raw & 3));
    return b;
}

TEST(DMSPFrame, ClassificationTable) {
    Bytes blank = Start();
    // The pattern covers bytes 2-15. The rows built from it show that a blank also needs both
    // start bytes right and the full 20 bytes, while the thermal bit makes no difference.
    const uint8_t pattern[14] = {0, 0, 0, 1, 3, 0, 0, 0, 1, 3, 0, 0, 0, 1};
    std::memcpy(blank.data() + 2, pattern, 14);
    Bytes badStart = blank;
    badStart[1] = 0x40;
    Bytes badPlus = blank;
    badPlus[0] = 0x2A;
    Bytes thermalBlank = blank;
    thermalBlank[1] = 0x3F;
    Bytes subsync = SyncFrame(0x07, 0xFB);
    Bytes subsyncBit = subsync;
    subsyncBit[14] |= 1;  // no longer a sync pattern: image
    Bytes subsyncBit15 = subsync;
    subsyncBit15[15] |= 2;
    Bytes linesync = LinesyncFrame(0xA5, 9, 3, -3);
    Bytes linesyncBit = linesync;
    linesyncBit[15] |= 1;
    // 0x81 splits into 2, 0, 0, 1 in bytes 2-5, which fits neither the blank nor a sync pattern,
    // so the frame falls through to image.
    Bytes image = ImageFrame({}, {0x81, 0, 0}, 30, false);
    struct Case {
        const char* what;
        Bytes bytes;
        size_t length;
        int kind;
        const char* name;
    } cases[] = {
        {"blank", blank, 20, 0, "Blank"},
        {"blank, thermal bit", thermalBlank, 20, 0, "Blank"},
        {"second byte 0x40", badStart, 20, 4, "Unknown"},
        {"first byte not +", badPlus, 20, 4, "Unknown"},
        {"short blank", blank, 19, 4, "Unknown"},
        {"sub-sync", subsync, 20, 1, "Subsync"},
        {"sub-sync, byte 14 bit 0", subsyncBit, 20, 3, "Image"},
        {"sub-sync, byte 15 bit 1", subsyncBit15, 20, 3, "Image"},
        {"line-sync", linesync, 20, 2, "Linesync"},
        {"line-sync, byte 15 bit 0", linesyncBit, 20, 3, "Image"},
        {"image", image, 20, 3, "Image"},
    };
    for (const Case& c : cases) {
        CDMSPFrame frame;
        frame.SetFrame(c.bytes.data(), c.length);
        EXPECT_EQ(frame.GetKind(), CDMSPFrame::kUnclassified) << c.what;
        EXPECT_EQ(frame.Classify(), c.kind) << c.what;
        // -9 is no frame kind, so an output left unwritten would fail the comparison below.
        int kind = -9;
        std::string name;
        frame.UpdateKind(&kind, &name);
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
        EXPECT_EQ(frame.GetKind(), c.kind) << c.what;
        frame.UpdateKind(nullptr, nullptr);  // outputs are optional
    }
    // Kinds 4, 5, 7 and -1 share one name, so a name cannot be turned back into its kind.
    for (int kind : {4, 5, 7, -1}) EXPECT_EQ(CDMSPFrame::KindName(kind), "Unknown") << kind;
    EXPECT_EQ(CDMSPFrame::KindName(6), "User search");
    CDMSPFrame empty;
    EXPECT_EQ(empty.Classify(), CDMSPFrame::kInvalid);
    EXPECT_FALSE(empty.IsValid());
}

TEST(DMSPFrame, ImageSamplesFromTheirPieces) {
    std::array<uint8_t, 15> fine{};
    // 37 is odd, so the 15 values (5, 42, 15 and so on) all differ modulo 64, and a sample read
    // from a neighbouring byte would show.
    for (int i = 0; i < 15; ++i) fine[i] = uint8_t((i * 37 + 5) & 0x3F);
    const std::array<uint8_t, 3> smooth = {0xE4, 0x1B, 0xFF};
    const Bytes bytes = ImageFrame(fine, smooth, 147, true);
    CDMSPFrame frame(bytes.data(), bytes.size());
    uint8_t gotFine[15], gotSmooth[3], counter = 0;
    ASSERT_TRUE(frame.GetFineSamples(gotFine));
    ASSERT_TRUE(frame.GetSmoothSamples(gotSmooth));
    ASSERT_TRUE(frame.GetPhaseCounter(&counter));
    for (int i = 0; i < 15; ++i) EXPECT_EQ(gotFine[i], fine[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gotSmooth[i], smooth[i]) << i;
    EXPECT_EQ(counter, 147);
    EXPECT_EQ(frame.GetFineChannelBit(), 1);
    // First byte's pieces are the highest: 0xE4 is pieces 3,2,1,0.
    const uint8_t q[4] = {0xFF, 0x02, 0x01, 0x00};
    // Just the two low bits of each byte count: 0xFF contributes 3, giving 192 + 32 + 4 + 0 = 228
    // = 0xE4.
    EXPECT_EQ(CDMSPFrame::SmoothSample(q), 0xE4);

    // Samples and counter lie in bytes 2-17, which 19 bytes still cover, yet the getters refuse
    // anything short of a whole frame.
    CDMSPFrame shortFrame(bytes.data(), 19);
    EXPECT_FALSE(shortFrame.GetFineSamples(gotFine));
    EXPECT_FALSE(shortFrame.GetSmoothSamples(gotSmooth));
    EXPECT_FALSE(shortFrame.GetPhaseCounter(&counter));
}

TEST(DMSPFrame, LinesyncFields) {
    struct Case {
        int phase, code, directionBits, quarters;
        int direction;
    } cases[] = {
        {0xA7, 9, 0, -3, 0}, {0x00, 1, 3, 31, 1}, {0xFF, 15, 1, -32, -1}, {0x5C, 0, 2, 0, -1}, {0x03, 6, 3, -1, 1},
    };
    // Direction bits 0 and 3 decode to 0 and 1, and the mixed patterns 1 and 2 to -1. The offsets
    // reach both ends of the range, -32 quarters = -8.0 and 31 quarters = 7.75.
    for (const Case& c : cases) {
        const Bytes b = LinesyncFrame(c.phase, c.code, c.directionBits, c.quarters);
        EXPECT_EQ(CDMSPFrame::LinesyncPhase(b.data()), c.phase);
        EXPECT_EQ(CDMSPFrame::LinesyncCode(b.data()), c.code);
        EXPECT_EQ(CDMSPFrame::ScanDirection(b.data()), c.direction);
        EXPECT_DOUBLE_EQ(CDMSPFrame::AngleOffset(b.data()), c.quarters * 0.25) << c.quarters;
    }
}

TEST(DMSPFrame, FixedLinesyncFrameSwapAndCopy) {
    const uint8_t fixed[20] = {0x2B, 0x3E, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07,
                               0xFB, 0x07, 0xFB, 0x07, 0x70, 0x78, 0x30, 0x18, 0x30, 0xE5};
    CDMSPFrame frame(fixed, 20);
    EXPECT_TRUE(frame.MatchesLinesyncFrame());
    uint8_t other[20];
    std::memcpy(other, fixed, 20);
    // A single changed bit in the last byte is enough to break the match, although it lies far
    // behind the sync pairs.
    other[19] ^= 1;
    EXPECT_FALSE(CDMSPFrame(other, 20).MatchesLinesyncFrame());
    EXPECT_FALSE(CDMSPFrame(fixed, 19).MatchesLinesyncFrame());

    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = uint8_t(i + 1);
    CDMSPFrame swapped(bytes, 20);
    ASSERT_TRUE(swapped.SwapBytes());
    const uint8_t expected[20] = {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15, 18, 17, 18, 20};
    EXPECT_EQ(0, std::memcmp(swapped.GetBuffer(), expected, 20));
    EXPECT_FALSE(CDMSPFrame(bytes, 12).SwapBytes());

    uint8_t out[25];
    // The filler shows where copying stops: at the given size when that is smaller than the frame,
    // and after 20 bytes when the buffer is larger.
    std::memset(out, 0xEE, sizeof out);
    swapped.UpdateKind(nullptr, nullptr);
    EXPECT_EQ(swapped.CopyTo(out, 8), CDMSPFrame::kInvalid);  // bytes 0-1 are not a frame start
    EXPECT_EQ(0, std::memcmp(out, expected, 8));
    EXPECT_EQ(out[8], 0xEE);
    std::memset(out, 0xEE, sizeof out);
    frame.UpdateKind(nullptr, nullptr);
    EXPECT_EQ(frame.CopyTo(out, sizeof out), CDMSPFrame::kLinesync);
    EXPECT_EQ(0, std::memcmp(out, fixed, 20));
    EXPECT_EQ(out[20], 0xEE);
    EXPECT_EQ(CDMSPFrame(fixed, 10).CopyTo(out, 20), CDMSPFrame::kInvalid);
}

// Reset has to clear the user value along with the bytes, or a reused frame object would carry the
// value of its previous frame.
TEST(DMSPFrame, ResetClearsUserValue) {
    const Bytes b = Start();
    CDMSPFrame frame(b.data(), b.size());
    frame.SetUserValue(7);
    EXPECT_EQ(frame.GetUserValue(), 7);
    frame.Reset();
    EXPECT_EQ(frame.GetUserValue(), 0);
    EXPECT_TRUE(frame.IsEmpty());
}

}  // namespace
}  // namespace halvarn
