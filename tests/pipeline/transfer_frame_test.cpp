/*
 * Checks the transfer frame and M_PDU classes on hand-built bytes whose fields can be worked out
 * on paper, and on streams from the forge, whose own record of each frame (clean bytes, counter,
 * channel, first header pointer) is what the parsed values are held against. Forged frames with
 * check symbols go through CheckXRITFrame, which derandomises, corrects and strips them before
 * their fields are read; UHRIT frames carry a CRC instead and are parsed as they come.
 */
#include "pipeline/transfer_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "forge/stream_forge.h"
#include "pipeline/pseudo_random.h"
#include "pipeline/reed_solomon.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Bytes 0 and 1 are 01 000000 and 01 111111 in binary: version 1, then a spacecraft id that
// straddles the two bytes (000000 and 01, so 1), then channel 63, the fill channel. Byte 5, 0xC5,
// is 1 1 00 0101: replay, usage and cycle 5.
TEST(TransferFrame, HeaderFields) {
    std::vector<uint8_t> bytes(1020, 0);
    bytes[0] = 0x40;
    bytes[1] = 0x7F;
    bytes[2] = bytes[3] = bytes[4] = 0xFF;
    bytes[5] = 0xC5;
    CXRITVCDU frame(bytes.data(), bytes.size(), true);
    uint8_t version = 0, scid = 0, vcid = 0, cycle = 0;
    uint32_t counter = 0;
    bool replay = false, usage = false;
    ASSERT_TRUE(frame.GetVersion(&version));
    ASSERT_TRUE(frame.GetSpacecraftID(&scid));
    ASSERT_TRUE(frame.GetVCID(&vcid));
    ASSERT_TRUE(frame.GetVCFrameCounter(&counter));
    ASSERT_TRUE(frame.GetReplayFlag(&replay));
    ASSERT_TRUE(frame.GetFrameCountUsageFlag(&usage));
    ASSERT_TRUE(frame.GetFrameCountCycle(&cycle));
    EXPECT_EQ(version, 1);
    EXPECT_EQ(scid, 1);
    EXPECT_EQ(vcid, 63);
    EXPECT_TRUE(frame.IsFill());
    EXPECT_EQ(counter, 16777215u);
    EXPECT_TRUE(replay);
    EXPECT_TRUE(usage);
    EXPECT_EQ(cycle, 5);
    uint16_t v16;
    uint32_t v32;
    EXPECT_FALSE(frame.GetFHEC(&v16));  // absent parts
    EXPECT_FALSE(frame.GetOCF(&v32));
    EXPECT_FALSE(frame.GetFECF(&v16));

    // Fields need their bytes.
    CXRITVCDU partial(bytes.data(), 4, false);
    // The channel lies in byte 1, within the four bytes given, but the counter takes bytes 2 to 4
    // and so lacks its last one.
    EXPECT_TRUE(partial.GetVCID(&vcid));
    EXPECT_FALSE(partial.GetVCFrameCounter(&counter));
    uint8_t* zone = nullptr;
    uint64_t length = 0;
    EXPECT_FALSE(partial.GetDataZone(&zone, &length));
    EXPECT_FALSE(partial.GetCheckSymbols(&zone, &length));
    CXRITVCDU empty;
    EXPECT_FALSE(empty.GetVersion(&version));
    EXPECT_FALSE(empty.IsFill());
}

TEST(TransferFrame, ZonesAndCheckSymbolRemoval) {
    std::vector<uint8_t> bytes(1020);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    CXRITVCDU frame(bytes.data(), bytes.size(), true);
    uint8_t* zone = nullptr;
    uint64_t length = 0;
    // The last 128 of the 1020 bytes are check symbols, so they begin at 892. Once they are
    // removed, the 6-byte header leaves 886 bytes of data.
    ASSERT_TRUE(frame.GetCheckSymbols(&zone, &length));
    EXPECT_EQ(length, 128u);
    EXPECT_EQ(zone[0], bytes[892]);
    EXPECT_FALSE(frame.HasNoCheckSymbols());
    frame.RemoveCheckSymbols();
    EXPECT_TRUE(frame.HasNoCheckSymbols());
    EXPECT_EQ(frame.GetPosition(), 892u);
    EXPECT_EQ(frame.GetSize(), 892u);
    EXPECT_TRUE(frame.IsComplete());
    EXPECT_FALSE(frame.GetCheckSymbols(&zone, &length));
    ASSERT_TRUE(frame.GetDataZone(&zone, &length));
    EXPECT_EQ(length, 886u);
    EXPECT_EQ(zone[0], 6);

    // A layout with every optional part.
    CVCDU::Layout all{true, 4, 10, true, true, 0};
    // Header 6, FHEC 2, insert zone 4, data 10, OCF 4 and FECF 2 make 28 bytes. Byte i holds 0x10
    // + i, so each value shows its offset: the insert zone begins at 8 (0x18), the data at 12
    // (0x1C), the OCF at 22 (0x26) and the FECF at 26 (0x2A), high byte first.
    EXPECT_EQ(CVCDU::FrameLength(all), 14u + 4 + 10);
    std::vector<uint8_t> b(28);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x10 + i);
    CVCDU full(all, b.data(), b.size(), true);
    uint16_t fhec = 0, fecf = 0;
    uint32_t ocf = 0;
    ASSERT_TRUE(full.GetFHEC(&fhec));
    EXPECT_EQ(fhec, 0x1617);
    ASSERT_TRUE(full.GetInsertZone(&zone, &length));
    EXPECT_EQ(zone[0], 0x18);
    EXPECT_EQ(length, 4u);
    ASSERT_TRUE(full.GetDataZone(&zone, &length));
    EXPECT_EQ(zone[0], 0x1C);
    ASSERT_TRUE(full.GetOCF(&ocf));
    EXPECT_EQ(ocf, 0x26272829u);
    ASSERT_TRUE(full.GetFECF(&fecf));
    EXPECT_EQ(fecf, 0x2A2B);
}

