/*
 * Builds the raw file output's two dialogs and enters the makers of several output kinds in the
 * table of output dialogs. In the job dialog, ShowValues copies the working job into the controls;
 * a click on an extension choice changes the job at once, while the extension text is stored when
 * its edit loses focus or when ReadValues runs. The radio buttons do not exclude each other by
 * themselves, so code sets both whenever one changes.
 */
#include "outputs/ui/binary_output_dlgs.h"
#include "presentation/ui/output_sticky_key.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "outputs/binary_output.h"
#include "outputs/database_output.h"
#include "outputs/email_output.h"
#include "outputs/serial_output.h"
#include "outputs/tcpip_output.h"
#include "outputs/ui/database_output_job_dlg.h"
#include "outputs/ui/projected_output_dlgs.h"
#include "outputs/ui/email_output_dlgs.h"
#include "outputs/ui/serial_output_dlgs.h"
#include "outputs/ui/tcpip_output_job_dlg.h"
#include "outputs/ui/tolma_chart_output_dlgs.h"
#include "outputs/ui/tolma_image_output_dlgs.h"
#include "platform/registry.h"
#include "presentation/ui/output_dialogs.h"

namespace halvarn {

CBinaryOutputJobDlg::CBinaryOutputJobDlg(QWidget* parent) : CDataOutputJobDlg(parent, kSaveGroup | kArchiveGroup) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("File extension:", this));
    automatic_ = new QRadioButton("Determine automatically by analysing data", this);
    fixed_ = new QRadioButton(".", this);
    extension_ = new QLineEdit(this);
    extension_->setMaxLength(32);
    // Qt would otherwise treat the radio buttons of one parent as a single exclusive group. With
    // this off, a click on the checked button unchecks it, which is why OnExtensionChoice sets
    // both again.
    for (QRadioButton* radio : {automatic_, fixed_}) radio->setAutoExclusive(false);
    row->addWidget(automatic_);
    row->addWidget(fixed_);
    row->addWidget(extension_);
    row->addStretch();
    KindLayout()->addLayout(row);
    // clicked fires for the user's clicks and not for setChecked, so filling the controls in
    // ShowValues does not write back to the job.
    connect(automatic_, &QRadioButton::clicked, this, [this] { OnExtensionChoice(true); });
    connect(fixed_, &QRadioButton::clicked, this, [this] { OnExtensionChoice(false); });
    // Needed for eventFilter to see the edit lose focus.
    extension_->installEventFilter(this);
}

void CBinaryOutputJobDlg::InitControls() {
    SetKindCaption();
    CDataOutputJobDlg::InitControls();
}

void CBinaryOutputJobDlg::ShowValues() {
    if (const auto* job = dynamic_cast<const CBinaryOutputJob*>(GetWorkingJob())) {
        automatic_->setChecked(job->appendExtension);
        fixed_->setChecked(!job->appendExtension);
        extension_->setText(QString::fromStdString(job->fileExtension));
    }
    CDataOutputJobDlg::ShowValues();
}

bool CBinaryOutputJobDlg::ReadValues() {
    // The base reads its own controls first. A working job of another kind counts as a failure
    // here, whereas ReadExtension just returns.
    if (!CDataOutputJobDlg::ReadValues() || !dynamic_cast<CBinaryOutputJob*>(GetWorkingJob())) return false;
    ReadExtension();
    return true;
}

void CBinaryOutputJobDlg::ReadExtension() {
    auto* job = dynamic_cast<CBinaryOutputJob*>(GetWorkingJob());
    if (!job) return;
    // The edit follows a "." of its own: a typed leading dot is not doubled.
    std::string text = extension_->text().trimmed().toStdString();
    while (!text.empty() && text.front() == '.') text.erase(text.begin());
    // Only the dots in front are removed: " ..tar.gz " is stored as "tar.gz", and "." alone as an
    // empty extension.
    job->fileExtension = text;
}

void CBinaryOutputJobDlg::UpdateControlStates() {
    CDataOutputJobDlg::UpdateControlStates();
    const auto* job = dynamic_cast<const CBinaryOutputJob*>(GetWorkingJob());
    // Without a raw file job the edit is disabled as well.
    extension_->setEnabled(job && !job->appendExtension);
}

void CBinaryOutputJobDlg::OnExtensionChoice(bool automatic) {
    auto* job = dynamic_cast<CBinaryOutputJob*>(GetWorkingJob());
    if (!job) return;
    // The job is changed before UpdateControlStates, which reads it to enable the edit. The focus
    // comes last because a disabled widget cannot take it.
    job->appendExtension = automatic;
    automatic_->setChecked(automatic);
    fixed_->setChecked(!automatic);
    UpdateControlStates();
    if (!automatic) extension_->setFocus();
}

bool CBinaryOutputJobDlg::eventFilter(QObject* watched, QEvent* event) {
    // The event is observed, not consumed: it still goes to the base, so the edit handles its loss
    // of focus as usual.
    if (watched == extension_ && event->type() == QEvent::FocusOut) ReadExtension();
    return CDataOutputJobDlg::eventFilter(watched, event);
}

CBinaryOutputSettingsDlg::CBinaryOutputSettingsDlg(QWidget* parent) : CDataOutputSettingsDlg(parent) {}

void CBinaryOutputSettingsDlg::InitControls() {
    setWindowTitle("Raw file settings");
    SetStickyKey(RegCurrentUser(), StickyOutputKey("Raw file settings"));
    CDataOutputSettingsDlg::InitControls();
}

void RegisterOutputKindDialogs() {
    RegisterTolmaChartOutputDialogs();
    RegisterProjectedOutputDialogs();
    // Each maker creates a new dialog on each call and gives it the caller's parent.
    RegisterOutputDialogs(
        CBinaryOutputSettings::kOutputTypeId,
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* { return new CBinaryOutputJobDlg(parent); },
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputSettingsDlg* {
            return new CBinaryOutputSettingsDlg(parent);
        });
    // One maker serves both database kinds. It passes the settings on, and
    // CreateDatabaseOutputJobDlg picks the dialog class from their actual type.
    const OutputJobDlgMaker database = [](const CDataOutputSettings& settings, QWidget* parent) -> CDataOutputJobDlg* {
        return CreateDatabaseOutputJobDlg(&settings, parent);
    };
    // The null third argument means that no maker of a settings dialog is given for this kind; the
    // same holds for the lightning database and TCP/IP entries below.
    RegisterOutputDialogs(CSQLiteDatabaseOutputSettings::kOutputTypeId, database, nullptr);
    RegisterOutputDialogs(CLightningDatabaseOutputSettings::kOutputTypeId, database, nullptr);
    RegisterOutputDialogs(
        CSerialOutputSettings::kOutputTypeId,
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* { return new CSerialOutputJobDlg(parent); },
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputSettingsDlg* {
            return new CSerialOutputSettingsDlg(parent);
        });
    RegisterOutputDialogs(
        CEmailOutputSettings::kOutputTypeId,
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* { return new CEmailOutputJobDlg(parent); },
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputSettingsDlg* {
            return new CEmailOutputSettingsDlg(parent);
        });
    RegisterOutputDialogs(
        CTCPIPOutputSettings::kOutputTypeId,
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* { return new CTCPIPOutputJobDlg(parent); },
        nullptr);
    RegisterImageOutputDialogs();
}

}  // namespace halvarn
