#pragma once
// "<level> password entry": asks for the password of an access level before the level is raised. In
// choose mode (a level whose password was never set) it asks for a new password twice and
// keeps only its salted hash.
#include <functional>
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;

namespace halvarn {

class CPasswordDlg : public QDialog {
    Q_OBJECT
public:
    // Accepts only an entry for which check answers true; the title names the level.
    CPasswordDlg(const std::string& levelName, std::function<bool(const std::string&)> check,
                 QWidget* parent = nullptr);
    // Choose mode: a new password for the named level, typed twice.
    CPasswordDlg(const std::string& levelName, QWidget* parent = nullptr);

    bool IsChooseMode() const { return !check_; }
    // After OK in choose mode: the hash of the chosen password.
    const std::string& GetChosenHash() const { return chosenHash_; }

    QLineEdit* PasswordEdit() const { return password_; }
    QLineEdit* CopyEdit() const { return copy_; }

    void accept() override;

private:
    void Build(const std::string& levelName, const std::string& prompt);
    void Refuse(const std::string& message);

    std::function<bool(const std::string&)> check_;
    std::string chosenHash_;
    QLineEdit* password_ = nullptr;
    QLineEdit* copy_ = nullptr;
};

}  // namespace halvarn
