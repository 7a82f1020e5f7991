/*
 * Flattens a window's nested layouts and containers into one list of Tab stops, then links the
 * list with Qt's setTabOrder. AddLayout and AddWidget call each other down the tree: the first
 * orders a layout's items, the second decides whether a widget is a stop, a container to open, or
 * both. AddUnplacedChildren then picks up children the layout does not hold. The three append to
 * one vector, which the last also reads to skip widgets already covered.
 */
#include "foundation/ui/tab_order.h"

#include <algorithm>

#include <QGridLayout>
#include <QLayout>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

namespace halvarn {

namespace {

void AddWidget(QWidget* widget, std::vector<QWidget*>* out);

void AddLayout(QLayout* layout, std::vector<QWidget*>* out) {
    if (!layout) return;
    auto addItem = [out](QLayoutItem* item) {
        if (!item) return;
        if (QWidget* w = item->widget()) AddWidget(w, out);
        else if (QLayout* inner = item->layout()) AddLayout(inner, out);
    };
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        // Row by row; an item spanning cells is taken at its first.
        std::vector<QLayoutItem*> seen;
        for (int row = 0; row < grid->rowCount(); ++row)
            for (int column = 0; column < grid->columnCount(); ++column) {
                // itemAtPosition gives the same item for each cell it covers, so without seen a
                // button spanning columns 0 and 1 would be listed twice.
                QLayoutItem* item = grid->itemAtPosition(row, column);
                if (!item || std::find(seen.begin(), seen.end(), item) != seen.end()) continue;
                seen.push_back(item);
                addItem(item);
            }
        return;
    }
    for (int i = 0; i < layout->count(); ++i) addItem(layout->itemAt(i));
}

// Children without a layout's place (a tab widget's pages, a scroll area's content) come in
// through their container; anything else a widget holds outside its layout comes last.
void AddUnplacedChildren(QWidget* widget, std::vector<QWidget*>* out) {
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow()) continue;
        if (widget->layout() && widget->layout()->indexOf(child) >= 0) continue;
        if (std::find(out->begin(), out->end(), child) != out->end()) continue;
        bool inside = false;
        // indexOf does not find widgets placed by a nested layout, so this test leaves out a child
        // that lies inside a listed widget or already contains one.
        for (QWidget* known : *out) inside = inside || known->isAncestorOf(child) || child->isAncestorOf(known);
        if (!inside) AddWidget(child, out);
    }
}

void AddWidget(QWidget* widget, std::vector<QWidget*>* out) {
    if (!widget || widget->isWindow()) return;
    if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        out->push_back(tabs->tabBar());
        // Every page is walked, shown or not, so the chain still holds after the user changes
        // tabs.
        for (int i = 0; i < tabs->count(); ++i) AddWidget(tabs->widget(i), out);
        return;
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(widget)) {
        for (int i = 0; i < stack->count(); ++i) AddWidget(stack->widget(i), out);
        return;
    }
    if (auto* splitter = qobject_cast<QSplitter*>(widget)) {
        for (int i = 0; i < splitter->count(); ++i) AddWidget(splitter->widget(i), out);
        return;
    }
    if (auto* scroll = qobject_cast<QScrollArea*>(widget)) {
        AddWidget(scroll->widget(), out);
        return;
    }
    // A control that takes focus is one stop; a checkable group box's controls follow it.
    const bool control = (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
    if (control) out->push_back(widget);
    // A control without a layout ends the walk, so the inner widgets of a composite control do not
    // become stops.
    if (control && !widget->layout()) return;
    AddLayout(widget->layout(), out);
    AddUnplacedChildren(widget, out);
}

}  // namespace

std::vector<QWidget*> ControlsInLayoutOrder(QWidget* root) {
    std::vector<QWidget*> controls;
    if (!root) return controls;
    AddLayout(root->layout(), &controls);
    AddUnplacedChildren(root, &controls);
    return controls;
}

void ChainTabOrder(QWidget* root, QWidget* after) {
    QWidget* previous = after;
    for (QWidget* control : ControlsInLayoutOrder(root)) {
        // With after = X and controls A, B, C the calls are X-A, A-B, B-C; without after, the
        // first is A-B.
        if (previous) QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

}  // namespace halvarn
