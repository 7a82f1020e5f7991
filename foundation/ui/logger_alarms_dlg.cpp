#include "foundation/ui/logger_alarms_dlg.h"
#include "foundation/ui/alarm_sound.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <ctime>

#include "foundation/logger.h"

namespace halvarn {

namespace {

constexpr int kSymbolSize = 15;
constexpr int64_t kSecondsPerDay = 86400;

// The level symbols: a blue disc (Information), an amber triangle (Significant), a red disc
// with a bar (Critical).
QIcon LevelIcon(int level) {
    QPixmap pixmap(kSymbolSize, kSymbolSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (level <= CLoggerAlarm::kInformation) {
        p.setBrush(QColor(40, 110, 220));
        p.drawEllipse(1, 1, 13, 13);
        p.setBrush(Qt::white);
        p.drawRect(6, 6, 3, 6);
        p.drawRect(6, 3, 3, 2);
    } else if (level == CLoggerAlarm::kSignificant) {
        p.setBrush(QColor(240, 170, 20));
        const QPointF tri[] = {{7.5, 1}, {14, 14}, {1, 14}};
        p.drawPolygon(tri, 3);
        p.setBrush(Qt::black);
        p.drawRect(7, 5, 2, 5);
        p.drawRect(7, 11, 2, 2);
    } else {
        p.setBrush(QColor(210, 30, 30));
        p.drawEllipse(1, 1, 13, 13);
        p.setBrush(Qt::white);
        p.drawRect(4, 6, 7, 3);
    }
    return QIcon(pixmap);
}

// The event column's text wrapped at the column's width, its row as tall as the text: a long
// alarm is read whole in the window. (The tree asks a row's height without the column's width.)
class WrappedTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* view = qobject_cast<const QTreeView*>(option.widget);
        if (!view) return QStyledItemDelegate::sizeHint(option, index);
        QStyleOptionViewItem wrapped = option;
        initStyleOption(&wrapped, index);
        wrapped.features |= QStyleOptionViewItem::WrapText;
        wrapped.rect = QRect(0, 0, view->columnWidth(index.column()), 1 << 20);
        return view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &wrapped, QSize(), view);
    }
};

}  // namespace

CLoggerAlarmsDlg::CLoggerAlarmsDlg(QWidget* parent) : CStatusDlg(parent) {
    setWindowTitle("Alarms");
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows as tall as their wrapped event text.
    list_->setUniformRowHeights(false);
    list_->setWordWrap(true);
    list_->setItemDelegateForColumn(2, new WrappedTextDelegate(list_));
    list_->setHeaderLabels({"Date and time", "Source", "Event"});
    list_->setIconSize(QSize(kSymbolSize, kSymbolSize));
    auto* buttons = new QHBoxLayout;
    clearSelected_ = new QPushButton("Clear selected", this);
    clearAll_ = new QPushButton("Clear all", this);
    buttons->addStretch();
    buttons->addWidget(clearSelected_);
    buttons->addWidget(clearAll_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    setMinimumSize(500, 150);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // Wide enough for a date, a source and a long sentence of an alarm (a failed start's
    // reason) without cutting them, and still inside a 1280-pixel screen.
    resize(1040, 400);
    list_->setColumnWidth(0, 170);
    list_->setColumnWidth(1, 180);
    // The event column fills the list's width, and its rows are laid out again at each new width.
    connect(list_->header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (column == 2) list_->doItemsLayout();
    });

    connect(clearSelected_, &QPushButton::clicked, this, [this] { OnClearSelected(); });
    connect(clearAll_, &QPushButton::clicked, this, [this] { OnClearAll(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateControlStates(); });
    // Made on first use: the sound system is asked for only when an alarm needs it.
    sound_ = [this] {
        if (!alarmSound_) alarmSound_ = std::make_unique<CAlarmSound>();
        alarmSound_->Sound();
    };
    SetResizable(true);
}

CLoggerAlarmsDlg::~CLoggerAlarmsDlg() = default;

void CLoggerAlarmsDlg::SetLogger(CLogger* logger) {
    lock_.Lock();
    logger_ = logger;
    lock_.Unlock();
}

void CLoggerAlarmsDlg::SetTrayNotifier(ITrayNotifier* tray, int icon) {
    lock_.Lock();
    tray_ = tray;
    trayIcon_ = icon;
    lock_.Unlock();
}

void CLoggerAlarmsDlg::InitControls() {
    SetResizable(true);
    CStatusDlg::InitControls();
    // Wide enough for a date in the default format beside its symbol, whatever the font.
    const int dateWidth = QFontMetrics(list_->font()).horizontalAdvance("  0000-00-00 00:00:00  ") + kSymbolSize + 8;
    list_->setColumnWidth(0, std::max(kDateColumnWidth, dateWidth));
    list_->setColumnWidth(1, kSourceColumnWidth);
    list_->header()->setStretchLastSection(true);
}

int64_t CLoggerAlarmsDlg::Now() const { return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)); }

