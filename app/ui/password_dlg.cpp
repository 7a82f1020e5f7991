/*
 * Asks for an access level's password, or lets the user choose one, in a single dialog whose mode
 * depends on whether a check function was given. Build lays out one or two hidden entry fields to
 * suit the mode, and OK leads to accept, which either closes the dialog or hands a message to
 * Refuse and leaves it open. The caller therefore sees Accepted only after a correct entry or a
 * valid choice, and reads the chosen hash afterwards.
 */
#include "app/ui/password_dlg.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/password_hash.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/window_width.h"
#include "platform/format.h"

namespace halvarn {

CPasswordDlg::CPasswordDlg(const std::string& levelName, std::function<bool(const std::string&)> check,
                           QWidget* parent)
    : QDialog(parent), check_(std::move(check)) {
    // check_ is already set here, which Build needs to tell the mode.
    Build(levelName, "Please enter the correct password:");
}

// Leaving check_ empty is what selects choose mode.
CPasswordDlg::CPasswordDlg(const std::string& levelName, QWidget* parent) : QDialog(parent) {
    Build(levelName, StrFormat("No password has been chosen for the %s access level yet. Please enter a password of your "
                    "choice which will be needed to change to this level. The password is case-sensitive.",
                    levelName.c_str()));
}

void CPasswordDlg::Build(const std::string& levelName, const std::string& prompt) {
    const QString title = QString::fromStdString(StrFormat("%s password entry", levelName.c_str()));
    setWindowTitle(title);
    // Wide enough that the window manager need not cut the title.
    setMinimumWidth(std::max(360, TitleBarWidth(title)));
    auto* top = new QVBoxLayout(this);
    auto* text = new QLabel(QString::fromStdString(prompt), this);
    text->setWordWrap(true);
    top->addWidget(text);
    auto* form = new QFormLayout;
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    if (IsChooseMode()) {
        form->addRow("Password:", password_);
        copy_ = new QLineEdit(this);
        copy_->setEchoMode(QLineEdit::Password);
        form->addRow("And again:", copy_);
    } else {
        form->addRow(password_);
    }
    top->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Connected to the override, so OK does not close the dialog before the entry is judged.
    connect(buttons, &QDialogButtonBox::accepted, this, &CPasswordDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPasswordDlg::reject);
    top->addWidget(buttons);
}

// Clears the entries and returns the focus for another try; copy_ is null when only one field was
// built.
void CPasswordDlg::Refuse(const std::string& message) {
    ShowMessageBox(this, message, IsChooseMode() ? MessageIcon::kError : MessageIcon::kWarning);
    password_->clear();
    if (copy_) copy_->clear();
    password_->setFocus();
}

void CPasswordDlg::accept() {
    const std::string entry = password_->text().toStdString();
    if (!IsChooseMode()) {
        if (!check_(entry)) return Refuse("The password entered is incorrect.");
        QDialog::accept();
        return;
    }
    const std::string copy = copy_->text().toStdString();
    // Tested before the comparison, since two empty boxes would match.
    if (entry.empty() || copy.empty()) return Refuse("Please enter your chosen password in both boxes.");
    if (entry != copy) return Refuse("The password and copy entered did not match. Please enter them again.");
    // Only the hash outlasts the dialog's fields, which are emptied before it closes.
    chosenHash_ = HashPassword(entry);
    password_->clear();
    copy_->clear();
    QDialog::accept();
}

}  // namespace halvarn
