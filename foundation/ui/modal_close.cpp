#include "foundation/ui/modal_close.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <set>

#include "foundation/ui/settings_dlg.h"
#include "platform/format.h"

namespace halvarn {

namespace {

std::string Said(const QWidget* window) {
    if (const auto* box = qobject_cast<const QMessageBox*>(window)) {
        // Its first sentence names it.
        QString first = box->text().section('\n', 0, 0).trimmed();
        if (const int end = first.indexOf(". "); end > 0) first.truncate(end + 1);
        return StrFormat("The open message \"%s\" is closed unanswered", first.toStdString().c_str());
    }
    const QString title = window->windowTitle().isEmpty() ? window->metaObject()->className() : window->windowTitle();
    const auto* settings = qobject_cast<const CSettingsDlg*>(window);
    const std::string changes = settings ? settings->UnconfirmedChanges() : std::string();
    if (!changes.empty())
        return StrFormat("The open dialog \"%s\" is closed and its unconfirmed changes to %s are discarded",
                         title.toStdString().c_str(), changes.c_str());
    return StrFormat("The open dialog \"%s\" is closed as by Cancel", title.toStdString().c_str());
}

}  // namespace

std::vector<std::string> CloseModalWindows() {
    std::vector<std::string> lines;
    // A window still there after its close would otherwise be met again and again.
    std::set<QWidget*> met;
    while (QWidget* window = QApplication::activeModalWidget()) {
        if (!met.insert(window).second) break;
        lines.push_back(Said(window));
        // done() is what OK and Cancel end in: it hides the window and ends its loop, without
        // the question a dialog's reject() may ask.
        if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->done(QDialog::Rejected);
        else window->hide();
    }
    return lines;
}

}  // namespace halvarn
