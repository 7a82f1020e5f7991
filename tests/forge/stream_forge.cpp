/*
 * Makes a synthetic downlink stream out of files and damages it on request. Forge cuts the inputs
 * into packets, lays each channel's packets end to end in fixed-size zones and wraps these in
 * frames, noting where each packet starts so that tests can compare. One link gets Reed-Solomon
 * parity and randomising, the other a CRC per frame. The injecting, dropping and swapping
 * functions then work on the forged frames, while BitSlip and SplitIntoBlocks take plain bytes,
 * such as those Serialise returns.
 */
#include "forge/stream_forge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "support/test_env.h"

extern "C" {
#include <fec.h>
}

namespace halvarn::forge {

namespace {

// 892 bytes before coding are 6 of header, 2 of first-header pointer and 884 of packet zone; 4 *
// 32 parity bytes make 1020.
constexpr size_t kXRITFrame = 1020, kXRITCoded = 892, kXRITZone = 884;
// 6 + 2 + 2034 bytes and a 2-byte CRC make 2044; there is no parity here.
constexpr size_t kUHRITFrame = 2044, kUHRITZone = 2034;
constexpr uint16_t kIdleApid = 2047;

void PutBe(std::vector<uint8_t>& v, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Takes the length field as it goes on the wire, so callers subtract the 1 beforehand. flags use
// the top two bits of the third byte, above a 14-bit counter.
std::vector<uint8_t> PacketHeader(uint16_t apid, uint8_t flags, uint16_t counter, bool secondary,
                                  uint16_t dataLength) {
    std::vector<uint8_t> h;
    h.push_back(static_cast<uint8_t>((secondary ? 0x08 : 0) | ((apid >> 8) & 0x07)));
    h.push_back(static_cast<uint8_t>(apid));
    h.push_back(static_cast<uint8_t>((flags << 6) | ((counter >> 8) & 0x3F)));
    h.push_back(static_cast<uint8_t>(counter));
    PutBe(h, dataLength, 2);
    return h;
}

// The checksum covers the data alone, not the headers. For 100 data bytes the length field is 101
// with the 2-byte CRC of xRIT and 103 with the 4-byte one of the other link, which carries its
// secondary header whatever the argument says.
std::vector<uint8_t> MakePacket(Link link, uint16_t apid, uint8_t flags, uint16_t counter, bool secondary,
                                const uint8_t* data, size_t size) {
    std::vector<uint8_t> p;
    if (link == Link::kXRIT) {
        p = PacketHeader(apid, flags, counter, secondary, static_cast<uint16_t>(size + 2 - 1));
        p.insert(p.end(), data, data + size);
        PutBe(p, Crc16CcittFalse(data, size), 2);
    } else {
        // The data length counts the bytes behind the 8-byte secondary header.
        p = PacketHeader(apid, flags, counter, true, static_cast<uint16_t>(size + 4 - 1));
        const uint8_t secondaryHeader[8] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00};
        p.insert(p.end(), secondaryHeader, secondaryHeader + 8);
        p.insert(p.end(), data, data + size);
        PutBe(p, Crc32Ieee(data, size), 4);
    }
    return p;
}

// An idle packet of exactly `size` bytes (at least 7).
std::vector<uint8_t> IdlePacket(size_t size) {
    // Six header bytes plus a length field holding one less than the data size give size - 7;
    // smaller sizes would wrap around.
    std::vector<uint8_t> p = PacketHeader(kIdleApid, 3, 0, true, static_cast<uint16_t>(size - 7));
    p.resize(size, 0);
    return p;
}

// The 8-bit spacecraft id is split 6 and 2: id 195 on channel 5 gives the bytes 0x70 and 0xC5. The
// counter keeps 24 bits.
std::vector<uint8_t> FrameHeader(uint8_t scid, uint8_t vcid, uint32_t counter) {
    return {static_cast<uint8_t>(0x40 | (scid >> 2)), static_cast<uint8_t>(((scid & 3) << 6) | (vcid & 0x3F)),
            static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter),
            0x00};
}

}  // namespace

