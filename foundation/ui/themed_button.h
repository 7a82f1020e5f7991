#pragma once
// Buttons of the system's own look: the keyboard, mouse and hot-tracking behaviour they share
// (one click per key press on release, however long the key repeats; a double click gives two
// clicks), a check-box push button and a flat hot-tracking tool button, each showing an icon.
#include <QPoint>
#include <QPushButton>

#include "foundation/ui/themed_control.h"

namespace halvarn {

class CThemedButton : public QPushButton, public CThemedControl {
    Q_OBJECT
public:
    explicit CThemedButton(QWidget* parent = nullptr);
    explicit CThemedButton(const QString& text, QWidget* parent = nullptr);

    bool IsHot() const { return hot_; }
    bool IsPressed() const { return pressed_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // Where an icon of the given size sits: centred, one pixel right (and down when not themed)
    // while the button is pushed.
    QPoint IconPosition(int iconSize, bool pushed, bool themed) const;
    // The system icon size.
    int SystemIconSize() const;
    void DrawIcon(QPainter& painter, bool pushed, bool themed) const;

private:
    void SetHot(bool hot);
    bool hot_ = false;
    bool pressed_ = false;
    bool doubleClickPending_ = false;
};

// A push button that stays pushed in while checked; the check toggles with every click.
class CThemedCheckBoxButton : public CThemedButton {
    Q_OBJECT
public:
    explicit CThemedCheckBoxButton(QWidget* parent = nullptr);
    int GetCheck() const { return checked_; }
    void SetCheck(int checked) { checked_ = checked ? 1 : 0; }  // no repaint

    // Theme state of the "Button" push-button drawing: 3 pushed, 4 disabled, 2 hot, 3 checked, else 1.
    static int ThemeState(bool pushed, bool disabled, bool hot, bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int checked_ = 0;
};

// A flat tool-bar button that shows a frame while the pointer is over it.
class CHotTrackButton : public CThemedButton {
    Q_OBJECT
public:
    explicit CHotTrackButton(QWidget* parent = nullptr);
    int GetChecked() const { return checked_; }
    // Repaints only when the value changes.
    void SetChecked(int checked);

    // Theme state of the "Toolbar" button drawing: 3 pushed, 4 disabled, else (checked ? 5 : 1) + hot.
    static int ThemeState(bool pushed, bool disabled, bool hot, bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int checked_ = 0;
};

}  // namespace halvarn
