/*
 * Measures texts in their fonts and only ever enlarges: KeepHintsWhole raises minimum widths of
 * line edits, and WidenForTitle resizes a top-level window.
 */
#include "foundation/ui/window_width.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>

namespace halvarn {

int TitleBarWidth(const QString& title) {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + kTitleBarButtonsWidth;
}

int HintWidth(const QLineEdit* edit) {
    if (!edit || edit->placeholderText().isEmpty()) return 0;
    // The edit's hinted width is 17 'x' wide plus its frame and margins; those it keeps.
    const QFontMetrics metrics(edit->font());
    // With a size hint of 142 and an 'x' of 7, 142 - 119 leaves 23, so a 200 pixel hint needs 223.
    const int chrome = edit->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    return metrics.horizontalAdvance(edit->placeholderText()) + std::max(chrome, 0);
}

void KeepHintsWhole(QWidget* window) {
    if (!window) return;
    for (QLineEdit* edit : window->findChildren<QLineEdit*>())
        if (const int width = HintWidth(edit); width > edit->minimumWidth()) edit->setMinimumWidth(width);
}

void WidenForTitle(QWidget* window) {
    if (!window || !window->isWindow()) return;
    // The window's maximum width caps the result, so a long title may still be cut.
    const int width = std::min(TitleBarWidth(window->windowTitle()), window->maximumWidth());
    if (window->width() < width) window->resize(width, window->height());
}

}  // namespace halvarn
