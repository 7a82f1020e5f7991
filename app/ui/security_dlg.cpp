/*
 * Asks for a password and with it sets or lifts the lock in a record that belongs to the caller.
 * IsUnlockMode reads the record's locked flag anew at each call, so InitControls and OnOK agree on
 * the mode as long as nothing else changes the record in between. Record and product name have to
 * be set before InitControls, which words the dialog from them. OnOK writes to the record only
 * after its checks have passed.
 */
#include "app/ui/security_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/access_lock.h"
#include "app/password_hash.h"
#include "foundation/ui/message_box.h"
#include "platform/format.h"

namespace halvarn {

CSecurityDlg::CSecurityDlg(QWidget* parent) : CStickyDlg(parent) {
    auto* top = new QVBoxLayout(this);
    instructions_ = new QLabel(this);
    instructions_->setWordWrap(true);
    top->addWidget(instructions_);
    auto* grid = new QGridLayout;
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    copyLabel_ = new QLabel("And again:", this);
    copy_ = new QLineEdit(this);
    copy_->setEchoMode(QLineEdit::Password);
    grid->addWidget(new QLabel("Password:", this), 0, 0);
    grid->addWidget(password_, 0, 1);
    grid->addWidget(copyLabel_, 1, 0);
    grid->addWidget(copy_, 1, 1);
    top->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSecurityDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSecurityDlg::reject);
    top->addWidget(buttons);
    SetRememberPosition(true);
}

// Also false without a record: the dialog then shows its locking texts.
bool CSecurityDlg::IsUnlockMode() const { return record_ && record_->locked; }

void CSecurityDlg::InitControls() {
    // The placement lives in a key of the dialog's own name below the one it is given.
    if (!GetStickyKey().empty()) SetStickyKey(GetStickyRoot(), StrFormat("%s\\%s", GetStickyKey().c_str(), "Security"));
    const char* product = productName_.c_str();
    if (IsUnlockMode()) {
        setWindowTitle(QString::fromStdString(StrFormat("Unlock %s", product)));
        instructions_->setText(QString::fromStdString(StrFormat(
            "Please enter the correct password to unlock sensitive %s functions. The password is case-sensitive.",
            product)));
        copyLabel_->hide();
        copy_->hide();
    } else {
        setWindowTitle(QString::fromStdString(StrFormat("Lock %s", product)));
        instructions_->setText(QString::fromStdString(
            StrFormat("Please enter a password of your choice which will be needed to unlock sensitive %s functions. "
                      "The password is case-sensitive.",
                      product)));
    }
    // The base runs last, with the key, the texts and the hidden copy row already in place.
    CStickyDlg::InitControls();
}

// Both boxes are emptied, so even after a mere mismatch the operator types everything again. The
// callers return without reaching the base's OnOK, and the record stays as it was.
void CSecurityDlg::Refuse(const std::string& message) {
    ShowMessageBox(this, message, MessageIcon::kError);
    password_->clear();
    copy_->clear();
    password_->setFocus();
}

void CSecurityDlg::OnOK() {
    if (!record_) return;
    const std::string entry = password_->text().toStdString();
    if (IsUnlockMode()) {
        if (!CheckPassword(entry, record_->passwordHash))
            return Refuse("The password entered is incorrect. Please try again.");
        record_->locked = false;  // the hash stays in the record
        password_->clear();
        CStickyDlg::OnOK();
        return;
    }
    const std::string copy = copy_->text().toStdString();
    // Empty boxes are caught before the comparison: two empty entries would match and lock the
    // program with an empty password.
    if (entry.empty() || copy.empty()) return Refuse("Please enter your chosen password in both boxes.");
    if (entry != copy) return Refuse("The password and copy entered did not match. Please enter them again.");
    const char* product = productName_.c_str();
    const std::string question = StrFormat(
        "Once locked, %s can only be unlocked using the password you have entered. Make a note of it somewhere "
        "safe!\n\nAre you sure you want to lock %s?",
        product, product);
    // An answer other than Yes leaves both entries in their boxes and the record untouched.
    if (ShowMessageBox(this, question, MessageIcon::kQuestion, MessageButtons::kYesNo) != kIdYes) return;
    record_->passwordHash = HashPassword(entry);
    record_->locked = true;
    password_->clear();
    copy_->clear();
    CStickyDlg::OnOK();
}

}  // namespace halvarn
