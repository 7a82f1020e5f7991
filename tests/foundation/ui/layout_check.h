#pragma once
// A walk over a window's widget tree for what an operator would see as broken: a visible
// control outside the screen, cut by its parent or drawn over a sibling. Controls inside a
// scroll area's content are reachable by scrolling and are held only to their siblings.
#include <QAbstractScrollArea>
#include <QRect>
#include <QTabBar>
#include <QWidget>
#include <string>
#include <vector>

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

}  // namespace halvarn::test
