#pragma once
// A label for a long text such as a folder path: it shows what fits, cut in the middle with
// "...", and never widens its window beyond the screen for the text's sake. The whole text
// stays the label's text (and the owner may give it as a tooltip).
#include <QLabel>

namespace halvarn {

class CElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    // The text as drawn at the label's present width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace halvarn