TEST(TransferFrame, FirstHeaderPointerAndPacketZone) {
    std::vector<uint8_t> bytes(886, 0xAB);
    bytes[0] = 0xF8;
    bytes[1] = 0x00;
    CXRITMPDU mpdu(bytes.data(), bytes.size(), true);
    uint16_t pointer = 99;
    ASSERT_TRUE(mpdu.GetFirstHeaderPointer(&pointer));
    EXPECT_EQ(pointer, 0);  // spare bits ignored
    // The pointer is the low 11 bits; all ones, 2047, marks a zone in which no packet starts.
    bytes[0] = 0x07;
    bytes[1] = 0xFF;
    CXRITMPDU none(bytes.data(), bytes.size(), false, true);  // attached, not owned
    ASSERT_TRUE(none.GetFirstHeaderPointer(&pointer));
    EXPECT_EQ(pointer, CMPDU::kNoPacketStart);
    uint8_t* zone = nullptr;
    uint64_t length = 0;
    ASSERT_TRUE(none.GetPacketZone(&zone, &length));
    EXPECT_EQ(zone, bytes.data() + 2);
    EXPECT_EQ(length, 884u);
    EXPECT_EQ(none.GetNominalPacketZoneLength(), 884u);
    // Two bytes hold the pointer field and nothing after it, so there is no packet zone to return.
    CXRITMPDU shortOne(bytes.data(), 2, true);
    EXPECT_FALSE(shortOne.GetPacketZone(&zone, &length));
    EXPECT_EQ(CGK2AUHRITMPDU().GetSize(), 2036u);
}

std::vector<uint8_t> CoMSFile(const char* name) {
    return forge::ReadSharedFile(std::filesystem::path("testdata") / "coms-lrit" / name);
}

// Derandomise and decode as the frame processor will; true when the frame is accepted.
bool CheckXRITFrame(CXRITVCDU& frame, int* corrected = nullptr) {
    static const CXRITRandomisationSequence pn;
    static CReedSolomonDecoder rs(8, 16, 112, 11, 0, 4, 1);
    // The order matters: the check symbols were computed before randomising, so the sequence must
    // come off the whole unit, check symbols included, before decoding corrects the buffer in
    // place. Only then can the symbols go.
    pn.ApplyToUnit(&frame);
    int total = 0, bad = 0;
    rs.Decode(frame.GetBuffer(), &total, &bad);
    frame.RemoveCheckSymbols();
    if (corrected) *corrected = total;
    return bad == 0;
}

TEST(TransferFrame, XRITForgeOutputReadsBack) {
    forge::ForgeConfig config;
    config.fillFrameEvery = 3;
    config.firstFrameCounter = 0xFFFFFE;  // counters wrap inside the stream
    std::vector<forge::Input> inputs = {
        {0, 0, 7, CoMSFile("IMG_ENH_01_IR1_20120101_000920_01.lrit")},
        {5, 1, 8, CoMSFile("ADD_ANT_01_20120101_113500_00.lrit")},
    };
    auto stream = forge::Forge(config, inputs);
    forge::InjectSymbolErrors(stream, 8, 42);  // within the code's power: all corrected
    ASSERT_GT(stream.frames.size(), 10u);

    for (const auto& f : stream.frames) {
        ASSERT_EQ(f.wire.size(), 1024u);
        ASSERT_TRUE(std::equal(f.wire.begin(), f.wire.begin() + 4, forge::kSyncMarker));
        CXRITVCDU frame(f.wire.data() + 4, 1020, true);
        int corrected = 0;
        ASSERT_TRUE(CheckXRITFrame(frame, &corrected)) << f.index;
        // Eight errors in each of the four interleaved 255-byte codewords of a 1020-byte frame.
        EXPECT_EQ(corrected, 32);
        ASSERT_TRUE(std::equal(f.clean.begin(), f.clean.begin() + 892, frame.GetBuffer()));
        uint8_t version = 0, scid = 0, vcid = 0;
        uint32_t counter = 0;
        frame.GetVersion(&version);
        frame.GetSpacecraftID(&scid);
        frame.GetVCID(&vcid);
        frame.GetVCFrameCounter(&counter);
        EXPECT_EQ(version, 1);
        EXPECT_EQ(scid, config.spacecraftId);
        EXPECT_EQ(vcid, f.vcid);
        EXPECT_EQ(counter, f.counter);
        EXPECT_EQ(frame.IsFill(), f.fill);
        // A fill frame carries no M_PDU, so it has no pointer to compare.
        if (f.fill) continue;
        uint8_t* zone = nullptr;
        uint64_t length = 0;
        ASSERT_TRUE(frame.GetDataZone(&zone, &length));
        CXRITMPDU mpdu(zone, length, false, true);
        uint16_t pointer = 0;
        ASSERT_TRUE(mpdu.GetFirstHeaderPointer(&pointer));
        EXPECT_EQ(pointer, f.firstHeaderPointer);
    }
    // Frame counters wrapped from 0xFFFFFF to 0 on channel 0.
    EXPECT_EQ(stream.frames[0].counter, 0xFFFFFEu);
    EXPECT_EQ(stream.frames[2].counter, 0xFFFFFFu);

    // Every packet the forge records starts where its frame's M_PDU says packets start.
    for (const auto& p : stream.packets) {
        const auto& f = stream.frames[p.frame];
        ASSERT_EQ(f.vcid, p.vcid);
        ASSERT_LE(f.firstHeaderPointer, p.offset);
        // Offsets count from the packet zone, which begins at byte 8 of the frame, after the
        // 6-byte frame header and the 2-byte M_PDU header. A packet header near the end is cut
        // there: at offset 880 only 4 of its 6 bytes are compared.
        ASSERT_TRUE(std::equal(p.bytes.begin(), p.bytes.begin() + std::min<size_t>(6, 884 - p.offset),
                               f.clean.begin() + 8 + p.offset));
    }
}