uint16_t Crc16CcittFalse(const uint8_t* data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

uint32_t Crc32Ieee(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

std::vector<uint8_t> CcsdsPseudoRandom(size_t length) {
    // Bit recurrence of h(x) = x^8 + x^7 + x^5 + x^3 + 1, first eight bits all ones.
    std::vector<int> bits(length * 8 + 8);
    // Seed bits; the extra 8 in the vector leave room for them even when length is 0. The output
    // begins 0xFF, 0x48.
    for (int i = 0; i < 8; ++i) bits[i] = 1;
    for (size_t n = 0; n + 8 < bits.size(); ++n) bits[n + 8] = bits[n + 7] ^ bits[n + 5] ^ bits[n + 3] ^ bits[n];
    std::vector<uint8_t> out(length);
    for (size_t i = 0; i < length; ++i)
        for (int b = 0; b < 8; ++b) out[i] = static_cast<uint8_t>(out[i] << 1 | bits[i * 8 + b]);
    return out;
}

std::vector<uint8_t> EncodeXRITFrame(const std::vector<uint8_t>& frame) {
    if (frame.size() != kXRITCoded) throw std::invalid_argument("an xRIT frame has 892 bytes before coding");
    std::vector<uint8_t> out(kXRITFrame);
    std::copy(frame.begin(), frame.end(), out.begin());
    // Codeword j takes the frame's bytes j, j + 4, j + 8 and so on, and its parity goes from
    // offset 892 on with the same spacing. Four neighbouring damaged bytes thus cost each codeword
    // one symbol.
    for (int j = 0; j < 4; ++j) {
        uint8_t data[223], parity[32];
        for (int k = 0; k < 223; ++k) data[k] = frame[4 * k + j];
        encode_rs_ccsds(data, parity, 0);
        for (int k = 0; k < 32; ++k) out[4 * (223 + k) + j] = parity[k];
    }
    return out;
}

std::vector<uint8_t> ForgedStream::Serialise() const {
    std::vector<uint8_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.wire.begin(), f.wire.end());
    return out;
}

// Packets are recorded first and learn their frame and offset in step 4, when the zone they start
// in is sent. stream.packets is thus ordered by channel, stream.frames by sending order.
ForgedStream Forge(const ForgeConfig& config, const std::vector<Input>& inputs) {
    ForgedStream stream;
    stream.link = config.link;
    const bool xrit = config.link == Link::kXRIT;
    const size_t zone = xrit ? kXRITZone : kUHRITZone;
    const uint64_t maxData = xrit ? 8190 : 16372;
    // A packetDataSize of 0 asks for the largest packets; larger wishes are cut to the link's
    // maximum.
    const uint64_t perPacket = config.packetDataSize ? std::min(config.packetDataSize, maxData) : maxData;

    // 1. Packets, per (channel, APID) queue.
    struct Queue {
        uint8_t vcid;
        uint16_t apid;
        std::vector<ForgedPacket> packets;
        size_t next = 0;
    };
    std::map<std::pair<uint8_t, uint16_t>, Queue> queues;
    // Kept per APID, not per queue: an APID used on two channels runs one common counter.
    std::map<uint16_t, uint16_t> counters;
    std::vector<std::pair<uint8_t, uint16_t>> queueOrder;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        std::vector<uint8_t> payload;
        PutBe(payload, in.fileCounter, 2);
        // The length is in bits: a file of 100 bytes gives 800. With the 2-byte file counter this
        // makes a 10-byte header.
        PutBe(payload, static_cast<uint64_t>(in.bytes.size()) * 8, 8);
        payload.insert(payload.end(), in.bytes.begin(), in.bytes.end());
        const auto key = std::make_pair(in.vcid, in.apid);
        if (!queues.count(key)) {
            queues[key] = Queue{in.vcid, in.apid, {}, 0};
            queueOrder.push_back(key);
        }
        if (!counters.count(in.apid)) counters[in.apid] = config.firstSequenceCounter & 0x3FFF;
        // Given segments are sent one per packet instead of cuts of the file.
        std::vector<std::pair<size_t, size_t>> cuts;
        if (!in.segments.empty()) {
            // Keeps just the 10-byte header, whose length field still comes from in.bytes.
            payload.resize(10);
            for (const auto& segment : in.segments) {
                // The first cut reaches back over the header: segments of 50 and 60 bytes give the
                // cuts (0, 60) and (60, 60).
                cuts.emplace_back(payload.size() - (cuts.empty() ? 10 : 0), segment.size() + (cuts.empty() ? 10 : 0));
                payload.insert(payload.end(), segment.begin(), segment.end());
            }
        } else {
            for (size_t from = 0; from < payload.size(); from += perPacket)
                cuts.emplace_back(from, std::min<size_t>(perPacket, payload.size() - from));
        }
        const size_t count = cuts.size();
        for (size_t k = 0; k < count; ++k) {
            const size_t from = cuts[k].first, size = cuts[k].second;
            // 3 is a file in one packet, 1 its first, 0 a middle and 2 its last packet.
            const uint8_t flags = count == 1 ? 3 : k == 0 ? 1 : k + 1 == count ? 2 : 0;
            const bool secondary = config.secondaryHeaderOnEveryPacket || k == 0;
            ForgedPacket p;
            p.vcid = in.vcid;
            p.apid = in.apid;
            p.sequenceCounter = counters[in.apid];
            p.sequenceFlags = flags;
            p.input = static_cast<int>(i);
            p.bytes = MakePacket(config.link, in.apid, flags, p.sequenceCounter, secondary, payload.data() + from, size);
            counters[in.apid] = (counters[in.apid] + 1) & 0x3FFF;
            queues[key].packets.push_back(std::move(p));
        }
    }

    // 2. Each channel's packet stream, APIDs alternating packet by packet when asked.
    std::map<uint8_t, std::vector<ForgedPacket>> channelPackets;
    std::vector<uint8_t> channelOrder;
    for (const auto& key : queueOrder)
        if (std::find(channelOrder.begin(), channelOrder.end(), key.first) == channelOrder.end())
            channelOrder.push_back(key.first);
    for (uint8_t vc : channelOrder) {
        auto& out = channelPackets[vc];
        bool more = true;
        // When interleaving, a pass takes one packet per queue, so queues of 3 and 1 give A B A A.
        // Otherwise the first pass drains them in turn, more stays false and the loop ends.
        while (more) {
            more = false;
            for (const auto& key : queueOrder) {
                if (key.first != vc) continue;
                Queue& q = queues[key];
                if (q.next >= q.packets.size()) continue;
                if (config.interleaveApids) {
                    out.push_back(q.packets[q.next++]);
                    more = true;
                } else {
                    while (q.next < q.packets.size()) out.push_back(q.packets[q.next++]);
                }
            }
        }
    }

    // 3. Zones per channel, with each packet's start recorded.
    struct Channel {
        std::vector<uint8_t> bytes;
        // The two run in parallel: the packet's place in stream.packets and its start in bytes.
        // Starts ascend, which the binary search in step 4 relies on.
        std::vector<size_t> packetIndex, packetStart;
        size_t zones = 0, next = 0;
        uint32_t counter = 0;
    };
    std::map<uint8_t, Channel> channels;
    for (uint8_t vc : channelOrder) {
        Channel& c = channels[vc];
        c.counter = config.firstFrameCounter & 0xFFFFFF;
        auto add = [&](ForgedPacket p) {
            c.packetStart.push_back(c.bytes.size());
            c.packetIndex.push_back(stream.packets.size());
            c.bytes.insert(c.bytes.end(), p.bytes.begin(), p.bytes.end());
            stream.packets.push_back(std::move(p));
        };
        for (auto& p : channelPackets[vc]) add(std::move(p));
        // Bytes missing to a whole zone: 1000 bytes in zones of 884 leave 768 to fill.
        const size_t rest = c.bytes.size() % zone ? zone - c.bytes.size() % zone : 0;
        if (rest && xrit) {
            ForgedPacket idle;
            idle.vcid = vc;
            idle.apid = kIdleApid;
            idle.sequenceFlags = 3;
            idle.idle = true;
            // In under 7 bytes no packet fits, so the idle packet takes a further zone: 3 becomes
            // 887.
            idle.bytes = IdlePacket(rest >= 7 ? rest : rest + zone);
            add(std::move(idle));
        } else if (rest) {
            c.bytes.resize(c.bytes.size() + rest, 0);
        }
        c.zones = c.bytes.size() / zone;
    }

    // 4. Frames: channels round robin, fill frames as configured.
    uint32_t fillCounter = config.firstFrameCounter & 0xFFFFFF;
    const auto pn = CcsdsPseudoRandom(kXRITFrame);
    // xRIT frames are coded first and randomised after, with the sequence restarting in each
    // frame; the marker stays as it is so that a receiver can find it. clean keeps the frame
    // before randomising.
    auto finish = [&](ForgedFrame& f, std::vector<uint8_t> frame) {
        if (xrit) {
            f.clean = EncodeXRITFrame(frame);
            f.wire.assign(kSyncMarker, kSyncMarker + 4);
            for (size_t i = 0; i < kXRITFrame; ++i) f.wire.push_back(f.clean[i] ^ pn[i]);
        } else {
            PutBe(frame, Crc16CcittFalse(frame.data(), frame.size()), 2);
            f.clean = frame;
            f.wire.assign(kSyncMarker, kSyncMarker + 4);
            f.wire.insert(f.wire.end(), frame.begin(), frame.end());
        }
        f.index = stream.frames.size();
        stream.frames.push_back(std::move(f));
    };
    auto fillFrame = [&]() {
        ForgedFrame f;
        f.vcid = 63;
        f.fill = true;
        f.counter = fillCounter;
        fillCounter = (fillCounter + 1) & 0xFFFFFF;
        std::vector<uint8_t> frame = FrameHeader(config.spacecraftId, 63, f.counter);
        frame.push_back(0x07);
        frame.push_back(0xFF);
        // Filled up to the size finish expects: 892 bytes before parity, or 2042 before the CRC.
        frame.resize(xrit ? kXRITCoded : kUHRITFrame - 2, 0x55);
        finish(f, std::move(frame));
    };
    for (unsigned i = 0; i < config.leadingFillFrames; ++i) fillFrame();
    unsigned sinceFill = 0;
    bool more = true;
    while (more) {
        more = false;
        for (uint8_t vc : channelOrder) {
            Channel& c = channels[vc];
            if (c.next >= c.zones) continue;
            more = true;
            const size_t from = c.next * zone, to = from + zone;
            ForgedFrame f;
            f.vcid = vc;
            f.counter = c.counter;
            c.counter = (c.counter + 1) & 0xFFFFFF;
            // Finds the first packet starting in this zone; one that runs on from the zone before
            // doesn't count. With starts 0 and 1000 the second 884-byte zone has the pointer 116,
            // and 2047 means that no packet starts there.
            auto it = std::lower_bound(c.packetStart.begin(), c.packetStart.end(), from);
            f.firstHeaderPointer = (it != c.packetStart.end() && *it < to) ? static_cast<uint16_t>(*it - from) : 2047;
            for (; it != c.packetStart.end() && *it < to; ++it) {
                ForgedPacket& p = stream.packets[c.packetIndex[it - c.packetStart.begin()]];
                // The frame isn't stored yet, so the present size is the index finish will give
                // it.
                p.frame = stream.frames.size();
                p.offset = *it - from;
            }
            std::vector<uint8_t> frame = FrameHeader(config.spacecraftId, vc, f.counter);
            frame.push_back(static_cast<uint8_t>(f.firstHeaderPointer >> 8));
            frame.push_back(static_cast<uint8_t>(f.firstHeaderPointer));
            frame.insert(frame.end(), c.bytes.begin() + from, c.bytes.begin() + to);
            ++c.next;
            finish(f, std::move(frame));
            // Counts data frames over all channels together; 0 turns these fill frames off.
            if (config.fillFrameEvery && ++sinceFill == config.fillFrameEvery) {
                sinceFill = 0;
                fillFrame();
            }
        }
    }
    return stream;
}

