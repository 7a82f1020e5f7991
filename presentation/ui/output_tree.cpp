#include "presentation/ui/output_tree.h"

#include <QAbstractItemDelegate>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <utility>
#include <vector>

namespace halvarn {

int COutputTree::NamesWidth() const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rootIndent = rootIsDecorated() ? 1 : 0;
    int widest = 0;
    // Breadth-first over every item, shown or folded, with its depth.
    std::vector<std::pair<const QTreeWidgetItem*, int>> items;
    for (int i = 0; i < topLevelItemCount(); ++i) items.emplace_back(topLevelItem(i), 0);
    for (size_t next = 0; next < items.size(); ++next) {
        const auto [item, depth] = items[next];
        const int cell = itemDelegate()->sizeHint(option, indexFromItem(item, 0)).width();
        widest = std::max(widest, indentation() * (depth + rootIndent) + cell);
        for (int i = 0; i < item->childCount(); ++i) items.emplace_back(item->child(i), depth + 1);
    }
    return widest + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

}  // namespace halvarn
