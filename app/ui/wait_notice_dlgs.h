#pragma once
// The two "please wait" windows of the application object: the opening window while the
// program starts, the closing window while the main window takes the ingesters down. Each is
// the program's icon beside one line of text; their OK and Cancel are hidden and disabled, so
// the operator cannot close them.
#include "foundation/ui/sticky_dlg.h"

class QLabel;
class QPushButton;

namespace halvarn {

class CWaitNoticeDlg : public CStickyDlg {
    Q_OBJECT
public:
    CWaitNoticeDlg(const char* text, QWidget* parent);
    QLabel* Text() const { return text_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    // Neither Escape nor the close box ends the wait.
    void OnOK() override {}
    void OnCancel() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* text_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

class COpeningDlg : public CWaitNoticeDlg {
    Q_OBJECT
public:
    explicit COpeningDlg(QWidget* parent = nullptr);
};

class CClosingDlg : public CWaitNoticeDlg {
    Q_OBJECT
public:
    explicit CClosingDlg(QWidget* parent = nullptr);
};

}  // namespace halvarn
