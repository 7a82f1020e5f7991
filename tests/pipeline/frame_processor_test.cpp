// Forge streams through frame synchronisation and the frame processor: the packets that come
// out per channel and APID, and the counters, against what the forge put in and impaired.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "forge/stream_forge.h"
#include "pipeline/forge_expect.h"
#include "pipeline/frame_processor.h"
#include "pipeline/frame_sync.h"
#include "pipeline/transfer_frame.h"
#include "transport/source_packet.h"

namespace halvarn {
namespace {

using test::Count;
using test::Expected;
using test::Packets;
using test::Payload;
using test::Same;
using test::ClosedIdlePackets;

// Sync and frame processor of one link, fed the way the data link layer feeds them.
struct Chain {
    explicit Chain(forge::Link link) : uhrit(link == forge::Link::kUHRIT),
        sync(FrameSyncParameters::CCSDS(16), [this]() -> CDataUnit* {
            if (uhrit) return new CGK2AUHRITVCDU();
            return new CXRITVCDU();
        }) {
        if (uhrit) {
            processor = std::make_unique<CGK2AUHRITFrameProcessor>();
        } else {
            processor = std::make_unique<CXRITFrameProcessor>();
        }
        processor->SetPacketSink([this](std::unique_ptr<CCPPDU> p) {
            uint8_t vcid = 0;
            EXPECT_TRUE(current->GetVCID(&vcid));  // the frame is derandomised by now
            uint16_t apid = 0;
            EXPECT_TRUE(p->GetAPID(&apid));
            EXPECT_TRUE(p->IsComplete());
            packets[{vcid, apid}].emplace_back(p->GetBuffer(), p->GetBuffer() + p->GetPosition());
            return true;
        });
        processor->SetLogSink([this](const std::string& line) { log.push_back(line); });
    }
    void Feed(const uint8_t* block, size_t length) {
        sync.SetBlock(block, static_cast<uint32_t>(length));
        while (sync.FindNextFrame()) {
            std::unique_ptr<CDataUnit> unit = sync.TakeFrame();
            current = static_cast<CVCDU*>(unit.get());
            processor->ProcessFrame(current);
        }
    }
    void FeedInBlocks(const std::vector<uint8_t>& bytes, size_t block) {
        for (size_t at = 0; at < bytes.size(); at += block) Feed(bytes.data() + at, std::min(block, bytes.size() - at));
    }
    const FrameProcessorCounters& Counters() const { return processor->GetCounters(); }
    bool Logged(const std::string& text) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    bool uhrit;
    CFrameSync sync;
    std::unique_ptr<CFrameProcessor> processor;
    CVCDU* current = nullptr;
    Packets packets;
    std::vector<std::string> log;
};

forge::ForgedStream MakeStream(forge::Link link, size_t scale, uint64_t packetSize) {
    forge::ForgeConfig config;
    config.link = link;
    config.packetDataSize = packetSize;
    config.leadingFillFrames = 2;
    config.fillFrameEvery = 5;
    config.firstFrameCounter = 0xFFFFF8;  // the counters wrap inside the stream
    return forge::Forge(config, {{0, 10, 1, Payload(9 * scale, 1)},
                                 {0, 11, 2, Payload(5 * scale, 2)},
                                 {5, 20, 3, Payload(7 * scale, 3)}});
}

TEST(FrameProcessor, ForgeStreamGivesEveryPacketAndTheCounters) {
    for (auto link : {forge::Link::kXRIT, forge::Link::kUHRIT}) {
        SCOPED_TRACE(link == forge::Link::kXRIT ? "xRIT" : "UHRIT");
        auto stream = MakeStream(link, 4000, 1500);
        const bool xrit = link == forge::Link::kXRIT;
        if (xrit) forge::InjectSymbolErrors(stream, 8, 11);
        Chain chain(link);
        const auto wire = stream.Serialise();
        for (const auto& block : forge::SplitIntoBlocks(wire, 1, 5000, 3)) chain.Feed(block.data(), block.size());

        const Packets expected = Expected(stream);
        EXPECT_TRUE(Same(chain.packets, expected));
        const auto& c = chain.Counters();
        uint32_t fill = 0;
        std::map<uint8_t, uint32_t> framesPerChannel;
        for (const auto& f : stream.frames) {
            if (f.fill) {
                ++fill;
            } else {
                ++framesPerChannel[f.vcid];
            }
        }
        EXPECT_EQ(c.framesProcessed, stream.frames.size());
        EXPECT_EQ(c.fillFrames, fill);
        EXPECT_EQ(c.errorFrames, xrit ? stream.frames.size() : 0u);
        EXPECT_EQ(c.correctedFrames, xrit ? stream.frames.size() : 0u);
        EXPECT_EQ(c.uncorrectableFrames, 0u);
        EXPECT_EQ(c.fillPackets, ClosedIdlePackets(stream));
        EXPECT_EQ(c.packetsReceived, Count(expected) + c.fillPackets);
        EXPECT_EQ(c.packetsProcessed, c.packetsReceived);
        ASSERT_EQ(c.channels.size(), 2u);
        for (const auto& [vcid, row] : c.channels) {
            EXPECT_EQ(row.vcid, vcid);
            EXPECT_EQ(row.frames, framesPerChannel[vcid]);
            EXPECT_EQ(row.sequenceErrors, 0u);
            EXPECT_EQ(row.packetErrors, 0u);
            size_t packets = 0;
            for (const auto& [key, list] : expected)
                if (key.first == vcid) packets += list.size();
            EXPECT_EQ(row.packets, packets);
        }
        for (const auto& [key, list] : expected) EXPECT_EQ(c.apids.at(key.second).packets, list.size());
        EXPECT_EQ(chain.sync.GetLocks(), 1u);
        EXPECT_EQ(chain.sync.GetLosses(), 0u);
        EXPECT_TRUE(chain.log.empty());
    }
}

TEST(FrameProcessor, SameStreamInReadBlocksOfEverySize) {
    auto stream = MakeStream(forge::Link::kXRIT, 300, 700);
    forge::InjectSymbolErrors(stream, 2, 4);
    const auto wire = stream.Serialise();
    const Packets expected = Expected(stream);
    ASSERT_GE(stream.frames.size(), 8u);
    for (size_t block = 1; block <= 1100; ++block) {
        Chain chain(forge::Link::kXRIT);
        chain.FeedInBlocks(wire, block);
        ASSERT_TRUE(Same(chain.packets, expected)) << "block size " << block;
        ASSERT_EQ(chain.Counters().framesProcessed, stream.frames.size()) << "block size " << block;
    }
}

// One frame lost on channel 0 in the middle of the stream: dropped on the way, rejected for
// 17 symbol errors in one codeword (xRIT), or for a corrupted byte (UHRIT, by its CRC).
TEST(FrameProcessor, LostFrameCostsOnlyThePacketsItCarried) {
    enum class Loss { kDropped, kUncorrectable, kCrc };
    for (Loss loss : {Loss::kDropped, Loss::kUncorrectable, Loss::kCrc}) {
        SCOPED_TRACE(static_cast<int>(loss));
        const auto link = loss == Loss::kCrc ? forge::Link::kUHRIT : forge::Link::kXRIT;
        auto stream = MakeStream(link, 4000, 1500);
        // A frame of channel 0 well inside the stream, carrying the end of one packet.
        size_t position = 0;
        for (size_t i = stream.frames.size() / 3; i < stream.frames.size(); ++i) {
            const auto& f = stream.frames[i];
            if (!f.fill && f.vcid == 0 && f.firstHeaderPointer != 2047 && f.firstHeaderPointer > 0) {
                position = i;
                break;
            }
        }
        ASSERT_NE(position, 0u);
        const size_t lostIndex = stream.frames[position].index;
        const size_t sent = stream.frames.size() - (loss == Loss::kDropped ? 1 : 0);
        std::mt19937 rng(9);
        if (loss == Loss::kDropped) forge::DropFrame(stream, position);
        if (loss == Loss::kUncorrectable) {
            forge::InjectCodewordErrors(stream.frames[position], 1, 17, rng);
            forge::InjectCodewordErrors(stream.frames[position], 2, 16, rng);
        }
        if (loss == Loss::kCrc) forge::InjectSymbolErrors(stream.frames[position], 1, rng);

        Chain chain(link);
        chain.FeedInBlocks(stream.Serialise(), 4093);
        const Packets expected = Expected(stream, {lostIndex});
        EXPECT_TRUE(Same(chain.packets, expected));
        EXPECT_LT(Count(expected), Count(Expected(stream)));
        const auto& c = chain.Counters();
        EXPECT_EQ(c.framesProcessed, sent);
        EXPECT_EQ(c.uncorrectableFrames, loss == Loss::kDropped ? 0u : 1u);
        EXPECT_EQ(c.errorFrames, loss == Loss::kDropped ? 0u : 1u);
        EXPECT_EQ(c.correctedFrames, loss == Loss::kUncorrectable ? 1u : 0u);
        EXPECT_EQ(c.channels.at(0).sequenceErrors, 1u);
        EXPECT_EQ(c.channels.at(5).sequenceErrors, 0u);
        EXPECT_EQ(c.channels.at(0).packetErrors, 1u);
        EXPECT_TRUE(chain.Logged("!!! Incorrect packet size - expected "));
        EXPECT_EQ(chain.sync.GetLosses(), 0u);
    }
}

// Hand-made xRIT frames, coded and randomised as sent, for the packet-zone edge cases.
std::vector<uint8_t> PacketBytes(uint16_t apid, uint8_t flags, uint16_t counter, size_t size, uint8_t fill = 0x77) {
    std::vector<uint8_t> p(size, fill);
    const uint16_t length = static_cast<uint16_t>(size - 7);
    p[0] = static_cast<uint8_t>((apid == 2047 ? 0x08 : 0) | (apid >> 8 & 7));
    p[1] = static_cast<uint8_t>(apid);
    p[2] = static_cast<uint8_t>(flags << 6 | (counter >> 8 & 0x3F));
    p[3] = static_cast<uint8_t>(counter);
    p[4] = static_cast<uint8_t>(length >> 8);
    p[5] = static_cast<uint8_t>(length);
    return p;
}

CXRITVCDU* XRITFrame(uint8_t vcid, uint32_t counter, uint16_t pointer, std::vector<uint8_t> zone) {
    zone.resize(884, 0x55);
    std::vector<uint8_t> f(892);
    f[0] = 0x70;
    f[1] = static_cast<uint8_t>(0xC0 | vcid);
    f[2] = static_cast<uint8_t>(counter >> 16);
    f[3] = static_cast<uint8_t>(counter >> 8);
    f[4] = static_cast<uint8_t>(counter);
    f[6] = static_cast<uint8_t>(pointer >> 8);
    f[7] = static_cast<uint8_t>(pointer);
    std::copy(zone.begin(), zone.end(), f.begin() + 8);
    auto coded = forge::EncodeXRITFrame(f);
    const auto pn = forge::CcsdsPseudoRandom(coded.size());
    for (size_t i = 0; i < coded.size(); ++i) coded[i] ^= pn[i];
    return new CXRITVCDU(coded.data(), coded.size(), true);
}

struct Direct {
    Direct() {
        processor.SetPacketSink([this](std::unique_ptr<CCPPDU> p) {
            uint16_t apid = 0;
            p->GetAPID(&apid);
            apids.push_back(apid);
            return true;
        });
        processor.SetLogSink([this](const std::string& line) { log.push_back(line); });
    }
    void Frame(CXRITVCDU* frame) {
        std::unique_ptr<CXRITVCDU> owned(frame);
        processor.ProcessFrame(owned.get());
    }
    CXRITFrameProcessor processor;
    std::vector<uint16_t> apids;
    std::vector<std::string> log;
};

// A packet that ends in a zone where no packet starts (pointer 2047) goes up with that frame,
// not when its channel's next packet starts: ending with the zone, ending before zero padding
// (as UHRIT zones are topped up), and with its header cut at the end of the zone before. The
// channel's next packet starting at pointer 0 then goes up alone, with no packet error.
TEST(FrameProcessor, PacketEndingInAZoneWithoutAStartGoesUpWithThatFrame) {
    struct Case {
        const char* what;
        size_t before;  // bytes of zone 1 ahead of the packet (its pointer)
        size_t size;    // of the packet
    };
    for (const Case& c : {Case{"ends with the zone", 0, 2 * 884}, Case{"zeros follow", 0, 884 + 300},
                          Case{"header cut", 881, 3 + 500}}) {
        SCOPED_TRACE(c.what);
        Direct d;
        std::vector<uint8_t> bytes(c.before, 0x99);
        const auto p = PacketBytes(5, 3, 1, c.size);
        bytes.insert(bytes.end(), p.begin(), p.end());
        bytes.resize(2 * 884, 0);
        d.Frame(XRITFrame(2, 0, static_cast<uint16_t>(c.before), {bytes.begin(), bytes.begin() + 884}));
        EXPECT_TRUE(d.apids.empty());
        d.Frame(XRITFrame(2, 1, 2047, {bytes.begin() + 884, bytes.end()}));
        EXPECT_EQ(d.apids, std::vector<uint16_t>{5});
        d.Frame(XRITFrame(2, 2, 0, PacketBytes(6, 3, 2, 884)));
        EXPECT_EQ(d.apids, (std::vector<uint16_t>{5, 6}));
        EXPECT_EQ(d.processor.GetCounters().channels.at(2).packetErrors, 0u);
        EXPECT_TRUE(d.log.empty()) << d.log.front();
    }
}

// A frame lost inside a packet: the next frame's bytes never complete it, even where they
// would fill it exactly up; it is a packet error, and the channel goes on at its next start.
TEST(FrameProcessor, AFrameLostInsideAPacketClosesItAsAnError) {
    Direct d;
    const auto p = PacketBytes(5, 3, 1, 884 + 884);
    d.Frame(XRITFrame(2, 0, 0, {p.begin(), p.begin() + 884}));
    d.Frame(XRITFrame(2, 2, 2047, std::vector<uint8_t>(884, 0x42)));  // frame 1 lost
    EXPECT_TRUE(d.apids.empty());
    d.Frame(XRITFrame(2, 3, 0, PacketBytes(6, 3, 2, 884)));
    EXPECT_EQ(d.apids, std::vector<uint16_t>{6});
    const auto& row = d.processor.GetCounters().channels.at(2);
    EXPECT_EQ(row.sequenceErrors, 1u);
    EXPECT_EQ(row.packetErrors, 1u);
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_EQ(d.log[0], "!!! Incorrect packet size - expected 1768 bytes, received 884 (VCID=2, APID=5, counter=1)");
}

TEST(FrameProcessor, PointerBeyondTheZoneSkipsTheFrame) {
    // The zone begins with bytes that read like a header; the pointer cannot be placed.
    Direct d;
    d.Frame(XRITFrame(1, 0, 900, PacketBytes(33, 3, 1, 40)));
    EXPECT_TRUE(d.apids.empty());
    EXPECT_EQ(d.processor.GetCounters().channels.at(1).packetErrors, 1u);
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_EQ(d.log[0], "!!! Packet first header pointer out of range - should be {0..883}, is 900 (VCID=1, APID=0, counter=0)");
    // The next frame of the channel starts afresh at its pointer.
    auto zone = std::vector<uint8_t>(20, 0x11);
    const auto p = PacketBytes(34, 3, 2, 100);
    zone.insert(zone.end(), p.begin(), p.end());
    d.Frame(XRITFrame(1, 1, 20, zone));
    EXPECT_EQ(d.apids, std::vector<uint16_t>{34});
}

TEST(FrameProcessor, PacketClosedAtTheEndOfAZoneIsNotClosedAgain) {
    // Zone 1: a packet and an idle packet that ends exactly with the zone. The next frame
    // begins a new packet at its pointer (0, or behind 10 bytes that belong to nothing).
    for (uint16_t pointer : {0, 10}) {
        SCOPED_TRACE(pointer);
        Direct d;
        auto zone = PacketBytes(5, 3, 1, 864);
        const auto idle = PacketBytes(2047, 3, 0, 20, 0);
        zone.insert(zone.end(), idle.begin(), idle.end());
        d.Frame(XRITFrame(2, 0, 0, zone));
        std::vector<uint8_t> next(pointer, 0x99);
        const auto p = PacketBytes(6, 3, 2, 884 - pointer);
        next.insert(next.end(), p.begin(), p.end());
        d.Frame(XRITFrame(2, 1, pointer, next));
        EXPECT_EQ(d.apids, (std::vector<uint16_t>{5, 6}));
        const auto& c = d.processor.GetCounters();
        EXPECT_EQ(c.fillPackets, 1u);
        EXPECT_EQ(c.packetsReceived, 3u);
        EXPECT_EQ(c.channels.at(2).packetErrors, 0u);
        EXPECT_TRUE(d.log.empty());
    }
}

// A header at the end of a zone that announces the largest data length (0xFFFF) is closed
// by the next frame's pointer 0 with no data field: an error, never a packet.
TEST(FrameProcessor, HeaderOfTheLargestLengthAloneIsNoPacket) {
    Direct d;
    auto zone = PacketBytes(5, 3, 1, 878);
    const uint8_t longest[6] = {0x00, 0x06, 0xC0, 0x02, 0xFF, 0xFF};
    zone.insert(zone.end(), longest, longest + 6);
    d.Frame(XRITFrame(2, 0, 0, zone));
    d.Frame(XRITFrame(2, 1, 0, PacketBytes(7, 3, 3, 884)));
    EXPECT_EQ(d.apids, (std::vector<uint16_t>{5, 7}));
    EXPECT_EQ(d.processor.GetCounters().channels.at(2).packetErrors, 1u);
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_NE(d.log[0].find("Incorrect packet size - expected 65542 bytes, received 6"), std::string::npos) << d.log[0];
}

TEST(FrameProcessor, PacketsAcrossFramesAndChannels) {
    Direct d;
    // A packet over three frames (pointer 2047 in the middle) interleaved with a second
    // channel, a header split 4 + 2 over two frames, fill frames between, and an all-zero
    // header that ends the zone.
    const auto big = PacketBytes(7, 3, 1, 884 * 2 + 100);
    const auto other = PacketBytes(8, 3, 1, 884 - 4);
    std::vector<uint8_t> z1(big.begin(), big.begin() + 884);
    std::vector<uint8_t> z2(big.begin() + 884, big.begin() + 1768);
    std::vector<uint8_t> z3(big.begin() + 1768, big.end());
    const auto split = PacketBytes(9, 3, 1, 50);
    z3.insert(z3.end(), split.begin(), split.end());
    const auto idle = PacketBytes(2047, 3, 0, 880 - z3.size(), 0);  // up to the last four bytes
    z3.insert(z3.end(), idle.begin(), idle.end());
    const auto spl = PacketBytes(10, 3, 1, 30);
    z3.insert(z3.end(), spl.begin(), spl.begin() + 4);
    std::vector<uint8_t> z4(spl.begin() + 4, spl.end());
    z4.resize(884, 0);  // zeros behind: no more packets
    d.Frame(XRITFrame(1, 0, 0, z1));
    d.Frame(XRITFrame(3, 0, 0, other));
    d.Frame(XRITFrame(63, 0, 2047, {}));
    d.Frame(XRITFrame(1, 1, 2047, z2));
    d.Frame(XRITFrame(1, 2, 100, z3));
    d.Frame(XRITFrame(1, 3, 26, z4));
    EXPECT_EQ(d.apids, (std::vector<uint16_t>{8, 7, 9, 10}));
    const auto& c = d.processor.GetCounters();
    EXPECT_EQ(c.fillFrames, 1u);
    EXPECT_EQ(c.channels.at(1).frames, 4u);
    EXPECT_EQ(c.channels.at(1).sequenceErrors, 0u);
    EXPECT_TRUE(d.log.empty());
}

TEST(FrameProcessor, ClearedStateStartsEveryChannelAfresh) {
    Direct d;
    const auto big = PacketBytes(7, 3, 1, 1000);
    d.Frame(XRITFrame(1, 5, 0, std::vector<uint8_t>(big.begin(), big.begin() + 884)));
    d.processor.ClearPacketState();
    std::vector<uint8_t> rest(big.begin() + 884, big.end());
    const auto p = PacketBytes(8, 3, 2, 200);
    rest.insert(rest.end(), p.begin(), p.end());
    d.Frame(XRITFrame(1, 9, static_cast<uint16_t>(big.size() - 884), rest));
    EXPECT_EQ(d.apids, std::vector<uint16_t>{8});
    EXPECT_EQ(d.processor.GetCounters().channels.at(1).sequenceErrors, 0u);
    EXPECT_TRUE(d.log.empty());
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// Frames of random bytes (few channels, pointers and lengths of every kind) pass the check:
// whatever the walk meets, only whole packets go up and nothing is read outside a unit.
TEST(FrameProcessor, RandomFramesYieldOnlyWholePackets) {
    struct Unchecked : CXRITFrameProcessor {
        bool CheckFrame(CVCDU* frame) override {
            frame->RemoveCheckSymbols();
            return true;
        }
    };
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Unchecked processor;
        size_t handed = 0;
        processor.SetPacketSink([&](std::unique_ptr<CCPPDU> p) {
            uint16_t length = 0;
            EXPECT_TRUE(p->GetDataLength(&length));
            EXPECT_EQ(p->GetPosition(), length + 7u);
            EXPECT_TRUE(p->IsComplete());
            ++handed;
            return seed % 2 == 0;  // odd seeds: the next layer refuses
        });
        std::mt19937 rng(seed);
        std::vector<uint8_t> bytes(1020);
        for (int i = 0; i < 3000; ++i) {
            for (auto& b : bytes) b = static_cast<uint8_t>(rng());
            bytes[1] = static_cast<uint8_t>((bytes[1] & 0xC0) | (rng() % 4 == 0 ? 63 : rng() % 3));
            // Pointers mostly small or 2047; packet lengths mostly short, so packets close.
            const uint16_t pointers[] = {0, 2047, static_cast<uint16_t>(rng() % 884), static_cast<uint16_t>(rng() % 2048)};
            const uint16_t pointer = pointers[rng() % 4];
            bytes[6] = static_cast<uint8_t>(pointer >> 8);
            bytes[7] = static_cast<uint8_t>(pointer);
            for (size_t at = 8 + pointer % 884; at + 6 < 892; at += 40) {
                bytes[at + 4] = 0;
                bytes[at + 5] = static_cast<uint8_t>(rng() % 64);
            }
            CXRITVCDU frame(bytes.data(), bytes.size(), true);
            processor.ProcessFrame(&frame);
        }
        const auto& c = processor.GetCounters();
        EXPECT_EQ(c.framesProcessed, 3000u);
        EXPECT_EQ(c.packetsProcessed, c.packetsReceived);
        EXPECT_GT(handed, 100u);
        uint32_t passed = 0;
        for (const auto& [vcid, row] : c.channels) passed += row.packets;
        EXPECT_EQ(passed, seed % 2 == 0 ? handed : 0u);
    }
}

}  // namespace
}  // namespace halvarn
