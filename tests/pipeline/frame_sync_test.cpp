// Frame synchronisation over byte blocks: acquisition on an exact marker, the tolerance and
// the imperfect-marker run while locked, markers and frames split across blocks, word-aligned
// devices, and the loss of lock from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "forge/stream_forge.h"
#include "pipeline/frame_sync.h"
#include "pipeline/transfer_frame.h"

namespace halvarn {
namespace {

constexpr size_t kFrame = 1020;
constexpr size_t kWire = 1024;

// Marker + 1020 random bytes per frame; the first two bytes of each frame carry its index.
struct Wire {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> frames;
};

Wire MakeWire(size_t count, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    Wire w;
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> f(kFrame);
        for (auto& b : f) b = static_cast<uint8_t>(rng());
        f[0] = static_cast<uint8_t>(i >> 8);
        f[1] = static_cast<uint8_t>(i);
        w.bytes.insert(w.bytes.end(), forge::kSyncMarker, forge::kSyncMarker + 4);
        w.bytes.insert(w.bytes.end(), f.begin(), f.end());
        w.frames.push_back(std::move(f));
    }
    return w;
}

// Flips `bits` distinct bits of the marker of frame `index`.
void FlipMarkerBits(Wire& w, size_t index, int bits, uint32_t seed = 5) {
    std::vector<int> positions(32);
    std::iota(positions.begin(), positions.end(), 0);
    std::mt19937 rng(seed + static_cast<uint32_t>(index));
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int i = 0; i < bits; ++i) w.bytes[index * kWire + positions[i] / 8] ^= static_cast<uint8_t>(0x80 >> (positions[i] % 8));
}

struct Sink {
    explicit Sink(uint32_t runLimit = 16)
        : sync(FrameSyncParameters::CCSDS(runLimit), [] { return new CXRITVCDU(); }) {
        sync.onSyncReported = [this](bool locked) { reports.push_back(locked); };
    }
    void Feed(const uint8_t* block, size_t length) {
        for (auto& f : sync.Process(block, static_cast<uint32_t>(length))) {
            EXPECT_TRUE(f->IsComplete());
            frames.emplace_back(f->GetBuffer(), f->GetBuffer() + f->GetPosition());
        }
    }
    void FeedInBlocks(const std::vector<uint8_t>& bytes, size_t blockSize) {
        for (size_t at = 0; at < bytes.size(); at += blockSize)
            Feed(bytes.data() + at, std::min(blockSize, bytes.size() - at));
    }
    // Indices of the frames received (from their first two bytes).
    std::vector<int> Indices() const {
        std::vector<int> out;
        for (const auto& f : frames) out.push_back(f[0] << 8 | f[1]);
        return out;
    }
    CFrameSync sync;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<bool> reports;
};

std::vector<int> AllBut(size_t count, std::vector<int> missing) {
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(count); ++i)
        if (std::find(missing.begin(), missing.end(), i) == missing.end()) out.push_back(i);
    return out;
}

TEST(FrameSync, CleanStreamInAnyBlockSizeGivesEveryFrameOnce) {
    const Wire w = MakeWire(12);
    for (size_t block : {1u, 3u, 4u, 5u, 1019u, 1020u, 1023u, 1024u, 1025u, 2047u, 5000u, 20000u}) {
        SCOPED_TRACE(block);
        Sink s;
        s.FeedInBlocks(w.bytes, block);
        EXPECT_EQ(s.frames, w.frames);
        EXPECT_EQ(s.sync.GetLocks(), 1u);
        EXPECT_EQ(s.sync.GetLosses(), 0u);
        EXPECT_EQ(s.reports, std::vector<bool>{true});
    }
}

TEST(FrameSync, MarkerToleranceWhileLocked) {
    struct Case {
        int bits;
        std::vector<int> missing;
        uint64_t locks, losses;
    };
    // 14 differing bits keep the lock; 15 drop it there and the next exact marker regains it.
    for (const Case& c : {Case{0, {}, 1, 0}, Case{1, {}, 1, 0}, Case{14, {}, 1, 0}, Case{15, {4}, 2, 1},
                          Case{32, {4}, 2, 1}}) {
        SCOPED_TRACE(c.bits);
        Wire w = MakeWire(10);
        FlipMarkerBits(w, 4, c.bits);
        Sink s;
        s.FeedInBlocks(w.bytes, 777);
        EXPECT_EQ(s.Indices(), AllBut(10, c.missing));
        EXPECT_EQ(s.sync.GetLocks(), c.locks);
        EXPECT_EQ(s.sync.GetLosses(), c.losses);
    }
}

