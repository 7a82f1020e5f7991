#pragma once
// Source packets of whole xRIT files, cut as a satellite's ground segment does (built on the
// stream forge's own CRCs, independent of the code under test).
#include <cstdint>
#include <vector>

#include "forge/stream_forge.h"

namespace halvarn::test {

struct PacketSpec {
    uint16_t apid = 0;
    uint8_t flags = 3;
    uint16_t counter = 0;
    bool secondaryHeader = false;
    std::vector<uint8_t> data;  // the data field proper
};

// The bytes of one xRIT packet: header, data field, CRC-16.
inline std::vector<uint8_t> XritPacketBytes(const PacketSpec& p) {
    std::vector<uint8_t> b(6);
    b[0] = static_cast<uint8_t>((p.secondaryHeader ? 0x08 : 0) | ((p.apid >> 8) & 7));
    b[1] = static_cast<uint8_t>(p.apid);
    b[2] = static_cast<uint8_t>(p.flags << 6 | ((p.counter >> 8) & 0x3F));
    b[3] = static_cast<uint8_t>(p.counter);
    const uint16_t length = static_cast<uint16_t>(p.data.size() + 2 - 1);
    b[4] = static_cast<uint8_t>(length >> 8);
    b[5] = static_cast<uint8_t>(length);
    b.insert(b.end(), p.data.begin(), p.data.end());
    const uint16_t crc = forge::Crc16CcittFalse(p.data.data(), p.data.size());
    b.push_back(static_cast<uint8_t>(crc >> 8));
    b.push_back(static_cast<uint8_t>(crc));
    return b;
}

// A file cut into packets of at most `chunk` data bytes (the first behind the 10-byte
// transport file header), counters from `firstCounter` on (14 bits, wrapping).
inline std::vector<PacketSpec> FilePackets(uint16_t apid, uint16_t fileCounter, const std::vector<uint8_t>& file,
                                           uint16_t firstCounter, size_t chunk = 8190) {
    std::vector<uint8_t> body(10);
    body[0] = static_cast<uint8_t>(fileCounter >> 8);
    body[1] = static_cast<uint8_t>(fileCounter);
    const uint64_t bits = uint64_t(file.size()) * 8;
    for (int i = 0; i < 8; ++i) body[2 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    body.insert(body.end(), file.begin(), file.end());
    std::vector<PacketSpec> out;
    uint16_t counter = firstCounter;
    for (size_t at = 0; at < body.size(); at += chunk) {
        PacketSpec p;
        p.apid = apid;
        p.counter = counter;
        counter = static_cast<uint16_t>((counter + 1) & 0x3FFF);
        p.data.assign(body.begin() + static_cast<long>(at),
                      body.begin() + static_cast<long>(std::min(body.size(), at + chunk)));
        out.push_back(std::move(p));
    }
    const size_t n = out.size();
    for (size_t i = 0; i < n; ++i) out[i].flags = n == 1 ? 3 : i == 0 ? 1 : i + 1 == n ? 2 : 0;
    out.front().secondaryHeader = true;
    return out;
}

// A forge input as the forge cuts it: one packet per segment when it has segments (the first
// behind the transport file header), else packets of the whole file.
inline std::vector<PacketSpec> InputPackets(const forge::Input& in, uint16_t firstCounter) {
    if (in.segments.empty()) return FilePackets(in.apid, in.fileCounter, in.bytes, firstCounter);
    std::vector<PacketSpec> packets =
        FilePackets(in.apid, in.fileCounter, in.bytes, firstCounter, in.segments[0].size() + 10);
    packets.resize(1);
    packets[0].flags = 1;
    for (size_t i = 1; i < in.segments.size(); ++i) {
        PacketSpec p;
        p.apid = in.apid;
        p.counter = static_cast<uint16_t>((firstCounter + i) & 0x3FFF);
        p.flags = i + 1 == in.segments.size() ? 2 : 0;
        p.data = in.segments[i];
        packets.push_back(p);
    }
    return packets;
}

}  // namespace halvarn::test
