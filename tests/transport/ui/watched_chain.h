#pragma once
// The lower chain of a link run over a recorded stream file, as halvarn-replay runs it (data
// link layer ingesting from file, frame processor, the link's transport layer, a stand-in for
// the session layer that drops the files), for the status pages to watch while it runs.
// Header-only: the window tests and the replay bench share it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "pipeline/ccsds_data_link_constants.h"
#include "pipeline/ccsds_data_link_layer.h"
#include "pipeline/ccsds_data_link_settings.h"
#include "pipeline/frame_processor_layer.h"
#include "layers/layer.h"
#include "platform/registry.h"
#include "transport/acquired_file.h"
#include "transport/ccsds_transport_layer.h"
#include "transport/session_layer_job.h"
#include "transport/xrit_transport_layers.h"

namespace halvarn::test {

// Takes the finished files and deletes them.
class FileDropLayer : public CLayer {
public:
    FileDropLayer() {
        m_strName = "File drop";
        m_strDisplayName = "File drop";
        m_strLogPrefix = "DROP";
        m_nIdleInterval = 50;
        m_pWorkerProc = &CLayer::StandardWorker;
        UseBaseRecords();
    }
    ~FileDropLayer() override { StopWorker(); }
    bool ProcessJob(CLayerJob* job, bool result) override {
        if (!job) job = m_pCurrentJob;
        if (auto* session = dynamic_cast<CSessionLayerJob*>(job); session && session->m_pFile) {
            std::unique_ptr<CAcquiredFile> file(session->DetachFile());
            file->CloseFile();
            file->SetDeleteOnClose(true);
            ++files;
        }
        return CLayer::ProcessJob(job, result);
    }
    std::atomic<int> files{0};
};

class WatchedChain {
public:
    // folder: the working folder (its registry key and temporary files).
    WatchedChain(const std::string& linkKey, const std::string& stream, const std::string& folder)
        : link_(FindCCSDSLink(linkKey)), stream_(stream), folder_(folder) {}
    ~WatchedChain() {
        if (dataLink_) dataLink_->Stop(true, false);
        if (processor_) processor_->Stop(true, false);
        if (transport_) transport_->Stop(true, false);
        drop_.Stop(true, false);
    }

    bool Start() {
        if (!link_) return false;
        std::error_code ec;
        std::filesystem::remove(folder_ + "/Ingest.raw", ec);
        std::filesystem::create_symlink(stream_, folder_ + "/Ingest.raw", ec);
        if (ec) return false;
        transport_.reset(CreateXRITTransportLayer(link_->key, folder_));
        processor_.reset(CreateCCSDSFrameProcessor(*link_, folder_));
        dataLink_.reset(CreateCCSDSDataLinkLayer(link_->key, folder_));
        if (!transport_ || !processor_ || !dataLink_) return false;
        record_ = dataLink_->NewSettings();
        auto* settings = static_cast<CCCSDSLinkSettings*>(record_.get());
        settings->m_nIngestDeviceType = 201;
        settings->CreateIngestDeviceSettings();
        settings->m_pIngestDeviceSettings->m_bUDPIPAnyInterface = false;
        settings->m_pIngestDeviceSettings->m_strUDPIPInterface = "127.0.0.1";
        settings->m_pIngestDeviceSettings->m_nUDPIPPort = FreeLoopbackPort();
        settings->m_bIngestFromFile = true;
        settings->m_nIngestFromFileDelay = 0;
        const std::string keyPath = "Software\\Halvarn\\Watched";
        if (!settings->Save(RegCurrentUser(), keyPath + "\\" + dataLink_->GetName(), nullptr) ||
            !dataLink_->LoadSettings(RegCurrentUser(), keyPath, true) ||
            !dataLink_->GetSettingsIfChanged(settings, false))
            return false;
        start_ = std::chrono::steady_clock::now();
        return drop_.Start(true, nullptr, true, false) && transport_->Start(true, &drop_, true, false) &&
               processor_->Start(true, transport_.get(), true, false) &&
               dataLink_->Start(true, processor_.get(), true, false);
    }

    // Waits until the whole file has gone up the chain, calling poll every pollMs meanwhile
    // (never when pollMs is 0). The seconds from the start to the end of data at the top.
    bool RunToEnd(const std::function<void()>& poll, int pollMs, double* seconds) {
        const uint64_t size = std::filesystem::file_size(stream_);
        CCCSDSDataLinkLayerStatus status;
        auto lastPoll = std::chrono::steady_clock::now();
        auto pollIfDue = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (pollMs > 0 && poll && now - lastPoll >= std::chrono::milliseconds(pollMs)) {
                lastPoll = now;
                poll();
            }
        };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < limit) {
            dataLink_->GetStatusIfChanged(&status, false);
            if (status.m_nBytesReceived >= size && !dataLink_->IsIngestActive()) break;
            pollIfDue();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        auto* settings = static_cast<CCCSDSLinkSettings*>(record_.get());
        settings->m_bIngestData = false;
        dataLink_->ApplySettings(settings);
        while (!transport_->IsStopped() && std::chrono::steady_clock::now() < limit) {
            pollIfDue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return transport_->IsStopped();
    }

    // The data link status with the frame processor's part, as the CCSDS ingester reads it.
    bool ReadDataLinkStatus(CLayerStatus* status, bool onlyIfChanged, bool* changed) {
        bool dl = false, fp = false;
        const bool ok = dataLink_->GetStatusIfChanged(status, onlyIfChanged, &dl);
        if (auto* s = dynamic_cast<CCCSDSDataLinkLayerStatus*>(status))
            processor_->GetStatusIfChanged(&s->m_frameProcessor, onlyIfChanged, &fp);
        if (changed) *changed = dl || fp;
        return ok;
    }
    CCCSDSTransportLayer* Transport() const { return transport_.get(); }
    // The files the top layer has taken, once it has taken expected of them or seconds have
    // passed: its worker picks up the transport's last files after the transport has stopped.
    int FilesDropped(int expected, int seconds) const {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (drop_.files.load() < expected && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return drop_.files.load();
    }

private:
    static int FreeLoopbackPort() {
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

    const CCSDSLinkConstants* link_;
    std::string stream_, folder_;
    FileDropLayer drop_;
    std::unique_ptr<CCCSDSTransportLayer> transport_;
    std::unique_ptr<CCCSDSFrameProcessorSubLayer> processor_;
    std::unique_ptr<CCCSDSDataLinkLayer> dataLink_;
    std::unique_ptr<CLayerSettings> record_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace halvarn::test
