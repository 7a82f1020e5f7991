/*
 * Builds the about box in two stages. The constructors create and lay out the widgets, with the
 * name, version and notice labels still empty; the InitControls methods then put in the icon, the
 * texts and the acknowledgements tab. The page's text comes from GetAcknowledgementsText, and
 * VersionLine makes the version text from the running program's own file.
 */
#include "app/ui/about_dlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/app_names.h"
#include "app/ui/acknowledgements.h"
#include "app/ui/app_icon.h"
#include "foundation/path_utils.h"
#include "halvarn_version.h"
#include "platform/format.h"
#include "platform/special_folders.h"

namespace halvarn {

namespace {

// The target and the text are both escaped because they are put into HTML: a "&" or a quote would
// otherwise change the markup. With setOpenExternalLinks Qt opens a clicked link itself, so no
// handler has to be connected.
QLabel* Link(const QString& target, const QString& text, QWidget* parent) {
    auto* label = new QLabel(QString("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped()), parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    return label;
}

}  // namespace

// ---- Acknowledgements page -----------------------------------------------------------------

CMorvaneAboutAcknowledgmentsDlg::CMorvaneAboutAcknowledgmentsDlg(QWidget* parent) : CSettingsDlg(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(text_);
}

// The text is gathered here and not in the constructor, since it asks the libraries for their
// versions and may have to wait for the netCDF guard.
void CMorvaneAboutAcknowledgmentsDlg::InitControls() {
    text_->setPlainText(QString::fromStdString(GetAcknowledgementsText()));
    CSettingsDlg::InitControls();
}

// ---- About box -----------------------------------------------------------------------------

CMorvaneAboutDlg::CMorvaneAboutDlg(QWidget* parent) : CStickyDlg(parent) {
    setWindowTitle("About");
    auto* top = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    icon_ = new QLabel(this);
    head->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    name_ = new QLabel(this);
    QFont bold = name_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    name_->setFont(bold);
    version_ = new QLabel(this);
    notice_ = new QLabel(this);
    notice_->setWordWrap(true);
    email_ = Link(QString("mailto:") + kEmailAddress, kEmailAddress, this);
    web_ = Link(QString("https://") + kWebSite, kWebSite, this);
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(version_), static_cast<QWidget*>(notice_),
                       static_cast<QWidget*>(email_), static_cast<QWidget*>(web_)})
        texts->addWidget(w);
    head->addLayout(texts, 1);
    top->addLayout(head);
    tabs_ = new QTabWidget(this);
    top->addWidget(tabs_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    cancel_ = new QPushButton("Cancel", this);
    // A hidden widget takes no room in the layout, so the box shows OK alone while the cancel path
    // stays connected.
    cancel_->setVisible(false);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    top->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
    resize(620, 520);
}

// An empty result of FormatVersion, not the return value of GetFileVersion, selects the built-in
// version text. With a file version formatted as "3.2.1" the line reads "Version 3.2.1 (file
// format v30)".
std::string CMorvaneAboutDlg::VersionLine() {
    FileVersion file;
    GetFileVersion(GetRunningProgramPath(), file);
    std::string version = FormatVersion(file);
    if (version.empty()) version = HALVARN_VERSION_TEXT;
    return StrFormat("Version %s (file format v%d)", version.c_str(), kFileFormatVersion);
}

void CMorvaneAboutDlg::InitControls() {
    // Override cursors are stacked, so this one needs the matching restoreOverrideCursor at the
    // end; a return added in between must restore it too.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The main window gives no placement key: the box opens centred on it each time.
    if (!GetStickyKey().empty()) {
        GetPlacement().SetKey(GetStickyRoot(), GetStickyKey() + "\\About");
        SetResizable(true);
    }
    setWindowIcon(GetApplicationIcon());
    icon_->setPixmap(GetApplicationIcon().pixmap(48, 48));
    name_->setText(kApplicationName);
    version_->setText(QString::fromStdString(VersionLine()));
    notice_->setText("The ingest system of a meteorological satellite ground station. Free to use within the "
                     "terms of the licences below.");
    // The page is made without a parent and addTab hands it to the tab widget; the Qt::Widget flag
    // makes it an embedded page, not a window. When memory runs out an empty tab takes its place
    // and AcknowledgementsPage() returns null, which callers must expect.
    try {
        page_ = new CMorvaneAboutAcknowledgmentsDlg;
        page_->setWindowFlags(Qt::Widget);
        page_->Create();
        tabs_->addTab(page_, "Acknowledgements");
    } catch (const std::bad_alloc&) {
        page_ = nullptr;
        tabs_->addTab(new QWidget, "Acknowledgements");
    }
    tabs_->setCurrentIndex(0);
    CStickyDlg::InitControls();
    QApplication::restoreOverrideCursor();
}

}  // namespace halvarn
