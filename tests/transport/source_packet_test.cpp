/*
 * Checks how packet objects read, write and judge raw bytes: the bit fields of the headers, the
 * completeness rules, the data field and its error control trailer, and the checksums over whole
 * packets. Small cases use byte arrays written by hand, so each expected value can be worked out
 * from the bits. The larger ones take whole packet streams from the forge, compare each packet
 * with what the forge recorded about it, and then damage copies to see the checksum fail. The last
 * test writes such a stream to disk and reads it back one packet per call.
 */
#include "transport/source_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <unistd.h>
#include <vector>

#include "forge/stream_forge.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// The seven primary header fields decoded together, so that a test can compare a packet before and
// after a change.
struct Header {
    uint8_t version, type;
    bool secondary;
    uint16_t apid;
    uint8_t flags;
    uint16_t counter, length;
};

// Decodes through the packet's own getters. Each getter must succeed, so the packet has to hold
// all six header bytes; a failure is reported but the remaining fields are still read.
Header Read(const CCPPDU& p) {
    Header h{};
    EXPECT_TRUE(p.GetVersion(&h.version));
    EXPECT_TRUE(p.GetType(&h.type));
    EXPECT_TRUE(p.GetSecondaryHeaderFlag(&h.secondary));
    EXPECT_TRUE(p.GetAPID(&h.apid));
    EXPECT_TRUE(p.GetSequenceFlags(&h.flags));
    EXPECT_TRUE(p.GetSequenceCounter(&h.counter));
    EXPECT_TRUE(p.GetDataLength(&h.length));
    return h;
}

TEST(SourcePacket, PrimaryHeaderFields) {
    // 0x0F is 000 0 1 111 in bits: version 0, type 0, secondary header flag set, and the top three
    // APID bits. With 0xFF these make 0x7FF, or 2047, the APID that marks fill. The top two bits
    // of 0xC0 give the sequence flags 3.
    const uint8_t idle[] = {0x0F, 0xFF, 0xC0, 0x00, 0x00, 0x00};
    CXRITCPPDU fill(idle, sizeof idle, true);
    Header h = Read(fill);
    EXPECT_EQ(h.version, 0);
    EXPECT_EQ(h.type, 0);
    EXPECT_TRUE(h.secondary);
    EXPECT_EQ(h.apid, 2047);
    EXPECT_EQ(h.flags, 3);
    EXPECT_EQ(h.counter, 0);
    EXPECT_EQ(h.length, 0);
    EXPECT_TRUE(fill.IsFill());
    EXPECT_FALSE(fill.IsComplete());  // a data length of 0 is never complete
    // The same bytes are no fill packet to the UHRIT class, so the fill rule depends on the packet
    // class and not on the APID alone.
    CGK2AUHRITCPPDU uhrit(idle, sizeof idle, true);
    EXPECT_FALSE(uhrit.IsFill());

    // Multi-byte fields are big-endian: 0x007B is APID 123, 0x40 >> 6 gives flags 1, the low 14
    // bits of 0x4005 give counter 5, and the last two bytes give length 0x1234.
    const uint8_t first[] = {0x00, 0x7B, 0x40, 0x05, 0x12, 0x34};
    CXRITCPPDU p(first, sizeof first, false);
    h = Read(p);
    EXPECT_EQ(h.apid, 123);
    EXPECT_EQ(h.flags, 1);
    EXPECT_EQ(h.counter, 5);
    EXPECT_EQ(h.length, 0x1234);
    EXPECT_FALSE(p.IsFill());

    // Getters need only the bytes their own field lies in. The flags sit in byte 2, which is
    // present, but the counter runs on into byte 3, which is not.
    CXRITCPPDU shortOne(first, 3, false);
    uint16_t counter = 0;
    uint8_t flags = 0;
    EXPECT_TRUE(shortOne.GetSequenceFlags(&flags));
    EXPECT_FALSE(shortOne.GetSequenceCounter(&counter));
}

