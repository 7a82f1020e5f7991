// Replays a recorded stream file through the lower chain of one link into a stand-in for the
// layer above that keeps what it receives, then prints the counters of every layer. A bench
// and test aid, not part of the program. The chain runs as the program runs it: the link's
// data link layer with "Ingest from file" (no delay) over the file, the link's CCSDS frame
// processor, and the keeper layer, each on its worker thread, with their settings in a
// temporary registry store and a temporary working folder.
//
//   halvarn-replay [--link KEY] [--packets FOLDER | --files FOLDER]
//                  [--session FOLDER [--key-message FILE --mac-file FILE]
//                   [--presentation FOLDER [--raw-job TYPE:SOURCE:SUBTYPE:PRODUCT]...]] FILE
//
// KEY is one of goes-lrit (default), goes-hrit, electro-lrit, electro-hrit, gk2a-lrit,
// gk2a-hrit, gk2a-uhrit. With --packets every packet received is appended to
// FOLDER/apid-NNNN.bin (the keeper then takes the transport layer's place). Otherwise the
// link's transport layer assembles files, which a stand-in for the session layer lists with
// their sizes and, with --files, keeps in FOLDER. With --session the link's session layer
// (GK-2A and GOES links) sits between them: files are decrypted and decompressed, archived by
// type under FOLDER/archive with their data fields under FOLDER/extracted, and then handed to
// the stand-in; --key-message imports the GK-2A keys with the MAC address the --mac-file
// holds. With --presentation the link's presentation layer takes the stand-in's place: files
// are filed in the mission's tree and previewed (previews archived beside the session layer's
// archived files), each --raw-job writes its product with the raw file output to FOLDER/raw,
// and the filed products are listed with their last previews, kept in FOLDER. The temporary place lies in $TMPDIR (else /tmp) and goes with the
// tool, also when SIGINT or SIGTERM ends it. Exit status: 0 when the whole file was replayed,
// 1 when it could not be, 2 for a wrong command line, 128 + the signal when interrupted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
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
#include "layers/layer.h"
#include "layers/layer_logger.h"
#include "pipeline/transfer_frame.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "transport/source_packet.h"
#include "transport/transport_layer_job.h"
#include "transport/xrit_transport_layers.h"
#include "presentation/presentation_layer.h"
#include "replay/file_keeper.h"
#include "replay/presentation_chain.h"
#include "replay/session_chain.h"
#include "session/session_layer.h"
#include "replay/transport_figures.h"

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
        if (!text.empty() && ++lines_ <= 200) std::printf("%s\n", EscapeControlCharacters(text).c_str());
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
        std::error_code ec;
        std::string folder = std::filesystem::temp_directory_path(ec).string();
        if (ec) folder = "/tmp";
        folder += "/halvarn-replay-XXXXXX";
        if (!mkdtemp(folder.data())) return;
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

std::string LinkKeys() {
    std::string keys;
    for (int i = 0; GetCCSDSLink(i); ++i) keys += std::string(i ? ", " : "") + GetCCSDSLink(i)->key;
    return keys;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: halvarn-replay [--link KEY] [--packets FOLDER | --files FOLDER] FILE\nlinks: %s\n"
                 "up to the session layer (not with --packets): --session FOLDER [--key-message FILE --mac-file "
                 "FILE]\n"
                 "  [--presentation FOLDER [--raw-job TYPE:SOURCE:SUBTYPE:PRODUCT]...]\n",
                 LinkKeys().c_str());
    return 2;
}

// SIGINT and SIGTERM end the replay through the normal way out, which removes the temporary
// place; the wait loops look at this.
std::atomic<int> g_signal{0};
extern "C" void OnSignal(int signal) { g_signal.store(signal); }

void CatchSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return g_signal.load() != 0; }

// The stream must be a regular file this user can read, with something in it (an empty one
// would leave the chain waiting for data that never comes); answers why not, or empty.
std::string CheckReadable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) return "not a regular file";
    return st.st_size > 0 ? std::string() : "empty, nothing to replay";
}

// What the summary shows, taken once the chain has stopped.
struct Figures {
    CCCSDSDataLinkLayerStatus status;
    CCCSDSFrameProcessorSubLayerStatus processor;
    uint64_t locks = 0, losses = 0;
};

