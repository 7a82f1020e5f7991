#pragma once
// A walk over a window's widget tree for what an operator would see as broken: a visible
// control outside the screen, cut by its parent or drawn over a sibling. Controls inside a
// scroll area's content are reachable by scrolling and are held only to their siblings. A
// second walk finds the texts a window shows cut.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QWidget>
#include <string>
#include <vector>

#include "foundation/ui/elided_label.h"
#include "foundation/ui/window_width.h"

namespace halvarn::test {

inline std::string DescribeWidget(const QWidget* w) {
    std::string name = w->metaObject()->className();
    if (!w->objectName().isEmpty()) name += " '" + w->objectName().toStdString() + "'";
    for (const char* property : {"text", "title", "windowTitle"}) {
        const QVariant value = w->property(property);
        if (value.isValid() && !value.toString().isEmpty()) {
            name += " \"" + value.toString().left(40).toStdString() + "\"";
            break;
        }
    }
    return name;
}

inline std::string DescribeRect(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

namespace layout_detail {

inline bool IsScrolledContent(const QWidget* parent) {
    auto* area = parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    return area && area->viewport() == parent;
}

inline void Walk(QWidget* widget, QWidget* window, const QRect& screen, bool scrolled,
                 std::vector<std::string>* faults) {
    std::vector<QWidget*> shown;
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow() || !child->isVisible() || child->geometry().isEmpty()) continue;
        shown.push_back(child);
    }
    const bool content = IsScrolledContent(widget);
    for (size_t i = 0; i < shown.size(); ++i) {
        QWidget* child = shown[i];
        const QRect r = child->geometry();
        if (!content && !widget->rect().contains(r))
            faults->push_back(DescribeWidget(child) + " at " + DescribeRect(r) + " is cut by " + DescribeWidget(widget) +
                              " of " + DescribeRect(widget->rect()));
        const bool childScrolled = scrolled || content;
        if (!childScrolled) {
            const QRect onScreen(child->mapTo(window, QPoint(0, 0)), r.size());
            if (!screen.contains(onScreen))
                faults->push_back(DescribeWidget(child) + " at " + DescribeRect(onScreen) + " lies outside the screen " +
                                  DescribeRect(screen));
        }
        // A tab bar's scroll buttons share their border by the style's design.
        if (!qobject_cast<QTabBar*>(widget))
            for (size_t j = i + 1; j < shown.size(); ++j)
                if (r.intersects(shown[j]->geometry()))
                    faults->push_back(DescribeWidget(child) + " at " + DescribeRect(r) + " overlaps " +
                                      DescribeWidget(shown[j]) + " at " + DescribeRect(shown[j]->geometry()));
        Walk(child, window, screen, childScrolled, faults);
    }
}

}  // namespace layout_detail

// The faults of a shown window whose top left corner lies at the screen's, for a screen of
// the given size.
inline std::vector<std::string> LayoutFaults(QWidget* window, const QSize& screen) {
    std::vector<std::string> faults;
    const QRect area(QPoint(0, 0), screen);
    if (!area.contains(QRect(QPoint(0, 0), window->size())))
        faults.push_back(DescribeWidget(window) + " of " + DescribeRect(window->rect()) + " does not fit the screen " +
                         DescribeRect(area));
    layout_detail::Walk(window, window, area, false, &faults);
    return faults;
}

// Whether a label shows less of its text than it holds: a wrapped one lower than its lines
// need, another narrower than its line.
inline bool TextCut(const QLabel* label) {
    if (label->wordWrap()) return label->height() < label->heightForWidth(label->width());
    return label->width() < label->sizeHint().width();
}

// The width a drop-down's closed field gives a choice's text (its icon beside it); the list
// that drops down is as wide as the field.
inline int ComboTextRoom(const QComboBox* combo, int index) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const int icon = combo->itemIcon(index).isNull() ? 0 : combo->iconSize().width() + 4;
    return field.width() - 2 - icon;  // the label keeps a pixel clear on each side
}

// The texts a shown window cuts: its title wider than its title bar (the title font's width
// plus the window manager's buttons, TitleBarWidth), a label's text wider than the label, an
// empty line edit's hint wider than the edit, a drop-down's choice wider than its field.
// Labels that cut long texts in the middle by design (whole in their tooltip) are left out.
inline std::vector<std::string> CutTexts(QWidget* window) {
    std::vector<std::string> cut;
    if (window->isWindow() && window->width() < TitleBarWidth(window->windowTitle()))
        cut.push_back("the title \"" + window->windowTitle().toStdString() + "\" needs " +
                      std::to_string(TitleBarWidth(window->windowTitle())) + " of " + std::to_string(window->width()));
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty() || dynamic_cast<const CElidedLabel*>(label)) continue;
        if (TextCut(label))
            cut.push_back(DescribeWidget(label) + " at " + DescribeRect(label->geometry()) + " needs " +
                          std::to_string(label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().width()));
    }
    for (const QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        if (!edit->isVisibleTo(window) || !edit->text().isEmpty() || edit->width() >= HintWidth(edit)) continue;
        cut.push_back("the hint \"" + edit->placeholderText().toStdString() + "\" needs " +
                      std::to_string(HintWidth(edit)) + " of " + std::to_string(edit->width()));
    }
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        if (!combo->isVisibleTo(window) || combo->isEditable() || combo->count() == 0) continue;
        const QFontMetrics metrics(combo->font());
        for (int i = 0; i < combo->count(); ++i) {
            const int needed = metrics.horizontalAdvance(combo->itemText(i));
            if (needed > ComboTextRoom(combo, i))
                cut.push_back("the choice \"" + combo->itemText(i).toStdString() + "\" needs " + std::to_string(needed) +
                              " of " + std::to_string(ComboTextRoom(combo, i)) + " in a drop-down of " +
                              std::to_string(combo->width()));
        }
        // The list as it drops down: each choice as wide as the list draws it.
        combo->showPopup();
        const QAbstractItemView* list = combo->view();
        const int room = list->viewport()->width();
        for (int i = 0; i < combo->count(); ++i) {
            const int needed = list->sizeHintForIndex(combo->model()->index(i, combo->modelColumn())).width();
            if (needed > room)
                cut.push_back("the choice \"" + combo->itemText(i).toStdString() + "\" needs " + std::to_string(needed) +
                              " of " + std::to_string(room) + " in the list of a drop-down of " +
                              std::to_string(combo->width()));
        }
        combo->hidePopup();
    }
    return cut;
}

}  // namespace halvarn::test
