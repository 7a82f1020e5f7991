// Wavelet decoding speed on real-size segments: a 3712 x 464 10-bit VIS/IR segment (reference
// vector and a received MSG-2 IR 10.8 segment) and a 5568 x 464 HRV segment. Throughput is
// counted in bytes of the packed uncompressed output.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/wavelet/wavelet_decoder.h"

namespace {

// A file that can't be opened gives an empty vector, which Decode reports as missing data.
std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes the field that starts at offset once per iteration, reusing one output buffer, so later
// iterations can work in storage that is already there.
void Decode(benchmark::State& state, const std::vector<uint8_t>& file, size_t offset, int nc, int nl) {
    // This also keeps the subtraction below from wrapping round when the offset lies past the end.
    if (file.size() <= offset) {
        state.SkipWithError("data missing");
        return;
    }
    const uint8_t* field = file.data() + offset;
    const uint64_t bits = (file.size() - offset) * 8;
    std::vector<uint8_t> packed;
    for (auto _ : state) {
        if (halvarn::DecodeWaveletField(field, bits, 10, nc, nl, packed) != halvarn::WaveletResult::kOk) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(packed.size()));
    // The library divides a rate counter by the elapsed time. One 3712 x 464 segment adds 1.72
    // million samples.
    state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * nc * nl / 1e6,
                                                      benchmark::Counter::kIsRate);
}

const std::string kVectors = std::string(HALVARN_SHARED_DIR) + "/xrit-compression/vectors/wt/";

void BM_WaveletIr3712x464(benchmark::State& state) {
    // The library may call this function several times while it settles the number of iterations;
    // the static keeps the file from being read again.
    static const std::vector<uint8_t> file = Read(kVectors + "wt01_ir_3712x464_lossless.wt");
    Decode(state, file, 0, 3712, 464);
}
BENCHMARK(BM_WaveletIr3712x464)->Unit(benchmark::kMillisecond);

void BM_WaveletHrv5568x464(benchmark::State& state) {
    static const std::vector<uint8_t> file = Read(kVectors + "wt02_hrv_5568x464_nearlossless.wt");
    Decode(state, file, 0, 5568, 464);
}
BENCHMARK(BM_WaveletHrv5568x464)->Unit(benchmark::kMillisecond);

void BM_WaveletMsg2Ir108Segment(benchmark::State& state) {
    static const std::vector<uint8_t> file = Read(std::string(HALVARN_SHARED_DIR) +
                                                  "/testdata/msg/H-000-MSG2__-MSG2________-IR_108___-000008___-"
                                                  "201001191200-C_");
    // The data field follows the header records; the primary header gives their length.
    size_t offset = file.size();
    // Bytes 4 to 7 hold the length, highest byte first: 00 00 01 02 gives 258. Each of the shifted
    // bytes is widened before its shift, so a high first byte can't overflow an int. A file under
    // 16 bytes keeps its own size as the offset, which makes Decode stop with missing data.
    if (file.size() >= 16) offset = (size_t{file[4]} << 24) | (size_t{file[5]} << 16) | (size_t{file[6]} << 8) | file[7];
    Decode(state, file, offset, 3712, 464);
}
BENCHMARK(BM_WaveletMsg2Ir108Segment)->Unit(benchmark::kMillisecond);

}  // namespace
