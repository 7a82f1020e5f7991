/*
 * Builds and runs the settings dialog for one output job, editing a working copy so that the
 * caller's job changes only when OK passes. SetUp makes that copy, ShowValues puts it into the
 * controls, and UpdateControlStates greys what the current choices make irrelevant. Clicks on
 * boxes and radio buttons write to the copy at once, as do service and data type changes, while
 * the name, paths, product, file name and archive limit are read when OK is pressed. The flag
 * filling_ is shared by the code that refills lists and mutes the combo handlers meanwhile. A
 * snapshot of the controls, taken shortly after the dialog is shown, tells later whether the
 * operator changed something.
 */
#include "presentation/ui/data_output_job_dlg.h"
#include "presentation/ui/output_sticky_key.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "foundation/ui/elided_label.h"
#include "foundation/ui/input_state.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/path_dlg.h"
#include "foundation/ui/screen_fit.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"

namespace halvarn {

namespace {

// Shown by OnInclude when the date/time box is ticked, not when it is cleared.
const char kIncludeTimeWarning[] =
    "Including the date and time means that every file will have a unique name and so older data will not be "
    "overwritten.\n\nYou must therefore arrange for obsolete files to be deleted periodically (either manually or by "
    "a script or other program) to prevent the disk filling up.";
const char kOriginalNameWarning[] =
    "If the original file name contains the date and time, every file will have a unique name and so older data "
    "will not be overwritten.\n\nYou must therefore arrange for obsolete files to be deleted periodically (either "
    "manually or by a script or other program) to prevent the disk filling up.";
const char kFileNameWarning[] = "Please enter a file name for the output or select a different option.";
const char kJobNameWarning[] = "Please enter a name for the output job.";
const char kPathWarning[] = "Please enter or choose the full path of a folder for the output or select the default path.";
const char kIncludeWarning[] = "At least one item must be included in the file name.";
const char kLimitMessage[] = "The maximum age of archived files must be between %d and %d days.";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The operator may type a name the tree does not hold, such as a product that has not arrived yet.
// NoInsert keeps such text out of the list when Enter is pressed.
QComboBox* EditableCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}

// Blanks around the name are dropped, so text of blanks alone counts as empty.
std::string ComboText(const QComboBox* combo) { return combo->currentText().trimmed().toStdString(); }

// Refills a combo box with names, keeping the text it showed.
void Refill(QComboBox* combo, const std::set<std::string>& names) {
    // The text must be saved first: clear() empties the edit, and adding the first item to an
    // empty combo box selects it. Both emit currentTextChanged, so callers raise filling_ around
    // this call.
    const QString shown = combo->currentText();
    combo->clear();
    for (const std::string& name : names)
        if (!name.empty()) combo->addItem(Q(name));
    // In an editable combo box this sets the text even when no item matches, so a job's name
    // survives a list that lacks it.
    combo->setCurrentText(shown);
}

// Null entries are skipped, so a list may name controls that were not built.
void Enable(bool on, std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets)
        if (w) w->setEnabled(on);
}

// With tip the whole text is also the tooltip, which is used for paths that may be longer than the
// edit shows.
void SetEdit(QLineEdit* edit, const std::string& text, bool tip) {
    if (!edit) return;
    edit->setText(Q(text));
    if (tip) edit->setToolTip(Q(text));
}

}  // namespace

