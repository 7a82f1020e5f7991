#pragma once
// The output tree of the presentation page: file types, their outputs and the outputs' jobs,
// each with its check box.
#include <QTreeWidget>

namespace halvarn {

class COutputTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // The width that shows every name whole as it is indented when shown, those in folded
    // branches too (a branch unfolded later must not cut its jobs), with the frame and room
    // for a vertical scroll bar.
    int NamesWidth() const;
};

}  // namespace halvarn
