#pragma once
// "Reception status": the statistics of the data link layer and of the CCSDS frame processor,
// one row per virtual channel, and the receiver's own status text asked on demand.
#include <functional>
#include <string>

#include "pipeline/ui/layer_pages.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace halvarn {

class CDataLinkLayerSettings;

class CDataLinkLayerStatusDlg : public CLayerStatusDlg {
    Q_OBJECT
public:
    explicit CDataLinkLayerStatusDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    ~CDataLinkLayerStatusDlg() override;

    // Takes a CCCSDSDataLinkLayerStatus; anything else is refused.
    bool ShowStatus(const CLayerStatus* status, bool onlyIfVisible) override;
    void InitControls() override;

    // The data link settings that "Update" makes its temporary receiver from (the ingester
    // page's record, read when the button is pressed).
    void SetSettingsSource(std::function<const CDataLinkLayerSettings*()> source) { settings_ = std::move(source); }
    // "Update" and "Copy".
    void OnUpdateReceiverStatus();
    void OnCopy();

    enum Counter {
        kBytesReceived, kFramesReceived, kFramesProcessed, kFillFrames, kFlywheeledFrames, kInvalidFrames,
        kErrorFrames, kUncorrectable, kPacketsReceived, kPacketsProcessed, kFillPackets, kCounterCount
    };
    struct Controls {
        QLabel* sync;
        QLabel* counters[kCounterCount];
        QTreeWidget* channels;
        QPlainTextEdit* receiverStatus;
        QPushButton* update;
        QPushButton* copy;
    };
    const Controls& GetControls() const { return c_; }

private:
    Controls c_{};
    std::function<const CDataLinkLayerSettings*()> settings_;
};

}  // namespace halvarn