TEST(SourcePacket, SettersChangeOnlyTheirBits) {
    // 0x18 has the type and secondary header bits set and the three APID bits clear. Setting all
    // eleven APID bits must add just 0x07 to this byte, giving 0x1F.
    const uint8_t start[] = {0x18, 0x00, 0x00, 0x00, 0x00, 0x00};
    CXRITCPPDU p(start, sizeof start, false);
    ASSERT_TRUE(p.SetAPID(2047));
    EXPECT_EQ(p.GetBuffer()[0], 0x1F);
    EXPECT_EQ(p.GetBuffer()[1], 0xFF);

    // Each setter on random headers, every other bit compared.
    std::mt19937 rng(5);
    // The generator has a fixed seed, so a failure repeats on the next run. Taking the field from
    // round % 7 gives each setter at least 28 of the 200 rounds.
    for (int round = 0; round < 200; ++round) {
        uint8_t bytes[6];
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        CXRITCPPDU a(bytes, 6, false);
        const Header before = Read(a);
        const int field = round % 7;
        const uint32_t v = rng();
        // Each mask is as wide as its field: 3 + 1 + 1 + 11 + 2 + 14 + 16 = 48 bits, the whole
        // six-byte header. Comparing all seven fields afterwards therefore covers every bit.
        switch (field) {
            case 0: ASSERT_TRUE(a.SetVersion(v & 7)); break;
            case 1: ASSERT_TRUE(a.SetType(v & 1)); break;
            case 2: ASSERT_TRUE(a.SetSecondaryHeaderFlag(v & 1)); break;
            case 3: ASSERT_TRUE(a.SetAPID(v & 0x7FF)); break;
            case 4: ASSERT_TRUE(a.SetSequenceFlags(v & 3)); break;
            case 5: ASSERT_TRUE(a.SetSequenceCounter(v & 0x3FFF)); break;
            case 6: ASSERT_TRUE(a.SetDataLength(v & 0xFFFF)); break;
        }
        const Header after = Read(a);
        EXPECT_EQ(after.version, field == 0 ? (v & 7) : before.version);
        EXPECT_EQ(after.type, field == 1 ? (v & 1) : before.type);
        EXPECT_EQ(after.secondary, field == 2 ? bool(v & 1) : before.secondary);
        EXPECT_EQ(after.apid, field == 3 ? (v & 0x7FF) : before.apid);
        EXPECT_EQ(after.flags, field == 4 ? (v & 3) : before.flags);
        EXPECT_EQ(after.counter, field == 5 ? (v & 0x3FFF) : before.counter);
        EXPECT_EQ(after.length, field == 6 ? (v & 0xFFFF) : before.length);
    }
    CXRITCPPDU none;
    EXPECT_FALSE(none.SetAPID(1));  // no buffer to write into
}

