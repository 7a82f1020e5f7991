// The stream forge end to end through our own units: frames checked and decoded, packet
// zones walked by their first header pointers, packets cut by their length fields and
// verified by their CRCs must give back exactly the packets (and files) that went in.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "forge/stream_forge.h"
#include "pipeline/pseudo_random.h"
#include "pipeline/reed_solomon.h"
#include "pipeline/transfer_frame.h"
#include "transport/source_packet.h"

namespace halvarn {
namespace {

std::vector<uint8_t> CoMSFile(const char* name) {
    return forge::ReadSharedFile(std::filesystem::path("testdata") / "coms-lrit" / name);
}

// Packet zones of every channel in frame order, after the frame check.
struct Received {
    std::map<uint8_t, std::vector<uint8_t>> zones;
    std::map<uint8_t, uint16_t> firstPointer;  // of the first frame of each channel
    int fillFrames = 0;
};

Received ReceiveXRIT(const forge::ForgedStream& stream) {
    const CXRITRandomisationSequence pn;
    CReedSolomonDecoder rs(8, 16, 112, 11, 0, 4, 1);
    Received r;
    for (const auto& f : stream.frames) {
        CXRITVCDU frame(f.wire.data() + 4, 1020, true);
        pn.ApplyToUnit(&frame);
        int total = 0, bad = 0;
        rs.Decode(frame.GetBuffer(), &total, &bad);
        EXPECT_EQ(bad, 0);
        frame.RemoveCheckSymbols();
        if (frame.IsFill()) {
            ++r.fillFrames;
            continue;
        }
        uint8_t vcid = 0;
        uint8_t* zone = nullptr;
        uint64_t length = 0;
        EXPECT_TRUE(frame.GetVCID(&vcid));
        EXPECT_TRUE(frame.GetDataZone(&zone, &length));
        CXRITMPDU mpdu(zone, length, false, true);
        uint16_t pointer = 0;
        uint8_t* packets = nullptr;
        EXPECT_TRUE(mpdu.GetFirstHeaderPointer(&pointer));
        EXPECT_TRUE(mpdu.GetPacketZone(&packets, &length));
        if (!r.zones.count(vcid)) r.firstPointer[vcid] = pointer;
        r.zones[vcid].insert(r.zones[vcid].end(), packets, packets + length);
    }
    return r;
}

TEST(StreamForge, XRITPacketsReassembleFromDecodedFrames) {
    forge::ForgeConfig config;
    config.fillFrameEvery = 5;
    config.leadingFillFrames = 2;
    config.packetDataSize = 3000;  // several packets per file, headers split across frames
    const std::vector<forge::Input> inputs = {
        {0, 10, 1, CoMSFile("IMG_ENH_01_IR1_20120101_000920_03.lrit")},
        {0, 11, 2, CoMSFile("ADD_ANT_01_20120101_113500_00.lrit")},
        {7, 12, 3, CoMSFile("ADD_GOCI_02_20120101_014520_00.lrit")},
    };
    auto stream = forge::Forge(config, inputs);
    forge::InjectSymbolErrors(stream, 16, 7);  // the most the code corrects
    const Received r = ReceiveXRIT(stream);
    EXPECT_GE(r.fillFrames, 2);

    CXRITCPPDUCRC crc;
    std::map<uint16_t, std::vector<uint8_t>> files;
    size_t next = 0;
    for (const auto& [vcid, zone] : r.zones) {
        ASSERT_EQ(r.firstPointer.at(vcid), 0);
        size_t at = 0;
        while (at + 6 <= zone.size()) {
            CXRITCPPDU p(zone.data() + at, 6, false);
            uint16_t length = 0, apid = 0;
            ASSERT_TRUE(p.GetDataLength(&length));
            ASSERT_TRUE(p.Append(zone.data() + at + 6, length + 1u, true));
            ASSERT_TRUE(p.IsComplete());
            at += 7u + length;
            if (p.IsFill()) continue;
            while (stream.packets[next].idle || stream.packets[next].vcid != vcid) ++next;
            const auto& expected = stream.packets[next++];
            ASSERT_EQ(std::vector<uint8_t>(p.GetBuffer(), p.GetBuffer() + p.GetBytesHeld()), expected.bytes);
            ASSERT_TRUE(crc.VerifyPacket(&p));
            p.GetAPID(&apid);
            uint8_t* field = nullptr;
            uint64_t size = 0;
            ASSERT_TRUE(p.GetDataField(&field, &size, false));
            files[apid].insert(files[apid].end(), field, field + size);
        }
        next = 0;
    }
    // Each APID's data fields are its transport file header followed by the file.
    for (const auto& in : inputs) {
        const auto& got = files[in.apid];
        ASSERT_EQ(got.size(), in.bytes.size() + 10);
        CTPPDU tp(got.data(), 10, true);
        uint16_t counter = 0;
        uint64_t bits = 0;
        tp.GetFileCounter(&counter);
        tp.GetFileLength(&bits);
        EXPECT_EQ(counter, in.fileCounter);
        EXPECT_EQ(bits, in.bytes.size() * 8);
        EXPECT_TRUE(std::equal(in.bytes.begin(), in.bytes.end(), got.begin() + 10));
    }
}

TEST(StreamForge, UHRITPacketsReassembleFromCheckedFrames) {
    forge::ForgeConfig config;
    config.link = forge::Link::kUHRIT;
    const auto file = CoMSFile("IMG_ENH_01_IR1_20120101_000920_04.lrit");
    auto stream = forge::Forge(config, {{1, 20, 9, file}});
    CGK2AUHRITVCDUCRC frameCrc;
    CGK2AUHRITCPPDUCRC packetCrc;
    std::vector<uint8_t> zone;
    for (const auto& f : stream.frames) {
        CGK2AUHRITVCDU frame(f.wire.data() + 4, 2044, true);
        ASSERT_TRUE(frameCrc.VerifyFrame(&frame));
        uint8_t* data = nullptr;
        uint64_t length = 0;
        ASSERT_TRUE(frame.GetDataZone(&data, &length));
        CGK2AUHRITMPDU mpdu(data, length, false, true);
        uint8_t* packets = nullptr;
        ASSERT_TRUE(mpdu.GetPacketZone(&packets, &length));
        zone.insert(zone.end(), packets, packets + length);
    }
    std::vector<uint8_t> payload;
    size_t at = 0, count = 0;
    while (at + 14 <= zone.size()) {
        CGK2AUHRITCPPDU p(zone.data() + at, 14, false);
        uint16_t length = 0;
        ASSERT_TRUE(p.GetDataLength(&length));
        if (length == 0) break;  // zeros top up the last zone
        ASSERT_TRUE(p.Append(zone.data() + at + 14, length + 1u, true));
        ASSERT_TRUE(p.IsComplete());
        ASSERT_TRUE(packetCrc.VerifyPacket(&p));
        uint8_t* field = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(p.GetDataField(&field, &size, false));
        payload.insert(payload.end(), field, field + size);
        at += 15u + length;
        ++count;
    }
    EXPECT_EQ(count, stream.packets.size());
    ASSERT_EQ(payload.size(), file.size() + 10);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), payload.begin() + 10));
}

