/*
 * Shows tooltips by filtering the events of registered widgets. Each widget is a key in one or
 * both of two maps, one holding a text for the whole control and one holding rectangles with ids.
 * AddTool and AddToolRect fill the maps, eventFilter reads them when Qt asks for a tip, and Forget
 * drops a widget as it is destroyed.
 */
#include "foundation/ui/tooltip_manager.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

namespace halvarn {

CToolTipManager::CToolTipManager() = default;

CToolTipManager::~CToolTipManager() {
    // The stored pointers are still alive here, because Forget has removed the widgets destroyed
    // earlier.
    for (auto& [object, text] : controls_) object->removeEventFilter(this);
    for (auto& [object, tools] : rects_) object->removeEventFilter(this);
}

bool CToolTipManager::Create(QWidget* owner) {
    if (!owner) return false;
    owner_ = owner;
    // As a child of the owner, the manager is deleted along with it.
    setParent(owner);
    owner->setAttribute(Qt::WA_AlwaysShowToolTips);
    return true;
}

// Uses the pointer only as a key, since the object is already being destroyed when this runs.
void CToolTipManager::Forget(QObject* object) {
    controls_.erase(object);
    rects_.erase(object);
}

bool CToolTipManager::AddTool(QWidget* control, const std::string& text) {
    if (!control || !control->parentWidget()) return false;
    // A widget may be in both maps, so both are checked; the filter and the destroyed connection
    // are then made just once.
    if (!controls_.count(control) && !rects_.count(control)) {
        control->installEventFilter(this);
        connect(control, &QObject::destroyed, this, [this](QObject* o) { Forget(o); });
    }
    controls_[control] = text;
    return true;
}

bool CToolTipManager::AddToolRect(QWidget* dialog, const QRect& rect, const std::string& text, int id) {
    if (!dialog) return false;
    if (!controls_.count(dialog) && !rects_.count(dialog)) {
        dialog->installEventFilter(this);
        connect(dialog, &QObject::destroyed, this, [this](QObject* o) { Forget(o); });
    }
    auto& tools = rects_[dialog];
    // A known id has its rectangle and text replaced, so a tool can be moved by adding it again.
    for (RectTool& tool : tools) {
        if (tool.id == id) {
            tool.rect = rect;
            tool.text = text;
            return true;
        }
    }
    tools.push_back({id, rect, text});
    return true;
}

bool CToolTipManager::UpdateTipText(QWidget* control, const std::string& text) {
    auto it = controls_.find(control);
    if (it == controls_.end()) return false;
    it->second = text;
    return true;
}

bool CToolTipManager::UpdateTipText(QWidget* dialog, int id, const std::string& text) {
    auto it = rects_.find(dialog);
    if (it == rects_.end()) return false;
    for (RectTool& tool : it->second) {
        if (tool.id == id) {
            tool.text = text;
            return true;
        }
    }
    return false;
}

std::string CToolTipManager::GetToolText(QWidget* control) const {
    auto it = controls_.find(control);
    return it == controls_.end() ? std::string() : it->second;
}

QString CToolTipManager::WrapTipText(const std::string& text, const QFont& font, int maxWidth) {
    const QFontMetrics metrics(font);
    QStringList out;
    for (const QString& line : QString::fromStdString(text).split('\n')) {
        QString current;
        for (const QString& word : line.split(' ')) {
            const QString tried = current.isEmpty() ? word : current + ' ' + word;
            // With maxWidth 100, a blank of 5 and words of 60, 30 and 40, the first two fit at 95
            // and the third would make 140, so it starts a new line. A single word wider than
            // maxWidth stays whole.
            if (!current.isEmpty() && metrics.horizontalAdvance(tried) > maxWidth) {
                out << current;
                current = word;
            } else {
                current = tried;
            }
        }
        out << current;
    }
    return out.join('\n');
}

bool CToolTipManager::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QObject::eventFilter(watched, event);
    auto* help = static_cast<QHelpEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    const QFont font = QToolTip::font();
    auto control = controls_.find(watched);
    // A control's own text goes before its rectangles; an empty one falls through to them.
    if (control != controls_.end() && !control->second.empty()) {
        QToolTip::showText(help->globalPos(), WrapTipText(control->second, font), widget);
        return true;
    }
    auto rect = rects_.find(watched);
    if (rect != rects_.end()) {
        for (const RectTool& tool : rect->second) {
            // The first match in the order of adding wins, and a tool with empty text lets a later
            // overlapping one show.
            if (tool.rect.contains(help->pos()) && !tool.text.empty()) {
                QToolTip::showText(help->globalPos(), WrapTipText(tool.text, font), widget, tool.rect);
                return true;
            }
        }
        // Between rectangles the old tip is hidden and the event consumed, so the widget's own
        // tooltip does not appear.
        QToolTip::hideText();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace halvarn
