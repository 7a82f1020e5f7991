// The latest data after a restart: the presentation layer's tree is read back from the output
// archive folders on a worker as soon as the page opens, so that the page shows what was filed
// before without waiting for the ingester to start. The tree belongs to the worker until it is
// done; a start asked for meanwhile waits for it (the tree is the running layer's afterwards).
#include <QLabel>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "pipeline/ingester.h"
#include "platform/format.h"
#include "presentation/presentation_layer.h"
#include "session/session_layer_settings.h"

namespace halvarn {

namespace {

std::vector<std::string> ArchiveFoldersOf(CIngester& ingester) {
    CLayer* session = ingester.GetSessionLayer();
    if (!session) return {};
    std::unique_ptr<CLayerSettings> record = session->NewSettings();
    auto* settings = dynamic_cast<CSessionLayerSettings*>(record.get());
    if (!settings || !ingester.GetSessionLayerSettings(settings, false, nullptr)) return {};
    std::vector<std::string> folders = settings->OutputArchiveFolders();
    std::error_code ec;
    std::erase_if(folders, [&](const std::string& folder) { return !std::filesystem::is_directory(folder, ec); });
    return folders;
}

}  // namespace

bool CIngesterDlg::IsRebuildingLatestData() const { return rebuildThread_ != nullptr; }

void CIngesterDlg::StartLatestDataRebuild() {
    if (!ingester_ || rebuildThread_ || !ingester_->AreAllLayersStopped()) return;
    auto* layer = dynamic_cast<CPresentationLayer*>(ingester_->GetPresentationLayer());
    if (!layer || !layer->GetAvailableData()) return;
    std::vector<std::string> folders = ArchiveFoldersOf(*ingester_);
    if (folders.empty()) return;
    rebuildDone_ = false;
    try {
        rebuildThread_ = std::make_unique<std::thread>([this, layer, folders = std::move(folders)] {
            layer->RebuildAvailableData(folders);
            rebuildDone_ = true;
        });
    } catch (const std::system_error&) {
        return;  // no thread to be had: the page shows what the ingester files from now on
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!rebuildTimer_) {
        rebuildTimer_ = new QTimer(this);
        rebuildTimer_->setInterval(250);
        connect(rebuildTimer_, &QTimer::timeout, this, [this] {
            if (rebuildDone_) OnLatestDataRebuilt();
            else ShowRebuildProgress();
        });
    }
    ShowRebuildProgress();
    latest_.rebuildProgress->show();
    rebuildTimer_->start();
}

void CIngesterDlg::ShowRebuildProgress() {
    auto* layer = ingester_ ? dynamic_cast<CPresentationLayer*>(ingester_->GetPresentationLayer()) : nullptr;
    const int count = layer ? layer->GetRebuildCount() : 0;
    latest_.rebuildProgress->setText(QString::fromStdString(StrFormat("Reading the filed data... %d files", count)));
}

// Joins the worker (it has ended or was told to stop) and lets it go.
void CIngesterDlg::EndLatestDataRebuild() {
    if (!rebuildThread_) return;
    if (rebuildThread_->joinable()) rebuildThread_->join();
    rebuildThread_.reset();
    if (rebuildTimer_) rebuildTimer_->stop();
    latest_.rebuildProgress->hide();
}

void CIngesterDlg::OnLatestDataRebuilt() {
    if (!rebuildThread_) return;  // already joined by a shutdown
    EndLatestDataRebuild();
    if (ingester_) {
        auto* layer = dynamic_cast<CPresentationLayer*>(ingester_->GetPresentationLayer());
        if (layer) ingester_->Log(StrFormat("Latest data read back from the archive: %d files", layer->GetRebuildCount()));
    }
    UpdateLayerStatus(false);
    if (startWhenRebuilt_) {
        startWhenRebuilt_ = false;
        StartIngester();
        UpdateControlStates();
    }
}

}  // namespace halvarn
