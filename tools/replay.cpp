// Replays a recorded stream file through the lower chain of one link into a stand-in for the
// layer above that keeps what it receives, then prints the counters of every stage. A bench
// and test aid, not part of the program. The chain: frame synchronisation over the file (read
// one ingest device buffer at a time, as file ingest does, on this thread), the link's CCSDS
// frame processor layer on its worker, and the keeper layer on its own. Settings go to a
// temporary registry store.
//
//   halvarn-replay [--link KEY] [--packets FOLDER] FILE
//
// KEY is one of goes-lrit (default), goes-hrit, electro-lrit, electro-hrit, gk2a-lrit,
// gk2a-hrit, gk2a-uhrit. With --packets every packet received is appended to
// FOLDER/apid-NNNN.bin.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/ccsds_data_link_constants.h"
#include "pipeline/frame_processor_layer.h"
#include "pipeline/frame_sync.h"
#include "pipeline/layer.h"
#include "pipeline/layer_logger.h"
#include "pipeline/transfer_frame.h"
#include "platform/format.h"
#include "transport/source_packet.h"
#include "transport/transport_layer_job.h"

using namespace halvarn;

namespace {

// Stands in for the transport layer: counts what arrives per APID and may keep the bytes.
class CPacketKeeperLayer : public CLayer {
public:
    explicit CPacketKeeperLayer(std::string folder) : folder_(std::move(folder)) {
        m_strName = "Packet keeper";
        m_strDisplayName = "Packet keeper";
        m_strLogPrefix = "KEEP";
        m_nIdleInterval = 50;
        m_pWorkerProc = &CLayer::StandardWorker;
        m_pSharedStatus = std::make_unique<CLayerStatus>();
        m_pWorkingStatus = std::make_unique<CLayerStatus>();
        m_pSharedSettings = std::make_unique<CLayerSettings>();
        m_pWorkingSettings = std::make_unique<CLayerSettings>();
    }
    ~CPacketKeeperLayer() override {
        StopWorker();
        for (auto& [apid, f] : files_) std::fclose(f);
    }
    bool ProcessJob(CLayerJob* job, bool result) override {
        if (!job) job = m_pCurrentJob;
        auto* t = dynamic_cast<CTransportLayerJob*>(job);
        if (t && t->m_bEndOfData) {
            endOfData_.store(true);
            Stop(false, false);
        } else if (t && t->m_pDataUnit) {
            Take(static_cast<CCPPDU*>(t->m_pDataUnit));
        }
        return CLayer::ProcessJob(job, result);
    }
    bool IsEndOfData() const { return endOfData_.load(); }
    // Read after the worker stopped.
    const std::map<uint16_t, uint64_t>& Packets() const { return packets_; }
    uint64_t Bytes() const { return bytes_; }

private:
    void Take(CCPPDU* packet) {
        uint16_t apid = 0;
        packet->GetAPID(&apid);
        ++packets_[apid];
        bytes_ += packet->GetPosition();
        if (!folder_.empty()) {
            FILE*& f = files_[apid];
            if (!f) f = std::fopen((folder_ + StrFormat("/apid-%04u.bin", apid)).c_str(), "wb");
            if (f) std::fwrite(packet->GetBuffer(), 1, packet->GetPosition(), f);
        }
    }

    std::string folder_;
    std::map<uint16_t, uint64_t> packets_;
    std::map<uint16_t, FILE*> files_;
    uint64_t bytes_ = 0;
    std::atomic<bool> endOfData_{false};
};

// Log lines to standard output (the first few hundred).
class CPrintLogger : public CLayerLogger {
public:
    bool Log(const std::string& text) override { return Write("", text); }
    bool Write(const std::string&, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!text.empty() && ++lines_ <= 200) std::printf("%s\n", text.c_str());
        return true;
    }
    bool RaiseAlarm(const std::string& text, int level) override { return SendAlarm("Replay", text, level); }
    bool SendAlarm(const std::string& source, const std::string& text, int level) override {
        return Write("", StrFormat("Alarm %d %s: %s", level, source.c_str(), text.c_str()));
    }
    bool CheckDiskSpace(const std::string&, const std::string&, std::string*, std::string*) override { return false; }
    void SetName(const std::string&) override {}
    std::string GetName() const override { return "Replay"; }
    uint64_t Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    uint64_t lines_ = 0;
};

// A registry store of its own, removed at the end.
class CTemporaryRegistry {
public:
    CTemporaryRegistry() {
        char name[] = "/tmp/halvarn-replay-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            path_ = name;
            setenv("HALVARN_REGISTRY", name, 1);
        }
    }
    ~CTemporaryRegistry() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    bool IsValid() const { return !path_.empty(); }

