// A polar pass as an ingest takes it: a 6000-frame packed HRPT pass and a 6000-packet Metop
// AVHRR file, each frame or packet checked (sync or error control), lined from its time code,
// counted into channel statistics and turned into a 2048-pixel RGB line. The plain read and
// memcpy of the same files is the yardstick; counters give frames per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/checksum.h"
#include "foundation/image_statistics.h"
#include "navigation/ahrpt_file.h"
#include "orbits/ahrpt_packet.h"
#include "orbits/hrpt_frame.h"
#include "orbits/polar_time_codes.h"

namespace {

using namespace halvarn;

constexpr int kLines = 6000;
constexpr size_t kFrameBytes = 13864;
// 6 bytes of header, 8 of time code, 6 left at zero, 12944 of samples and 2 of error control.
constexpr size_t kPacketBytes = 12966;

// Appends 10-bit words most significant bit first.
struct BitWriter {
    // The vector must start empty and outlive the writer, since bit counts from its first byte.
    std::vector<uint8_t>& out;
    size_t bit = 0;
    void Put(unsigned word) {
        for (int b = 9; b >= 0; --b, ++bit) {
            // New bytes arrive as zero and only the one bits are set. Putting 0x284 first gives
            // 0xA1 and then two zero bits of the next byte, where the following word carries on.
            if (bit / 8 >= out.size()) out.push_back(0);
            if (word >> b & 1) out[bit / 8] |= uint8_t(0x80 >> (bit % 8));
        }
    }
};

// The static path makes the file once per process, at the first call; the pass and its plain-read
// yardstick then share it. The fixed seed gives the same samples in every run.
std::string HRPTPass() {
    static const std::string path = [] {
        std::string p = "/tmp/halvarn_bench_hrpt_" + std::to_string(::getpid()) + ".raw";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::mt19937 rng(106);
        static const unsigned kSync[6] = {0x284, 0x16F, 0x35C, 0x19D, 0x20F, 0x095};
        for (int line = 0; line < kLines; ++line) {
            std::vector<uint8_t> bytes;
            BitWriter w{bytes};
            const uint32_t ms = 36000000 + uint32_t(line * 1000 / 6);
            for (unsigned s : kSync) w.Put(s);
            w.Put(uint32_t(line & 3) << 7), w.Put(0);
            // The milliseconds are split into 7, 10 and 10 bits, enough for a whole day. 36000000
            // goes out as 34, 340 and 256.
            w.Put(152u << 1), w.Put(ms >> 20 & 0x7F), w.Put(ms >> 10 & 0x3FF), w.Put(ms & 0x3FF);
            // Starts at 12 because six sync words, two more and four time words are already
            // written.
            for (int n = 12; n < CHRPTFrame::kWords; ++n) w.Put(rng() & 0x3FF);
            // Gives each frame the fixed size that the reader steps by, with zero bytes after the
            // last word.
            bytes.resize(kFrameBytes);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

std::string AVHRRFile() {
    static const std::string path = [] {
        std::string p = "/tmp/halvarn_bench_avhrr_" + std::to_string(::getpid()) + ".ahrpt";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::mt19937 rng(108);
        std::vector<uint8_t> data;
        BitWriter w{data};
        // 10355 words are 103550 bits, which fill 12944 bytes but for the last two bits. All
        // packets carry this same block; only header, time and error control differ.
        for (int n = 0; n < 12944 * 8 / 10; ++n) w.Put(rng() & 0x3FF);
        data.resize(12944);
        const CVPC vpc;
        for (int line = 0; line < kLines; ++line) {
            std::vector<uint8_t> packet(kPacketBytes);
            // The CCSDS length field holds the bytes after the 6-byte header less one: 12966 - 7 =
            // 12959.
            const uint16_t length = uint16_t(kPacketBytes - 7);
            const uint8_t header[6] = {0x08, 103, uint8_t(0xC0 | (line >> 8 & 0x3F)), uint8_t(line), uint8_t(length >> 8),
                                       uint8_t(length)};
            std::memcpy(packet.data(), header, 6);
            const int64_t us = int64_t(line) * 500000 / 3;
            const CCCSDSLevel1TimeCode code(7452, uint32_t(36000000 + us / 1000), uint16_t(us % 1000));
            std::memcpy(packet.data() + 6, code.GetBytes(), 8);
            std::memcpy(packet.data() + 20, data.data(), data.size());
            uint16_t value = 0;
            // Must come after header, time and samples are in place, as it covers all bytes but
            // the last two, which then take the result high byte first.
            vpc.Compute(packet.data(), kPacketBytes - 2, &value);
            packet[kPacketBytes - 2] = uint8_t(value >> 8);
            packet[kPacketBytes - 1] = uint8_t(value);
            std::fwrite(packet.data(), 1, packet.size(), f);
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

// Divisors of 4 bring 10-bit samples to 8 bits: 1023 / 4 = 255.
const int kRGBChannels[3] = {0, 1, 3}, kOffsets[3] = {0, 0, 0}, kDivisors[3] = {4, 4, 4};

void BM_HRPTPass(benchmark::State& state) {
    const std::string path = HRPTPass();
    std::vector<uint32_t> rgb(2048);
    int64_t frames = 0, lined = 0;
    for (auto _ : state) {
        CImageStatistics statistics;
        statistics.SetChannelCount(5);
        statistics.Accumulate(1024);
        const int fd = ::open(path.c_str(), O_RDONLY);
        CHRPTFrame packed(true), frame(false);
        CHRPTTimeCode reference;
        bool first = true;
        while (packed.ReadFile(fd)) {
            // A frame without sync or one that does not unpack is left out of the statistics, the
            // RGB and the frame count.
            if (!packed.HasFrameSync() || !frame.Unpack(packed)) continue;
            // The first good frame only sets the reference time for the others, so a pass of 6000
            // frames can give at most 5999 lined ones.
            if (first) {
                frame.GetTimeCode(&reference);
                first = false;
            } else if (frame.GetLineFromTime(reference) >= 0) {
                ++lined;
            }
            frame.AddChannelStatistics(statistics.GetChannels(), 5);
            frame.GetRGB(rgb.data(), 0, 1, 2048, kRGBChannels, kOffsets, kDivisors, false);
            ++frames;
        }
        ::close(fd);
        benchmark::DoNotOptimize(rgb.data());
    }
    // Frames add up over all iterations, so this is a plain rate, taken over CPU time as the
    // benchmark does not ask for real time; lined is divided back to one pass.
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["lined"] = double(lined) / double(state.iterations());
}
BENCHMARK(BM_HRPTPass)->Unit(benchmark::kMillisecond);

void BM_AVHRRFile(benchmark::State& state) {
    const std::string path = AVHRRFile();
    std::vector<uint32_t> rgb(2048);
    int64_t packets = 0;
    for (auto _ : state) {
        TAHRPTFileRecord record;
        record.path = path;
        record.apid = 103;
        CAHRPTFile indexed(record);
        TAHRPTPacketCounts counts;
        indexed.IndexPackets(&counts);  // checked, lined, counted
        // and turned to RGB, line by line
        const int fd = ::open(path.c_str(), O_RDONLY);
        // A second read of the file. The rate still counts each packet once, from the index above.
        CAHRPTAVHRRHRPacket packet(true);
        while (packet.ReadFile(fd)) packet.GetRGB(rgb.data(), 0, 1, 2048, kRGBChannels, kOffsets, kDivisors, false);
        ::close(fd);
        packets += counts.packets;
        benchmark::DoNotOptimize(rgb.data());
    }
    state.counters["frames/s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AVHRRFile)->Unit(benchmark::kMillisecond);

// The yardstick: the same files read in their frames' sizes and copied once.
void PlainRead(benchmark::State& state, const std::string& path, size_t unit) {
    std::vector<uint8_t> buffer(unit), copy(unit);
    int64_t units = 0;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        // Stops at the first short read. The files are whole multiples of the unit, so that is the
        // end of the file.
        while (::read(fd, buffer.data(), unit) == ssize_t(unit)) {
            std::memcpy(copy.data(), buffer.data(), unit);
            benchmark::DoNotOptimize(copy.data());
            ++units;
        }
        ::close(fd);
    }
    state.counters["frames/s"] = benchmark::Counter(double(units), benchmark::Counter::kIsRate);
}

// The path is an argument, so a file still to be made is written before the timed loop begins.
void BM_PlainReadHRPT(benchmark::State& state) { PlainRead(state, HRPTPass(), kFrameBytes); }
BENCHMARK(BM_PlainReadHRPT)->Unit(benchmark::kMillisecond);
void BM_PlainReadAVHRR(benchmark::State& state) { PlainRead(state, AVHRRFile(), kPacketBytes); }
BENCHMARK(BM_PlainReadAVHRR)->Unit(benchmark::kMillisecond);

// The files go when the program ends.
struct Cleanup {
    // Builds the names again instead of calling HRPTPass and AVHRRFile, which would write the
    // files if no benchmark had needed them. The names must match those two functions; removing a
    // file that was never made just fails.
    ~Cleanup() {
        std::remove(("/tmp/halvarn_bench_hrpt_" + std::to_string(::getpid()) + ".raw").c_str());
        std::remove(("/tmp/halvarn_bench_avhrr_" + std::to_string(::getpid()) + ".ahrpt").c_str());
    }
} cleanup;

}  // namespace
