/*
 * Compares the requested width with the header text's measured width plus 18 pixels and applies
 * the larger, so a 40-pixel request under a 50-pixel title gives 68.
 */
#include "pipeline/ui/list_columns.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>

namespace halvarn {

int FitColumn(QTreeWidget* list, int column, int width) {
    if (!list) return 0;
    const QString text = list->headerItem() ? list->headerItem()->text(column) : QString();
    // The header's own margins and sort-arrow room.
    const int needed = QFontMetrics(list->header()->font()).horizontalAdvance(text) + 18;
    const int w = std::max(width, needed);
    list->setColumnWidth(column, w);
    return w;
}

}  // namespace halvarn