// The bits of groups choose the optional groups: kSaveGroup | kArchiveGroup (1 | 2 = 3) builds
// both, 0 neither. Controls of a group that is not built stay null in c_, and the methods below
// test one pointer of the group before they touch it.
CDataOutputJobDlg::CDataOutputJobDlg(QWidget* parent, int groups) : CModalSettingsDlg(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    c_.name = new QLineEdit(this);
    c_.service = EditableCombo(this);
    c_.subType = EditableCombo(this);
    c_.product = EditableCombo(this);
    form->addRow("Name:", c_.name);
    form->addRow("Service:", c_.service);
    form->addRow("Data type:", c_.subType);
    form->addRow("Product:", c_.product);
    layout->addLayout(form);
    if (groups & kSaveGroup) BuildSaveGroup(layout);
    if (groups & kArchiveGroup) BuildArchiveGroup(layout);
    // Still empty here, but its place is fixed between the common groups and the buttons, so
    // whatever a kind adds later appears above OK and Cancel.
    kindLayout_ = new QVBoxLayout;
    layout->addLayout(kindLayout_);
    auto* okCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    c_.ok = okCancel->button(QDialogButtonBox::Ok);
    c_.cancel = okCancel->button(QDialogButtonBox::Cancel);
    layout->addWidget(okCancel);
    // The lambdas call the virtual OnOK and OnCancel. Cancel goes straight to OnCancel and so
    // skips the question that reject() asks.
    connect(okCancel, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(okCancel, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    // currentTextChanged also fires when the code itself fills the list or sets the text. Without
    // the filling_ test each refill would be taken for an edit by the operator.
    connect(c_.service, &QComboBox::currentTextChanged, this, [this] {
        if (!filling_) OnServiceChanged();
    });
    connect(c_.subType, &QComboBox::currentTextChanged, this, [this] {
        if (!filling_) OnSubTypeChanged();
    });
}

// Fills in the "Save" pointers of c_. They are set together, so a non-null useDefaultPath, path or
// fileName tells the other methods that the group exists.
void CDataOutputJobDlg::BuildSaveGroup(QVBoxLayout* layout) {
    auto* group = new QGroupBox("Save", this);
    auto* grid = new QGridLayout(group);
    c_.useDefaultPath = new QRadioButton("Use default path:", group);
    // A long default folder is shown cut in the middle (its tooltip has it whole): it made
    // the dialog wider than a laptop's screen.
    c_.defaultPath = new CElidedLabel(group);
    c_.useThisPath = new QRadioButton("Use this path:", group);
    c_.path = new QLineEdit(group);
    c_.pathChoose = new QPushButton("Choose...", group);
    grid->addWidget(c_.useDefaultPath, 0, 0);
    grid->addWidget(c_.defaultPath, 0, 1, 1, 2);
    grid->addWidget(c_.useThisPath, 1, 0);
    grid->addWidget(c_.path, 1, 1);
    grid->addWidget(c_.pathChoose, 1, 2);
    c_.buildAutomatically = new QRadioButton("Build file name automatically, including:", group);
    auto* includes = new QHBoxLayout;
    c_.includeStream = new QCheckBox("Channel", group);
    c_.includeService = new QCheckBox("Service", group);
    c_.includeSubType = new QCheckBox("Type", group);
    c_.includeProducts = new QCheckBox("Products", group);
    c_.includeTime = new QCheckBox("Date/time", group);
    for (QCheckBox* box : {c_.includeStream, c_.includeService, c_.includeSubType, c_.includeProducts, c_.includeTime}) {
        includes->addWidget(box);
        // clicked comes from the operator's action and not from setChecked, so ShowValues can tick
        // the date/time box without raising its warning.
        connect(box, &QCheckBox::clicked, this, [this, box] { OnInclude(box); });
    }
    includes->addStretch();
    c_.useJobName = new QRadioButton("Use the job name as the file name", group);
    c_.useOriginalName = new QRadioButton("Use the original file name", group);
    c_.useFileName = new QRadioButton("Use this file name:", group);
    c_.fileName = new QLineEdit(group);
    grid->addWidget(c_.buildAutomatically, 2, 0, 1, 3);
    grid->addLayout(includes, 3, 0, 1, 3);
    grid->addWidget(c_.useJobName, 4, 0, 1, 3);
    grid->addWidget(c_.useOriginalName, 5, 0, 1, 3);
    grid->addWidget(c_.useFileName, 6, 0);
    grid->addWidget(c_.fileName, 6, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);

    // The two groups of radio buttons are exclusive within themselves only.
    for (QRadioButton* radio : {c_.useDefaultPath, c_.useThisPath}) radio->setAutoExclusive(false);
    // With automatic exclusion off, a click on a button that is already checked would clear it.
    // The handler therefore sets both buttons of the pair again after every click.
    connect(c_.useDefaultPath, &QRadioButton::clicked, this, [this] { OnUseDefaultPath(true); });
    connect(c_.useThisPath, &QRadioButton::clicked, this, [this] { OnUseDefaultPath(false); });
    connect(c_.pathChoose, &QPushButton::clicked, this, [this] { BrowsePath(); });
    const QRadioButton* choices[] = {c_.buildAutomatically, c_.useJobName, c_.useOriginalName, c_.useFileName};
    // All six radio buttons share one parent, which Qt would treat as a single exclusive group.
    // The index i is the choice number of OnFileNameChoice, so this array must keep the same order
    // as those in ShowValues and OnFileNameChoice.
    for (int i = 0; i < 4; ++i) {
        const_cast<QRadioButton*>(choices[i])->setAutoExclusive(false);
        connect(choices[i], &QRadioButton::clicked, this, [this, i] { OnFileNameChoice(i); });
    }
}

void CDataOutputJobDlg::BuildArchiveGroup(QVBoxLayout* layout) {
    auto* group = new QGroupBox("Archive", this);
    auto* grid = new QGridLayout(group);
    c_.archiveEnabled = new QCheckBox("Archive files", group);
    c_.useDefaultArchive = new QRadioButton("Use default archive settings", group);
    c_.useThisArchive = new QRadioButton("Use these settings:", group);
    c_.archivePathLabel = new QLabel("Path:", group);
    c_.archivePath = new QLineEdit(group);
    // The operator cannot type here: the path comes from BrowseArchivePath, which also updates the
    // working copy, so ReadValues has no need to read this edit.
    c_.archivePath->setReadOnly(true);
    c_.archiveChoose = new QPushButton("Choose...", group);
    c_.manage = new QCheckBox("Delete files over", group);
    c_.limit = new QSpinBox(group);
    c_.limit->setRange(kLimitMin, kLimitMax);
    // While a number is being typed the box does not report each digit: entering 120 gives one
    // change, not 1, 12 and 120.
    c_.limit->setKeyboardTracking(false);
    c_.limitLabel = new QLabel("days old", group);
    grid->addWidget(c_.archiveEnabled, 0, 0, 1, 4);
    grid->addWidget(c_.useDefaultArchive, 1, 0, 1, 4);
    grid->addWidget(c_.useThisArchive, 2, 0, 1, 4);
    grid->addWidget(c_.archivePathLabel, 3, 0);
    grid->addWidget(c_.archivePath, 3, 1, 1, 2);
    grid->addWidget(c_.archiveChoose, 3, 3);
    auto* age = new QHBoxLayout;
    age->addWidget(c_.manage);
    age->addWidget(c_.limit);
    age->addWidget(c_.limitLabel);
    age->addStretch();
    grid->addLayout(age, 4, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);

    // The same arrangement as in the "Save" group: exclusion is done by OnUseDefaultArchive, which
    // sets both buttons.
    for (QRadioButton* radio : {c_.useDefaultArchive, c_.useThisArchive}) radio->setAutoExclusive(false);
    connect(c_.archiveEnabled, &QCheckBox::clicked, this, [this] { OnArchiveEnabled(); });
    connect(c_.useDefaultArchive, &QRadioButton::clicked, this, [this] { OnUseDefaultArchive(true); });
    connect(c_.useThisArchive, &QRadioButton::clicked, this, [this] { OnUseDefaultArchive(false); });
    connect(c_.archiveChoose, &QPushButton::clicked, this, [this] { BrowseArchivePath(); });
    connect(c_.manage, &QCheckBox::clicked, this, [this] { OnManageArchive(); });
}

// Defined here and not in the header because the header only forward-declares CDataOutputJob, and
// the unique_ptr needs the complete type to delete the working copy.
CDataOutputJobDlg::~CDataOutputJobDlg() = default;

// ---- Set-up and values ---------------------------------------------------------------------

bool CDataOutputJobDlg::SetUp(CAvailableData* tree, int32_t fileTypeCode, const CDataOutputSettings* settings,
                              CDataOutputJob* job) {
    // The pointers are kept even when the result is false, so a failed call still replaces the
    // previous tree, settings and job.
    tree_ = tree;
    fileTypeCode_ = fileTypeCode;
    settings_ = settings;
    job_ = job;
    if (tree) SetDefaultFolder(tree->GetFolder());
    // The settings create the job, so the copy has the type that belongs to the kind. Any earlier
    // working copy is deleted here, and pointers got from GetWorkingJob before this call dangle.
    working_.reset(settings ? settings->CreateJob() : nullptr);
    if (!working_) return false;
    // Without a job the copy keeps the values CreateJob gave it, and OnOK then has nothing to copy
    // back into.
    if (job) working_->CopyFrom(*job);
    return true;
}

// Passing a null tree also drops one set before, so the next refill leaves the lists without
// names. If no working copy can be made, ShowValues leaves the controls as they are.
void CDataOutputJobDlg::SetJob(CDataOutputJob* job, const CDataOutputSettings* settings) {
    SetUp(nullptr, -1, settings, job);
    ShowValues();
}

void CDataOutputJobDlg::SetKindCaption() {
    const std::string kind = settings_ ? settings_->GetKindName() : std::string("Output");
    setWindowTitle(Q(kind + " output settings"));
    SetStickyKey(RegCurrentUser(), StickyOutputKey(kind + " job"));
}

void CDataOutputJobDlg::InitControls() {
    FillServices();
    FillSubTypes();
    FillProducts();
    CModalSettingsDlg::InitControls();
}

// Goes from the service down to the product, because each list depends on the names chosen above
// it. Without a working copy only the control states are updated.
void CDataOutputJobDlg::ShowValues() {
    if (working_) {
        const CDataOutputJob& job = *working_;
        // job refers to the working copy itself. Unmuted, the setCurrentText calls below would run
        // handlers that write into that copy and refill the lists while it is being read.
        filling_ = true;
        c_.name->setText(Q(job.name));
        c_.service->setCurrentText(Q(job.service));
        // The list is filled before the text is set, since Refill puts back the text it found. It
        // looks up the service in the working copy, not in the combo box.
        FillSubTypes();
        c_.subType->setCurrentText(Q(job.subType));
        FillProducts();
        // The common "Product:" box stands for product slot 0 alone, the same slot ReadValues
        // writes.
        c_.product->setCurrentText(Q(job.GetProduct(0)));
        filling_ = false;
        if (c_.useDefaultPath) {
            c_.useDefaultPath->setChecked(job.useDefaultPath);
            c_.useThisPath->setChecked(!job.useDefaultPath);
            // The default path of the settings comes first, and the dialog's default folder, which
            // SetUp takes from the tree, is used when that is empty.
            std::string folder = settings_ ? settings_->defaultPath : std::string();
            if (folder.empty()) folder = GetDefaultFolder();
            c_.defaultPath->setText(Q(folder));
            c_.defaultPath->setToolTip(Q(folder));
            // Shown for information: greyed like any text that cannot be changed here.
            c_.defaultPath->setEnabled(false);
            SetEdit(c_.path, job.path, true);
            // The first flag that is set wins: a job with both buildAutomatically and useJobName
            // shows choice 0. The fixed file name has no flag of its own and is what remains,
            // choice 3, when all three are false.
            const int choice = job.buildAutomatically ? 0 : job.useJobName ? 1 : job.useOriginalName ? 2 : 3;
            const QRadioButton* choices[] = {c_.buildAutomatically, c_.useJobName, c_.useOriginalName, c_.useFileName};
            for (int i = 0; i < 4; ++i) const_cast<QRadioButton*>(choices[i])->setChecked(i == choice);
            c_.includeStream->setChecked(job.includeStream);
            c_.includeService->setChecked(job.includeService);
            c_.includeSubType->setChecked(job.includeSubType);
            c_.includeProducts->setChecked(job.includeProducts);
            c_.includeTime->setChecked(job.includeTime);
            SetEdit(c_.fileName, job.fileName, false);
        }
        if (c_.archiveEnabled) {
            c_.archiveEnabled->setChecked(job.archive.enabled);
            c_.useDefaultArchive->setChecked(job.useDefaultArchive);
            c_.useThisArchive->setChecked(!job.useDefaultArchive);
            SetEdit(c_.archivePath, job.archive.path, true);
            c_.manage->setChecked(job.archive.manage);
            // The spin box holds its value within 1 to 366: a stored limit of 400 is shown as 366,
            // and 0 as 1.
            c_.limit->setValue(job.archive.limit);
        }
    }
    UpdateControlStates();
}

// Reads only text that no click handler has stored. The boxes and radio buttons are already in the
// working copy, and the file name and archive limit have their own readers because they can fail.
bool CDataOutputJobDlg::ReadValues() {
    if (!working_) return false;
    CDataOutputJob& job = *working_;
    job.name = c_.name->text().trimmed().toStdString();
    if (c_.path) job.path = c_.path->text().trimmed().toStdString();
    job.service = ComboText(c_.service);
    job.subType = ComboText(c_.subType);
    const std::string product = ComboText(c_.product);
    // An empty box removes slot 0 instead of storing an empty name there. Other slots are left
    // alone.
    if (product.empty()) job.products.erase(0);
    else job.products[0] = product;
    return true;
}

void CDataOutputJobDlg::UpdateControlStates() {
    CModalSettingsDlg::UpdateControlStates();
    if (!working_) return;
    const CDataOutputJob& job = *working_;
    if (c_.useDefaultPath) {
        Enable(!job.useDefaultPath, {c_.path, c_.pathChoose});
        Enable(job.buildAutomatically,
               {c_.includeStream, c_.includeService, c_.includeSubType, c_.includeProducts, c_.includeTime});
        // Enabled for choice 3 only. ReadFileName relies on this state to decide whether an empty
        // name is an error.
        Enable(!job.buildAutomatically && !job.useJobName && !job.useOriginalName, {c_.fileName});
    }
    if (c_.archiveEnabled) {
        const bool on = job.archive.enabled;
        // Three levels: with archiving on and default settings, the two radio buttons can be used
        // but the path and age controls are grey. The day limit needs the "Delete files over" box
        // as well.
        const bool own = on && !job.useDefaultArchive;
        Enable(on, {c_.useDefaultArchive, c_.useThisArchive});
        Enable(own, {c_.archivePath, c_.archiveChoose, c_.archivePathLabel, c_.manage});
        Enable(own && job.archive.manage, {c_.limit, c_.limitLabel});
    }
}

bool CDataOutputJobDlg::CheckNameAndPath() {
    // Needs a working copy that ReadValues has just filled. OnOK ensures both by calling
    // ReadValues first and stopping when it fails.
    const CDataOutputJob& job = *working_;
    if (job.name.empty()) {
        ShowMessageBox(this, kJobNameWarning, MessageIcon::kWarning);
        c_.name->setFocus();
        return false;
    }
    // A job with its own path writes there only: it must name a folder.
    if (c_.path && !job.useDefaultPath && (job.path.empty() || job.path.front() != '/')) {
        // The test is for an absolute path only: "/data/out" passes, "data/out" and an empty path
        // do not. Whether the folder exists is not looked at here.
        ShowMessageBox(this, kPathWarning, MessageIcon::kWarning);
        c_.path->setFocus();
        return false;
    }
    return true;
}

void CDataOutputJobDlg::showEvent(QShowEvent* event) {
    CModalSettingsDlg::showEvent(event);
    if (event->spontaneous()) return;  // brought back from minimised: still the same edit
    // Each time the dialog opens, after the kinds' queued fills of their lists.
    stateTaken_ = false;
    // Queued, so it runs after the calls already waiting in the event loop. Until then stateTaken_
    // is false and Changed() answers false, so the filling of lists does not count as an edit.
    // With this as the context, the call is dropped if the dialog is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            KeepOnScreen();
            shownState_ = CaptureInputState(this);
            stateTaken_ = true;
        },
        Qt::QueuedConnection);
}

