// Replays a recorded stream file through the lower chain of one link into a stand-in for the
// layer above that keeps what it receives, then prints the counters of every layer. A bench
// and test aid, not part of the program. The chain runs as the program runs it: the link's
// data link layer with "Ingest from file" (no delay) over the file, the link's CCSDS frame
// processor, and the keeper layer, each on its worker thread, with their settings in a
// temporary registry store and a temporary working folder.
//
//   halvarn-replay [--link KEY] [--packets FOLDER] FILE
//
// KEY is one of goes-lrit (default), goes-hrit, electro-lrit, electro-hrit, gk2a-lrit,
// gk2a-hrit, gk2a-uhrit. With --packets every packet received is appended to
// FOLDER/apid-NNNN.bin.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
#include "pipeline/ccsds_data_link_layer.h"
#include "pipeline/ccsds_data_link_settings.h"
#include "pipeline/frame_processor_layer.h"
#include "pipeline/frame_sync.h"
#include "pipeline/framework/layer.h"
#include "pipeline/framework/layer_logger.h"
#include "pipeline/transfer_frame.h"
#include "platform/format.h"
#include "platform/registry.h"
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
        UseBaseRecords();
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

// A registry store and a working folder of their own, removed at the end.
class CTemporaryPlace {
public:
    CTemporaryPlace() {
        char folder[] = "/tmp/halvarn-replay-XXXXXX";
        if (!mkdtemp(folder)) return;
        folder_ = folder;
        registry_ = folder_ + "/registry";
        setenv("HALVARN_REGISTRY", registry_.c_str(), 1);
    }
    ~CTemporaryPlace() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    bool IsValid() const { return !folder_.empty(); }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    std::string registry_;
};

// A UDP port on loopback that nobody uses now (the device of file ingest binds it).
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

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
    std::error_code ec;
    const std::string stream = std::filesystem::absolute(path, ec).string();
    if (ec || !std::filesystem::is_regular_file(stream, ec)) {
        std::fprintf(stderr, "%s: not a readable file\n", path.c_str());
        return 1;
    }
    CTemporaryPlace place;
    if (!place.IsValid()) {
        std::fprintf(stderr, "cannot make a temporary working folder\n");
        return 1;
    }
    std::filesystem::create_symlink(stream, place.Folder() + "/Ingest.raw", ec);
    if (ec) {
        std::fprintf(stderr, "cannot link the stream file: %s\n", ec.message().c_str());
        return 1;
    }

    std::unique_ptr<CCCSDSDataLinkLayer> dataLink(CreateCCSDSDataLinkLayer(link->key, place.Folder()));
    std::unique_ptr<CCCSDSFrameProcessorSubLayer> processor(CreateCCSDSFrameProcessor(*link, place.Folder()));
    CPacketKeeperLayer keeper(folder);
    if (!dataLink || !processor) return 1;
    CPrintLogger logger;
    dataLink->SetLogger(&logger);
    processor->SetLogger(&logger);
    keeper.SetLogger(&logger);

    // File ingest without delay, through a UDP/IP device on loopback (which offers the file
    // buffer), written to the store and loaded back as the program does.
    const std::string keyPath = "Software\\Halvarn\\Replay";
    std::unique_ptr<CLayerSettings> record = dataLink->NewSettings();
    auto* settings = static_cast<CCCSDSLinkSettings*>(record.get());
    settings->m_nIngestDeviceType = 201;
    settings->CreateIngestDeviceSettings();
    if (!settings->m_pIngestDeviceSettings) return 1;
    settings->m_pIngestDeviceSettings->m_bUDPIPAnyInterface = false;
    settings->m_pIngestDeviceSettings->m_strUDPIPInterface = "127.0.0.1";
    settings->m_pIngestDeviceSettings->m_nUDPIPPort = FreeLoopbackPort();
    settings->m_bIngestFromFile = true;
    settings->m_nIngestFromFileDelay = 0;
    if (!settings->Save(RegCurrentUser(), keyPath + "\\" + dataLink->GetName(), nullptr) ||
        !dataLink->LoadSettings(RegCurrentUser(), keyPath, true) || !dataLink->GetSettingsIfChanged(settings, false)) {
        std::fprintf(stderr, "cannot store the data link settings\n");
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    if (!keeper.Start(false, nullptr, true, false) || !processor->Start(false, &keeper, true, false) ||
        !dataLink->Start(true, processor.get(), true, false)) {
        std::fprintf(stderr, "cannot start the layers\n");
        return 1;
    }
    // The end of the file ends ingest quietly; then "Ingest data" off sends the end of data up
    // the chain.
    CCCSDSDataLinkLayerStatus status;
    const uint64_t size = std::filesystem::file_size(stream, ec);
    uint64_t lastBytes = 0;
    auto lastChange = std::chrono::steady_clock::now();
    for (;;) {
        dataLink->GetStatusIfChanged(&status, false);
        const bool active = dataLink->IsIngestActive();
        if (status.m_nBytesReceived >= size && !active) break;
        if (dataLink->IsStopped()) break;
        const auto now = std::chrono::steady_clock::now();
        if (status.m_nBytesReceived != lastBytes) {
            lastBytes = status.m_nBytesReceived;
            lastChange = now;
        } else if (!active && now - lastChange > std::chrono::seconds(10)) {
            std::fprintf(stderr, "ingest ended before the end of the file\n");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto readDone = std::chrono::steady_clock::now();
    settings->m_bIngestData = false;
    dataLink->ApplySettings(settings);
    while (!keeper.IsEndOfData() && !(processor->IsStopped() && !processor->HasJobs()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double readSeconds = std::chrono::duration<double>(readDone - start).count();
    dataLink->Stop(true, false);
    processor->Stop(true, false);
    keeper.Stop(true, false);

    dataLink->GetStatusIfChanged(&status, false);
    CCCSDSFrameProcessorSubLayerStatus fp;
    processor->GetStatusIfChanged(&fp, false);
    const auto& c = fp.m_counters;
    const CFrameSync* sync = dataLink->GetFrameSync();
    std::printf("Link: %s, device buffer %llu bytes\n", link->name, static_cast<unsigned long long>(link->BufferSize()));
    std::printf("Replay: %llu bytes in %.3f s (read and cut in %.3f s): %.1f MB/s, %.0f frames/s\n",
                static_cast<unsigned long long>(status.m_nBytesReceived), seconds, readSeconds,
                seconds > 0 ? status.m_nBytesReceived / 1e6 / seconds : 0.0,
                seconds > 0 ? status.m_nFramesReceived / seconds : 0.0);
    std::printf("Reception: bytes received %llu, frames received %u, frames processed %u, invalid frames %u, "
                "locks %llu, losses of lock %llu\n",
                static_cast<unsigned long long>(status.m_nBytesReceived), status.m_nFramesReceived,
                status.m_nFramesProcessed, status.m_nInvalidFrames,
                static_cast<unsigned long long>(sync ? sync->GetLocks() : 0),
                static_cast<unsigned long long>(sync ? sync->GetLosses() : 0));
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
