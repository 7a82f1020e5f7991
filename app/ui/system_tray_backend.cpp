// The notification-area backend over QSystemTrayIcon: one tray icon object per icon id.
#include <QCursor>
#include <QSystemTrayIcon>
#include <map>
#include <memory>

#include "app/ui/sys_tray_icon.h"

namespace halvarn {

namespace {

// Matches whole values, not single bits: a combination of flags gives a balloon without an icon.
QSystemTrayIcon::MessageIcon BalloonIcon(uint32_t flags) {
    switch (flags) {
        case ITrayNotifier::kInfoIcon: return QSystemTrayIcon::Information;
        case ITrayNotifier::kWarningIcon: return QSystemTrayIcon::Warning;
        case ITrayNotifier::kErrorIcon: return QSystemTrayIcon::Critical;
        default: return QSystemTrayIcon::NoIcon;
    }
}

// Owns the QSystemTrayIcon objects: Add makes one, and it lives until its id is deleted or the
// backend goes.
class CSystemTrayBackend : public ITrayIconBackend {
public:
    bool Notify(Command command, const TrayIconRecord& record) override {
        switch (command) {
            case Command::kAdd: return Add(record);
            case Command::kModify: return Modify(record);
            // Erasing the entry destroys the QSystemTrayIcon, which takes it off the desktop; an
            // id that is not there gives false.
            case Command::kDelete: return icons_.erase(record.id) != 0;
        }
        return false;
    }

    void SetMouseHandler(std::function<void(int, TrayMouseMessage, const QPoint&)> handler) override {
        handler_ = std::move(handler);
    }

private:
    bool Add(const TrayIconRecord& record) {
        // An id already present is refused, not replaced: changes go through Modify.
        if (icons_.count(record.id) || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
        auto icon = std::make_unique<QSystemTrayIcon>(record.icon);
        icon->setToolTip(QString::fromStdString(record.tip));
        const int id = record.id;
        // The id is copied because the record is only a reference for the length of this call.
        // Capturing this is sound since the icon that calls the lambda is owned by this object.
        QObject::connect(icon.get(), &QSystemTrayIcon::activated, [this, id](QSystemTrayIcon::ActivationReason why) {
            OnActivated(id, why);
        });
        icon->show();
        icons_.emplace(id, std::move(icon));
        return true;
    }

    bool Modify(const TrayIconRecord& record) {
        const auto it = icons_.find(record.id);
        // Availability is asked again at each change, as the notification area can go away while
        // the program runs.
        if (it == icons_.end() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
        QSystemTrayIcon& icon = *it->second;
        if (record.flags & TrayIconRecord::kIcon) icon.setIcon(record.icon);
        if (record.flags & TrayIconRecord::kTip) icon.setToolTip(QString::fromStdString(record.tip));
        if (record.flags & TrayIconRecord::kInfo) {
            // Asked before the text is looked at, so the empty first call of ShowBalloon already
            // fails where messages are not supported.
            if (!QSystemTrayIcon::supportsMessages()) return false;
            // A new message replaces the one showing; an empty text has nothing to show.
            if (!record.balloonText.empty())
                icon.showMessage(QString::fromStdString(record.balloonTitle), QString::fromStdString(record.balloonText),
                                 BalloonIcon(record.balloonIcon), record.balloonTimeoutMs);
        }
        return true;
    }

    // The desktop reports whole clicks: each becomes the press and release it was made of.
    void OnActivated(int id, QSystemTrayIcon::ActivationReason why) {
        // No handler is set before SetMouseHandler, nor after CSysTrayIcon's destructor has
        // emptied it.
        if (!handler_) return;
        // The activated signal brings no position, so the cursor is read here, once, and press and
        // release carry the same point.
        const QPoint cursor = QCursor::pos();
        switch (why) {
            case QSystemTrayIcon::Trigger:
                handler_(id, TrayMouseMessage::kLButtonDown, cursor);
                handler_(id, TrayMouseMessage::kLButtonUp, cursor);
                break;
            case QSystemTrayIcon::Context:
                handler_(id, TrayMouseMessage::kRButtonDown, cursor);
                handler_(id, TrayMouseMessage::kRButtonUp, cursor);
                break;
            case QSystemTrayIcon::MiddleClick:
                handler_(id, TrayMouseMessage::kMButtonDown, cursor);
                handler_(id, TrayMouseMessage::kMButtonUp, cursor);
                break;
            // A double click is passed on without a press or release of its own. The right and
            // middle double clicks and the mouse moves of TrayMouseMessage are never sent from
            // here.
            case QSystemTrayIcon::DoubleClick: handler_(id, TrayMouseMessage::kLButtonDblClk, cursor); break;
            case QSystemTrayIcon::Unknown: break;
        }
    }

    std::map<int, std::unique_ptr<QSystemTrayIcon>> icons_;
    std::function<void(int, TrayMouseMessage, const QPoint&)> handler_;
};

}  // namespace

std::unique_ptr<ITrayIconBackend> MakeSystemTrayBackend() { return std::make_unique<CSystemTrayBackend>(); }

}  // namespace halvarn
