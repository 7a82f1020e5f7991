/*
 * Edits e-mail recipients for a job, and the sender and mail server in the settings. The job
 * dialog writes the recipients into its working job when their edit loses focus and again in
 * ReadValues. The settings dialog works differently: ShowValues fills the fields from the working
 * settings, and nothing typed is stored until OnOK writes it to GetSettings() before calling the
 * base. Until then the controls alone hold the new values.
 */
#include "outputs/ui/email_output_dlgs.h"
#include "presentation/ui/output_sticky_key.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "outputs/email_output.h"
#include "outputs/ui/serial_output_dlgs.h"
#include "platform/registry.h"

namespace halvarn {

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// --- Job dialog -------------------------------------------------------------------------------------

CEmailOutputJobDlg::CEmailOutputJobDlg(QWidget* parent) : CDataOutputJobDlg(parent, kNoGroups) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Send to:", this));
    to_ = new QLineEdit(this);
    to_->setPlaceholderText("name@example.org, another@example.org");
    row->addWidget(to_, 1);
    KindLayout()->addLayout(row);
    // Lets eventFilter store the recipients as soon as the edit loses focus.
    to_->installEventFilter(this);
}

void CEmailOutputJobDlg::InitControls() {
    SetKindCaption();
    CDataOutputJobDlg::InitControls();
}

void CEmailOutputJobDlg::ShowValues() {
    if (const auto* job = dynamic_cast<const CEmailOutputJob*>(GetWorkingJob())) to_->setText(Q(job->to));
    CDataOutputJobDlg::ShowValues();
}

bool CEmailOutputJobDlg::ReadValues() {
    // The base has to succeed first, and a job of another kind makes the read fail instead of
    // being passed over.
    if (!CDataOutputJobDlg::ReadValues() || !dynamic_cast<CEmailOutputJob*>(GetWorkingJob())) return false;
    ReadTo();
    return true;
}

void CEmailOutputJobDlg::ReadTo() {
    // Only outer white space is removed. The list of addresses is stored as one text, neither
    // split nor checked here.
    if (auto* job = dynamic_cast<CEmailOutputJob*>(GetWorkingJob())) job->to = to_->text().trimmed().toStdString();
}

bool CEmailOutputJobDlg::eventFilter(QObject* watched, QEvent* event) {
    // The event still reaches the base afterwards, so the edit's own focus handling is not cut
    // off.
    if (watched == to_ && event->type() == QEvent::FocusOut) ReadTo();
    return CDataOutputJobDlg::eventFilter(watched, event);
}

// --- Settings dialog --------------------------------------------------------------------------------

CEmailOutputSettingsDlg::CEmailOutputSettingsDlg(QWidget* parent) : CDataOutputSettingsDlg(parent) {
    HidePathGroups(*this);
    auto* group = new QGroupBox("Mail server", this);
    auto* form = new QFormLayout(group);
    c_.from = new QLineEdit(group);
    c_.host = new QLineEdit(group);
    c_.port = new QLineEdit(group);
    c_.port->setMaximumWidth(80);
    c_.authenticate = new QCheckBox("Authenticate", group);
    c_.user = new QLineEdit(group);
    c_.password = new QLineEdit(group);
    // Password mode masks the display only; text() still returns what was typed, which OnOK needs.
    c_.password->setEchoMode(QLineEdit::Password);
    c_.allowPlain = new QCheckBox("Allow sign-in without encryption", group);
    form->addRow("Send from:", c_.from);
    form->addRow("SMTP host:", c_.host);
    form->addRow("Port:", c_.port);
    form->addRow(c_.authenticate);
    form->addRow("User:", c_.user);
    form->addRow("Password:", c_.password);
    form->addRow(c_.allowPlain);
    KindLayout()->addWidget(group);
    // clicked reports the user's clicks, not the setChecked call in ShowValues.
    connect(c_.authenticate, &QCheckBox::clicked, this, [this] { UpdateControlStates(); });
}

void CEmailOutputSettingsDlg::InitControls() {
    setWindowTitle("Email settings");
    SetStickyKey(RegCurrentUser(), StickyOutputKey("Email settings"));
    CDataOutputSettingsDlg::InitControls();
}

void CEmailOutputSettingsDlg::ShowValues() {
    if (const auto* s = dynamic_cast<const CEmailOutputSettings*>(GetWorkingSettings())) {
        c_.from->setText(Q(s->from));
        c_.host->setText(Q(s->host));
        c_.port->setText(QString::number(s->port));
        c_.authenticate->setChecked(s->authenticate);
        c_.user->setText(Q(s->user));
        c_.password->setText(Q(s->password));
        c_.allowPlain->setChecked(s->allowPlainAuthentication);
    }
    CDataOutputSettingsDlg::ShowValues();
}

void CEmailOutputSettingsDlg::UpdateControlStates() {
    CDataOutputSettingsDlg::UpdateControlStates();
    // The check box is read rather than the settings, which do not change before OnOK.
    const bool on = c_.authenticate->isChecked();
    // Disabled fields keep their text, and OnOK stores it all the same, so switching
    // authentication off does not erase the sign-in data. The casts give the list one element
    // type.
    for (QWidget* w : {static_cast<QWidget*>(c_.user), static_cast<QWidget*>(c_.password),
                       static_cast<QWidget*>(c_.allowPlain)})
        w->setEnabled(on);
}

void CEmailOutputSettingsDlg::OnOK() {
    if (auto* s = dynamic_cast<CEmailOutputSettings*>(GetSettings())) {
        bool number = false;
        // toInt sets number to false for empty or non-decimal text. "587" is stored as 587, while
        // "abc", "0" and "-1" each give 25.
        const int port = c_.port->text().trimmed().toInt(&number, 10);
        s->from = c_.from->text().trimmed().toStdString();
        s->host = c_.host->text().trimmed().toStdString();
        s->port = number && port > 0 ? port : 25;
        s->authenticate = c_.authenticate->isChecked();
        // The user name and password are taken exactly as typed, unlike the trimmed fields above,
        // since a space may belong to them.
        s->user = c_.user->text().toStdString();
        s->password = c_.password->text().toStdString();
        s->allowPlainAuthentication = c_.allowPlain->isChecked();
    }
    CDataOutputSettingsDlg::OnOK();
}

}  // namespace halvarn
