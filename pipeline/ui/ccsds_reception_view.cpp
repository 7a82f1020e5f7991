/*
 * Shows a reception status as a synchronisation indicator and a table of application processes
 * with their packet counts. RefreshStatus pulls the status through source_ into the view's own
 * copy and passes it to ShowStatus when it changed or the caller forces it; ShowStatus also
 * accepts a copy read elsewhere. Table rows are matched by the number stored in the hidden first
 * column and updated in place.
 */
#include "pipeline/ui/ccsds_reception_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "pipeline/ccsds_data_link_layer.h"
#include "pipeline/ingester.h"
#include "pipeline/ui/data_link_status_dlg.h"
#include "pipeline/ui/sync_indicator.h"
#include "platform/format.h"
#include "transport/ccsds_transport_layer_status.h"

namespace halvarn {

CCCSDSReceptionView::CCCSDSReceptionView(QWidget* parent) : QWidget(parent) {
    auto* top = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    sync_ = new QLabel(this);
    sync_->setFixedSize(16, 16);
    head->addWidget(sync_);
    head->addWidget(new QLabel("Application processes:", this));
    head->addStretch();
    top->addLayout(head);
    processes_ = new QTreeWidget(this);
    processes_->setColumnCount(3);
    processes_->setHeaderLabels({"", "APID", "Packets"});
    // The hidden column is the sort key and also carries each row's number under Qt::UserRole.
    processes_->setColumnHidden(0, true);
    processes_->setRootIsDecorated(false);
    processes_->setSelectionBehavior(QAbstractItemView::SelectRows);
    processes_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    processes_->setSortingEnabled(true);
    processes_->sortByColumn(0, Qt::AscendingOrder);
    // Header clicks are off, so the rows stay in ascending order of the key.
    processes_->header()->setSectionsClickable(false);
    top->addWidget(processes_, 1);
}

CCCSDSReceptionView::~CCCSDSReceptionView() = default;

// The source keeps the bare pointer, so SetIngester(nullptr) must come before the ingester is
// destroyed. Either call replaces a source given through SetStatusSource.
void CCCSDSReceptionView::SetIngester(CIngester* ingester) {
    if (!ingester) {
        source_ = nullptr;
        return;
    }
    source_ = [ingester](CLayerStatus* status, bool onlyIfChanged, bool* changed) {
        return ingester->GetDataLinkLayerStatus(status, onlyIfChanged, changed);
    };
}

void CCCSDSReceptionView::SetDataLinkStatusPage(CDataLinkLayerStatusDlg* page) { statusPage_ = page; }

void CCCSDSReceptionView::InitPage() {
    if (!dataLink_) dataLink_ = std::make_unique<CCCSDSDataLinkLayerStatus>();
    if (!transport_) transport_ = std::make_unique<CCCSDSTransportLayerStatus>();
}

void CCCSDSReceptionView::RefreshStatus(bool force) {
    InitPage();
    if (!source_) return;
    bool changed = false;
    // With force set and no change, the copy from an earlier call is drawn again.
    source_(dataLink_.get(), true, &changed);
    if (!changed && !force) return;
    ShowStatus(*dataLink_);
}

void CCCSDSReceptionView::ShowStatus(const CCCSDSDataLinkLayerStatus& status) {
    SetSyncIndicator(sync_, status.m_bSynchronised);

    const auto& apids = status.m_frameProcessor.m_counters.apids;
    // Runs backwards because taking a row out shifts the ones after it. takeTopLevelItem gives up
    // ownership, hence the delete.
    for (int i = processes_->topLevelItemCount() - 1; i >= 0; --i) {
        if (!apids.count(static_cast<uint16_t>(processes_->topLevelItem(i)->data(0, Qt::UserRole).toUInt())))
            delete processes_->takeTopLevelItem(i);
    }
    for (const auto& [apid, row] : apids) {
        QTreeWidgetItem* item = nullptr;
        for (int i = 0; i < processes_->topLevelItemCount() && !item; ++i)
            if (processes_->topLevelItem(i)->data(0, Qt::UserRole).toUInt() == apid) item = processes_->topLevelItem(i);
        if (!item) {
            item = new QTreeWidgetItem;
            item->setData(0, Qt::UserRole, static_cast<unsigned>(apid));
            // Four digits make text order equal number order: "0020" sorts before "0100", whereas
            // "20" would sort after "100". Key and number are set before the row joins the sorted
            // tree.
            item->setText(0, QString::fromStdString(StrFormat("%04u", static_cast<unsigned>(apid))));
            item->setText(1, QString::fromStdString(StrFormat("%u", static_cast<unsigned>(apid))));
            item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            processes_->addTopLevelItem(item);
        }
        const QString packets = QString::fromStdString(StrFormat("%u", row.packets));
        // An unchanged count is not written again, which spares the tree an update.
        if (item->text(2) != packets) item->setText(2, packets);
    }
    // The pointer is a QPointer and turns null when the window is destroyed, so a closed and
    // deleted window is skipped.
    if (statusPage_) statusPage_->ShowStatus(&status, true);
}

}  // namespace halvarn
