// A DMSP pass as an ingest takes it: a raw file of 2000 forged scans (line-sync, sub-sync,
// 490 image and 80 blank frames each) read in blocks of whole frames (about 64 KiB), every 20-byte frame classified,
// added to the scan block and each scan built into its fine and smooth line without writing.
// The yardstick is the plain read of the same file in the same blocks with one memcpy of
// each; counters give frames per second and the peak resident size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "orbits/dmsp_frame.h"
#include "orbits/dmsp_scan_block.h"

namespace {

using namespace halvarn;

constexpr int kScans = 2000;
constexpr int kImages = 490;
constexpr int kBlanks = 80;
constexpr size_t kFrame = 20;
constexpr size_t kBlock = 3276 * kFrame;  // whole frames, about 64 KiB

using Frame = std::array<uint8_t, kFrame>;

Frame Start() {
    Frame b{};
    b[0] = 0x2B;
    b[1] = 0x3E;
    return b;
}

std::string RawPass() {
    static const std::string path = [] {
        std::string p = "/tmp/halvarn_bench_dmsp_" + std::to_string(::getpid()) + ".dmsp";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::mt19937 rng(150);
        double wrap = 37;  // where the phase cycle (151.3 units) wraps, in 150-unit frames
        for (int scan = 0; scan < kScans; ++scan) {
            std::vector<Frame> frames;
            Frame sync = Start();
            for (int i = 2; i < 14; i += 2) sync[i] = 0xFB, sync[i + 1] = 0x07;
            sync[14] = 0x64;
            sync[15] = 9 << 2;
            sync[16] = scan % 2 ? 0x0C : 0x00;
            frames.push_back(sync);
            Frame sub = Start();
            for (int i = 2; i < 14; i += 2) sub[i] = 0x07, sub[i + 1] = 0xFB;
            frames.push_back(sub);
            for (int i = 0; i < kImages; ++i) {
                Frame b = Start();
                for (int s = 2; s < 17; ++s) b[s] = uint8_t(rng() & 0xFF);
                const double start = 150.0 * i;
                while (wrap < start) wrap += 151.3;
                b[17] = wrap < start + 150 ? uint8_t(int(wrap - start) + 1) : 240;
                frames.push_back(b);
            }
            wrap -= 150.0 * kImages;
            Frame blank = Start();
            const uint8_t pattern[14] = {0, 0, 0, 1, 3, 0, 0, 0, 1, 3, 0, 0, 0, 1};
            std::memcpy(blank.data() + 2, pattern, 14);
            for (int i = 0; i < kBlanks; ++i) frames.push_back(blank);
            std::fwrite(frames.data(), kFrame, frames.size(), f);
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

void PeakMemory(benchmark::State& state) {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak MiB"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_DMSPIngest(benchmark::State& state) {
    const std::string path = RawPass();
    const std::string base = "/tmp/halvarn_bench_dmsp_lines_" + std::to_string(::getpid());
    std::vector<uint8_t> buffer(kBlock);
    int64_t frames = 0, lines = 0;
    for (auto _ : state) {
        CDMSPDCLines block;
        block.SetFileNames(base, false);  // named only: nothing is written
        CDMSPFrame frame;
        const int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), kBlock)) > 0) {
            for (size_t at = 0; at + kFrame <= size_t(got); at += kFrame) {
                frame.SetFrame(buffer.data() + at, kFrame);
                int kind = 0;
                frame.UpdateKind(&kind, nullptr);
                if (kind == CDMSPFrame::kLinesync) {
                    int linesync = 0;
                    block.GetFrameCounts(&linesync, nullptr, nullptr, nullptr);
                    if (linesync > 0 && block.BuildLine(false)) ++lines;
                    block.Reset();
                }
                block.AddFrame(kind, buffer.data() + at, kFrame, false);
                ++frames;
            }
        }
        if (block.BuildLine(false)) ++lines;
        ::close(fd);
        benchmark::DoNotOptimize(block.GetFineLine());
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["lines"] = double(lines) / double(state.iterations());
    PeakMemory(state);
}
BENCHMARK(BM_DMSPIngest)->Unit(benchmark::kMillisecond);

// The yardstick: the same file in the same blocks, each copied once.
void BM_PlainReadDMSP(benchmark::State& state) {
    const std::string path = RawPass();
    std::vector<uint8_t> buffer(kBlock), copy(kBlock);
    int64_t frames = 0;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), kBlock)) > 0) {
            std::memcpy(copy.data(), buffer.data(), size_t(got));
            benchmark::DoNotOptimize(copy.data());
            frames += got / ssize_t(kFrame);
        }
        ::close(fd);
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainReadDMSP)->Unit(benchmark::kMillisecond);

// The file goes when the program ends.
struct Cleanup {
    ~Cleanup() { std::remove(("/tmp/halvarn_bench_dmsp_" + std::to_string(::getpid()) + ".dmsp").c_str()); }
} cleanup;

}  // namespace
