#pragma once
// The tooltip control of one window: child controls and client-area rectangles that explain
// themselves when the mouse rests on them. Tips are at most 1000 pixels wide; longer lines wrap
// and line breaks in a text start new lines.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <map>
#include <string>
#include <vector>

class QFont;
class QWidget;

namespace halvarn {

class CToolTipManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxTipWidth = 1000;

    CToolTipManager();
    ~CToolTipManager() override;

    // Made by the owning window (during its InitControls): tips show even while the window is
    // not active.
    bool Create(QWidget* owner);
    // A tool for a child control; false when the control or its parent is missing.
    bool AddTool(QWidget* control, const std::string& text);
    // A tool for a rectangle of the dialog's client area, with an id of its own.
    bool AddToolRect(QWidget* dialog, const QRect& rect, const std::string& text, int id);
    // Changes the text of a registered tool; false when there is none.
    bool UpdateTipText(QWidget* control, const std::string& text);
    bool UpdateTipText(QWidget* dialog, int id, const std::string& text);
    // The text of a registered tool (empty when none).
    std::string GetToolText(QWidget* control) const;

    // The text as the tip shows it: each line wrapped at blanks to maxWidth pixels.
    static QString WrapTipText(const std::string& text, const QFont& font, int maxWidth = kMaxTipWidth);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct RectTool {
        int id;
        QRect rect;
        std::string text;
    };
    void Forget(QObject* object);

    QPointer<QWidget> owner_;
    std::map<QObject*, std::string> controls_;
    std::map<QObject*, std::vector<RectTool>> rects_;
};

}  // namespace halvarn
