/*
 * Works out from the screen's available area and the thickness of the window's frame how far a
 * shown window must shrink, and then how far it must shift.
 */
#include "foundation/ui/screen_fit.h"

#include <QScreen>
#include <QWidget>

namespace halvarn {

void KeepWindowOnScreen(QWidget* window) {
    const QScreen* shown = window ? window->screen() : nullptr;
    if (!shown || !window->isWindow() || !window->isVisible() ||
        (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    const QRect area = shown->availableGeometry();
    const QSize frame = window->frameGeometry().size() - window->size();
    const QSize fitting = window->size().boundedTo(area.size() - frame).expandedTo(window->minimumSize());
    if (fitting != window->size()) window->resize(fitting);
    const QRect outer(window->frameGeometry().topLeft(), fitting + frame);
    int dx = 0, dy = 0;
    if (outer.right() > area.right()) dx = area.right() - outer.right();
    if (outer.bottom() > area.bottom()) dy = area.bottom() - outer.bottom();
    // Left and top are tested last, so they win when the window stays larger than the area: for an
    // area of 0 to 999 and a window of 0 to 1199, dx becomes -200 and then 0 again.
    if (outer.left() + dx < area.left()) dx = area.left() - outer.left();
    if (outer.top() + dy < area.top()) dy = area.top() - outer.top();
    if (dx || dy) window->move(window->pos() + QPoint(dx, dy));
}

bool IsFramed(const QWidget* window) { return window && window->frameGeometry().size() != window->size(); }

}  // namespace halvarn