TEST(TransferFrame, SeventeenErrorsInOneCodewordRejectTheFrame) {
    auto stream = forge::Forge(forge::ForgeConfig{}, {{1, 2, 3, std::vector<uint8_t>(3000, 0x11)}});
    std::mt19937 rng(9);
    auto& f = stream.frames[1];
    // With 32 check symbols a codeword can be corrected for up to 16 wrong ones, so 17 is the
    // least that goes beyond it, and one failed codeword is enough to reject the frame.
    forge::InjectCodewordErrors(f, 2, 17, rng);  // codeword 2 only; the others stay clean
    EXPECT_EQ(f.codewordErrors[2], 17);
    CXRITVCDU frame(f.wire.data() + 4, 1020, true);
    EXPECT_FALSE(CheckXRITFrame(frame));
    CXRITVCDU other(stream.frames[0].wire.data() + 4, 1020, true);
    EXPECT_TRUE(CheckXRITFrame(other));
}

TEST(TransferFrame, UHRITFrameCRC) {
    auto stream = forge::Forge(forge::ForgeConfig{forge::Link::kUHRIT},
                               {{4, 100, 1, CoMSFile("ADD_CTH_02_20120101_033200_00.lrit")}});
    ASSERT_FALSE(stream.frames.empty());
    CGK2AUHRITVCDUCRC crc;
    for (const auto& f : stream.frames) {
        ASSERT_EQ(f.wire.size(), 2048u);
        CGK2AUHRITVCDU frame(f.wire.data() + 4, 2044, true);
        EXPECT_TRUE(crc.VerifyFrame(&frame));
        uint16_t value = 0, fecf = 0;
        ASSERT_TRUE(crc.ComputeFrame(&frame, &value));
        ASSERT_TRUE(frame.GetFECF(&fecf));
        EXPECT_EQ(value, fecf);
        uint8_t vcid = 0;
        frame.GetVCID(&vcid);
        EXPECT_EQ(vcid, f.vcid);
        uint8_t* zone = nullptr;
        uint64_t length = 0;
        ASSERT_TRUE(frame.GetDataZone(&zone, &length));
        // 2044 bytes less the 6-byte header and the 2-byte FECF.
        EXPECT_EQ(length, 2036u);
        CGK2AUHRITMPDU mpdu(zone, length, false, true);
        uint16_t pointer = 0;
        mpdu.GetFirstHeaderPointer(&pointer);
        EXPECT_EQ(pointer, f.firstHeaderPointer);
    }
    // Any one changed byte among the first 2042 breaks it.
    std::vector<uint8_t> bytes(stream.frames[0].clean);
    // Bytes 2042 and 2043 hold the CRC itself. Each flip is undone at the end of its round, so
    // that exactly one bit is wrong at a time, which a CRC detects.
    for (size_t i = 0; i < 2042; ++i) {
        bytes[i] ^= 0x01;
        CGK2AUHRITVCDU frame(bytes.data(), bytes.size(), false, true);
        ASSERT_FALSE(crc.VerifyFrame(&frame)) << i;
        bytes[i] ^= 0x01;
    }
    // No frame, or one without bytes, is reported as invalid rather than read.
    EXPECT_FALSE(crc.VerifyFrame(nullptr));
    CGK2AUHRITVCDU empty;
    EXPECT_FALSE(crc.VerifyFrame(&empty));
}

}  // namespace
}  // namespace halvarn
