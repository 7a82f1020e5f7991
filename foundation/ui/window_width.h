#pragma once
// How wide a window must open so that the window manager shows its title whole and its empty
// line edits show their hints whole. Qt cannot ask the window manager, so the title is
// measured in the title font, bold as window managers draw it, with a fixed allowance for the
// window's icon, its minimise, maximise and close buttons and the bar's padding.
#include <QString>

class QLineEdit;
class QWidget;

namespace halvarn {

// The title bar's room beside the title text.
inline constexpr int kTitleBarButtonsWidth = 160;

// The client width at which the title bar shows the title whole.
int TitleBarWidth(const QString& title);
// The edit's width at which its hint (placeholder text) is shown whole; 0 without a hint.
int HintWidth(const QLineEdit* edit);
// Gives every line edit of the window with a hint at least that hint's width as its smallest.
void KeepHintsWhole(QWidget* window);
// Widens the window to its title bar's width when it is narrower.
void WidenForTitle(QWidget* window);

}  // namespace halvarn
