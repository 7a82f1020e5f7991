/*
 * Builds and fills the window that shows reception counters, one row per virtual channel and the
 * receiver's status text. Two separate paths feed it. ShowStatus copies each status it is handed
 * into the labels and the channel list, changing rows in place. OnUpdateReceiverStatus queries a
 * temporary receiver synchronously, so the window does not respond until the answers or failures
 * are in. The counters are matched by position, so the labels, the values in ShowStatus and the
 * Counter enum must keep one order.
 */
#include "pipeline/ui/data_link_status_dlg.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "foundation/ui/message_box.h"
#include "pipeline/ccsds_data_link_layer.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/ui/list_columns.h"
#include "pipeline/ui/sync_indicator.h"
#include "platform/format.h"
#include "receivers/receiver.h"

namespace halvarn {

namespace {

// Indexed by Counter. The array takes its size from this list, so a counter added to the enum
// without a label here would make the constructor read past the end.
const char* const kCounterLabels[] = {"Bytes received:", "Frames received:", "Frames processed:", "Fill frames:",
                                      "Flywheeled frames:", "Invalid frames:", "Error frames:", "Uncorrectable:",
                                      "Packets received:", "Packets processed:", "Fill packets:"};

// The row of a channel, found by the VCID kept with it.
QTreeWidgetItem* FindRow(QTreeWidget* list, int vcid) {
    // The list is sorted, so a row's index says nothing about its channel and the rows have to be
    // searched.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->data(0, Qt::UserRole).toInt() == vcid) return list->topLevelItem(i);
    return nullptr;
}

void SetTextIfChanged(QTreeWidgetItem* row, int column, const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (row->text(column) != t) row->setText(column, t);
}

}  // namespace

CDataLinkLayerStatusDlg::CDataLinkLayerStatusDlg(QWidget* ownerPage, QWidget* parent)
    : CLayerStatusDlg(ownerPage, parent) {
    setWindowTitle("Reception status");
    // Every control on the window colour.
    QPalette flat = palette();
    // Views and text edits paint their background with the Base role, so this palette is given
    // just to the channel list and the status text below.
    flat.setColor(QPalette::Base, flat.color(QPalette::Window));
    auto* top = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    c_.sync = new QLabel(this);
    c_.sync->setFixedSize(16, 16);
    head->addWidget(c_.sync, 0, Qt::AlignTop);
    head->addSpacing(8);
    auto* grid = new QGridLayout;
    for (int i = 0; i < kCounterCount; ++i) {
        c_.counters[i] = new QLabel("0", this);
        c_.counters[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        c_.counters[i]->setMinimumWidth(90);
        // Two columns: reception and frames on the left, errors and packets on the right.
        const int column = i < 6 ? 0 : 2, row = i < 6 ? i : i - 6;
        // Counter 7, "Uncorrectable:", gets row 7 - 6 = 1, with its label in column 2 and its
        // number in column 3.
        grid->addWidget(new QLabel(kCounterLabels[i], this), row, column);
        grid->addWidget(c_.counters[i], row, column + 1);
    }
    grid->setColumnMinimumWidth(2, 120);
    head->addLayout(grid);
    head->addStretch();
    top->addLayout(head);

    c_.channels = new QTreeWidget(this);
    c_.channels->setColumnCount(6);
    c_.channels->setHeaderLabels({"", "VCID", "Frames", "Sequence errors", "Packets", "Packet errors"});
    c_.channels->setRootIsDecorated(false);
    c_.channels->setSelectionBehavior(QAbstractItemView::SelectRows);
    c_.channels->setSelectionMode(QAbstractItemView::SingleSelection);
    // Column 0 holds only the sort key that ShowStatus writes, so it is sorted by but not seen.
    c_.channels->setColumnHidden(0, true);
    FitColumn(c_.channels, 1, 60);
    const int widths[] = {90, 94, 90, 90};
    for (int i = 0; i < 4; ++i) {
        FitColumn(c_.channels, 2 + i, widths[i]);
        c_.channels->headerItem()->setTextAlignment(2 + i, Qt::AlignRight | Qt::AlignVCenter);
    }
    c_.channels->setSortingEnabled(true);
    c_.channels->sortByColumn(0, Qt::AscendingOrder);
    // A click on a header would sort by that column and lose the channel order.
    c_.channels->header()->setSectionsClickable(false);
    c_.channels->setPalette(flat);
    c_.channels->setMinimumHeight(110);
    top->addWidget(c_.channels, 1);

    top->addWidget(new QLabel("Receiver status:", this));
    auto* rx = new QHBoxLayout;
    c_.receiverStatus = new QPlainTextEdit(this);
    c_.receiverStatus->setReadOnly(true);
    c_.receiverStatus->setPalette(flat);
    c_.receiverStatus->setMinimumHeight(80);
    rx->addWidget(c_.receiverStatus, 1);
    auto* buttons = new QVBoxLayout;
    c_.update = new QPushButton("Update", this);
    c_.copy = new QPushButton("Copy", this);
    buttons->addWidget(c_.update);
    buttons->addWidget(c_.copy);
    buttons->addStretch();
    rx->addLayout(buttons);
    top->addLayout(rx);
    // Shown as not synchronised until the first status arrives.
    SetSyncIndicator(c_.sync, false);

    connect(c_.update, &QPushButton::clicked, this, [this] { OnUpdateReceiverStatus(); });
    connect(c_.copy, &QPushButton::clicked, this, [this] { OnCopy(); });
}

CDataLinkLayerStatusDlg::~CDataLinkLayerStatusDlg() = default;

void CDataLinkLayerStatusDlg::InitControls() { CLayerStatusDlg::InitControls(); }

bool CDataLinkLayerStatusDlg::ShowStatus(const CLayerStatus* status, bool onlyIfVisible) {
    const auto* s = dynamic_cast<const CCCSDSDataLinkLayerStatus*>(status);
    // The cast also yields null for a null status. Both tests come before any control is touched,
    // so a refused status leaves the window as it was.
    if (!s || !CLayerStatusDlg::ShowStatus(status, onlyIfVisible)) return false;
    SetSyncIndicator(c_.sync, s->m_bSynchronised);
    const FrameProcessorCounters& fp = s->m_frameProcessor.m_counters;
    // In the order of Counter. The values come from two sources: the link layer's own members and
    // the frame processor's counters.
    const std::string values[kCounterCount] = {
        StrFormat("%llu", static_cast<unsigned long long>(s->m_nBytesReceived)),
        StrFormat("%u", s->m_nFramesReceived), StrFormat("%u", fp.framesProcessed), StrFormat("%u", fp.fillFrames),
        StrFormat("%u", s->m_nFlywheeledFrames), StrFormat("%u", s->m_nInvalidFrames),
        StrFormat("%u", fp.errorFrames), StrFormat("%u", fp.uncorrectableFrames), StrFormat("%u", fp.packetsReceived),
        StrFormat("%u", fp.packetsProcessed), StrFormat("%u", fp.fillPackets)};
    for (int i = 0; i < kCounterCount; ++i) SetWindowTextIfChanged(c_.counters[i], values[i], false);

    QTreeWidget* list = c_.channels;
    // Rows of channels that the status no longer has are removed. The loop runs backwards because
    // taking a row shifts the ones after it, and takeTopLevelItem hands over ownership, so the row
    // must be deleted here.
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i) {
        if (!fp.channels.count(static_cast<uint8_t>(list->topLevelItem(i)->data(0, Qt::UserRole).toInt())))
            delete list->takeTopLevelItem(i);
    }
    // Known channels keep their item and just get new texts, so a selected row stays selected
    // across updates.
    for (const auto& [vcid, row] : fp.channels) {
        QTreeWidgetItem* item = FindRow(list, vcid);
        if (!item) {
            item = new QTreeWidgetItem;
            item->setData(0, Qt::UserRole, vcid);
            // The key is compared as text, hence the leading zero: "05" sorts before "12", whereas
            // "5" would come after it. Two digits keep this order up to 99.
            item->setText(0, QString::fromStdString(StrFormat("%02hu", static_cast<unsigned short>(vcid))));
            for (int column = 2; column < 6; ++column) item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
            list->addTopLevelItem(item);
        }
        SetTextIfChanged(item, 1, StrFormat("%hu", static_cast<unsigned short>(vcid)));
        SetTextIfChanged(item, 2, StrFormat("%u", row.frames));
        SetTextIfChanged(item, 3, StrFormat("%u", row.sequenceErrors));
        SetTextIfChanged(item, 4, StrFormat("%u", row.packets));
        SetTextIfChanged(item, 5, StrFormat("%u", row.packetErrors));
    }
    return true;
}

// What kept the receiver from answering, as far as the port and the reply read tell.
static std::string WhyReceiverFailed(const CReceiver& receiver) {
    // The port error is tested first, so it is the reason given even if the receiver also counts
    // as timed out.
    if (!receiver.GetPortError().empty())
        return StrFormat("The serial port \"%s\" could not be used: %s.", receiver.GetPortName().c_str(),
                         receiver.GetPortError().c_str());
    if (receiver.IsTimedOut()) return "The receiver did not answer in time: check that it is on and connected.";
    return "The receiver's replies could not be understood.";
}

void CDataLinkLayerStatusDlg::OnUpdateReceiverStatus() {
    c_.receiverStatus->setPlainText("Updating status...");
    // Painted at once, because the queries below hold this thread. The event loop would paint only
    // after the text had been replaced again.
    c_.receiverStatus->repaint();
    // The source may be unset or return null. Both end in the "No receiver is chosen" message.
    const CDataLinkLayerSettings* settings = settings_ ? settings_() : nullptr;
    std::string receiverText, downconverterText, why;
    // The downconverter starts as fine, so a receiver without one, or no receiver at all, brings
    // no complaint about it.
    bool receiverOk = false, downconverterOk = true, hasDownconverter = false;
    {
        // The enclosing block destroys the receiver before the message box opens, so it does not
        // live on while the box waits for the operator. Override cursors stack, so this one needs
        // exactly one restore on the way out.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // A receiver of its own: the worker's receiver is never touched from here.
        std::unique_ptr<CReceiver> receiver(
            settings ? CreateReceiver(settings->m_nReceiverKind, settings->m_pReceiverSettings.get(),
                                      settings->GetReceiverMode())
                     : nullptr);
        if (receiver) {
            receiverOk = receiver->GetStatusText(&receiverText, 3);
            if (!receiverOk) why = WhyReceiverFailed(*receiver);
            hasDownconverter = receiver->HasDownconverter();
            // Asked even when the receiver's own status failed, so one part can still be shown
            // without the other. A failure here sets no reason, and the message then has just its
            // first sentence.
            if (hasDownconverter) downconverterOk = receiver->GetDownconverterStatusText(&downconverterText, 3);
        } else {
            why = "No receiver is chosen in this ingester's reception settings.";
        }
        QApplication::restoreOverrideCursor();
    }
    // Text from a failed query is dropped. If nothing succeeded, the box is emptied, which also
    // clears "Updating status...".
    std::string text = receiverOk ? receiverText : std::string();
    if (hasDownconverter && downconverterOk) text += (text.empty() ? "" : "\n\n") + downconverterText;
    c_.receiverStatus->setPlainText(QString::fromStdString(text));
    if (!receiverOk || !downconverterOk) {
        // With both failed the text reads "The receiver and downconverter status could not be
        // updated."; with one failed, only that one is named.
        ShowMessageBox(this,
                       StrFormat("The %s%s%sstatus could not be updated.", receiverOk ? "" : "receiver ",
                                 !receiverOk && !downconverterOk ? "and " : "",
                                 downconverterOk ? "" : "downconverter ") +
                           (why.empty() ? std::string() : "\n\n" + why),
                       MessageIcon::kWarning);
    }
}

void CDataLinkLayerStatusDlg::OnCopy() {
    // The whole text is copied, whatever is selected, and the operator's selection is put back
    // afterwards.
    const QTextCursor selection = c_.receiverStatus->textCursor();
    QApplication::clipboard()->setText(c_.receiverStatus->toPlainText());
    c_.receiverStatus->setTextCursor(selection);
}

}  // namespace halvarn
