#pragma once
// The output tree of the presentation page: file types, their outputs and the outputs' jobs,
// each with its check box.
#include <QTreeWidget>

namespace halvarn {

class COutputTree : public QTreeWidget {
public:
    // Names up to this many characters are shown whole where the page allows; a longer one
    // scrolls the tree sideways.
    static constexpr int kWholeNameLength = 64;

    explicit COutputTree(QWidget* parent = nullptr);
    // The width that shows every name whole (up to kWholeNameLength characters) as it is
    // indented when shown, those in folded branches too (a branch unfolded later must not cut
    // its jobs), with the frame and room for a vertical scroll bar.
    int NamesWidth() const;
    // The tree's width beside its details in a splitter of that width: its names whole, while
    // the details keep a third, or a tenth where the names need more.
    int WidthBeside(int splitterWidth) const;
};

}  // namespace halvarn