void CDataOutputJobDlg::moveEvent(QMoveEvent* event) {
    CModalSettingsDlg::moveEvent(event);
    // The window manager frames the window after it is shown: its title bar may then push the
    // window's foot off the screen.
    if (isVisible() && !keepingOnScreen_) KeepOnScreen();
}

void CDataOutputJobDlg::KeepOnScreen() {
    // Moving the window brings a moveEvent, which would call this method again. The flag breaks
    // that loop.
    keepingOnScreen_ = true;
    KeepWindowOnScreen(this);
    keepingOnScreen_ = false;
}

// Compares states rather than recording edits, so text that was changed and then typed back counts
// as unchanged.
bool CDataOutputJobDlg::Changed() const { return stateTaken_ && CaptureInputState(this) != shownState_; }

std::string CDataOutputJobDlg::UnconfirmedChanges() const {
    if (!Changed()) return {};
    // The settings hold the job being edited; one being added (or a copy) is not theirs yet.
    const bool held = settings_ && std::any_of(settings_->jobs.begin(), settings_->jobs.end(),
                                               [this](const auto& job) { return job.get() == job_; });
    // The job is recognised by its address, not its name. The message uses the stored name,
    // because a newly typed one has not been accepted yet.
    if (held) return StrFormat("the job \"%s\"", job_->name.c_str());
    // For a job not yet in the settings the edit is the source of the name, since job_ may be null
    // here.
    const std::string typed = c_.name->text().trimmed().toStdString();
    return typed.empty() ? std::string("a new job") : StrFormat("the new job \"%s\"", typed.c_str());
}