TEST(StreamForge, Impairments) {
    auto stream = forge::Forge(forge::ForgeConfig{}, {{0, 1, 1, std::vector<uint8_t>(5000, 0x77)}});
    const auto clean = stream.Serialise();
    ASSERT_EQ(clean.size(), stream.frames.size() * 1024);

    // Marker bit errors: exactly that many bits differ.
    std::mt19937 rng(1);
    forge::CorruptMarker(stream.frames[1], 5, rng);
    int differing = 0;
    for (int i = 0; i < 4; ++i) differing += std::popcount(static_cast<unsigned>(stream.frames[1].wire[i] ^ forge::kSyncMarker[i]));
    EXPECT_EQ(differing, 5);

    // Symbol errors: that many bytes of each codeword changed.
    auto before = stream.frames[2].wire;
    forge::InjectSymbolErrors(stream.frames[2], 20, rng);
    int changed[4] = {};
    for (size_t i = 4; i < before.size(); ++i) changed[(i - 4) % 4] += before[i] != stream.frames[2].wire[i];
    for (int c : changed) EXPECT_EQ(c, 20);

    // Frame order operations keep each frame's build index.
    const size_t n = stream.frames.size();
    forge::DuplicateFrame(stream, 0);
    forge::SwapFrames(stream, 2, 3);
    forge::DropFrame(stream, 4);
    ASSERT_EQ(stream.frames.size(), n);
    EXPECT_EQ(stream.frames[0].index, 0u);
    EXPECT_EQ(stream.frames[1].index, 0u);
    EXPECT_EQ(stream.frames[2].index, 2u);
    EXPECT_EQ(stream.frames[3].index, 1u);

    // Bit slips: inserting 8 zero bits is inserting a zero byte; a slip and its reverse
    // restore the stream.
    auto slipped = forge::BitSlip(clean, 1024 * 8 + 16, 8);
    ASSERT_EQ(slipped.size(), clean.size() + 1);
    EXPECT_EQ(slipped[1026], 0);
    EXPECT_TRUE(std::equal(clean.begin() + 1026, clean.end(), slipped.begin() + 1027));
    EXPECT_EQ(forge::BitSlip(forge::BitSlip(clean, 12345, 3), 12345, -3).size(), clean.size() + 1);
    auto back = forge::BitSlip(forge::BitSlip(clean, 12345, 3), 12345, -3);
    back.pop_back();  // the padding bits of the odd length
    EXPECT_EQ(back, clean);
    const auto dropped = forge::BitSlip(clean, 4, -1);  // one bit less: everything after moves up
    EXPECT_EQ(dropped[1], static_cast<uint8_t>(clean[1] << 1 | clean[2] >> 7));

    // Read blocks of random sizes concatenate back to the stream.
    const auto blocks = forge::SplitIntoBlocks(clean, 1, 3000, 99);
    std::vector<uint8_t> joined;
    for (const auto& b : blocks) {
        ASSERT_GE(b.size(), 1u);
        ASSERT_LE(b.size(), 3000u);
        joined.insert(joined.end(), b.begin(), b.end());
    }
    EXPECT_EQ(joined, clean);
}

}  // namespace
}  // namespace halvarn