TEST(FrameSync, AcquisitionNeedsAnExactMarker) {
    Wire w = MakeWire(6);
    FlipMarkerBits(w, 0, 1);  // one bit off: not acquired
    Sink s;
    s.FeedInBlocks(w.bytes, 4096);
    EXPECT_EQ(s.Indices(), AllBut(6, {0}));
}

TEST(FrameSync, ImperfectMarkerRunLimits) {
    for (uint32_t limit : {16u, 32u, 128u, 512u}) {
        SCOPED_TRACE(limit);
        const size_t count = limit + 4;
        // Frames 1..limit with one bad bit each keep the lock; one more drops it and that
        // frame is not assembled. Each frame comes as its own block.
        {
            Wire w = MakeWire(count);
            for (size_t i = 1; i <= limit; ++i) FlipMarkerBits(w, i, 1 + static_cast<int>(i % 14));
            Sink s(limit);
            s.FeedInBlocks(w.bytes, kWire);
            EXPECT_EQ(s.Indices(), AllBut(count, {}));
            EXPECT_EQ(s.sync.GetLosses(), 0u);
        }
        {
            Wire w = MakeWire(count);
            for (size_t i = 1; i <= limit + 1; ++i) FlipMarkerBits(w, i, 1);
            Sink s(limit);
            s.FeedInBlocks(w.bytes, kWire);
            EXPECT_EQ(s.Indices(), AllBut(count, {static_cast<int>(limit + 1)}));
            EXPECT_EQ(s.sync.GetLosses(), 1u);
            EXPECT_EQ(s.sync.GetLocks(), 2u);
            EXPECT_EQ(s.reports, (std::vector<bool>{true, false, true}));
        }
        {
            // An exact marker in the middle starts the run again.
            Wire w = MakeWire(count + 2);
            for (size_t i = 1; i <= limit + 2; ++i)
                if (i != 3) FlipMarkerBits(w, i, 2);
            Sink s(limit);
            s.FeedInBlocks(w.bytes, kWire);
            EXPECT_EQ(s.sync.GetLosses(), 0u);
            EXPECT_EQ(s.frames.size(), count + 2);
        }
    }
}

TEST(FrameSync, RunLimitLossDropsTheRestOfTheBlock) {
    Wire w = MakeWire(30);
    for (size_t i = 1; i <= 17; ++i) FlipMarkerBits(w, i, 1);
    Sink s(16);
    s.Feed(w.bytes.data(), w.bytes.size());
    // Frames 0..16 came out; the lock went at frame 17 and the search waits for a new block.
    EXPECT_EQ(s.Indices(), AllBut(17, {}));
    EXPECT_EQ(s.sync.GetLosses(), 1u);
    EXPECT_FALSE(s.sync.IsSynchronised());
}

TEST(FrameSync, RepeatedFirstMarkerByteIsNotTriedAgain) {
    // 1A 1A CF FC 1D: the second 1A ends a failed match and is not a new start.
    Wire w = MakeWire(5);
    std::vector<uint8_t> bytes{0x1A};
    bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end());
    for (size_t block : {1u, 2u, 3u, 4096u}) {
        SCOPED_TRACE(block);
        Sink s;
        s.FeedInBlocks(bytes, block);
        EXPECT_EQ(s.Indices(), AllBut(5, {0}));
    }
}

TEST(FrameSync, MarkerOffTheByteBoundaryIsNeverAcquired) {
    const Wire w = MakeWire(8);
    for (int shift : {1, 3, 7, -2}) {
        SCOPED_TRACE(shift);
        Sink s;
        s.FeedInBlocks(forge::BitSlip(w.bytes, 0, shift), 1000);
        EXPECT_TRUE(s.frames.empty());
        EXPECT_EQ(s.sync.GetLocks(), 0u);
    }
}

TEST(FrameSync, MarkerSplitBetweenBlocks) {
    const Wire w = MakeWire(6);
    // Cuts at every position inside the third marker, including right behind it, with an
    // imperfect marker there so that the bit count must also survive the cut.
    Wire bad = w;
    FlipMarkerBits(bad, 2, 13);
    for (size_t cut = 2 * kWire; cut <= 2 * kWire + 4; ++cut) {
        SCOPED_TRACE(cut);
        Sink s;
        s.Feed(bad.bytes.data(), cut);
        s.Feed(bad.bytes.data() + cut, bad.bytes.size() - cut);
        EXPECT_EQ(s.frames, w.frames);
        EXPECT_EQ(s.sync.GetLosses(), 0u);
    }
}

TEST(FrameSync, EmptyBlocksChangeNothing) {
    const Wire w = MakeWire(4);
    Sink s;
    for (size_t at = 0; at < w.bytes.size(); at += 300) {
        s.Feed(nullptr, 0);
        s.Feed(w.bytes.data() + at, std::min<size_t>(300, w.bytes.size() - at));
        s.Feed(w.bytes.data(), 0);
    }
    EXPECT_EQ(s.frames, w.frames);
}