// Any answer other than Yes keeps the dialog open with the edits in place. Without changes it
// closes without asking.
void CDataOutputJobDlg::reject() {
    if (Changed() &&
        ShowMessageBox(this, "You have changed this job.\n\nDo you want to discard your changes?",
                       MessageIcon::kQuestion, MessageButtons::kYesNo, kIdNo) != kIdYes)
        return;
    OnCancel();
}

void CDataOutputJobDlg::OnOK() {
    // The order matters: ReadValues fills the copy that the checks look at, and Validate comes
    // last, when every common value has been read. The first failure stops the chain, so at most
    // one of these steps complains, and the caller's job is still untouched.
    if (!ReadValues() || !CheckNameAndPath() || !ReadFileName() || !ReadArchiveLimit() || !Validate()) return;
    if (job_) job_->CopyFrom(*working_);
    CStickyDlg::OnOK();
}

// ---- Lists ---------------------------------------------------------------------------------

void CDataOutputJobDlg::FillServices() {
    std::set<std::string> names;
    // An entry without a name of its own is listed under its key in the tree. The set sorts the
    // names and drops duplicates.
    if (tree_)
        for (const auto& [name, service] : tree_->Services()) names.insert(service.m_strName.empty() ? name : service.m_strName);
    // The earlier value is restored, not false, because this may run inside a caller that has
    // raised the flag itself. Clearing it there would unmute the handlers too early.
    const bool wasFilling = filling_;
    filling_ = true;
    Refill(c_.service, names);
    filling_ = wasFilling;
}

