#pragma once
// Column widths of the status lists: the width a page asks for, or more when the header text
// needs it in the font in use.
class QTreeWidget;

namespace halvarn {

// Sets the column to at least width pixels and wide enough for its header; the width set.
int FitColumn(QTreeWidget* list, int column, int width);

}  // namespace halvarn