TEST(FrameSync, WordAlignedDevicePadsFramesThatEndOnAnOddByte) {
    // Frames of 1019 bytes: the device puts one pad byte behind each, so the next marker
    // starts on an even byte again. Blocks end anywhere, also right behind a frame.
    constexpr size_t kOdd = 1019;
    std::mt19937 rng(3);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> wire;
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> f(kOdd);
        for (auto& b : f) b = static_cast<uint8_t>(rng());
        wire.insert(wire.end(), forge::kSyncMarker, forge::kSyncMarker + 4);
        wire.insert(wire.end(), f.begin(), f.end());
        wire.push_back(0xEE);
        frames.push_back(std::move(f));
    }
    for (size_t block : {1u, 2u, 511u, 1023u, 1024u, 4096u}) {
        SCOPED_TRACE(block);
        for (bool aligned : {true, false}) {
            CFrameSync sync(FrameSyncParameters::CCSDS(16), [] { return new CDataUnit(kOdd); });
            sync.SetWordAligned(aligned);
            std::vector<std::vector<uint8_t>> got;
            for (size_t at = 0; at < wire.size(); at += block) {
                for (auto& f : sync.Process(wire.data() + at, static_cast<uint32_t>(std::min(block, wire.size() - at))))
                    got.emplace_back(f->GetBuffer(), f->GetBuffer() + f->GetPosition());
            }
            if (aligned) {
                EXPECT_EQ(got, frames);
                EXPECT_EQ(sync.GetLosses(), 0u);
            } else {
                EXPECT_NE(got, frames);  // the pad stands where the next marker is expected
                EXPECT_GT(sync.GetLosses(), 0u);
            }
        }
    }
}

TEST(FrameSync, WordAlignedStreamCutAtOddPositionsLosesNothing) {
    // Network devices have "Word aligned" set; their reads end anywhere inside a frame.
    const Wire w = MakeWire(6);
    for (size_t block : {1u, 3u, 1021u, 1023u, 2047u}) {
        SCOPED_TRACE(block);
        Sink s;
        s.sync.SetWordAligned(true);
        s.FeedInBlocks(w.bytes, block);
        EXPECT_EQ(s.frames, w.frames);
    }
}

TEST(FrameSync, LossFromOutsideResumesTheSearch) {
    const Wire w = MakeWire(5);
    Sink s;
    // The block ends right behind the second marker: the unit is empty but continued.
    s.Feed(w.bytes.data(), kWire + 4);
    ASSERT_EQ(s.frames.size(), 1u);
    s.sync.DropLock();
    EXPECT_FALSE(s.sync.IsSynchronised());
    s.Feed(nullptr, 0);  // the empty read that found the silence reports the loss
    // Silence, then unrelated bytes before the stream resumes at frame 3's marker.
    std::vector<uint8_t> next(300 + w.bytes.size() - 3 * kWire, 0x55);
    std::copy(w.bytes.begin() + 3 * kWire, w.bytes.end(), next.begin() + 300);
    s.Feed(next.data(), next.size());
    EXPECT_EQ(s.Indices(), (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(s.sync.GetLosses(), 1u);
    EXPECT_EQ(s.sync.GetLocks(), 2u);
    EXPECT_EQ(s.reports, (std::vector<bool>{true, false, true}));
}

TEST(FrameSync, RestartForgetsThePartialFrame) {
    const Wire w = MakeWire(4);
    Sink s;
    s.Feed(w.bytes.data(), kWire + 500);
    s.sync.Restart();
    EXPECT_FALSE(s.sync.IsReportedSynchronised());
    s.Feed(w.bytes.data() + 2 * kWire, 2 * kWire);
    EXPECT_EQ(s.Indices(), (std::vector<int>{0, 2, 3}));
}

TEST(FrameSync, FrameLeftBehindIsReusedNotHandedTwice) {
    const Wire w = MakeWire(3);
    CFrameSync sync(FrameSyncParameters::CCSDS(16), [] { return new CXRITVCDU(); });
    sync.SetBlock(w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
    int found = 0;
    const CDataUnit* unit = nullptr;
    while (sync.FindNextFrame()) {
        if (unit) {
            EXPECT_EQ(sync.GetFrameUnit(), unit);  // left, so reset and refilled
        }
        unit = sync.GetFrameUnit();
        EXPECT_EQ(unit->GetBuffer()[1], found);
        ++found;
    }
    EXPECT_EQ(found, 3);
}

}  // namespace
}  // namespace halvarn
