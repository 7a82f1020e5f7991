#pragma once
// The output tree of the presentation page: file types, their outputs and the outputs' jobs,
// each with its check box.
#include <QTreeWidget>
#include <algorithm>

namespace halvarn {

class COutputTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // The width that shows every name whole as it is indented when shown, those in folded
    // branches too (a branch unfolded later must not cut its jobs), with the frame and room
    // for a vertical scroll bar.
    int NamesWidth() const;
    // The tree's width beside its details in a splitter of that width: its names whole, while
    // the details keep a third.
    int WidthBeside(int splitterWidth) const { return std::min(NamesWidth(), splitterWidth * 2 / 3); }
};

}  // namespace halvarn
