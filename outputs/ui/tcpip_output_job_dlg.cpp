/*
 * Lets the operator edit a TCP/IP output job: its role as client or server, the host and the port.
 * The role goes into the working job as soon as it is picked, while host and port are copied when
 * their field loses the focus and once more in ReadValues(). The working job is cast to
 * CTCPIPOutputJob before each use, so with no job, or one of another kind, nothing is shown or
 * stored.
 */
#include "outputs/ui/tcpip_output_job_dlg.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "outputs/tcpip_output.h"

namespace halvarn {

CTCPIPOutputJobDlg::CTCPIPOutputJobDlg(QWidget* parent) : CDataOutputJobDlg(parent, kNoGroups) {
    auto* group = new QGroupBox("Connection", this);
    auto* grid = new QGridLayout(group);
    role_ = new QComboBox(group);
    // The order carries the meaning: index 0 is the client and 1 the server, as the handler below,
    // ShowValues() and OnRole() assume.
    role_->addItems({"Client", "Server"});
    host_ = new QLineEdit(group);
    host_->setMaxLength(255);
    port_ = new QLineEdit(group);
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), port_));
    port_->setMaximumWidth(80);
    grid->addWidget(new QLabel("Role:", group), 0, 0);
    grid->addWidget(role_, 0, 1);
    grid->addWidget(new QLabel("Host:", group), 1, 0);
    grid->addWidget(host_, 1, 1);
    grid->addWidget(new QLabel("Port:", group), 2, 0);
    grid->addWidget(port_, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    KindLayout()->addWidget(group);
    connect(role_, &QComboBox::activated, this, [this](int index) { OnRole(index == 1); });
    host_->installEventFilter(this);
    port_->installEventFilter(this);
}

void CTCPIPOutputJobDlg::InitControls() {
    SetKindCaption();
    CDataOutputJobDlg::InitControls();
}

void CTCPIPOutputJobDlg::ShowValues() {
    if (const auto* job = dynamic_cast<const CTCPIPOutputJob*>(GetWorkingJob())) {
        role_->setCurrentIndex(job->server ? 1 : 0);
        host_->setText(QString::fromStdString(job->host));
        port_->setText(QString::number(job->port));
    }
    CDataOutputJobDlg::ShowValues();
}

bool CTCPIPOutputJobDlg::ReadValues() {
    if (!CDataOutputJobDlg::ReadValues() || !dynamic_cast<CTCPIPOutputJob*>(GetWorkingJob())) return false;
    // Both fields are read again here because accepting with the Enter key can leave the focus,
    // and so the latest text, in a field.
    ReadHost();
    ReadPort();
    return true;
}

void CTCPIPOutputJobDlg::UpdateControlStates() {
    CDataOutputJobDlg::UpdateControlStates();
    const auto* job = dynamic_cast<const CTCPIPOutputJob*>(GetWorkingJob());
    // A server's host is only greyed: the job keeps it, so a switch back to client finds it again.
    host_->setEnabled(job && !job->server);
}

void CTCPIPOutputJobDlg::OnRole(bool server) {
    auto* job = dynamic_cast<CTCPIPOutputJob*>(GetWorkingJob());
    if (!job) return;
    job->server = server;
    role_->setCurrentIndex(server ? 1 : 0);
    UpdateControlStates();
}

void CTCPIPOutputJobDlg::ReadHost() {
    if (auto* job = dynamic_cast<CTCPIPOutputJob*>(GetWorkingJob())) job->host = host_->text().trimmed().toStdString();
}

void CTCPIPOutputJobDlg::ReadPort() {
    auto* job = dynamic_cast<CTCPIPOutputJob*>(GetWorkingJob());
    if (!job) return;
    // Digits only; a number beyond the port range is no port.
    const uint32_t port = port_->text().toUInt();
    // The field takes up to five digits: 65535 is kept, 70000 becomes 0, and an empty field gives
    // 0 too because toUInt() fails.
    job->port = port <= 65535 ? port : 0;
}

bool CTCPIPOutputJobDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (watched == host_) ReadHost();
        if (watched == port_) ReadPort();
    }
    return CDataOutputJobDlg::eventFilter(watched, event);
}

}  // namespace halvarn
