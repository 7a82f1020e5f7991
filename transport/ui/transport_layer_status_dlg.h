#pragma once
// "File acquisition status": one row per APID of a CCSDS transport layer's status, with the
// file being assembled on it and its packet and error counters.
#include "pipeline/ui/layer_pages.h"

class QTreeWidget;

namespace halvarn {

class CTransportLayerStatusDlg : public CLayerStatusDlg {
    Q_OBJECT
public:
    enum Column {
        kKey, kAPID, kFileID, kSize, kComplete, kBytesReceived, kPackets, kSequenceErrors, kCRCErrors,
        kDecompressionErrors, kColumnCount
    };
    explicit CTransportLayerStatusDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    ~CTransportLayerStatusDlg() override;

    // Takes a CCCSDSTransportLayerStatus; anything else is refused.
    bool ShowStatus(const CLayerStatus* status, bool onlyIfVisible) override;
    void OnResize(int dx, int dy) override;

    QTreeWidget* GetList() const { return list_; }

private:
    void FitAPIDColumn();
    QTreeWidget* list_;
    int fixedTotal_ = 0;
};

}  // namespace halvarn
