// Replays a recorded stream file through the lower chain of one link (frame synchronisation
// and the CCSDS frame processor) into a stand-in for the layer above that keeps what it
// receives, then prints the counters of every stage. A bench and test aid, not part of the
// program.
//
//   halvarn-replay [--link KEY] [--packets FOLDER] FILE
//
// KEY is one of goes-lrit (default), goes-hrit, electro-lrit, electro-hrit, gk2a-lrit,
// gk2a-hrit, gk2a-uhrit. The file is read one ingest device buffer (block size times block
// count of the link) at a time, as file ingest does. With --packets every packet received is
// appended to FOLDER/apid-NNNN.bin.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/ccsds_data_link_constants.h"
#include "pipeline/frame_processor.h"
#include "pipeline/frame_sync.h"
#include "pipeline/transfer_frame.h"
#include "platform/format.h"
#include "transport/source_packet.h"

using namespace halvarn;

namespace {

// Stands in for the transport layer: counts what arrives per APID and may keep the bytes.
class CPacketKeeper {
public:
    explicit CPacketKeeper(std::string folder) : folder_(std::move(folder)) {}
    ~CPacketKeeper() {
        for (auto& [apid, f] : files_) std::fclose(f);
    }
    bool Take(std::unique_ptr<CCPPDU> packet) {
        uint16_t apid = 0;
        packet->GetAPID(&apid);
        ++packets_[apid];
        bytes_ += packet->GetPosition();
        if (!folder_.empty()) {
            FILE*& f = files_[apid];
            if (!f) f = std::fopen((folder_ + StrFormat("/apid-%04u.bin", apid)).c_str(), "wb");
            if (f) std::fwrite(packet->GetBuffer(), 1, packet->GetPosition(), f);
        }
        return true;
    }
    const std::map<uint16_t, uint64_t>& Packets() const { return packets_; }
    uint64_t Bytes() const { return bytes_; }

private:
    std::string folder_;
    std::map<uint16_t, uint64_t> packets_;
    std::map<uint16_t, FILE*> files_;
    uint64_t bytes_ = 0;
};

int Usage() {
    std::fprintf(stderr, "usage: halvarn-replay [--link KEY] [--packets FOLDER] FILE\nlinks:");
    for (int i = 0; GetCCSDSLink(i); ++i) std::fprintf(stderr, " %s", GetCCSDSLink(i)->key);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string linkKey = "goes-lrit", folder, path;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--link") && i + 1 < argc) {
            linkKey = argv[++i];
        } else if (!std::strcmp(argv[i], "--packets") && i + 1 < argc) {
            folder = argv[++i];
        } else if (argv[i][0] == '-' || !path.empty()) {
            return Usage();
        } else {
            path = argv[i];
        }
    }
    const CCSDSLinkConstants* link = FindCCSDSLink(linkKey);
    if (!link || path.empty()) return Usage();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
            return 1;
        }
    }
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        std::perror(path.c_str());
        return 1;
    }

    const bool uhrit = link->frameKind == CCSDSFrameKind::kUHRIT;
    CFrameSync sync(FrameSyncParameters::CCSDS(link->runLimit), [uhrit]() -> CDataUnit* {
        if (uhrit) return new CGK2AUHRITVCDU();
        return new CXRITVCDU();
    });
    std::unique_ptr<CFrameProcessor> processor;
    if (uhrit) {
        processor = std::make_unique<CGK2AUHRITFrameProcessor>();
    } else {
        processor = std::make_unique<CXRITFrameProcessor>();
    }
    CPacketKeeper keeper(folder);
    processor->SetPacketSink([&keeper](std::unique_ptr<CCPPDU> p) { return keeper.Take(std::move(p)); });
    uint64_t logLines = 0;
    processor->SetLogSink([&logLines](const std::string& line) {
        if (++logLines <= 20) std::printf("FPRO %s\n", line.c_str());
    });

    std::vector<uint8_t> buffer(link->BufferSize());
    uint64_t bytes = 0, framesReceived = 0, invalidFrames = 0, blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) break;
        ++blocks;
        bytes += n;
        sync.SetBlock(buffer.data(), static_cast<uint32_t>(n));
        while (sync.FindNextFrame()) {
            ++framesReceived;
            std::unique_ptr<CDataUnit> frame = sync.TakeFrame();
            if (!frame->IsComplete()) {
                ++invalidFrames;
                continue;
            }
            processor->ProcessFrame(static_cast<CVCDU*>(frame.get()));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(in);

    const auto& c = processor->GetCounters();
    std::printf("Link: %s, device buffer %llu bytes\n", link->name, static_cast<unsigned long long>(buffer.size()));
    std::printf("Replay: %llu bytes in %.3f s: %.1f MB/s, %.0f frames/s\n", static_cast<unsigned long long>(bytes), seconds,
                seconds > 0 ? bytes / 1e6 / seconds : 0.0, seconds > 0 ? framesReceived / seconds : 0.0);
    std::printf("Reception: blocks %llu, bytes received %llu, frames received %llu, frames processed %llu, "
                "invalid frames %llu, locks %llu, losses of lock %llu, synchronised %s\n",
                static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(framesReceived), static_cast<unsigned long long>(framesReceived),
                static_cast<unsigned long long>(invalidFrames), static_cast<unsigned long long>(sync.GetLocks()),
                static_cast<unsigned long long>(sync.GetLosses()), sync.IsSynchronised() ? "yes" : "no");
    std::printf("CCSDS Frame Processor: frames processed %u, error frames %u, uncorrectable frames %u, "
                "corrected frames %u, fill frames %u, packets received %u, packets processed %u, fill packets %u, "
                "log lines %llu\n",
                c.framesProcessed, c.errorFrames, c.uncorrectableFrames, c.correctedFrames, c.fillFrames,
                c.packetsReceived, c.packetsProcessed, c.fillPackets, static_cast<unsigned long long>(logLines));
    for (const auto& [vcid, row] : c.channels)
        std::printf("  VCID %u: frames %u, sequence errors %u, packets %u, packet errors %u\n", vcid, row.frames,
                    row.sequenceErrors, row.packets, row.packetErrors);
    for (const auto& [apid, row] : c.apids) std::printf("  APID %u: packets %u\n", apid, row.packets);
    std::printf("Upper layer (stand-in): %llu packet bytes\n", static_cast<unsigned long long>(keeper.Bytes()));
    for (const auto& [apid, n] : keeper.Packets())
        std::printf("  APID %u: packets %llu\n", apid, static_cast<unsigned long long>(n));
    return 0;
}
