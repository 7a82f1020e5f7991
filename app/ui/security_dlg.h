#pragma once
// "Security": locks the program with a password of the operator's choice, or unlocks it with
// that password. Only the password's salted hash goes into the lock record.
#include <string>

#include "foundation/ui/sticky_dlg.h"

class QLabel;
class QLineEdit;

namespace halvarn {

struct CLockRecord;

class CSecurityDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CSecurityDlg(QWidget* parent = nullptr);

    // Set before the window is made: the record decides the mode (unlock when it is locked).
    void SetLockRecord(CLockRecord* record) { record_ = record; }
    void SetProductName(const std::string& name) { productName_ = name; }
    bool IsUnlockMode() const;

    void InitControls() override;
    void OnOK() override;

    QLineEdit* PasswordEdit() const { return password_; }
    QLineEdit* CopyEdit() const { return copy_; }
    QLabel* CopyLabel() const { return copyLabel_; }
    QLabel* Instructions() const { return instructions_; }

private:
    void Refuse(const std::string& message);

    CLockRecord* record_ = nullptr;
    std::string productName_ = "Halvarn";
    QLabel* instructions_;
    QLineEdit* password_;
    QLabel* copyLabel_;
    QLineEdit* copy_;
};

}  // namespace halvarn
