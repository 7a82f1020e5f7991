#include "foundation/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace halvarn {

namespace {
MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}
}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    MessageBoxHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

int ShowMessageBox(QWidget* parent, const std::string& text, MessageIcon icon, MessageButtons buttons) {
    if (Handler()) return Handler()(parent, text, icon, buttons);
    QMessageBox::Icon qicon = QMessageBox::Information;
    switch (icon) {
        case MessageIcon::kInformation: qicon = QMessageBox::Information; break;
        case MessageIcon::kWarning: qicon = QMessageBox::Warning; break;
        case MessageIcon::kQuestion: qicon = QMessageBox::Question; break;
        case MessageIcon::kError: qicon = QMessageBox::Critical; break;
    }
    const bool yesNo = buttons == MessageButtons::kYesNo;
    QMessageBox box(qicon, QApplication::applicationDisplayName(), QString::fromStdString(text),
                    yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
    const int answer = box.exec();
    if (!yesNo) return kIdOk;
    return answer == QMessageBox::Yes ? kIdYes : kIdNo;
}

}  // namespace halvarn