void PrintSummary(const CCSDSLinkConstants& link, const Figures& f, double seconds, double readSeconds,
                  const CPacketKeeperLayer& keeper, bool keeperUsed, uint64_t logLines) {
    const auto& status = f.status;
    const auto& c = f.processor.m_counters;
    std::printf("Link: %s, device buffer %llu bytes\n", link.name, static_cast<unsigned long long>(link.BufferSize()));
    std::printf("Replay: %llu bytes in %.3f s (read and cut in %.3f s): %.1f MB/s, %.0f frames/s\n",
                static_cast<unsigned long long>(status.m_nBytesReceived), seconds, readSeconds,
                seconds > 0 ? status.m_nBytesReceived / 1e6 / seconds : 0.0,
                seconds > 0 ? status.m_nFramesReceived / seconds : 0.0);
    std::printf("Reception: bytes received %llu, frames received %u, frames processed %u, invalid frames %u, "
                "locks %llu, losses of lock %llu\n",
                static_cast<unsigned long long>(status.m_nBytesReceived), status.m_nFramesReceived,
                status.m_nFramesProcessed, status.m_nInvalidFrames, static_cast<unsigned long long>(f.locks),
                static_cast<unsigned long long>(f.losses));
    std::printf("CCSDS Frame Processor: frames processed %u, error frames %u, uncorrectable frames %u, "
                "corrected frames %u, fill frames %u, packets received %u, packets processed %u, fill packets %u\n",
                c.framesProcessed, c.errorFrames, c.uncorrectableFrames, c.correctedFrames, c.fillFrames,
                c.packetsReceived, c.packetsProcessed, c.fillPackets);
    for (const auto& [vcid, row] : c.channels)
        std::printf("  VCID %u: frames %u, sequence errors %u, packets %u, packet errors %u\n", vcid, row.frames,
                    row.sequenceErrors, row.packets, row.packetErrors);
    for (const auto& [apid, row] : c.apids) std::printf("  APID %u: packets %u\n", apid, row.packets);
    if (!keeperUsed) return;
    std::printf("Packet keeper: %llu packet bytes, %llu log lines\n", static_cast<unsigned long long>(keeper.Bytes()),
                static_cast<unsigned long long>(logLines));
    for (const auto& [apid, n] : keeper.Packets())
        std::printf("  APID %u: packets %llu\n", apid, static_cast<unsigned long long>(n));
}

