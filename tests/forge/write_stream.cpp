// Writes a forge stream of a given size to a file, for replay figures:
//   halvarn_forge_stream OUT MEGABYTES [xrit|uhrit|goes] [SYMBOL_ERRORS_PER_CODEWORD]
// The stream is made in chunks of about 16 MB (two channels, two APIDs each, fill frames);
// the channels' frame counters run on from chunk to chunk. "goes" sends GOES LRIT files the
// transport layer assembles: per chunk two Rice-compressed images (2000 x 500, 8 and 10
// bits), a text file and two 4 MB data files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "forge/stream_forge.h"
#include "forge/xrit_files.h"
#include "support/test_env.h"

using namespace halvarn;

// The test support's process root, which only the tests' own main sets up; this program reads
// no shared files and needs no temporary root of its own.
const std::filesystem::path& halvarn::test::ProcessRoot() {
    static const std::filesystem::path root = std::filesystem::temp_directory_path();
    return root;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT MEGABYTES [xrit|uhrit] [ERRORS]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const uint64_t target = std::strtoull(argv[2], nullptr, 10) * 1000000ull;
    const bool uhrit = argc > 3 && std::strcmp(argv[3], "uhrit") == 0;
    const bool goes = argc > 3 && std::strcmp(argv[3], "goes") == 0;
    const int errors = argc > 4 ? std::atoi(argv[4]) : 0;

    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) {
        std::perror(out.c_str());
        return 1;
    }
    std::mt19937 rng(1);
    const size_t part = 4 * 1000 * 1000;  // per input; four inputs per chunk
    uint64_t written = 0, frames = 0, packets = 0;
    uint32_t perChannel = 0;
    for (unsigned chunk = 0; written < target; ++chunk) {
        forge::ForgeConfig config;
        config.link = uhrit ? forge::Link::kUHRIT : forge::Link::kXRIT;
        config.fillFrameEvery = 20;
        config.firstFrameCounter = perChannel;
        std::vector<forge::Input> inputs;
        if (goes) {
            char name[64];
            const uint16_t n = static_cast<uint16_t>(chunk * 5);
            std::snprintf(name, sizeof name, "goes_%05u_vis.lrit", chunk);
            inputs.push_back(forge::GOESImage(0, 100, n, name, 2000, 500, 8, true, int(chunk)));
            std::snprintf(name, sizeof name, "goes_%05u_ir.lrit", chunk);
            inputs.push_back(forge::GOESImage(0, 101, n + 1, name, 2000, 500, 10, true, int(chunk) + 1));
            std::snprintf(name, sizeof name, "goes_%05u_text.lrit", chunk);
            inputs.push_back(forge::GOESFile(5, 200, n + 2, name, 2, 20000, int(chunk)));
            for (int i = 0; i < 2; ++i) {
                std::snprintf(name, sizeof name, "goes_%05u_data%d.lrit", chunk, i);
                inputs.push_back(forge::GOESFile(5, static_cast<uint16_t>(201 + i), n + 3 + i, name, 130, part,
                                                 int(chunk) + i));
            }
        }
        for (int i = 0; i < 4 && !goes; ++i) {
            forge::Input in;
            in.vcid = i < 2 ? 0 : 5;
            in.apid = static_cast<uint16_t>(100 + i);
            in.fileCounter = static_cast<uint16_t>(chunk * 4 + i);
            in.bytes.resize(part);
            for (auto& b : in.bytes) b = static_cast<uint8_t>(rng());
            inputs.push_back(std::move(in));
        }
        auto stream = forge::Forge(config, inputs);
        if (errors > 0) forge::InjectSymbolErrors(stream, errors, 7 + chunk);
        uint32_t channelFrames = 0;
        for (const auto& fr : stream.frames) channelFrames += !fr.fill && fr.vcid == 0;
        perChannel += channelFrames;
        for (const auto& p : stream.packets) packets += !p.idle;
        const auto wire = stream.Serialise();
        if (std::fwrite(wire.data(), 1, wire.size(), f) != wire.size()) {
            std::perror(out.c_str());
            std::fclose(f);
            return 1;
        }
        written += wire.size();
        frames += stream.frames.size();
    }
    std::fclose(f);
    std::printf("%llu bytes, %llu frames, %llu packets\n", static_cast<unsigned long long>(written),
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(packets));
    return 0;
}
