// Frames per second of the xRIT frame check: derandomise a received 1020-byte frame, then
// Reed-Solomon check and correct its four interleaved dual-basis codewords. Ours against
// libfec's decode_rs_ccsds (which needs the codewords de-interleaved and put back), on clean
// frames and on frames with 8 symbol errors in every codeword.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <fec.h>
}

#include "pipeline/pseudo_random.h"
#include "pipeline/reed_solomon.h"

namespace {

constexpr int kFrames = 64;  // distinct frames, cycled, so that no single one is learnt

// Received frames as they come off the link: encoded, randomised, with `errors` symbol
// errors in each codeword.
std::vector<std::vector<uint8_t>> ReceivedFrames(int errors) {
    static const halvarn::CXRITRandomisationSequence pn;
    std::mt19937 rng(1234 + errors);
    std::vector<std::vector<uint8_t>> frames;
    for (int n = 0; n < kFrames; ++n) {
        std::vector<uint8_t> f(1020);
        for (int j = 0; j < 4; ++j) {
            uint8_t data[223], parity[32];
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            encode_rs_ccsds(data, parity, 0);
            for (int k = 0; k < 223; ++k) f[4 * k + j] = data[k];
            for (int k = 0; k < 32; ++k) f[4 * (223 + k) + j] = parity[k];
            std::vector<int> pos(255);
            for (int k = 0; k < 255; ++k) pos[k] = k;
            std::shuffle(pos.begin(), pos.end(), rng);
            for (int e = 0; e < errors; ++e) f[4 * pos[e] + j] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
        pn.Apply(f.data(), f.size());
        frames.push_back(std::move(f));
    }
    return frames;
}

void Report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Ours(benchmark::State& state) {
    const auto frames = ReceivedFrames(static_cast<int>(state.range(0)));
    const halvarn::CXRITRandomisationSequence pn;
    halvarn::CReedSolomonDecoder rs(8, 16, 112, 11, 0, 4, 1);
    uint8_t work[1020];
    size_t n = 0;
    int total = 0, bad = 0;
    for (auto _ : state) {
        std::memcpy(work, frames[n++ % kFrames].data(), sizeof work);
        pn.Apply(work, sizeof work);
        rs.Decode(work, &total, &bad);
        benchmark::DoNotOptimize(work);
        benchmark::DoNotOptimize(total);
    }
    if (bad) state.SkipWithError("uncorrectable codeword");
    Report(state);
}

void BM_Libfec(benchmark::State& state) {
    const auto frames = ReceivedFrames(static_cast<int>(state.range(0)));
    const halvarn::CXRITRandomisationSequence pn;
    const uint8_t* table = pn.GetTable();
    uint8_t work[1020];
    size_t n = 0;
    int bad = 0;
    for (auto _ : state) {
        std::memcpy(work, frames[n++ % kFrames].data(), sizeof work);
        for (int i = 0; i < 1020; ++i) work[i] ^= table[i];
        for (int j = 0; j < 4; ++j) {
            uint8_t cw[255];
            for (int k = 0; k < 255; ++k) cw[k] = work[4 * k + j];
            const int r = decode_rs_ccsds(cw, nullptr, 0, 0);
            if (r < 0) ++bad;
            if (r > 0)
                for (int k = 0; k < 255; ++k) work[4 * k + j] = cw[k];
        }
        benchmark::DoNotOptimize(work);
    }
    if (bad) state.SkipWithError("uncorrectable codeword");
    Report(state);
}

}  // namespace

BENCHMARK(BM_Ours)->Arg(0)->Arg(8)->ArgName("errors_per_codeword");
BENCHMARK(BM_Libfec)->Arg(0)->Arg(8)->ArgName("errors_per_codeword");
