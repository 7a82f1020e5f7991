/*
 * Builds a dialog for a default output path and a default archive and edits both in a working
 * copy. SetUp has to succeed first, as it makes the copy that ShowValues puts into the controls.
 * The folder buttons and check boxes write to the copy as they are used, while the age limit waits
 * in its spin box until ReadValues. OnOK then passes the copy's path and archive to the settings
 * given to SetUp.
 */
#include "presentation/ui/data_output_settings_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/ui/path_dlg.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"

namespace halvarn {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

void SetEdit(QLineEdit* edit, const std::string& text) {
    edit->setText(Q(text));
    edit->setToolTip(Q(text));
    edit->setCursorPosition(0);  // a path too long for its field shows its start
}

// A path field as wide as a user's usual paths, where the screen allows (the dialog's own
// width left the default path a sliver scrolled to its end).
void WidenForPaths(QLineEdit* edit) {
    // Applies when the field has no screen. Otherwise three fifths of the available width is the
    // cap: 1920 pixels give 1152. With characters averaging 7 pixels, 60 of them ask for 420, and
    // the smaller number becomes the minimum width.
    int room = 800;
    if (const QScreen* screen = edit->screen()) room = screen->availableGeometry().width() * 3 / 5;
    edit->setMinimumWidth(std::min(60 * edit->fontMetrics().averageCharWidth(), room));
}

}  // namespace

