#pragma once
// A shown window kept whole on the available area of its screen, its frame included. The
// window manager frames a window after it is shown: the title bar it adds can push the foot of a
// window restored or sized for the screen off it.
class QWidget;

namespace halvarn {

// Shrinks the window to the available area (not below its smallest size) and moves it inside,
// frame and title bar included. Nothing for a hidden, maximised or full-screen window.
void KeepWindowOnScreen(QWidget* window);

// Whether the window manager has framed the window (its frame is known).
bool IsFramed(const QWidget* window);

}  // namespace halvarn
