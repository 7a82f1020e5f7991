// DMSP scans forged by tests/orbits/dmsp_scan_forge.py, which also resamples each one on its
// own: every frame classifies as the script did, and the built fine and smooth lines equal
// its lines byte for byte (both directions, both fine channels and an undecided one, marked
// and missing counters, fewer than two image frames).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orbits/dmsp_frame.h"
#include "orbits/dmsp_scan_block.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

struct ForgedScan {
    std::string name;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> kinds;
    int fineChannel = 0;
    bool built = false;
    std::vector<uint8_t> fine, smooth;
};

class Reader {
public:
    explicit Reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool Take(size_t n, const uint8_t** at) {
        if (bytes_.size() - pos_ < n) return false;
        *at = bytes_.data() + pos_;
        pos_ += n;
        return true;
    }
    bool U32(uint32_t* v) {
        const uint8_t* at = nullptr;
        if (!Take(4, &at)) return false;
        *v = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

std::vector<ForgedScan> LoadFixture() {
    std::ifstream in(test::SourceDir() / "tests/orbits/dmsp_scan_lines.bin", std::ios::binary);
    Reader r({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    std::vector<ForgedScan> scans;
    const uint8_t* at = nullptr;
    uint32_t count = 0;
    if (!r.Take(8, &at) || std::memcmp(at, "DMSPSCAN", 8) != 0 || !r.U32(&count)) return scans;
    for (uint32_t c = 0; c < count; ++c) {
        ForgedScan scan;
        uint32_t frames = 0;
        if (!r.Take(1, &at)) return {};
        const size_t nameLength = *at;
        if (!r.Take(nameLength, &at)) return {};
        scan.name.assign(reinterpret_cast<const char*>(at), nameLength);
        if (!r.U32(&frames)) return {};
        for (uint32_t f = 0; f < frames; ++f) {
            if (!r.Take(21, &at)) return {};
            scan.frames.emplace_back(at, at + 20);
            scan.kinds.push_back(at[20]);
        }
        if (!r.Take(2 + 2 * 3072, &at)) return {};
        scan.fineChannel = static_cast<int8_t>(at[0]);
        scan.built = at[1] != 0;
        scan.fine.assign(at + 2, at + 2 + 3072);
        scan.smooth.assign(at + 2 + 3072, at + 2 + 2 * 3072);
        scans.push_back(std::move(scan));
    }
    return scans;
}

int CountDifferences(const uint8_t* a, const std::vector<uint8_t>& b) {
    int differences = 0;
    for (size_t i = 0; i < b.size(); ++i) differences += a[i] != b[i];
    return differences;
}

TEST(DMSPScanLines, ForgedScansEqualTheIndependentResampling) {
    const std::vector<ForgedScan> scans = LoadFixture();
    ASSERT_EQ(scans.size(), 11u) << "the fixture is missing or cut";
    test::TempDir dir("dmspscan");
    // One block for all scans, reset between them as an ingest does: nothing of a scan may
    // leak into the next.
    CDMSPDCLines block;
    ASSERT_TRUE(block.SetFileNames((dir.path() / "pass").string(), true));
    bool sawBuilt = false, sawDefault = false;
    for (const ForgedScan& scan : scans) {
        SCOPED_TRACE(scan.name);
        block.Reset();
        for (size_t f = 0; f < scan.frames.size(); ++f) {
            CDMSPFrame frame(scan.frames[f].data(), 20);
            int kind = -1;
            frame.UpdateKind(&kind, nullptr);
            ASSERT_EQ(kind, scan.kinds[f]) << "frame " << f;
            ASSERT_TRUE(block.AddFrame(kind, scan.frames[f].data(), 20, false)) << "frame " << f;
        }
        ASSERT_TRUE(block.BuildLine(false));
        EXPECT_EQ(block.GetFineChannel(), scan.fineChannel);
        EXPECT_EQ(CountDifferences(block.GetFineLine(), scan.fine), 0);
        EXPECT_EQ(CountDifferences(block.GetSmoothLine(), scan.smooth), 0);
        // Forged so that a built line carries samples over most of its width.
        if (scan.built && scan.frames.size() > 100) {
            sawBuilt = true;
            int changes = 0;
            for (size_t i = 1; i < scan.fine.size(); ++i) changes += scan.fine[i] != scan.fine[i - 1];
            EXPECT_GT(changes, 2500);
        }
        sawDefault |= !scan.built;
    }
    EXPECT_TRUE(sawBuilt);
    EXPECT_TRUE(sawDefault);
}

}  // namespace
}  // namespace halvarn