CDataOutputSettingsDlg::CDataOutputSettingsDlg(QWidget* parent) : CModalSettingsDlg(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* save = new QGroupBox("Default output path", this);
    auto* row = new QHBoxLayout(save);
    row->addWidget(new QLabel("Path:", save));
    c_.defaultPath = new QLineEdit(save);
    c_.defaultPath->setReadOnly(true);
    c_.defaultPathChoose = new QPushButton("Choose...", save);
    row->addWidget(c_.defaultPath, 1);
    row->addWidget(c_.defaultPathChoose);
    layout->addWidget(save);

    auto* archive = new QGroupBox("Default archive", this);
    auto* grid = new QGridLayout(archive);
    c_.archiveEnabled = new QCheckBox("Archive", archive);
    c_.archivePathLabel = new QLabel("Path:", archive);
    c_.archivePath = new QLineEdit(archive);
    c_.archivePath->setReadOnly(true);
    c_.archiveChoose = new QPushButton("Choose...", archive);
    for (QLineEdit* path : {c_.defaultPath, c_.archivePath}) WidenForPaths(path);
    c_.manage = new QCheckBox("Delete files over", archive);
    c_.limit = new QSpinBox(archive);
    // The range also clamps what ShowValues sets: a stored limit of 0 shows as 1 and one of 1000
    // as 366, and OK then stores the clamped number.
    c_.limit->setRange(kLimitMin, kLimitMax);
    c_.limitLabel = new QLabel("days old", archive);
    grid->addWidget(c_.archiveEnabled, 0, 0, 1, 3);
    grid->addWidget(c_.archivePathLabel, 1, 0);
    grid->addWidget(c_.archivePath, 1, 1);
    grid->addWidget(c_.archiveChoose, 1, 2);
    auto* age = new QHBoxLayout;
    age->addWidget(c_.manage);
    age->addWidget(c_.limit);
    age->addWidget(c_.limitLabel);
    age->addStretch();
    grid->addLayout(age, 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    layout->addWidget(archive);

    // Added empty between the archive group and the buttons, so that controls put into it later
    // still land above OK and Cancel.
    kindLayout_ = new QVBoxLayout;
    layout->addLayout(kindLayout_);
    auto* okCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(okCancel);
    // OnOK is virtual, so a derived dialog's override runs from this button.
    connect(okCancel, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(okCancel, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    connect(c_.defaultPathChoose, &QPushButton::clicked, this, [this] { BrowseDefaultPath(); });
    // clicked, unlike toggled, is not emitted by setChecked, so filling the check boxes in
    // ShowValues does not run their handlers.
    connect(c_.archiveEnabled, &QCheckBox::clicked, this, [this] { OnArchiveEnabled(); });
    connect(c_.archiveChoose, &QPushButton::clicked, this, [this] { BrowseArchivePath(); });
    connect(c_.manage, &QCheckBox::clicked, this, [this] { OnManageArchive(); });
}

// Defined here, where CDataOutputSettings is a complete type; the header only declares it, and the
// unique_ptr could not delete the working copy there.
CDataOutputSettingsDlg::~CDataOutputSettingsDlg() = default;

bool CDataOutputSettingsDlg::SetUp(CAvailableData* tree, CDataOutputSettings* settings) {
    tree_ = tree;
    settings_ = settings;
    // Has to come before the empty path is filled below, which reads the default folder back.
    if (tree) SetDefaultFolder(tree->GetFolder());
    // A further call replaces the earlier copy. When no copy can be made, the method returns
    // before it dereferences settings.
    working_.reset(CreateDataOutputSettings(settings));
    if (!working_) return false;
    working_->CopyFrom(*settings);
    // Settings stored without a default path take the tree's data folder, which is shown.
    if (working_->defaultPath.empty()) working_->defaultPath = GetDefaultFolder();
    return true;
}

void CDataOutputSettingsDlg::InitControls() { CModalSettingsDlg::InitControls(); }

// The values go in before the states are updated, because UpdateControlStates looks at the check
// boxes and not at the copy.
void CDataOutputSettingsDlg::ShowValues() {
    if (working_) {
        SetEdit(c_.defaultPath, working_->defaultPath);
        c_.archiveEnabled->setChecked(working_->defaultArchive.enabled);
        SetEdit(c_.archivePath, working_->defaultArchive.path);
        c_.manage->setChecked(working_->defaultArchive.manage);
        c_.limit->setValue(working_->defaultArchive.limit);
    }
    UpdateControlStates();
}

// Reads the limit alone, since the handlers have already put the paths and check boxes into the
// copy. The typed text is interpreted first, so that a number still being edited counts.
bool CDataOutputSettingsDlg::ReadValues() {
    if (!working_) return false;
    // A spin box holds a number of its range; the settings take it as it stands.
    c_.limit->interpretText();
    working_->defaultArchive.limit = c_.limit->value();
    return true;
}

void CDataOutputSettingsDlg::UpdateControlStates() {
    CModalSettingsDlg::UpdateControlStates();
    const bool on = c_.archiveEnabled->isChecked();
    // The limit needs both boxes: with "Delete files over" checked but "Archive" off, it is
    // disabled. The inner box keeps its check mark, so turning the archive on again brings the
    // limit back.
    const bool managed = on && c_.manage->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(c_.archivePathLabel), static_cast<QWidget*>(c_.archivePath),
                       static_cast<QWidget*>(c_.archiveChoose), static_cast<QWidget*>(c_.manage)})
        w->setEnabled(on);
    c_.limit->setEnabled(managed);
    c_.limitLabel->setEnabled(managed);
}

// A failed read returns before the base class's OnOK. settings_ is not null past that point,
// because a working copy exists only after SetUp has read from it.
void CDataOutputSettingsDlg::OnOK() {
    if (!ReadValues()) return;
    settings_->defaultPath = working_->defaultPath;
    settings_->defaultArchive.CopyFrom(working_->defaultArchive);
    CStickyDlg::OnOK();
}

// The chooser works on a local string, so a cancelled choice leaves both the copy and the field
// alone. A chooser set from outside takes precedence over the system one, which lives only for
// this call.
void CDataOutputSettingsDlg::BrowseDefaultPath() {
    if (!working_) return;
    CPathFolderChooser systemChooser("Default output path", "Choose a folder in which to save files by default.");
    std::string folder = working_->defaultPath;
    if (!ChooseFolder(chooser_ ? chooser_ : &systemChooser, &folder, false, false, false)) return;
    working_->defaultPath = folder;
    SetEdit(c_.defaultPath, folder);
}

void CDataOutputSettingsDlg::OnArchiveEnabled() {
    if (!working_) return;
    working_->defaultArchive.enabled = c_.archiveEnabled->isChecked();
    UpdateControlStates();
}

void CDataOutputSettingsDlg::BrowseArchivePath() {
    if (!working_) return;
    CPathFolderChooser systemChooser("Default archive path", "Choose a folder in which to archive files by default.");
    std::string folder = working_->defaultArchive.path;
    if (!ChooseFolder(chooser_ ? chooser_ : &systemChooser, &folder, true, true, true)) return;
    working_->defaultArchive.path = folder;
    SetEdit(c_.archivePath, folder);
}

void CDataOutputSettingsDlg::OnManageArchive() {
    if (!working_) return;
    working_->defaultArchive.manage = c_.manage->isChecked();
    UpdateControlStates();
}

}  // namespace halvarn