// The link is told by size: 1024 bytes with marker is xRIT and gets perCodeword errors in each of
// its four codewords. Other frames have no codewords; their errors fall behind the marker and are
// tallied under index 0.
void InjectSymbolErrors(ForgedFrame& frame, int perCodeword, std::mt19937& rng) {
    if (perCodeword <= 0) return;
    if (frame.wire.size() == 4 + kXRITFrame) {
        for (int j = 0; j < 4; ++j) InjectCodewordErrors(frame, j, perCodeword, rng);
        return;
    }
    // 0 is left out, as XOR with it would change nothing.
    std::uniform_int_distribution<int> value(1, 255);
    std::vector<size_t> positions(frame.wire.size() - 4);
    for (size_t k = 0; k < positions.size(); ++k) positions[k] = 4 + k;
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int e = 0; e < perCodeword && e < static_cast<int>(positions.size()); ++e)
        frame.wire[positions[e]] ^= static_cast<uint8_t>(value(rng));
    frame.codewordErrors[0] += perCodeword;
}

void InjectCodewordErrors(ForgedFrame& frame, int codeword, int errors, std::mt19937& rng) {
    if (frame.wire.size() != 4 + kXRITFrame || codeword < 0 || codeword > 3 || errors <= 0) return;
    std::uniform_int_distribution<int> value(1, 255);
    std::vector<int> positions(255);
    for (int k = 0; k < 255; ++k) positions[k] = k;
    // Shuffling makes the positions distinct, so no two errors of one call meet in a symbol.
    // Position 223 of codeword 2 is wire byte 4 + 892 + 2 = 898, a parity byte.
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int e = 0; e < std::min(errors, 255); ++e)
        frame.wire[4 + 4 * positions[e] + codeword] ^= static_cast<uint8_t>(value(rng));
    frame.codewordErrors[codeword] += errors;
}

