#pragma once
// The dialogs of the raw file output: the job dialog (the common job controls with the "Save"
// and "Archive" groups, and the extension: told by the content or fixed) and the settings
// dialog (default path and default archive).
#include "presentation/ui/data_output_job_dlg.h"
#include "presentation/ui/data_output_settings_dlg.h"

class QLineEdit;
class QRadioButton;

namespace halvarn {

class CBinaryOutputJobDlg : public CDataOutputJobDlg {
    Q_OBJECT
public:
    explicit CBinaryOutputJobDlg(QWidget* parent = nullptr);

    void InitControls() override;
    void ShowValues() override;
    bool ReadValues() override;
    void UpdateControlStates() override;

    // The two extension choices set or clear "File name append extension" at once.
    void OnExtensionChoice(bool automatic);
    QRadioButton* AutomaticRadio() const { return automatic_; }
    QRadioButton* FixedRadio() const { return fixed_; }
    QLineEdit* ExtensionEdit() const { return extension_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadExtension();

    QRadioButton* automatic_ = nullptr;
    QRadioButton* fixed_ = nullptr;
    QLineEdit* extension_ = nullptr;
};

class CBinaryOutputSettingsDlg : public CDataOutputSettingsDlg {
    Q_OBJECT
public:
    explicit CBinaryOutputSettingsDlg(QWidget* parent = nullptr);
    void InitControls() override;
};

// Enters the dialogs of the output kinds of this library (raw file, database, serial, e-mail,
// TCP/IP, Tolma image and PGM outputs) in the table of output dialogs.
void RegisterOutputKindDialogs();

}  // namespace halvarn
