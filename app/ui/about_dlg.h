#pragma once
// "About": the program's name, version and notice, an e-mail and a web link, and a tab with
// the acknowledgements of the libraries and data the program includes.
#include "foundation/ui/sticky_dlg.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace halvarn {

// The "Acknowledgements" page: one read-only text.
class CMorvaneAboutAcknowledgmentsDlg : public CSettingsDlg {
    Q_OBJECT
public:
    explicit CMorvaneAboutAcknowledgmentsDlg(QWidget* parent = nullptr);
    void InitControls() override;
    QPlainTextEdit* Text() const { return text_; }

private:
    QPlainTextEdit* text_;
};

class CMorvaneAboutDlg : public CStickyDlg {
    Q_OBJECT
public:
    // The version of the stored files this program writes.
    static constexpr int kFileFormatVersion = 30;
    static constexpr const char* kEmailAddress = "support@halvarn.example.org";
    static constexpr const char* kWebSite = "www.halvarn.example.org";

    explicit CMorvaneAboutDlg(QWidget* parent = nullptr);
    void InitControls() override;

    // "Version <version> (file format v30)", the version being the running program's.
    static std::string VersionLine();

    QLabel* ProgramName() const { return name_; }
    QLabel* Version() const { return version_; }
    QLabel* Notice() const { return notice_; }
    QLabel* EmailLink() const { return email_; }
    QLabel* WebLink() const { return web_; }
    QTabWidget* Tabs() const { return tabs_; }
    CMorvaneAboutAcknowledgmentsDlg* AcknowledgementsPage() const { return page_; }

private:
    QTabWidget* tabs_;
    QLabel* icon_;
    QLabel* name_;
    QLabel* version_;
    QLabel* notice_;
    QLabel* email_;
    QLabel* web_;
    QPushButton* ok_;
    QPushButton* cancel_;
    CMorvaneAboutAcknowledgmentsDlg* page_ = nullptr;
};

}  // namespace halvarn