// Replays the file through the chain; answers the exit status.
int Replay(const CCSDSLinkConstants& link, const std::string& stream, const std::string& folder,
           const std::string& filesFolder, const ReplaySessionOptions& sessionOptions,
           const ReplayPresentationOptions& presentationOptions) {
    CTemporaryPlace place;
    if (!place.IsValid()) {
        std::fprintf(stderr, "halvarn-replay: cannot make a temporary working folder\n");
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_symlink(stream, place.Folder() + "/Ingest.raw", ec);
    if (ec) {
        std::fprintf(stderr, "halvarn-replay: cannot link the stream file: %s\n", ec.message().c_str());
        return 1;
    }

    CPrintLogger logger;
    // Destroyed in reverse order: the data link layer first, the logger last.
    CPacketKeeperLayer keeper(folder);
    // Without --packets the transport layer and the session stand-in sit above the processor.
    std::unique_ptr<CFileKeeperLayer> files;
    std::unique_ptr<CPresentationLayer> presentation;
    std::unique_ptr<CSessionLayer> session;
    std::unique_ptr<CCCSDSTransportLayer> transport;
    if (folder.empty()) {
        files = std::make_unique<CFileKeeperLayer>(filesFolder);
        transport.reset(CreateXRITTransportLayer(link.key, place.Folder()));
        if (!transport) return 1;
        files->SetLogger(&logger);
        transport->SetLogger(&logger);
        if (!sessionOptions.folder.empty()) {
            session = CreateReplaySessionLayer(link.key, place.Folder());
            if (!session) {
                std::fprintf(stderr, "halvarn-replay: the link %s has no session layer\n", link.key);
                return 2;
            }
            session->SetLogger(&logger);
            std::string why;
            if (!ConfigureReplaySession(*session, sessionOptions, &why)) {
                std::fprintf(stderr, "halvarn-replay: %s\n", why.empty() ? "cannot set the session layer" : why.c_str());
                return 1;
            }
        }
        if (!presentationOptions.folder.empty()) {
            // In the working folder the lower layers share, as in the program: the tree finds a
            // product's previews beside its data files.
            presentation = CreateReplayPresentationLayer(link.key, place.Folder());
            if (!presentation) {
                std::fprintf(stderr, "halvarn-replay: the link %s has no presentation layer\n", link.key);
                return 2;
            }
            presentation->SetLogger(&logger);
            std::string why;
            if (!ConfigureReplayPresentation(*presentation, presentationOptions, &why)) {
                std::fprintf(stderr, "halvarn-replay: %s\n",
                             why.empty() ? "cannot set the presentation layer" : why.c_str());
                return why.empty() ? 1 : 2;
            }
        }
    }
    CLayer* top = transport ? static_cast<CLayer*>(transport.get()) : &keeper;
    std::unique_ptr<CCCSDSFrameProcessorSubLayer> processor(CreateCCSDSFrameProcessor(link, place.Folder()));
    std::unique_ptr<CCCSDSDataLinkLayer> dataLink(CreateCCSDSDataLinkLayer(link.key, place.Folder()));
    if (!dataLink || !processor) return 1;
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
        std::fprintf(stderr, "halvarn-replay: cannot store the data link settings\n");
        return 1;
    }

    // Started top down and live, as the ingester starts its layers: idle workers then sleep.
    const auto start = std::chrono::steady_clock::now();
    // The presentation layer, when there is one, takes the file keeper's place.
    CLayer* last = presentation ? static_cast<CLayer*>(presentation.get()) : files.get();
    CLayer* aboveTransport = session ? static_cast<CLayer*>(session.get()) : last;
    const bool topStarted = transport ? last->Start(true, nullptr, true, false) &&
                                            (!session || session->Start(true, last, true, false)) &&
                                            transport->Start(true, aboveTransport, true, false)
                                      : keeper.Start(true, nullptr, true, false);
    if (!topStarted || !processor->Start(true, top, true, false) ||
        !dataLink->Start(true, processor.get(), true, false)) {
        std::fprintf(stderr, "halvarn-replay: cannot start the layers\n");
        return 1;
    }
    // The end of the file ends ingest quietly; then "Ingest data" off sends the end of data up
    // the chain.
    CCCSDSDataLinkLayerStatus status;
    const uint64_t size = std::filesystem::file_size(stream, ec);
    uint64_t lastBytes = 0;
    bool whole = true;
    auto lastChange = std::chrono::steady_clock::now();
    while (!Interrupted()) {
        dataLink->GetStatusIfChanged(&status, false);
        const bool active = dataLink->IsIngestActive();
        if (status.m_nBytesReceived >= size && !active) break;
        if (dataLink->IsStopped()) break;
        const auto now = std::chrono::steady_clock::now();
        if (status.m_nBytesReceived != lastBytes) {
            lastBytes = status.m_nBytesReceived;
            lastChange = now;
        } else if (!active && now - lastChange > std::chrono::seconds(10)) {
            whole = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto readDone = std::chrono::steady_clock::now();
    settings->m_bIngestData = false;
    dataLink->ApplySettings(settings);
    // Done when the end of data has reached the top of the chain: every packet before it has
    // been taken by then. Should it never come, the chain has gone quiet once the frame
    // processor has stopped and nothing is queued above it for a while.
    bool reachedTop = false;
    auto quietSince = std::chrono::steady_clock::now();
    while (!Interrupted()) {
        if ((reachedTop = transport ? transport->IsStopped() : keeper.IsEndOfData())) break;
        const auto now = std::chrono::steady_clock::now();
        if (!processor->IsStopped() || processor->HasJobs() || top->HasJobs()) {
            quietSince = now;
        } else if (now - quietSince > std::chrono::seconds(2)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto end = std::chrono::steady_clock::now();
    dataLink->Stop(true, false);
    processor->Stop(true, false);
    keeper.Stop(true, false);
    if (transport) {
        transport->Stop(true, false);
        if (session) {
            while (session->HasJobs() && !Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            session->Stop(true, false);
        }
        while (last->HasJobs() && !Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        last->Stop(true, false);
    }

    Figures figures;
    dataLink->GetStatusIfChanged(&figures.status, false);
    processor->GetStatusIfChanged(&figures.processor, false);
    if (const CFrameSync* sync = dataLink->GetFrameSync()) {
        figures.locks = sync->GetLocks();
        figures.losses = sync->GetLosses();
    }
    // The chain's last lines (closing the device) come before the summary.
    dataLink.reset();
    processor.reset();
    if (Interrupted()) {
        std::fflush(stdout);
        std::fprintf(stderr, "halvarn-replay: interrupted\n");
        return 128 + g_signal.load();
    }
    PrintSummary(link, figures, std::chrono::duration<double>(end - start).count(),
                 std::chrono::duration<double>(readDone - start).count(), keeper, !transport,
                 logger.Lines());
    if (transport) PrintTransportFigures(*transport, *files, place.Folder());
    if (session) PrintSessionFigures(*session, sessionOptions);
    if (presentation) PrintPresentationFigures(*presentation, presentationOptions);
    std::fflush(stdout);
    if (!whole) {
        std::fprintf(stderr, "halvarn-replay: %s: ingest ended before the end of the file\n", stream.c_str());
        return 1;
    }
    if (!reachedTop) {
        std::fprintf(stderr, "halvarn-replay: the end of data did not reach the top of the chain\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CatchSignals();
    std::string linkKey = "goes-lrit", folder, filesFolder, path;
    ReplaySessionOptions session;
    ReplayPresentationOptions presentation;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--link") && i + 1 < argc) {
            linkKey = argv[++i];
        } else if (!std::strcmp(argv[i], "--packets") && i + 1 < argc) {
            folder = argv[++i];
        } else if (!std::strcmp(argv[i], "--files") && i + 1 < argc) {
            filesFolder = argv[++i];
        } else if (!std::strcmp(argv[i], "--session") && i + 1 < argc) {
            session.folder = argv[++i];
        } else if (!std::strcmp(argv[i], "--key-message") && i + 1 < argc) {
            session.keyMessage = argv[++i];
        } else if (!std::strcmp(argv[i], "--mac-file") && i + 1 < argc) {
            session.macFile = argv[++i];
        } else if (!std::strcmp(argv[i], "--presentation") && i + 1 < argc) {
            presentation.folder = argv[++i];
        } else if (!std::strcmp(argv[i], "--raw-job") && i + 1 < argc) {
            presentation.rawJobs.push_back(argv[++i]);
        } else if (argv[i][0] == '-' || !path.empty()) {
            return Usage();
        } else {
            path = argv[i];
        }
    }
    if (path.empty()) return Usage();
    const CCSDSLinkConstants* link = FindCCSDSLink(linkKey);
    if (!link) {
        std::fprintf(stderr, "halvarn-replay: unknown link \"%s\"; links: %s\n", linkKey.c_str(), LinkKeys().c_str());
        return 2;
    }
    // Checked before anything starts, and reported with the name the user gave.
    if (const std::string why = CheckReadable(path); !why.empty()) {
        std::fprintf(stderr, "halvarn-replay: %s: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    std::error_code ec;
    const std::string stream = std::filesystem::absolute(path, ec).string();
    if (ec) {
        std::fprintf(stderr, "halvarn-replay: %s: %s\n", path.c_str(), ec.message().c_str());
        return 1;
    }
    if ((!session.keyMessage.empty() || !session.macFile.empty()) &&
        (session.folder.empty() || session.keyMessage.empty() || session.macFile.empty()))
        return Usage();
    if (!folder.empty() && !session.folder.empty()) return Usage();
    // The presentation layer sits on the session layer and takes the file keeper's place.
    if (!presentation.folder.empty() && (session.folder.empty() || !filesFolder.empty())) return Usage();
    if (!presentation.rawJobs.empty() && presentation.folder.empty()) return Usage();
    for (const std::string& out : {folder, filesFolder, session.folder, presentation.folder}) {
        if (out.empty()) continue;
        std::filesystem::create_directories(out, ec);
        if (ec) {
            std::fprintf(stderr, "halvarn-replay: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
            return 1;
        }
    }
    if (!folder.empty() && !filesFolder.empty()) return Usage();
    RegisterReplayClasses();
    return Replay(*link, stream, folder, filesFolder, session, presentation);
}