// Uses the service in the working copy, so a caller must store a new service before calling. When
// the service or file type is not in the tree the list becomes empty, but the text shown stays.
void CDataOutputJobDlg::FillSubTypes() {
    std::set<std::string> names;
    CAvailableDataType* type = nullptr;
    if (tree_ && working_ && tree_->FindType(working_->service, fileTypeCode_, &type) && type)
        for (const auto& [name, subType] : type->m_subTypes) names.insert(name);
    const bool wasFilling = filling_;
    filling_ = true;
    Refill(c_.subType, names);
    filling_ = wasFilling;
}

void CDataOutputJobDlg::FillProducts() { FillProductCombo(c_.product); }

// Null is a normal answer here: no tree, no working copy, an empty data type, or one the tree does
// not hold. Callers must test for it.
CAvailableDataSubType* CDataOutputJobDlg::FindJobSubType() const {
    CAvailableDataSubType* node = nullptr;
    if (!tree_ || !working_ || working_->subType.empty() ||
        !tree_->FindSubType(working_->service, fileTypeCode_, working_->subType, &node))
        return nullptr;
    return node;
}

void CDataOutputJobDlg::FillProductCombo(QComboBox* combo) {
    if (!combo) return;
    // Names are gathered over all data times of the data type, so a product present at both 00:00
    // and 06:00 is listed once.
    std::set<std::string> names;
    if (CAvailableDataSubType* node = FindJobSubType())
        for (const auto& [time, slot] : node->m_times)
            for (const auto& [name, product] : slot.m_products)
                if (!name.empty() && AcceptProductName(working_->subType, name)) names.insert(name);
    const bool wasFilling = filling_;
    filling_ = true;
    Refill(combo, names);
    filling_ = wasFilling;
}

