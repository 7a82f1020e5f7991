#pragma once
// An edit and a static text whose borders are painted in the edit-border style of the theme:
// an edit's border shows focused, disabled (also for read-only edits without the focus) or
// normal; the static's border always shows the read-only look.
#include <QLabel>
#include <QLineEdit>

#include "foundation/ui/themed_control.h"

namespace halvarn {

// Edit border states, with the theme's numbers.
enum EditBorderState : int { kBorderNormal = 1, kBorderFocused = 3, kBorderDisabled = 4 };

class CThemedEdit : public QLineEdit, public CThemedControl {
    Q_OBJECT
public:
    explicit CThemedEdit(QWidget* parent = nullptr);
    // Disabled, then focused, then read-only (shown as disabled), else normal.
    int BorderState() const;
    static int BorderState(bool disabled, bool focused, bool readOnly);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class CThemedStatic : public QLabel, public CThemedControl {
    Q_OBJECT
public:
    explicit CThemedStatic(QWidget* parent = nullptr);
    explicit CThemedStatic(const QString& text, QWidget* parent = nullptr);
    // Whether the themed border is drawn (a static with a frame); false falls back to QLabel.
    bool HasBorder() const { return border_; }
    void SetBorder(bool border);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool border_ = true;
};

// Paints the border ring of an edit-like frame in the given state; false when the control is
// not themed or has no border, so the default painting stays.
bool DrawThemedBorder(CThemedControl* control, QWidget* window, QPainter& painter, int state);

}  // namespace halvarn