// One generator runs through the whole stream, so the same seed repeats the damage while the draws
// move on from frame to frame.
void InjectSymbolErrors(ForgedStream& stream, int perCodeword, uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& f : stream.frames) InjectSymbolErrors(f, perCodeword, rng);
}

// Flips distinct bits of the first four bytes; position 9 is byte 1, mask 0x40.
void CorruptMarker(ForgedFrame& frame, int bits, std::mt19937& rng) {
    std::vector<int> positions(32);
    for (int i = 0; i < 32; ++i) positions[i] = i;
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int i = 0; i < std::min(bits, 32); ++i)
        frame.wire[positions[i] / 8] ^= static_cast<uint8_t>(0x80 >> (positions[i] % 8));
    frame.markerBitErrors += bits;
}

// A position past the end is ignored. Packets keep the frame numbers they got in Forge, which no
// longer match positions behind the gap.
void DropFrame(ForgedStream& stream, size_t position) {
    if (position < stream.frames.size()) stream.frames.erase(stream.frames.begin() + position);
}

void DuplicateFrame(ForgedStream& stream, size_t position) {
    if (position < stream.frames.size()) {
        ForgedFrame copy = stream.frames[position];
        stream.frames.insert(stream.frames.begin() + position + 1, std::move(copy));
    }
}