// The base offers every product. A kind overrides this to narrow the lists filled by
// FillProductCombo, including the common one.
bool CDataOutputJobDlg::AcceptProductName(const std::string&, const std::string&) const { return true; }

void CDataOutputJobDlg::OnServiceChanged() {
    if (!working_) return;
    working_->service = ComboText(c_.service);
    // The list changes with the service; the job's sub-type stays what it was.
    FillSubTypes();
    // FillSubTypes has put the flag back by now, so it is raised again for this change of text.
    // Otherwise OnSubTypeChanged could run as well and fill the products twice.
    filling_ = true;
    c_.subType->setCurrentText(Q(working_->subType));
    filling_ = false;
    FillProducts();
}

void CDataOutputJobDlg::OnSubTypeChanged() {
    if (!working_) return;
    // Stored before the refill, because FindJobSubType reads the data type from the working copy.
    working_->subType = ComboText(c_.subType);
    FillProducts();
}

// ---- The "Save" group ----------------------------------------------------------------------

void CDataOutputJobDlg::OnUseDefaultPath(bool useDefault) {
    if (!working_ || !c_.useDefaultPath) return;
    // Only the choice changes. The job's own path is kept while the default is in use and is there
    // again when the operator switches back.
    working_->useDefaultPath = useDefault;
    c_.useDefaultPath->setChecked(useDefault);
    c_.useThisPath->setChecked(!useDefault);
    UpdateControlStates();
}

