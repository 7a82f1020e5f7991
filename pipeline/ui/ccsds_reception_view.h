#pragma once
// The reception part of a CCSDS ingester's page: the frame-synchronisation indicator and the
// list of application processes seen by the frame processor, both kept up to date on each
// status refresh, which also feeds the "Reception status" window. It reads its own status
// copy (RefreshStatus) or shows one its page has read (ShowStatus).
#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

class QLabel;
class QTreeWidget;

namespace halvarn {

class CCCSDSDataLinkLayerStatus;
class CCCSDSTransportLayerStatus;
class CDataLinkLayerStatusDlg;
class CIngester;
class CLayerStatus;

class CCCSDSReceptionView : public QWidget {
    Q_OBJECT
public:
    // Reads the data link status (with the frame processor's part); as CIngester's.
    using StatusSource = std::function<bool(CLayerStatus* status, bool onlyIfChanged, bool* changed)>;

    explicit CCCSDSReceptionView(QWidget* parent = nullptr);
    ~CCCSDSReceptionView() override;

    // The ingester whose data link status the page shows (null: none).
    void SetIngester(CIngester* ingester);
    void SetStatusSource(StatusSource source) { source_ = std::move(source); }
    void SetDataLinkStatusPage(CDataLinkLayerStatusDlg* page);
    // Makes the page's own status copies when it has none.
    void InitPage();
    // After the generic rows: fetches the data link status only when it changed; the
    // indicator, the list and the status window follow when it changed or force is set.
    void RefreshStatus(bool force);
    // The indicator, the list and the status window (only when visible) from a copy.
    void ShowStatus(const CCCSDSDataLinkLayerStatus& status);

    QLabel* GetSyncIndicator() const { return sync_; }
    QTreeWidget* GetApplicationProcesses() const { return processes_; }
    const CCCSDSDataLinkLayerStatus* GetDataLinkStatus() const { return dataLink_.get(); }
    CCCSDSTransportLayerStatus* GetTransportStatus() const { return transport_.get(); }

private:
    QLabel* sync_;
    QTreeWidget* processes_;
    StatusSource source_;
    QPointer<CDataLinkLayerStatusDlg> statusPage_;
    std::unique_ptr<CCCSDSDataLinkLayerStatus> dataLink_;
    std::unique_ptr<CCCSDSTransportLayerStatus> transport_;
};

}  // namespace halvarn
