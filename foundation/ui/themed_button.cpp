/*
 * Turns keyboard and mouse input into one kind of click and paints two sorts of button from the
 * resulting state. Click keys are sent on as left mouse events, so they pass through the same
 * press and release handlers as the pointer. Those handlers keep hot, pressed and pending
 * double-click flags beside Qt's own down state. When themed, the paint methods reduce that state
 * to a number through ThemeState and let the style draw it; otherwise they draw a classic frame,
 * and the icon goes on last.
 */
#include "foundation/ui/themed_button.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <qdrawutil.h>

namespace halvarn {

namespace {

bool IsClickKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// The point (1, 1) lies just inside the top left corner, so the press and the release both count
// as on the button. The release reports no buttons held, as Qt does once the left one is up.
void SendMouse(QWidget* target, QEvent::Type type) {
    const QPointF local(1, 1);
    QMouseEvent mouse(type, local, target->mapToGlobal(local), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &mouse);
}

}  // namespace

CThemedButton::CThemedButton(QWidget* parent) : QPushButton(parent) {
    // Without tracking, Qt sends moves only while a mouse button is held, and mouseMoveEvent could
    // not keep the hot state current.
    setMouseTracking(true);
    setAutoDefault(false);
}

CThemedButton::CThemedButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setMouseTracking(true);
    setAutoDefault(false);
}

bool CThemedButton::event(QEvent* event) {
    HandleThemeEvent(event);
    return QPushButton::event(event);
}

void CThemedButton::keyPressEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) {
        event->accept();  // one click per press, however long the key is held
        return;
    }
    if (IsClickKey(event)) {
        // Space, Return and Enter do not reach QPushButton's own key handling; the button goes
        // down here and clicks when the key is released.
        event->accept();
        SendMouse(this, QEvent::MouseButtonPress);
        return;
    }
    QPushButton::keyPressEvent(event);
}

void CThemedButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    if (IsClickKey(event)) {
        event->accept();
        SendMouse(this, QEvent::MouseButtonRelease);
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

void CThemedButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Unlike isDown, pressed_ stays true when the pointer is dragged off the button, until the
        // left button is released.
        pressed_ = true;
        update();
    }
    QPushButton::mousePressEvent(event);
}

void CThemedButton::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QPushButton::mouseDoubleClickEvent(event);
    // The second press of a double click: pushed look now, the click on release.
    setDown(true);
    // setDown emits no signal, so this flag tells the release handler that it has to emit clicked
    // itself.
    doubleClickPending_ = true;
    event->accept();
}

void CThemedButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = false;
        if (doubleClickPending_) {
            // The button must be up before the base handler runs below: QAbstractButton clicks on
            // release only when it is down, and would otherwise add another click to the one
            // emitted here.
            setDown(false);
            doubleClickPending_ = false;
            if (hitButton(event->position().toPoint())) emit clicked(isChecked());
        }
        update();
    }
    QPushButton::mouseReleaseEvent(event);
}

void CThemedButton::mouseMoveEvent(QMouseEvent* event) {
    SetHot(rect().contains(event->position().toPoint()));
    QPushButton::mouseMoveEvent(event);
}

void CThemedButton::enterEvent(QEnterEvent* event) {
    SetHot(true);
    QPushButton::enterEvent(event);
}

void CThemedButton::leaveEvent(QEvent* event) {
    SetHot(false);
    QPushButton::leaveEvent(event);
}

void CThemedButton::SetHot(bool hot) {
    // Moves arrive in a stream, so only a real change of the hot state repaints.
    if (hot == hot_) return;
    hot_ = hot;
    update();
}

int CThemedButton::SystemIconSize() const { return style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this); }

QPoint CThemedButton::IconPosition(int iconSize, bool pushed, bool themed) const {
    // For a 100 x 40 button and a 32 pixel icon this gives (34, 4); pushed, it becomes (35, 4)
    // themed and (35, 5) classic.
    QPoint p(width() / 2 - iconSize / 2, height() / 2 - iconSize / 2);
    if (pushed) {
        p.rx() += 1;
        if (!themed) p.ry() += 1;
    }
    return p;
}