void CDataOutputJobDlg::BrowsePath() {
    if (!working_ || !c_.path) return;
    CPathFolderChooser systemChooser("Output path", "Choose a folder in which to save the resulting file.");
    std::string folder = working_->path;
    // The chooser works on a local copy of the path, so a cancelled choice leaves the job and the
    // edit as they were. A chooser set by SetFolderChooser takes the place of the system's.
    if (!ChooseFolder(chooser_ ? chooser_ : &systemChooser, &folder, false, false, false)) return;
    working_->path = folder;
    SetEdit(c_.path, folder, true);
}

void CDataOutputJobDlg::OnFileNameChoice(int choice) {
    if (!working_ || !c_.buildAutomatically || choice < 0 || choice > 3) return;
    // At most one of the three flags ends up true, and choice 3 clears them all, which is how
    // ShowValues recognises it.
    working_->buildAutomatically = choice == 0;
    working_->useJobName = choice == 1;
    working_->useOriginalName = choice == 2;
    const QRadioButton* choices[] = {c_.buildAutomatically, c_.useJobName, c_.useOriginalName, c_.useFileName};
    for (int i = 0; i < 4; ++i) const_cast<QRadioButton*>(choices[i])->setChecked(i == choice);
    UpdateControlStates();
    // Must follow UpdateControlStates: the edit was disabled under the other choices, and a
    // disabled widget does not take the focus.
    if (choice == 3) c_.fileName->setFocus();
    if (choice == 2) ShowMessageBox(this, kOriginalNameWarning, MessageIcon::kWarning);
}

bool CDataOutputJobDlg::CheckFileNameItems(QCheckBox* clicked, bool warn) {
    int checked = 0;
    for (QCheckBox* box : {c_.includeStream, c_.includeService, c_.includeSubType, c_.includeProducts, c_.includeTime})
        if (box && box->isChecked()) ++checked;
    if (checked > 0) return true;
    if (warn) {
        ShowMessageBox(this, kIncludeWarning, MessageIcon::kWarning);
        // setChecked does not emit clicked, so ticking the box again does not lead back into
        // OnInclude.
        if (clicked) clicked->setChecked(true);
    }
    return false;
}

