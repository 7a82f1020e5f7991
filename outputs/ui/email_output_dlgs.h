#pragma once
// The e-mail output's dialogs: the job dialog adds the recipients to the common job controls;
// the settings dialog holds the sender and the mail server with its sign-in (the password
// edit hides what it holds).
#include "presentation/ui/data_output_job_dlg.h"
#include "presentation/ui/data_output_settings_dlg.h"

class QCheckBox;
class QLineEdit;

namespace halvarn {

class CEmailOutputJobDlg : public CDataOutputJobDlg {
    Q_OBJECT
public:
    explicit CEmailOutputJobDlg(QWidget* parent = nullptr);

    void InitControls() override;
    void ShowValues() override;
    bool ReadValues() override;

    QLineEdit* ToEdit() const { return to_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadTo();
    QLineEdit* to_ = nullptr;
};

class CEmailOutputSettingsDlg : public CDataOutputSettingsDlg {
    Q_OBJECT
public:
    explicit CEmailOutputSettingsDlg(QWidget* parent = nullptr);

    void InitControls() override;
    void ShowValues() override;
    void UpdateControlStates() override;
    // The port text as a decimal number; 0, below or no number gives 25.
    void OnOK() override;

    struct Controls {
        QLineEdit* from;
        QLineEdit* host;
        QLineEdit* port;
        QCheckBox* authenticate;
        QLineEdit* user;
        QLineEdit* password;
        QCheckBox* allowPlain;
    };
    const Controls& EmailControls() const { return c_; }

private:
    Controls c_{};
};

}  // namespace halvarn
