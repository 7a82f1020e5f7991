#include "foundation/ui/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace halvarn {

namespace {

// Room for a few characters at the least, and for forty at the most when the window opens.
constexpr int kLeastCharacters = 8;
constexpr int kMostCharacters = 40;

}  // namespace

QSize CElidedLabel::minimumSizeHint() const {
    const QSize hint = QLabel::minimumSizeHint();
    return {std::min(hint.width(), fontMetrics().averageCharWidth() * kLeastCharacters), hint.height()};
}

QSize CElidedLabel::sizeHint() const {
    const QSize hint = QLabel::sizeHint();
    return {std::min(hint.width(), fontMetrics().averageCharWidth() * kMostCharacters), hint.height()};
}

QString CElidedLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void CElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), ShownText(),
                          foregroundRole());
}

}  // namespace halvarn