void CDataOutputJobDlg::OnInclude(QCheckBox* box) {
    // When the last box is cleared this returns before the flag is written. With only "Service"
    // ticked, a click on it gives the warning, the box is ticked again, and includeService is
    // still true, so box and job agree.
    if (!working_ || !box || !CheckFileNameItems(box, true)) return;
    const bool on = box->isChecked();
    if (box == c_.includeStream) working_->includeStream = on;
    else if (box == c_.includeService) working_->includeService = on;
    else if (box == c_.includeSubType) working_->includeSubType = on;
    else if (box == c_.includeProducts) working_->includeProducts = on;
    else if (box == c_.includeTime) {
        working_->includeTime = on;
        if (on) ShowMessageBox(this, kIncludeTimeWarning, MessageIcon::kWarning);
    }
}

bool CDataOutputJobDlg::ReadFileName() {
    if (!working_) return false;
    if (!c_.fileName) return true;  // a kind without the "Save" group
    // Stored even when another choice is active, so the typed name is not lost. An empty name
    // matters only while the edit is enabled, that is, for choice 3.
    working_->fileName = c_.fileName->text().toStdString();
    if (!working_->fileName.empty() || !c_.fileName->isEnabled()) return true;
    // Leaving the edit for another choice or for Cancel is no reason to complain.
    QWidget* focus = QApplication::focusWidget();
    // The result is still false, so an OK that gets here is not carried out. Only the message is
    // left out.
    if (focus && (focus == c_.buildAutomatically || focus == c_.useJobName || focus == c_.useOriginalName ||
                  focus == c_.cancel))
        return false;
    ShowMessageBox(this, kFileNameWarning, MessageIcon::kWarning);
    c_.fileName->setFocus();
    return false;
}

// ---- The "Archive" group -------------------------------------------------------------------

void CDataOutputJobDlg::OnArchiveEnabled() {
    if (!working_ || !c_.archiveEnabled) return;
    working_->archive.enabled = c_.archiveEnabled->isChecked();
    UpdateControlStates();
}

// As with the path, the job's own archive settings stay stored while the defaults are used, and
// only the controls go grey.
void CDataOutputJobDlg::OnUseDefaultArchive(bool useDefault) {
    if (!working_ || !c_.useDefaultArchive) return;
    working_->useDefaultArchive = useDefault;
    c_.useDefaultArchive->setChecked(useDefault);
    c_.useThisArchive->setChecked(!useDefault);
    UpdateControlStates();
}

void CDataOutputJobDlg::BrowseArchivePath() {
    if (!working_ || !c_.archivePath) return;
    CPathFolderChooser systemChooser("Archive path", "Choose a folder in which to archive the resulting files.");
    std::string folder = working_->archive.path;
    // The path changes in the working copy and the edit together, and only after a folder was
    // chosen.
    if (!ChooseFolder(chooser_ ? chooser_ : &systemChooser, &folder, true, true, true)) return;
    working_->archive.path = folder;
    SetEdit(c_.archivePath, folder, true);
}

void CDataOutputJobDlg::OnManageArchive() {
    if (!working_ || !c_.manage) return;
    // Clearing the box greys the day limit but does not reset it, so ticking it again brings back
    // the same number.
    working_->archive.manage = c_.manage->isChecked();
    UpdateControlStates();
}

bool CDataOutputJobDlg::ReadArchiveLimit() {
    if (!working_) return false;
    if (!c_.limit) return true;
    // Starts from the stored limit and works on a local value, so a failed check leaves the
    // working copy as it was. Kinds without the "Archive" group pass above with nothing to check.
    int days = working_->archive.limit;
    if (!CheckSpinRange(c_.limit, kLimitMessage, "%d", &days)) return false;
    working_->archive.limit = days;
    return true;
}

}  // namespace halvarn
