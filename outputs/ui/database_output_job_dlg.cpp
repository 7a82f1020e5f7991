/*
 * Lets the user edit a database output job: whether old data is trimmed, after how many days, and
 * which file holds the database. The trim check box and the chosen file go into the working job at
 * once, while the day count waits for Validate, which checks its range. The file row sits on top
 * of the trim row and gets its path through RunFileDialog, where a replaceable chooser can stand
 * in for Qt's file dialog.
 */
#include "outputs/ui/database_output_job_dlg.h"
#include "presentation/ui/output_sticky_key.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "outputs/database_output.h"
#include "platform/registry.h"

namespace halvarn {

namespace {

// One chooser shared by all dialogs, created on first use. It starts empty, and an empty
// std::function selects the Qt dialog in RunFileDialog.
DatabaseFileChooser& Chooser() {
    static DatabaseFileChooser chooser;
    return chooser;
}

bool RunFileDialog(QWidget* parent, const std::string& title, const std::string& filter, const std::string& proposed,
                   std::string* chosen) {
    if (Chooser()) return Chooser()(parent, title, filter, proposed, chosen);
    const QString path = QFileDialog::getSaveFileName(parent, QString::fromStdString(title),
                                                      QString::fromStdString(proposed), QString::fromStdString(filter));
    // Qt returns an empty path when the user cancels; *chosen is then left as it was.
    if (path.isEmpty()) return false;
    *chosen = path.toStdString();
    return true;
}

}  // namespace

// --- Trim controls ------------------------------------------------------------------------------

CDatabaseOutputJobDlg::CDatabaseOutputJobDlg(QWidget* parent) : CDataOutputJobDlg(parent) {
    auto* row = new QHBoxLayout;
    trim_ = new QCheckBox("Delete data over");
    days_ = new QSpinBox;
    // The range is set before ShowValues fills the spin, since setValue limits what it is given to
    // the range in force.
    days_->setRange(CDatabaseOutputJob::kMinTrimDays, CDatabaseOutputJob::kMaxTrimDays);
    daysLabel_ = new QLabel("days old");
    row->addWidget(trim_);
    row->addWidget(days_);
    row->addWidget(daysLabel_);
    row->addStretch(1);
    KindLayout()->addLayout(row);
    // The job takes the new state before the controls are refreshed. UpdateControlStates itself
    // looks at the check box, not at the job.
    connect(trim_, &QCheckBox::clicked, this, [this](bool checked) {
        if (auto* job = dynamic_cast<CDatabaseOutputJob*>(GetWorkingJob())) job->trim = checked;
        UpdateControlStates();
    });
}

void CDatabaseOutputJobDlg::InitControls() {
    // With no settings attached, the caption and the sticky key fall back to "Database".
    const std::string kind = GetSettings() ? GetSettings()->GetKindName() : std::string("Database");
    setWindowTitle(QString::fromStdString(kind + " output settings"));
    SetStickyKey(RegCurrentUser(), StickyOutputKey(kind + " job"));
    CDataOutputJobDlg::InitControls();
}

void CDatabaseOutputJobDlg::ShowValues() {
    if (const auto* job = dynamic_cast<const CDatabaseOutputJob*>(GetWorkingJob())) {
        trim_->setChecked(job->trim);
        // A stored threshold outside the spin's range shows as the nearest limit.
        days_->setValue(static_cast<int>(job->trimThreshold));
    }
    CDataOutputJobDlg::ShowValues();
}

bool CDatabaseOutputJobDlg::ReadValues() {
    if (!CDataOutputJobDlg::ReadValues()) return false;
    auto* job = dynamic_cast<CDatabaseOutputJob*>(GetWorkingJob());
    if (!job) return false;
    // Only the check box is read here; the day count is stored by Validate.
    job->trim = trim_->isChecked();
    return true;
}

bool CDatabaseOutputJobDlg::Validate() {
    auto* job = dynamic_cast<CDatabaseOutputJob*>(GetWorkingJob());
    if (!job) return false;
    int days = 0;
    if (!CheckSpinRange(days_, "The time after which to trim data must be between %d and %d days.", "%d", &days))
        return false;
    // Makes the spin take over typed text that it has not parsed yet, so that value() on the next
    // line agrees with what is displayed.
    days_->interpretText();
    job->trimThreshold = static_cast<uint32_t>(days_->value());
    return true;
}

void CDatabaseOutputJobDlg::UpdateControlStates() {
    // The day count can be edited only while trimming is on and the dialog is not locked.
    const bool on = trim_->isChecked() && !IsLocked();
    days_->setEnabled(on);
    daysLabel_->setEnabled(on);
    CDataOutputJobDlg::UpdateControlStates();
}

// --- The database file --------------------------------------------------------------------------

DatabaseFileChooser CSQLiteDatabaseOutputJobDlg::SetFileChooser(DatabaseFileChooser chooser) {
    // The old chooser is moved out first so that a caller can put it back later by passing it in
    // again.
    DatabaseFileChooser previous = std::move(Chooser());
    Chooser() = std::move(chooser);
    return previous;
}

CSQLiteDatabaseOutputJobDlg::CSQLiteDatabaseOutputJobDlg(QWidget* parent) : CDatabaseOutputJobDlg(parent) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Database:"));
    database_ = new QLineEdit;
    database_->setReadOnly(true);
    choose_ = new QPushButton("Choose...");
    row->addWidget(database_, 1);
    row->addWidget(choose_);
    // The base constructor has already added the trim row; index 0 places the file row above it.
    KindLayout()->insertLayout(0, row);
    connect(choose_, &QPushButton::clicked, this, [this] { OnChooseDatabase(); });
}

