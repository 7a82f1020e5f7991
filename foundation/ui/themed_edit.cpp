/*
 * Paints a line-edit frame from the current style on top of what the Qt base classes have drawn.
 * Each widget hands its events to HandleThemeEvent first, so a style change drops the cached theme
 * and the next paint reopens it through DrawThemedBorder.
 */
#include "foundation/ui/themed_edit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <qdrawutil.h>

namespace halvarn {

bool DrawThemedBorder(CThemedControl* control, QWidget* window, QPainter& painter, int state) {
    if (!control->OpenTheme(window, "EDIT", true) || !control->IsThemed()) return false;
    QStyleOptionFrame option;
    option.initFrom(window);
    option.lineWidth = window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, window);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    // initFrom copied the widget's real focus and enabled flags. Clearing them lets the state
    // argument alone decide, so an enabled static can still show the disabled look.
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_Enabled);
    if (state == kBorderFocused) option.state |= QStyle::State_HasFocus | QStyle::State_Enabled;
    if (state == kBorderNormal) option.state |= QStyle::State_Enabled;
    window->style()->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, window);
    return true;
}

CThemedEdit::CThemedEdit(QWidget* parent) : QLineEdit(parent) {}

int CThemedEdit::BorderState(bool disabled, bool focused, bool readOnly) {
    if (disabled) return kBorderDisabled;
    // Focus is tested before read-only: a focused read-only edit gives 3, and the same edit
    // without focus gives 4.
    if (focused) return kBorderFocused;
    if (readOnly) return kBorderDisabled;
    return kBorderNormal;
}

int CThemedEdit::BorderState() const { return BorderState(!isEnabled(), hasFocus(), isReadOnly()); }

bool CThemedEdit::event(QEvent* event) {
    HandleThemeEvent(event);
    return QLineEdit::event(event);
}

void CThemedEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (!hasFrame()) return;
    QPainter painter(this);
    // A read-only edit without the focus looks like a disabled one behind its text.
    DrawThemedBorder(this, this, painter, BorderState());
}

CThemedStatic::CThemedStatic(QWidget* parent) : QLabel(parent) { SetBorder(true); }

CThemedStatic::CThemedStatic(const QString& text, QWidget* parent) : QLabel(text, parent) { SetBorder(true); }

void CThemedStatic::SetBorder(bool border) {
    border_ = border;
    // The label itself draws no frame; the ring is painted over its margin.
    setFrameStyle(QFrame::NoFrame);
    // The margins keep the text clear of the ring; without a border they return to zero.
    setContentsMargins(border ? QMargins(4, 3, 4, 3) : QMargins());
    update();
}

bool CThemedStatic::event(QEvent* event) {
    HandleThemeEvent(event);
    return QLabel::event(event);
}

void CThemedStatic::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!border_) return;
    QPainter painter(this);
    // With themes off, a sunken panel one pixel wide takes the ring's place.
    if (!DrawThemedBorder(this, this, painter, kBorderDisabled))
        qDrawShadePanel(&painter, rect(), palette(), true, 1);
}

}  // namespace halvarn
