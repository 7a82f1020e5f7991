/*
 * Shows the counters of a CCSDS transport layer as a list with one row per APID. ShowStatus brings
 * the list in line with each new status: it drops rows whose APID is gone, adds missing ones and
 * rewrites cells that differ. A hidden key column identifies each row and sorts the list. The
 * other columns have fixed widths, whose sum the constructor keeps so that FitAPIDColumn can give
 * the APID column the rest.
 */
#include "transport/ui/transport_layer_status_dlg.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "pipeline/ui/list_columns.h"
#include "platform/format.h"
#include "transport/ccsds_transport_layer_status.h"

namespace halvarn {

namespace {

// Widths of the fixed columns, "File ID" to "Decomp. errors"; "APID" takes what is left.
constexpr int kFixedWidths[] = {60, 82, 60, 86, 90, 94, 90, 90};
constexpr int kMinimumAPIDWidth = 60;

// Leaves a cell with the same text alone, so a refresh touches only what has changed.
void SetTextIfChanged(QTreeWidgetItem* row, int column, const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (row->text(column) != t) row->setText(column, t);
}

}  // namespace

CTransportLayerStatusDlg::CTransportLayerStatusDlg(QWidget* ownerPage, QWidget* parent)
    : CLayerStatusDlg(ownerPage, parent) {
    setWindowTitle("File acquisition status");
    auto* top = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setColumnCount(kColumnCount);
    list_->setHeaderLabels({"", "APID", "File ID", "Size (bytes)", "Complete", "Bytes received", "Packets",
                            "Sequence errors", "CRC errors", "Decomp. errors"});
    // The last column keeps its width (set before hiding the key, which would otherwise keep
    // its room in the header).
    list_->header()->setStretchLastSection(false);
    list_->setColumnHidden(kKey, true);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->header()->setSectionsClickable(false);
    // Covers kFileID up to kDecompressionErrors, one column per entry of kFixedWidths. The total
    // adds up what FitColumn returns, not the table's widths.
    for (int i = 0; i < 8; ++i) {
        fixedTotal_ += FitColumn(list_, kFileID + i, kFixedWidths[i]);
        if (kFileID + i != kFileID)
            list_->headerItem()->setTextAlignment(kFileID + i, Qt::AlignRight | Qt::AlignVCenter);
    }
    list_->setSortingEnabled(true);
    // The key is compared as text, hence its zero padding to four digits: 0042 sorts before 0100,
    // while plain 42 would come after 100. CCSDS APIDs end at 2047, so four digits are enough.
    list_->sortByColumn(kKey, Qt::AscendingOrder);
    QPalette flat = list_->palette();
    flat.setColor(QPalette::Base, flat.color(QPalette::Window));
    list_->setPalette(flat);
    top->addWidget(list_);
    // Wide enough for every column and a short APID column, without a horizontal scroll bar.
    const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // FitAPIDColumn takes the same terms off again, so at this width the APID column gets exactly
    // its minimum. The 24 must stay equal in both places.
    resize(fixedTotal_ + kMinimumAPIDWidth + scroll + 2 * list_->frameWidth() + 24, 260);
    FitAPIDColumn();
}

CTransportLayerStatusDlg::~CTransportLayerStatusDlg() = default;

void CTransportLayerStatusDlg::FitAPIDColumn() {
    const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int client = width() - 2 * list_->frameWidth() - 24;
    list_->setColumnWidth(kAPID, std::max(kMinimumAPIDWidth, client - scroll - fixedTotal_));
}

void CTransportLayerStatusDlg::OnResize(int dx, int dy) {
    CLayerStatusDlg::OnResize(dx, dy);
    FitAPIDColumn();
}

bool CTransportLayerStatusDlg::ShowStatus(const CLayerStatus* status, bool onlyIfVisible) {
    const auto* s = dynamic_cast<const CCCSDSTransportLayerStatus*>(status);
    if (!s || !CLayerStatusDlg::ShowStatus(status, onlyIfVisible)) return false;
    // Runs backwards, so that removing a row does not shift those still to be checked.
    for (int i = list_->topLevelItemCount() - 1; i >= 0; --i) {
        if (!s->m_apids.count(static_cast<uint16_t>(list_->topLevelItem(i)->data(kKey, Qt::UserRole).toUInt())))
            delete list_->takeTopLevelItem(i);
    }
    for (const auto& [apid, row] : s->m_apids) {
        QTreeWidgetItem* item = nullptr;
        // Rows are found by their stored key, because sorting decides their positions.
        for (int i = 0; i < list_->topLevelItemCount() && !item; ++i)
            if (list_->topLevelItem(i)->data(kKey, Qt::UserRole).toUInt() == apid) item = list_->topLevelItem(i);
        if (!item) {
            item = new QTreeWidgetItem;
            // The key is set before the row joins the sorted list, so that it can be placed
            // correctly.
            item->setData(kKey, Qt::UserRole, static_cast<unsigned>(apid));
            item->setText(kKey, QString::fromStdString(StrFormat("%04hu", apid)));
            for (int c = kSize; c < kColumnCount; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
            list_->addTopLevelItem(item);
        }
        SetTextIfChanged(item, kAPID, StrFormat("%hu", apid));
        if (row.m_bFileKnown) {
            SetTextIfChanged(item, kFileID, StrFormat("%hu", row.m_nFileID));
            SetTextIfChanged(item, kSize, StrFormat("%llu", static_cast<unsigned long long>(row.m_nSize)));
            SetTextIfChanged(item, kComplete, StrFormat("%.1f%%", row.m_dComplete));
        } else {
            // Dashes replace the figures of an earlier file and set an unknown file apart from
            // real zeros.
            for (int c : {kFileID, kSize, kComplete}) SetTextIfChanged(item, c, "-");
        }
        SetTextIfChanged(item, kBytesReceived, StrFormat("%llu", static_cast<unsigned long long>(row.m_nBytesReceived)));
        SetTextIfChanged(item, kPackets, StrFormat("%u", row.m_nPackets));
        SetTextIfChanged(item, kSequenceErrors, StrFormat("%u", row.m_nSequenceErrors));
        SetTextIfChanged(item, kCRCErrors, StrFormat("%u", row.m_nCRCErrors));
        SetTextIfChanged(item, kDecompressionErrors, StrFormat("%u", row.m_nDecompressionErrors));
    }
    return true;
}

}  // namespace halvarn