void SwapFrames(ForgedStream& stream, size_t a, size_t b) {
    if (a < stream.frames.size() && b < stream.frames.size()) std::swap(stream.frames[a], stream.frames[b]);
}

// Shifts what follows atBit: positive bits insert zeros, negative ones drop that many. With two
// bytes, atBit 8 and -3, bits 8 to 10 vanish and 13 remain, the last byte being filled up with
// zeros on the right.
std::vector<uint8_t> BitSlip(const std::vector<uint8_t>& bytes, uint64_t atBit, int bits) {
    const uint64_t total = bytes.size() * 8ull;
    auto bit = [&](uint64_t n) { return (bytes[n / 8] >> (7 - n % 8)) & 1; };
    std::vector<uint8_t> out;
    uint8_t acc = 0;
    int fill = 0;
    auto push = [&](int b) {
        acc = static_cast<uint8_t>(acc << 1 | b);
        if (++fill == 8) {
            out.push_back(acc);
            acc = 0;
            fill = 0;
        }
    };
    atBit = std::min(atBit, total);
    for (uint64_t n = 0; n < atBit; ++n) push(bit(n));
    uint64_t resume = atBit;
    if (bits > 0)
        for (int i = 0; i < bits; ++i) push(0);
    else
        resume = std::min<uint64_t>(total, atBit + static_cast<uint64_t>(-bits));
    for (uint64_t n = resume; n < total; ++n) push(bit(n));
    if (fill) out.push_back(static_cast<uint8_t>(acc << (8 - fill)));
    return out;
}

std::vector<std::vector<uint8_t>> SplitIntoBlocks(const std::vector<uint8_t>& bytes, size_t minBlock,
                                                  size_t maxBlock, uint32_t seed) {
    std::mt19937 rng(seed);
    // At least 1, or the loop below might not advance.
    minBlock = std::max<size_t>(1, minBlock);
    maxBlock = std::max(minBlock, maxBlock);
    std::uniform_int_distribution<size_t> size(minBlock, maxBlock);
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(size(rng), bytes.size() - at);
        blocks.emplace_back(bytes.begin() + at, bytes.begin() + at + n);
        at += n;
    }
    return blocks;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadSharedFile(const std::filesystem::path& relative) {
    std::filesystem::path path = test::SharedDir() / relative;
    const char* override = std::getenv("HALVARN_SHARED_DIR");
    // The override counts only when the file is missing from the shared directory; if it isn't
    // there either, the error names this second path.
    if (!std::filesystem::exists(path) && override && *override) path = std::filesystem::path(override) / relative;
    return ReadFileBytes(path);
}

}  // namespace halvarn::forge
