#pragma once
// Message boxes of the dialog toolkit. Every question and warning goes through one function so
// that a scripted run (and the tests) can answer it without a modal loop.
#include <functional>
#include <string>

class QWidget;

namespace halvarn {

enum class MessageIcon { kInformation, kWarning, kQuestion, kError };
enum class MessageButtons { kOk, kYesNo, kYesNoCancel };
// The answers, with the numbers the system's own code compares against. Closing a question
// with Escape or the window's close button answers No (Yes/No) or Cancel (Yes/No/Cancel).
enum : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// Shows a message box over parent (titled with the program's name, see SetMessageBoxTitle)
// and answers the button. defaultAnswer names the button that Enter presses (kIdNo for a
// question whose Yes loses data); 0 leaves the first.
int ShowMessageBox(QWidget* parent, const std::string& text, MessageIcon icon,
                   MessageButtons buttons = MessageButtons::kOk, int defaultAnswer = 0);

// Replaces the message box with a function that answers in its place; an empty function puts
// the real message box back. Answers the handler that was in force.
using MessageBoxHandler =
    std::function<int(QWidget* parent, const std::string& text, MessageIcon icon, MessageButtons buttons)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The title of every message box: the program's name as the operator knows it. Unset, the
// application's display name (the executable's file name).
void SetMessageBoxTitle(const std::string& title);

}  // namespace halvarn
