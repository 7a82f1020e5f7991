#include "foundation/ui/sticky_placement.h"

#include <algorithm>

#include "foundation/registry_helpers.h"
#include "foundation/ui/window_width.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace halvarn {

namespace {

const char* const kValueNames[] = {"Left", "Top", "Right", "Bottom", "Show command"};

QRect VirtualScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry() : QRect();
}

// The frame around the client area (zero before a window manager has decorated the window).
QSize FrameExtra(const QWidget* w) { return w->frameGeometry().size() - w->size(); }

// Reads a value only where it exists (a missing one is not written back).
bool ReadInt(HKEY key, const char* name, int* value) {
    if (!RegistryValueExists(key, name)) return false;
    uint32_t v = static_cast<uint32_t>(*value);
    if (ReadRegistryDword(key, name, &v, v) != kRegSuccess) return false;
    *value = static_cast<int>(v);
    return true;
}

// Deletes the placement values under root\key; true when each one that existed went.
bool DeleteValues(HKEY root, const std::string& key) {
    HKEY h = nullptr;
    if (OpenRegistryKey(root, key, &h, nullptr, false) != kRegSuccess) return true;
    bool all = true;
    for (const char* name : kValueNames) {
        if (RegistryValueExists(h, name) && DeleteRegistryValue(h, name) != kRegSuccess) all = false;
    }
    CloseRegistryKey(h);
    return all;
}

}  // namespace

void CStickyPlacement::SetKey(HKEY root, const std::string& key) {
    root_ = root;
    key_ = key;
}

PlacementRect CStickyPlacement::CurrentRect() const {
    PlacementRect r;
    if (!window_) return r;
    // The normal (restored) geometry, also while maximised.
    const QRect client = window_->isWindow() && (window_->isMaximized() || window_->isMinimized())
                             ? window_->normalGeometry()
                             : window_->geometry();
    const QPoint frameOffset = window_->geometry().topLeft() - window_->pos();
    const QPoint origin = window_->isWindow() ? client.topLeft() - frameOffset : window_->pos();
    r.left = origin.x();
    r.top = origin.y();
    r.right = r.left + client.width();
    r.bottom = r.top + client.height();
    return r;
}

int CStickyPlacement::CurrentShowCommand() const {
    if (!window_) return kShowNormal;
    if (window_->isMaximized()) return kShowMaximized;
    if (window_->isMinimized()) return kShowMinimized;
    return kShowNormal;
}

void CStickyPlacement::Restore() {
    initialRecorded_ = false;
    clientRecorded_ = false;
    // A new window opens wide enough for its title and its hints.
    if (window_ && window_->isWindow()) KeepHintsWhole(window_);
    if (window_ && window_->isWindow() && !window_->testAttribute(Qt::WA_Resized)) {
        window_->adjustSize();
        WidenForTitle(window_);
    }
    if (resizable_ && window_) {
        initialSize_ = window_->size();
        initialRecorded_ = true;
        // The smallest size is the designed one; a fixed dimension cannot grow either.
        window_->setMinimumSize(initialSize_);
        if (fixedWidth_) window_->setMaximumWidth(initialSize_.width());
        if (fixedHeight_) window_->setMaximumHeight(initialSize_.height());
    }
    bool loaded = false;
    if (rememberPosition_) {
        loaded = Load();
    } else {
        Delete();  // a stale placement goes
    }
    if (!loaded && window_ && !window_->isVisible() && window_->isWindow()) CentreOnParentAndMonitor();
    if (resizable_ && window_) RecordClientSize(window_->size());
}

void CStickyPlacement::CentreOnParentAndMonitor() {
    QWidget* parent = window_->parentWidget() ? window_->parentWidget()->window() : nullptr;
    const QSize outer = window_->frameGeometry().size();
    QRect area;
    if (parent && parent->isVisible()) {
        area = parent->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) window_->move(area.center() - QPoint(outer.width() / 2, outer.height() / 2));

    // Kept whole on one monitor: the first corner's monitor takes it when it straddles two.
    const QRect r(window_->pos(), outer);
    QScreen* corners[] = {QGuiApplication::screenAt(r.topLeft()), QGuiApplication::screenAt(r.topRight()),
                          QGuiApplication::screenAt(r.bottomLeft()), QGuiApplication::screenAt(r.bottomRight())};
    if (corners[0] && corners[0] == corners[1] && corners[0] == corners[2] && corners[0] == corners[3]) return;
    for (QScreen* screen : corners) {
        if (!screen) continue;
        const QRect work = screen->availableGeometry();
        window_->move(work.center() - QPoint(outer.width() / 2, outer.height() / 2));
        return;
    }
}

bool CStickyPlacement::Load() {
    if (!window_ || !root_ || key_.empty()) return false;
    const RegPlacementWrites placement;  // the key it makes holds a window's place only
    HKEY h = nullptr;
    if (OpenRegistryKey(root_, key_, &h, nullptr, true) != kRegSuccess) return false;
    PlacementRect r;
    const bool haveOrigin = ReadInt(h, "Left", &r.left) && ReadInt(h, "Top", &r.top);
    int show = kShowNormal;
    if (haveOrigin) {
        const PlacementRect now = CurrentRect();
        r.right = r.left + now.Width();
        r.bottom = r.top + now.Height();
        if (resizable_) {
            ReadInt(h, "Right", &r.right);
            ReadInt(h, "Bottom", &r.bottom);
            if (r.right < r.left) std::swap(r.left, r.right);
            if (r.bottom < r.top) std::swap(r.top, r.bottom);
        }
        if (rememberShow_ && !ReadInt(h, "Show command", &show)) show = kShowNormal;
    }
    CloseRegistryKey(h);
    return haveOrigin && Apply(r, show);
}