void CSQLiteDatabaseOutputJobDlg::ShowValues() {
    if (const auto* job = dynamic_cast<const CSQLiteDatabaseOutputJob*>(GetWorkingJob())) {
        database_->setText(QString::fromStdString(job->databasePath));
        database_->setToolTip(database_->text());
    }
    CDatabaseOutputJobDlg::ShowValues();
}

std::string CSQLiteDatabaseOutputJobDlg::ProposedPath() const {
    const auto* job = dynamic_cast<const CSQLiteDatabaseOutputJob*>(GetWorkingJob());
    // The job's own file wins, then the settings' default path, then the general default folder.
    // With a default path of "/data" the proposal is "/data/Databases/Database.db"; the lightning
    // dialog overrides only the file name.
    if (job && !job->databasePath.empty()) return job->databasePath;
    std::string folder = GetSettings() ? GetSettings()->defaultPath : std::string();
    if (folder.empty()) folder = GetDefaultFolder();
    return (std::filesystem::path(folder) / "Databases" / DefaultFileName()).string();
}

void CSQLiteDatabaseOutputJobDlg::OnChooseDatabase() {
    auto* job = dynamic_cast<CSQLiteDatabaseOutputJob*>(GetWorkingJob());
    if (!job) return;
    const std::string proposed = ProposedPath();
    // The folder is made only when the job has no file yet. The error_code form reports failure
    // without throwing, so the file dialog opens either way.
    if (job->databasePath.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(proposed).parent_path(), ec);
    }
    std::string chosen;
    // Cancelling leaves the job and the displayed path unchanged.
    if (!RunFileDialog(this, "Database file", "Database files (*.db)", proposed, &chosen)) return;
    job->databasePath = chosen;
    database_->setText(QString::fromStdString(chosen));
    database_->setToolTip(database_->text());
}

CSQLiteDatabaseOutputJobDlg* CreateDatabaseOutputJobDlg(const CDataOutputSettings* settings, QWidget* parent) {
    // dynamic_cast of a null pointer gives null, so missing settings lead to the SQLite dialog.
    if (dynamic_cast<const CLightningDatabaseOutputSettings*>(settings)) return new CLightningDatabaseOutputJobDlg(parent);
    return new CSQLiteDatabaseOutputJobDlg(parent);
}

}  // namespace halvarn
