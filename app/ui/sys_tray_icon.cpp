/*
 * Keeps a record for each icon id and turns requests into Notify calls on a backend, which sends
 * mouse messages back through a handler to the overridable button methods. A record's flags are 0
 * until the desktop has taken its icon; this decides between adding and modifying, and whether a
 * removal has to reach the desktop at all. An id goes through AddIcon, ShowIcon, its balloons and
 * RemoveIcon in that order. The derived classes tie the icons to a main window and bring it back
 * on a press.
 */
#include "app/ui/sys_tray_icon.h"

#include <QWidget>
#include <cctype>

namespace halvarn {

namespace {

// At most max bytes of text, never ending inside a UTF-8 sequence.
std::string Cut(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // text[end] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so it moves back to that character's lead byte. Three letters and a two-byte
    // character with max 4: end goes from 4 to 3, and the three letters remain.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

CSysTrayIcon::CSysTrayIcon(std::unique_ptr<ITrayIconBackend> backend)
    : backend_(backend ? std::move(backend) : MakeSystemTrayBackend()) {
    backend_->SetMouseHandler(
        [this](int id, TrayMouseMessage message, const QPoint& cursor) { OnMouseMessage(id, message, cursor); });
}

// RemoveIcon erases the record whatever the desktop answers, so the loop ends even when deletes
// are refused.
CSysTrayIcon::~CSysTrayIcon() {
    while (!icons_.empty()) RemoveIcon(icons_.begin()->first);
    // The handler the backend holds captures this object, so it is replaced by an empty one before
    // the object goes.
    backend_->SetMouseHandler({});
}

std::string CSysTrayIcon::CutTip(const std::string& tip) {
    // Sizes are in bytes: a tip of 127 stays whole, one of 128 keeps at most 124, and the dots
    // bring it to 127 at most, which leaves a place for the terminator.
    if (tip.size() < TrayIconRecord::kTipSize) return tip;
    std::string cut = Cut(tip, TrayIconRecord::kTipSize - 4);
    while (!cut.empty() && std::isspace(static_cast<unsigned char>(cut.back()))) cut.pop_back();
    return cut + "...";
}

bool CSysTrayIcon::AddIcon(const QIcon& icon, int id, const std::string& tip) {
    if (icon.isNull() || icons_.count(id)) return false;
    TrayIconRecord record;
    record.id = id;
    record.icon = icon;
    record.tip = CutTip(tip);
    icons_.emplace(id, std::move(record));
    return true;
}

bool CSysTrayIcon::HasIcon(int id) const { return icons_.count(id) != 0; }

const TrayIconRecord* CSysTrayIcon::GetRecord(int id) const {
    const auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : &it->second;
}

bool CSysTrayIcon::ShowIcon(int id) {
    const auto it = icons_.find(id);
    if (it == icons_.end()) return false;
    TrayIconRecord& record = it->second;
    const auto command = record.flags == 0 ? ITrayIconBackend::Command::kAdd : ITrayIconBackend::Command::kModify;
    // The flags are set before the call because the backend reads from them which parts to carry.
    // A refusal puts them back: after a failed first add they are 0 again, so the next ShowIcon
    // tries another add and not a modify.
    const uint32_t previous = record.flags;
    record.flags = TrayIconRecord::kMessage | TrayIconRecord::kIcon | TrayIconRecord::kTip;
    if (backend_->Notify(command, record)) return true;
    record.flags = previous;
    return false;
}

bool CSysTrayIcon::RemoveIcon(int id) {
    const auto it = icons_.find(id);
    if (it == icons_.end()) return false;
    // An icon never shown is not on the desktop: only its record goes.
    const bool removed = it->second.flags == 0 || backend_->Notify(ITrayIconBackend::Command::kDelete, it->second);
    // The record goes even when the desktop refused, so the id is free for AddIcon again.
    icons_.erase(it);
    return removed;
}

bool CSysTrayIcon::ShowBalloon(int id, const std::string& title, const std::string& text, uint32_t iconFlags,
                               int timeoutSeconds) {
    const auto it = icons_.find(id);
    if (it == icons_.end()) return false;
    TrayIconRecord& record = it->second;
    const uint32_t previous = record.flags;
    // After a balloon the flags stay at kInfo, which is not 0, so a later ShowIcon still modifies
    // the icon.
    record.flags = TrayIconRecord::kInfo;
    record.balloonTitle = Cut(title, TrayIconRecord::kBalloonTitleSize - 1);
    record.balloonIcon = iconFlags;
    record.balloonTimeoutMs = timeoutSeconds * 1000;
    // An empty text first takes down a balloon that is showing.
    record.balloonText.clear();
    bool shown = backend_->Notify(ITrayIconBackend::Command::kModify, record);
    if (shown) {
        record.balloonText = Cut(text, TrayIconRecord::kBalloonTextSize - 1);
        shown = backend_->Notify(ITrayIconBackend::Command::kModify, record);
    }
    // Only the flags are put back; the balloon fields keep the refused values until the next
    // balloon overwrites them.
    if (!shown) record.flags = previous;
    return shown;
}

// The id is passed on unchecked, so an override that cares about one icon has to test it.
void CSysTrayIcon::OnMouseMessage(int id, TrayMouseMessage message, const QPoint& cursor) {
    switch (message) {
        case TrayMouseMessage::kLButtonDown: OnLButtonDown(id, cursor); break;
        case TrayMouseMessage::kRButtonDown: OnRButtonDown(id, cursor); break;
        case TrayMouseMessage::kMButtonDown: OnMButtonDown(id, cursor); break;
        case TrayMouseMessage::kLButtonUp: OnLButtonUp(id, cursor); break;
        case TrayMouseMessage::kRButtonUp: OnRButtonUp(id, cursor); break;
        case TrayMouseMessage::kMButtonUp: OnMButtonUp(id, cursor); break;
        case TrayMouseMessage::kLButtonDblClk: OnLButtonDblClk(id, cursor); break;
        case TrayMouseMessage::kRButtonDblClk: OnRButtonDblClk(id, cursor); break;
        case TrayMouseMessage::kMButtonDblClk: OnMButtonDblClk(id, cursor); break;
        case TrayMouseMessage::kMouseMove: OnMouseMove(id, cursor); break;
    }
}

void CSysTrayIcon::OnLButtonDown(int, const QPoint&) {}
void CSysTrayIcon::OnRButtonDown(int, const QPoint&) {}
void CSysTrayIcon::OnMButtonDown(int, const QPoint&) {}
void CSysTrayIcon::OnLButtonUp(int, const QPoint&) {}
void CSysTrayIcon::OnRButtonUp(int, const QPoint&) {}
void CSysTrayIcon::OnMButtonUp(int, const QPoint&) {}
void CSysTrayIcon::OnLButtonDblClk(int, const QPoint&) {}
void CSysTrayIcon::OnRButtonDblClk(int, const QPoint&) {}
void CSysTrayIcon::OnMButtonDblClk(int, const QPoint&) {}
void CSysTrayIcon::OnMouseMove(int, const QPoint&) {}

// ---- The application's icon manager --------------------------------------------------------

CMorvaneSysTrayIcon::CMorvaneSysTrayIcon(QWidget* mainWindow, std::unique_ptr<ITrayIconBackend> backend)
    : CSysTrayIcon(std::move(backend)), mainWindow_(mainWindow) {}

bool CMorvaneSysTrayIcon::Create() { return true; }

bool CMorvaneSysTrayIcon::Remove() { return true; }

void CMorvaneSysTrayIcon::RestoreMainWindow() {
    // The QPointer becomes null when the window is destroyed, so a late click does nothing.
    if (!mainWindow_) return;
    // showNormal would undo a maximised window, so one that is already up is only raised and
    // activated.
    if (mainWindow_->isMinimized() || !mainWindow_->isVisible()) {
        mainWindow_->showNormal();
    }
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

bool CMorvaneSysTrayIcon::ShowBalloon(int icon, const std::string& title, const std::string& text,
                                      uint32_t infoFlags, int timeoutSeconds) {
    // The class name is needed: an unqualified call would pick this override again and never end.
    return CSysTrayIcon::ShowBalloon(icon, title, text, infoFlags, timeoutSeconds);
}

// A window covered by others still counts as shown.
bool CMorvaneSysTrayIcon::IsMainWindowShown() const {
    return mainWindow_ && mainWindow_->isVisible() && !mainWindow_->isMinimized();
}

// ---- The program's icon --------------------------------------------------------------------

bool CPellmoreSysTrayIcon::Create() {
    QWidget* window = GetMainWindow();
    if (!window) return false;
    // Fails for a window without an icon, and for a second Create with no Remove in between.
    if (!AddIcon(window->windowIcon(), kIconId, window->windowTitle().toStdString())) return false;
    return ShowIcon(kIconId);
}

bool CPellmoreSysTrayIcon::Remove() { return RemoveIcon(kIconId); }

void CPellmoreSysTrayIcon::OnLButtonDown(int id, const QPoint&) {
    if (id == kIconId) RestoreMainWindow();
}

// These go through the left-button method and so through its id test.
void CPellmoreSysTrayIcon::OnRButtonDown(int id, const QPoint& cursor) { OnLButtonDown(id, cursor); }
void CPellmoreSysTrayIcon::OnMButtonDown(int id, const QPoint& cursor) { OnLButtonDown(id, cursor); }
void CPellmoreSysTrayIcon::OnLButtonDblClk(int id, const QPoint& cursor) { OnLButtonDown(id, cursor); }
void CPellmoreSysTrayIcon::OnRButtonDblClk(int id, const QPoint& cursor) { OnLButtonDown(id, cursor); }
void CPellmoreSysTrayIcon::OnMButtonDblClk(int id, const QPoint& cursor) { OnLButtonDown(id, cursor); }

}  // namespace halvarn