private:
    std::string path_;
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

    CTemporaryRegistry registry;
    if (!registry.IsValid()) {
        std::fprintf(stderr, "cannot make a temporary settings store\n");
        return 1;
    }

    const bool uhrit = link->frameKind == CCSDSFrameKind::kUHRIT;
    CFrameSync sync(FrameSyncParameters::CCSDS(link->runLimit), [uhrit]() -> CDataUnit* {
        if (uhrit) return new CGK2AUHRITVCDU();
        return new CXRITVCDU();
    });
    std::unique_ptr<CCCSDSFrameProcessorSubLayer> processor;
    if (uhrit) {
        processor = std::make_unique<CGK2AUHRITFrameProcessorSubLayer>();
    } else {
        processor = std::make_unique<CXRITFrameProcessorSubLayer>();
    }
    CPrintLogger logger;
    CPacketKeeperLayer keeper(folder);
    processor->SetLogger(&logger);
    keeper.SetLogger(&logger);
    if (!keeper.Start(false, nullptr, true, false) || !processor->Start(false, &keeper, true, false)) {
        std::fprintf(stderr, "cannot start the layers\n");
        return 1;
    }

    // The data link side: one device buffer per turn, every complete frame up as a job.
    std::vector<uint8_t> buffer(link->BufferSize());
    uint64_t bytes = 0, framesReceived = 0, framesProcessed = 0, invalidFrames = 0, refused = 0, blocks = 0;
    size_t highWater = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) break;
        ++blocks;
        bytes += n;
        bool first = false;
        sync.SetBlock(buffer.data(), static_cast<uint32_t>(n));
        while (sync.FindNextFrame()) {
            if (framesReceived == 0) first = true;
            ++framesReceived;
            if (sync.GetFrameUnit()->IsComplete()) {
                auto* job = new CCCSDSFrameProcessorSubLayerJob(static_cast<CVCDU*>(sync.TakeFrame().release()), first);
                if (!processor->EnqueueJob(job)) {
                    sync.ReturnFrame(std::unique_ptr<CDataUnit>(job->DetachFrame()));
                    delete job;
                    ++refused;
                }
            } else {
                ++invalidFrames;
            }
            ++framesProcessed;
        }
        highWater = std::max(highWater, processor->GetQueueLength());
    }
    std::fclose(in);
    auto* end = new CCCSDSFrameProcessorSubLayerJob();
    end->m_bEndOfData = true;
    if (!processor->EnqueueJob(end)) delete end;
    const auto readDone = std::chrono::steady_clock::now();
    while (!keeper.IsEndOfData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double readSeconds = std::chrono::duration<double>(readDone - start).count();
    processor->Stop(true, false);
    keeper.Stop(true, false);

    CCCSDSFrameProcessorSubLayerStatus status;
    processor->GetStatusIfChanged(&status, false);
    const auto& c = status.m_counters;
    std::printf("Link: %s, device buffer %llu bytes\n", link->name, static_cast<unsigned long long>(buffer.size()));
    std::printf("Replay: %llu bytes in %.3f s (file read and cut in %.3f s): %.1f MB/s, %.0f frames/s\n",
                static_cast<unsigned long long>(bytes), seconds, readSeconds, seconds > 0 ? bytes / 1e6 / seconds : 0.0,
                seconds > 0 ? framesReceived / seconds : 0.0);
    std::printf("Reception: blocks %llu, bytes received %llu, frames received %llu, frames processed %llu, "
                "invalid frames %llu, refused %llu, locks %llu, losses of lock %llu, synchronised %s, "
                "frame queue high-water mark %zu\n",
                static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(framesReceived), static_cast<unsigned long long>(framesProcessed),
                static_cast<unsigned long long>(invalidFrames), static_cast<unsigned long long>(refused),
                static_cast<unsigned long long>(sync.GetLocks()), static_cast<unsigned long long>(sync.GetLosses()),
                sync.IsSynchronised() ? "yes" : "no", highWater);
    std::printf("CCSDS Frame Processor: frames processed %u, error frames %u, uncorrectable frames %u, "
                "corrected frames %u, fill frames %u, packets received %u, packets processed %u, fill packets %u\n",
                c.framesProcessed, c.errorFrames, c.uncorrectableFrames, c.correctedFrames, c.fillFrames,
                c.packetsReceived, c.packetsProcessed, c.fillPackets);
    for (const auto& [vcid, row] : c.channels)
        std::printf("  VCID %u: frames %u, sequence errors %u, packets %u, packet errors %u\n", vcid, row.frames,
                    row.sequenceErrors, row.packets, row.packetErrors);
    for (const auto& [apid, row] : c.apids) std::printf("  APID %u: packets %u\n", apid, row.packets);
    std::printf("Packet keeper: %llu packet bytes, %llu log lines\n", static_cast<unsigned long long>(keeper.Bytes()),
                static_cast<unsigned long long>(logger.Lines()));
    for (const auto& [apid, n] : keeper.Packets())
        std::printf("  APID %u: packets %llu\n", apid, static_cast<unsigned long long>(n));
    return 0;
}