bool CStickyPlacement::Apply(PlacementRect r, int showCommand) {
    if (!window_ || r.left == kMissing || r.right == kMissing) return false;
    const PlacementRect now = CurrentRect();
    bool useSize = false;
    if (resizable_ && r.Width() > 0 && r.Height() > 0) {
        useSize = true;
    } else {
        r.right = r.left + now.Width();
        r.bottom = r.top + now.Height();
    }
    // Kept on the virtual screen: a window partly or wholly outside comes back inside; one larger
    // than the screen keeps its top-left corner (and title bar) on it.
    const QRect screen = VirtualScreen();
    if (screen.isValid()) {
        const QSize extra = FrameExtra(window_);
        if (useSize) {
            // A size stored from a larger screen (or a larger dialog of an earlier version)
            // shrinks to the screen as far as the window allows: its buttons stay on it.
            r.right = r.left + std::min(r.Width(), std::max(window_->minimumWidth(), screen.width() - extra.width()));
            r.bottom = r.top + std::min(r.Height(), std::max(window_->minimumHeight(), screen.height() - extra.height()));
        }
        const int vLeft = screen.left(), vTop = screen.top();
        const int vRight = screen.left() + screen.width(), vBottom = screen.top() + screen.height();
        int dx = 0, dy = 0;
        if (r.right + extra.width() > vRight) dx = vRight - (r.right + extra.width());
        if (r.bottom + extra.height() > vBottom) dy = vBottom - (r.bottom + extra.height());
        if (r.left + dx < vLeft) dx = vLeft - r.left;
        if (r.top + dy < vTop) dy = vTop - r.top;
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
    // Nothing is saved while the placement is applied: the move and resize come from it.
    const bool remember = rememberPosition_;
    rememberPosition_ = false;
    applying_ = true;
    if (useSize) RecordClientSize(window_->size());
    window_->move(r.left, r.top);
    if (useSize) window_->resize(r.Width(), r.Height());
    if (rememberShow_ && showCommand == kShowMaximized)
        window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
    if (useSize) {
        // Lay the controls out for the new size now (a visible window has done so already).
        const QSize delta = CalcSizeDelta(window_->width(), window_->height());
        RecordClientSize(window_->size());
        if (!delta.isNull() && resizeHandler_) resizeHandler_(delta.width(), delta.height());
    }
    applying_ = false;
    rememberPosition_ = remember;
    return true;
}

bool CStickyPlacement::Save() {
    if (!window_ || !root_ || key_.empty()) return false;
    const RegPlacementWrites placement;  // a window's place is no setting of the operator's
    HKEY h = nullptr;
    if (OpenRegistryKey(root_, key_, &h, nullptr, true) != kRegSuccess) return false;
    const PlacementRect r = CurrentRect();
    bool ok = WriteRegistryInt(h, "Left", r.left) == kRegSuccess && WriteRegistryInt(h, "Top", r.top) == kRegSuccess;
    if (resizable_) ok = WriteRegistryInt(h, "Right", r.right) == kRegSuccess && WriteRegistryInt(h, "Bottom", r.bottom) == kRegSuccess && ok;
    if (rememberShow_) ok = WriteRegistryInt(h, "Show command", CurrentShowCommand()) == kRegSuccess && ok;
    CloseRegistryKey(h);
    return ok;
}

bool CStickyPlacement::Delete() {
    if (!root_ || key_.empty()) return false;
    const RegPlacementWrites placement;
    return DeleteValues(root_, key_);
}

bool CStickyPlacement::DeleteTree() {
    if (!root_ || key_.empty()) return false;
    const RegPlacementWrites placement;
    bool all = Delete();
    HKEY h = nullptr;
    if (OpenRegistryKey(root_, key_, &h, nullptr, false) != kRegSuccess) return all;
    std::string name;
    for (uint32_t i = 0; EnumRegistryKey(h, i, &name) == kRegSuccess; ++i) {
        if (!DeleteValues(root_, key_ + "\\" + name)) all = false;
    }
    CloseRegistryKey(h);
    return all;
}

bool CStickyPlacement::DiscardIfShiftHeld(HKEY root, const std::string& key) {
    if (!(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)) return false;
    CStickyPlacement placement;
    placement.SetKey(root, key);
    placement.DeleteTree();
    return true;
}

QSize CStickyPlacement::CalcSizeDelta(int clientWidth, int clientHeight) const {
    if (!resizable_ || !clientRecorded_) return QSize(0, 0);
    return QSize(clientWidth - clientSize_.width(), clientHeight - clientSize_.height());
}

void CStickyPlacement::RecordClientSize(QSize client) {
    clientSize_ = client;
    clientRecorded_ = true;
}

void CStickyPlacement::OnMove() {
    if (window_ && window_->isVisible() && rememberPosition_) Save();
}

void CStickyPlacement::OnShowWindow(bool shown) {
    if (!shown && rememberPosition_) Save();
}

QSize CStickyPlacement::OnSize(QSize client) {
    if (!resizable_) return QSize(0, 0);
    const QSize delta = CalcSizeDelta(client.width(), client.height());
    RecordClientSize(client);
    if (window_ && window_->isVisible() && rememberPosition_) Save();
    return delta;
}

}  // namespace halvarn
