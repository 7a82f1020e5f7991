#include "presentation/ui/output_tree.h"

#include <QAbstractItemDelegate>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <utility>
#include <vector>

namespace halvarn {

COutputTree::COutputTree(QWidget* parent) : QTreeWidget(parent) {
    // Three levels down to a job: a narrower step leaves the room to its name.
    setIndentation(std::min(indentation(), 12));
}

int COutputTree::WidthBeside(int splitterWidth) const {
    // The names come first: the details (also each job's tooltip) keep a tenth at least.
    return std::min(NamesWidth(), std::max(splitterWidth * 2 / 3, splitterWidth - splitterWidth / 10));
}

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
        int cell = itemDelegate()->sizeHint(option, indexFromItem(item, 0)).width();
        if (const QString name = item->text(0); name.size() > kWholeNameLength)
            cell -= fontMetrics().horizontalAdvance(name) - fontMetrics().horizontalAdvance(name.left(kWholeNameLength));
        widest = std::max(widest, indentation() * (depth + rootIndent) + cell);
        for (int i = 0; i < item->childCount(); ++i) items.emplace_back(item->child(i), depth + 1);
    }
    return widest + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

}  // namespace halvarn