TEST(SourcePacket, CompletenessAndDataField) {
    std::vector<uint8_t> bytes(16, 0xEE);
    // The length field holds the data field's size less one: 9 means 10 bytes, and with the 6-byte
    // header the packet takes 16.
    const uint8_t header[] = {0x01, 0x00, 0xC0, 0x01, 0x00, 0x09};
    std::copy(header, header + 6, bytes.begin());
    EXPECT_TRUE(CXRITCPPDU(bytes.data(), 16, true).IsComplete());
    EXPECT_FALSE(CXRITCPPDU(bytes.data(), 15, true).IsComplete());
    // All 16 bytes are there, yet with the last constructor argument false the packet does not
    // count as complete.
    EXPECT_FALSE(CXRITCPPDU(bytes.data(), 16, false).IsComplete());

    CXRITCPPDU p(bytes.data(), 16, true);
    uint8_t* field = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(p.GetDataField(&field, &size, false));
    // The pointer leads into the packet's own buffer, not to a copy. Without the trailer the size
    // is 16 - 6 - 2 = 8, and with it 10.
    EXPECT_EQ(field, p.GetBuffer() + 6);
    EXPECT_EQ(size, 8u);
    ASSERT_TRUE(p.GetDataFieldSize(&size, true));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(p.GetMaxDataFieldSize(false), 8190u);
    EXPECT_EQ(p.GetMaxDataFieldSize(true), 8192u);
    EXPECT_EQ(CGK2AUHRITCPPDU().GetMaxDataFieldSize(false), 16372u);
    // Eight bytes leave two after the header. The trailer takes both, so there is no data field to
    // report without it.
    EXPECT_FALSE(CXRITCPPDU(bytes.data(), 8, true).GetDataFieldSize(&size, false));

    // The trailer is the last two bytes of the packet, 14 and 15, stored high byte first, while
    // callers pass and receive the value as a plain integer.
    ASSERT_TRUE(p.WriteErrorControl(0xBEEF, 2));
    uint16_t v16 = 0;
    uint64_t v64 = 1;
    ASSERT_TRUE(p.ReadErrorControl(&v16, 2));
    EXPECT_EQ(v16, 0xBEEF);
    ASSERT_TRUE(p.ReadErrorControl(&v64, 8));  // cut to the 2-byte trailer
    EXPECT_EQ(v64, 0xBEEFu);
    // A size of 3 fits no integer and is refused, while 8 was accepted above and cut to the
    // trailer.
    EXPECT_FALSE(p.ReadErrorControl(&v16, 3));
    EXPECT_EQ(p.GetBuffer()[14], 0xBE);

    // A packet that overflowed its unit is not complete, whatever its length field says.
    std::vector<uint8_t> big(8198 + 10, 0);
    big[4] = 0x1F;
    big[5] = 0xFF;  // data length 8191: 6 + 8192 = 8198 bytes
    CXRITCPPDU over(big.data(), big.size(), true);
    EXPECT_TRUE(over.IsOverflowed());
    EXPECT_FALSE(over.IsComplete());
    // The limit itself still counts as complete: 8198 bytes is the largest whole xRIT packet, and
    // only more than that overflows.
    CXRITCPPDU exact(big.data(), 8198, true);
    EXPECT_TRUE(exact.IsComplete());

    // The largest data length announces 65536 bytes: a unit holding only the header (or any
    // part of that) is not complete, however the sum is formed.
    const uint8_t longest[14] = {0x01, 0x00, 0xC0, 0x01, 0xFF, 0xFF};
    // 6 + 65536 is 65542, which would wrap to 6 in 16 bits and match the six bytes held. The UHRIT
    // case does the same with its 14 header bytes: 14 + 65536 would wrap to 14.
    EXPECT_FALSE(CXRITCPPDU(longest, 6, true).IsComplete());
    EXPECT_FALSE(CGK2AUHRITCPPDU(longest, 14, true).IsComplete());
}

TEST(SourcePacket, TransportFileHeader) {
    // Two bytes of file counter, 0x002A = 42, are followed by eight bytes of file length in bits,
    // here 0x0100 = 256.
    const uint8_t bytes[] = {0x00, 0x2A, 0, 0, 0, 0, 0, 0, 0x01, 0x00};
    CTPPDU tp(bytes, sizeof bytes, true);
    uint16_t counter = 0;
    uint64_t bits = 0;
    ASSERT_TRUE(tp.GetFileCounter(&counter));
    ASSERT_TRUE(tp.GetFileLength(&bits));
    EXPECT_EQ(counter, 42);
    EXPECT_EQ(bits, 256u);
    // Nine bytes cut the length field by one, so only the counter can be read. IsComplete does not
    // depend on that and still holds.
    CTPPDU shortOne(bytes, 9, true);
    EXPECT_TRUE(shortOne.GetFileCounter(&counter));
    EXPECT_FALSE(shortOne.GetFileLength(&bits));
    EXPECT_TRUE(shortOne.IsComplete());
}

std::vector<uint8_t> CoMSFile(const char* name) {
    return forge::ReadSharedFile(std::filesystem::path("testdata") / "coms-lrit" / name);
}