void CThemedButton::DrawIcon(QPainter& painter, bool pushed, bool themed) const {
    if (icon().isNull()) return;
    const int size = SystemIconSize();
    // QIcon may return a smaller pixmap than asked for, but the position is still worked out from
    // the full size.
    const QPixmap pixmap = icon().pixmap(QSize(size, size), devicePixelRatioF(),
                                         isEnabled() ? QIcon::Normal : QIcon::Disabled);
    painter.drawPixmap(IconPosition(size, pushed, themed), pixmap);
}

// ---- Check-box button ---------------------------------------------------------------------

CThemedCheckBoxButton::CThemedCheckBoxButton(QWidget* parent) : CThemedButton(parent) {
    // Every click toggles, whether from mouse, key or double click, so a double click ends where
    // it began. Qt calls slots in the order they were connected, so a handler connected after
    // construction already sees the new GetCheck value. checked_ is separate from Qt's isChecked.
    connect(this, &QAbstractButton::clicked, this, [this] { checked_ = checked_ ? 0 : 1; });
}

// The first match wins: a checked button under the pointer gives 2, not 3, and a disabled one
// gives 4 whether checked or not.
int CThemedCheckBoxButton::ThemeState(bool pushed, bool disabled, bool hot, bool checked) {
    if (pushed) return 3;
    if (disabled) return 4;
    if (hot) return 2;
    return checked ? 3 : 1;
}

void CThemedCheckBoxButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool themed = OpenTheme(this, "Button", true) && IsThemed();
    const bool pushed = isDown();
    if (themed) {
        QStyleOptionButton option;
        option.initFrom(this);
        // initFrom may set the hover flag from the widget itself; clearing these lets ThemeState
        // alone choose the look. State 4 needs no case below, as initFrom leaves State_Enabled out
        // for a disabled widget.
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On);
        switch (ThemeState(pushed, !isEnabled(), IsHot(), checked_)) {
            case 2: option.state |= QStyle::State_MouseOver; break;
            case 3: option.state |= QStyle::State_Sunken | QStyle::State_On; break;
            default: break;
        }
        option.state |= QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    } else {
        const QBrush fill = palette().button();
        qDrawWinButton(&painter, rect(), palette(), pushed || checked_, &fill);
    }
    DrawIcon(painter, pushed, themed);
}

// ---- Hot-track button ---------------------------------------------------------------------

CHotTrackButton::CHotTrackButton(QWidget* parent) : CThemedButton(parent) {}

void CHotTrackButton::SetChecked(int checked) {
    // Reduced to 0 or 1 first, so that going from 1 to 7 counts as no change.
    checked = checked ? 1 : 0;
    if (checked == checked_) return;
    checked_ = checked;
    update();
}

int CHotTrackButton::ThemeState(bool pushed, bool disabled, bool hot, bool checked) {
    if (pushed) return 3;
    if (disabled) return 4;
    // Gives 1 plain, 2 hot, 5 checked and 6 checked and hot.
    return (checked ? 5 : 1) + (hot ? 1 : 0);
}

void CHotTrackButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool themed = OpenTheme(this, "Toolbar", true) && IsThemed();
    const bool pushed = isDown();
    if (themed) {
        // The parent's background shows through; the style draws the flat button over it.
        QStyleOptionToolButton option;
        option.initFrom(this);
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On);
        option.state |= QStyle::State_AutoRaise;
        const int state = ThemeState(pushed, !isEnabled(), IsHot(), checked_);
        if (state == 3) option.state |= QStyle::State_Sunken | QStyle::State_Raised;
        if (state == 2 || state == 6) option.state |= QStyle::State_MouseOver | QStyle::State_Raised;
        if (state == 5 || state == 6) option.state |= QStyle::State_On;
        // Plain and disabled buttons get no panel, so only their icon shows, even when a disabled
        // one is checked.
        if (state != 1 && state != 4) style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    } else {
        painter.fillRect(rect(), palette().button());
        // While the button is held and the pointer dragged off, isDown and the hot state turn
        // false, and pressed_ keeps the raised frame until the release.
        if (pushed) {
            qDrawShadeRect(&painter, rect(), palette(), true, 1);
        } else if ((IsHot() || IsPressed()) && isEnabled()) {
            qDrawShadeRect(&painter, rect(), palette(), false, 1);
        }
    }
    DrawIcon(painter, pushed, themed);
}

}  // namespace halvarn
