#pragma once
// What a receiver must recover from a forge stream: the packets per virtual channel and APID,
// less those that touch frames lost on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "forge/stream_forge.h"

namespace halvarn::test {

using PacketKey = std::pair<uint8_t, uint16_t>;  // VCID, APID
using Packets = std::map<PacketKey, std::vector<std::vector<uint8_t>>>;

inline std::vector<uint8_t> Payload(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(size);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

inline size_t ZoneLength(forge::Link link) { return link == forge::Link::kXRIT ? 884 : 2034; }

// Every packet the forge sent, or all but those that touch the given lost frames (build
// indices; each must start a packet, which places it on its channel), per VCID and APID.
inline Packets Expected(const forge::ForgedStream& s, const std::vector<size_t>& lost = {}) {
    const size_t zone = ZoneLength(s.link);
    std::map<size_t, std::pair<uint8_t, size_t>> where;  // build index -> VCID, place on channel
    std::map<uint8_t, size_t> next;
    std::vector<forge::ForgedFrame> byIndex;
    for (const auto& f : s.frames) byIndex.push_back(f);
    std::sort(byIndex.begin(), byIndex.end(), [](auto& a, auto& b) { return a.index < b.index; });
    // Frames dropped from the stream still had their place on the channel.
    size_t lastIndex = 0;
    for (const auto& f : byIndex) lastIndex = std::max(lastIndex, f.index);
    for (size_t i : lost) lastIndex = std::max(lastIndex, i);
    std::map<size_t, uint8_t> vcidOf;
    for (const auto& f : byIndex) vcidOf[f.index] = f.fill ? 63 : f.vcid;
    for (const auto& p : s.packets) vcidOf.emplace(p.frame, p.vcid);
    for (size_t i = 0; i <= lastIndex; ++i) {
        auto it = vcidOf.find(i);
        if (it == vcidOf.end() || it->second == 63) continue;
        where[i] = {it->second, next[it->second]++};
    }
    Packets out;
    for (const auto& p : s.packets) {
        if (p.idle) continue;
        const size_t start = where.at(p.frame).second * zone + p.offset;
        const size_t end = start + p.bytes.size();
        bool touched = false;
        for (size_t i : lost) {
            const auto& [vc, place] = where.at(i);
            if (vc == p.vcid && start < (place + 1) * zone && end > place * zone) touched = true;
        }
        if (!touched) out[{p.vcid, p.apid}].push_back(p.bytes);
    }
    return out;
}

// A short account of the first difference (the packets themselves are too long to print).
inline testing::AssertionResult Same(const Packets& got, const Packets& want) {
    if (got == want) return testing::AssertionSuccess();
    for (const auto& [key, list] : want) {
        const auto it = got.find(key);
        const size_t n = it == got.end() ? 0 : it->second.size();
        if (n != list.size())
            return testing::AssertionFailure() << "VCID " << int(key.first) << " APID " << key.second << ": " << n
                                               << " packets, expected " << list.size();
        for (size_t i = 0; i < n; ++i)
            if (it->second[i] != list[i])
                return testing::AssertionFailure() << "VCID " << int(key.first) << " APID " << key.second
                                                   << ": packet " << i << " differs";
    }
    return testing::AssertionFailure() << got.size() << " channel/APID pairs, expected " << want.size();
}

inline size_t Count(const Packets& packets) {
    size_t n = 0;
    for (const auto& [key, list] : packets) n += list.size();
    return n;
}

// Idle packets that end inside the frame they start in are closed (and counted as fill).
inline uint32_t ClosedIdlePackets(const forge::ForgedStream& s) {
    uint32_t n = 0;
    for (const auto& p : s.packets) n += p.idle && p.offset + p.bytes.size() <= ZoneLength(s.link);
    return n;
}

}  // namespace halvarn::test