TEST(SourcePacket, XRITForgePacketsAndTheirCRC) {
    forge::ForgeConfig config;
    config.firstSequenceCounter = 16382;  // counters wrap inside the file
    const auto file = CoMSFile("ADD_GOCI_02_20120101_014520_00.lrit");
    auto stream = forge::Forge(config, {{2, 300, 77, file}, {2, 301, 78, std::vector<uint8_t>(100, 0x42)}});
    CXRITCPPDUCRC crc;
    int checked = 0;
    for (const auto& fp : stream.packets) {
        CXRITCPPDU p(fp.bytes.data(), fp.bytes.size(), true);
        EXPECT_TRUE(p.IsComplete());
        // Idle packets are checked for being fill and then skipped, so they do not add to the
        // count compared at the end.
        if (fp.idle) {
            EXPECT_TRUE(p.IsFill());
            continue;
        }
        const Header h = Read(p);
        EXPECT_EQ(h.apid, fp.apid);
        EXPECT_EQ(h.flags, fp.sequenceFlags);
        EXPECT_EQ(h.counter, fp.sequenceCounter);
        // Six header bytes, plus one because the field stores the data size less one.
        EXPECT_EQ(h.length + 7u, fp.bytes.size());
        EXPECT_TRUE(crc.VerifyPacket(&p)) << fp.sequenceCounter;
        uint16_t value = 0, trailer = 0;
        ASSERT_TRUE(crc.ComputePacket(&p, &value));
        ASSERT_TRUE(p.ReadErrorControl(&trailer, 2));
        EXPECT_EQ(value, trailer);
        // Flags 1 mark the first segment of a file and 3 an unsegmented one. Only these start with
        // the 10-byte transport header; in later segments the same bytes are file data.
        if (fp.sequenceFlags == 1 || fp.sequenceFlags == 3) {
            EXPECT_TRUE(h.secondary);
            uint8_t* field = nullptr;
            uint64_t size = 0;
            ASSERT_TRUE(p.GetDataField(&field, &size, false));
            CTPPDU tp(field, 10, true);
            uint16_t counter = 0;
            uint64_t bits = 0;
            tp.GetFileCounter(&counter);
            tp.GetFileLength(&bits);
            EXPECT_EQ(counter, fp.input == 0 ? 77 : 78);
            // The header gives the length in bits, so the 100-byte input must read as 800.
            EXPECT_EQ(bits, fp.input == 0 ? file.size() * 8 : 800u);
        }
        // One changed byte in the data field breaks the check; so does one in the trailer.
        for (size_t at : {size_t(6), fp.bytes.size() / 2, fp.bytes.size() - 3, fp.bytes.size() - 1}) {
            // Each offset damages a fresh copy: the first data byte, the middle, the last byte
            // before the trailer and the last byte of the trailer. XOR with 0x10 is sure to change
            // the byte.
            auto bad = fp.bytes;
            bad[at] ^= 0x10;
            CXRITCPPDU q(bad.data(), bad.size(), true);
            EXPECT_FALSE(crc.VerifyPacket(&q)) << at;
        }
        ++checked;
    }
    // A packet carries at most 8190 bytes besides its trailer, so 17416 bytes split into 8190 +
    // 8190 + 1036.
    EXPECT_EQ(checked, 4);  // 17406 + 10 bytes in three packets, then one for the small file
    // APIDs alternate on the channel; APID 300 runs 16382, 16383, 0.
    EXPECT_EQ(stream.packets[2].apid, 300);
    // The small file takes a single packet, so this is the third one of APID 300. Its counter is
    // 16382 + 2 = 16384, which wraps to 0 in 14 bits.
    EXPECT_EQ(stream.packets[3].sequenceCounter, 0);
    EXPECT_FALSE(crc.VerifyPacket(nullptr));
}

TEST(SourcePacket, UHRITForgePacketsAndTheirCRC32) {
    forge::ForgeConfig config;
    config.link = forge::Link::kUHRIT;
    const auto file = CoMSFile("IMG_ENH_01_IR1_20120101_000920_02.lrit");
    auto stream = forge::Forge(config, {{3, 9, 1, file}});
    CGK2AUHRITCPPDUCRC crc32;
    CXRITCPPDUCRC crc16;
    size_t payload = 0;
    for (const auto& fp : stream.packets) {
        CGK2AUHRITCPPDU p(fp.bytes.data(), fp.bytes.size(), true);
        EXPECT_TRUE(p.IsComplete());
        const Header h = Read(p);
        EXPECT_EQ(h.apid, 9);
        // The UHRIT header is 14 bytes, 6 primary and 8 secondary, and one more comes from the
        // length being stored less one.
        EXPECT_EQ(h.length + 15u, fp.bytes.size());
        EXPECT_TRUE(crc32.VerifyPacket(&p));
        EXPECT_FALSE(crc16.VerifyPacket(&p));  // checked as an xRIT packet it fails
        uint32_t field = 0;
        ASSERT_TRUE(p.GetSecondaryHeaderField(1, &field));
        EXPECT_EQ(field, 0x2A);
        auto bad = fp.bytes;
        // Lands a third of the way into the data: past the 14 header bytes and before the 4-byte
        // CRC, which together are the 18 taken off.
        bad[14 + (bad.size() - 18) / 3] ^= 1;
        CGK2AUHRITCPPDU q(bad.data(), bad.size(), true);
        EXPECT_FALSE(crc32.VerifyPacket(&q));
        payload += fp.bytes.size() - 18;
    }
    // The payloads add up to the file plus its one 10-byte transport header, so nothing was
    // dropped or sent twice.
    EXPECT_EQ(payload, file.size() + 10);
}