void CLoggerAlarmsDlg::ClearOldRows() {
    int maximumAge = 1;
    if (logger_)
        logger_->GetSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maximumAge,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr);
    const int64_t cutOff = Now() - static_cast<int64_t>(maximumAge) * kSecondsPerDay;
    if (oldest_ >= cutOff) return;
    oldest_ = INT64_MAX;
    for (int i = list_->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = list_->topLevelItem(i);
        const int64_t time = row->data(0, Qt::UserRole).toLongLong();
        if (time < cutOff) delete list_->takeTopLevelItem(i);
        else oldest_ = std::min(oldest_, time);
    }
}

bool CLoggerAlarmsDlg::AddAlarm(const CLoggerAlarm& alarm) {
    if (!lock_.Lock()) return false;
    bool listed = false;
    if (list_) {
        ClearOldRows();
        if (logger_)
            logger_->GetSettings(nullptr, nullptr, nullptr, nullptr, &dateFormat_, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::fromStdString(alarm.time.FormatLocal(dateFormat_.c_str())));
        row->setIcon(0, LevelIcon(alarm.level));
        row->setData(0, Qt::UserRole, static_cast<qlonglong>(alarm.time.GetTime()));
        row->setText(1, QString::fromStdString(alarm.source));
        row->setText(2, QString::fromStdString(alarm.text));
        // The text wraps in its row; its tip shows it whole too.
        row->setToolTip(2, QString::fromStdString(alarm.text));
        // The date and source beside the first line of the text.
        row->setTextAlignment(0, Qt::AlignLeft | Qt::AlignTop);
        row->setTextAlignment(1, Qt::AlignLeft | Qt::AlignTop);
        row->setToolTip(1, QString::fromStdString(alarm.source));
        list_->addTopLevelItem(row);
        oldest_ = std::min(oldest_, alarm.time.GetTime());
        // One scroll after a burst, not one layout of the whole list per alarm.
        if (!scrollPending_) {
            scrollPending_ = true;
            QMetaObject::invokeMethod(this, [this] {
                scrollPending_ = false;
                if (list_->topLevelItemCount() > 0) list_->scrollToItem(list_->topLevelItem(list_->topLevelItemCount() - 1));
            }, Qt::QueuedConnection);
        }
        listed = true;
        if (alarm.level > CLoggerAlarm::kSignificant) DrawAttention(alarm);
    }
    UpdateControlStates();
    lock_.Unlock();
    return listed;
}

void CLoggerAlarmsDlg::DrawAttention(const CLoggerAlarm& alarm) {
    if (!tray_ || tray_->IsMainWindowShown()) {
        if (!isVisible()) show();
        if (sound_) sound_();
        return;
    }
    // The main window is hidden in the tray: a balloon there, no sound. Without a tray the
    // balloon cannot show, so the window pops up instead.
    if (!tray_->ShowBalloon(trayIcon_, alarm.source, alarm.text, ITrayNotifier::kWarningIcon, 10)) {
        if (!isVisible()) show();
        if (sound_) sound_();
    }
}

void CLoggerAlarmsDlg::SetLocked(bool locked) {
    lock_.Lock();
    lockedCopy_ = locked;
    CStatusDlg::SetLocked(locked);
    lock_.Unlock();
}

void CLoggerAlarmsDlg::UpdateControlStates() {
    if (!lock_.Lock()) return;
    CStatusDlg::UpdateControlStates();
    clearSelected_->setEnabled(!lockedCopy_ && !list_->selectedItems().isEmpty());
    clearAll_->setEnabled(!lockedCopy_ && list_->topLevelItemCount() > 0);
    lock_.Unlock();
}

void CLoggerAlarmsDlg::OnClearSelected() {
    if (!lock_.Lock()) return;
    for (QTreeWidgetItem* row : list_->selectedItems()) delete row;
    UpdateControlStates();
    lock_.Unlock();
}

void CLoggerAlarmsDlg::OnClearAll() {
    if (!lock_.Lock()) return;
    list_->clear();
    oldest_ = INT64_MAX;
    UpdateControlStates();
    lock_.Unlock();
}

void CLoggerAlarmsDlg::OnResize(int /*dx*/, int /*dy*/) {
    // The list and buttons follow the layout; the Event column stretches with the list.
}

void CAlarmsWindowSink::DeliverAlarm(const CLoggerAlarm& alarm) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!window_) return;
    // Posted under the lock: Close waits for it, and a window deleted after that drops the post.
    QPointer<CLoggerAlarmsDlg> window = window_;
    CLoggerAlarm copy(alarm);
    QMetaObject::invokeMethod(
        window.data(), [window, copy] { if (window) window->AddAlarm(copy); }, Qt::QueuedConnection);
}

void CAlarmsWindowSink::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = nullptr;
}

}  // namespace halvarn
