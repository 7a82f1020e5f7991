/*
 * Shows the toolkit's message boxes and translates Qt's answers into the kId numbers. The
 * replacement handler and the title are held for the whole process; ShowMessageBox looks at both
 * on every call, so a change takes effect from the next box.
 */
#include "foundation/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace halvarn {

namespace {
// A static inside a function is built on first use, so it is ready even when called during another
// file's static initialization.
MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}
std::string& Title() {
    static std::string title;
    return title;
}
}  // namespace

void SetMessageBoxTitle(const std::string& title) { Title() = title; }

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    // A moved-from std::function has unspecified content, so it must be assigned anew at once.
    // Passing the returned handler back in restores the earlier state.
    MessageBoxHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

int ShowMessageBox(QWidget* parent, const std::string& text, MessageIcon icon, MessageButtons buttons,
                   int defaultAnswer) {
    // The handler's answer is returned unchecked, and it is not told defaultAnswer.
    if (Handler()) return Handler()(parent, text, icon, buttons);
    QMessageBox::Icon qicon = QMessageBox::Information;
    switch (icon) {
        case MessageIcon::kInformation: qicon = QMessageBox::Information; break;
        case MessageIcon::kWarning: qicon = QMessageBox::Warning; break;
        case MessageIcon::kQuestion: qicon = QMessageBox::Question; break;
        case MessageIcon::kError: qicon = QMessageBox::Critical; break;
    }
    QMessageBox::StandardButtons choices = QMessageBox::Ok;
    if (buttons == MessageButtons::kYesNo) choices = QMessageBox::Yes | QMessageBox::No;
    if (buttons == MessageButtons::kYesNoCancel) choices = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    const QString title = Title().empty() ? QApplication::applicationDisplayName() : QString::fromStdString(Title());
    QMessageBox box(qicon, title, QString::fromStdString(text), choices, parent);
    // Names No as the answer to Escape and the close button; with three buttons Qt picks Cancel
    // for this by itself.
    if (buttons == MessageButtons::kYesNo) box.setEscapeButton(QMessageBox::No);
    if (defaultAnswer == kIdYes) box.setDefaultButton(QMessageBox::Yes);
    if (defaultAnswer == kIdNo) box.setDefaultButton(QMessageBox::No);
    if (defaultAnswer == kIdCancel) box.setDefaultButton(QMessageBox::Cancel);
    const int answer = box.exec();
    // Whatever is not an explicit Yes or No falls to the cautious answer. When CloseModalWindows
    // ends the box with done(QDialog::Rejected), a Yes/No question answers kIdNo and a
    // three-button one kIdCancel.
    switch (buttons) {
        case MessageButtons::kOk: return kIdOk;
        case MessageButtons::kYesNo: return answer == QMessageBox::Yes ? kIdYes : kIdNo;
        case MessageButtons::kYesNoCancel:
            if (answer == QMessageBox::Yes) return kIdYes;
            return answer == QMessageBox::No ? kIdNo : kIdCancel;
    }
    return kIdCancel;
}

}  // namespace halvarn