TEST(SourcePacket, UHRITSecondaryHeaderFields) {
    CGK2AUHRITCPPDU p;
    // The setters write into bytes the packet already holds, so it is given a zeroed buffer of
    // both headers first.
    const std::vector<uint8_t> zero(14, 0);
    ASSERT_TRUE(p.Set(zero.data(), zero.size(), false));
    // The fields are 16, 32, 5, 5, 2 and 4 bits wide, 64 in all. Field 3 straddles bytes 12 and
    // 13: 0x0B puts its top three bits, 010, into the first and its low two, 11, into the second.
    // The bytes become 0xAA and 0xE9.
    const uint32_t values[6] = {0xABCD, 0x12345678, 0x15, 0x0B, 0x2, 0x9};
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(p.SetSecondaryHeaderField(i, values[i]));
    const uint8_t* b = p.GetBuffer();
    EXPECT_EQ(b[6], 0xAB);
    EXPECT_EQ(b[7], 0xCD);
    EXPECT_EQ(b[11], 0x78);
    EXPECT_EQ(b[12], (0x15 << 3) | (0x0B >> 2));
    EXPECT_EQ(b[13], ((0x0B & 3) << 6) | (0x2 << 4) | 0x9);
    for (int i = 0; i < 6; ++i) {
        uint32_t v = 0;
        ASSERT_TRUE(p.GetSecondaryHeaderField(i, &v));
        EXPECT_EQ(v, values[i]) << i;
    }
    // Fields 2 and 4 are read back because they share bytes 12 and 13 with field 3.
    ASSERT_TRUE(p.SetSecondaryHeaderField(3, 0));  // only its own bits change
    uint32_t v = 0;
    p.GetSecondaryHeaderField(2, &v);
    EXPECT_EQ(v, 0x15u);
    p.GetSecondaryHeaderField(4, &v);
    EXPECT_EQ(v, 0x2u);
    // Valid field numbers run from 0 to 5.
    EXPECT_FALSE(p.SetSecondaryHeaderField(6, 1));
}

TEST(SourcePacket, ReadingPacketsFromAFile) {
    test::TempDir dir;
    auto stream = forge::Forge(forge::ForgeConfig{}, {{0, 5, 1, std::vector<uint8_t>(20000, 0x33)}});
    const auto path = dir / "packets.bin";
    {
        std::ofstream out(path, std::ios::binary);
        for (const auto& p : stream.packets) out.write(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
        // The fragment keeps its whole header but ends before the data that the header announces.
        out.write(reinterpret_cast<const char*>(stream.packets[0].bytes.data()), 100);  // cut short
    }
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    CXRITCPPDUCRC crc;
    for (const auto& expected : stream.packets) {
        CXRITCPPDU p;
        // Each call must consume exactly one packet, as the next one starts where the descriptor
        // was left.
        ASSERT_TRUE(p.ReadFile(fd));
        EXPECT_EQ(std::vector<uint8_t>(p.GetBuffer(), p.GetBuffer() + p.GetBytesHeld()), expected.bytes);
        if (!expected.idle) {
            EXPECT_TRUE(crc.VerifyPacket(&p));
        }
    }
    CXRITCPPDU tail;
    // The loop has left the descriptor at the fragment, so this read meets a packet that ends too
    // early.
    EXPECT_FALSE(tail.ReadFile(fd));
    ::close(fd);
    CXRITCPPDU p;
    EXPECT_FALSE(p.ReadFile(-1));
    EXPECT_FALSE(p.ReadSource(nullptr));
}

}  // namespace
}  // namespace halvarn
