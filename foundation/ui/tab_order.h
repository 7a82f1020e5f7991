#pragma once
// Tab order in reading order: the controls a window's layouts hold, in the order the layouts
// place them (a box's items in turn, a grid's row by row), so that Tab follows what the
// operator sees whatever order the controls were made in.
#include <vector>

class QWidget;

namespace halvarn {

// The controls below root that take focus by Tab, in layout order. A tab widget gives its tab
// bar and then its current page's controls; splitters and scroll areas give their panes'.
std::vector<QWidget*> ControlsInLayoutOrder(QWidget* root);

// Chains Tab through the controls of root in layout order; root's first control follows after,
// when given.
void ChainTabOrder(QWidget* root, QWidget* after = nullptr);

}  // namespace halvarn
