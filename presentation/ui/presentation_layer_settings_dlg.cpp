/*
 * Shows the output settings as a tree of file types, outputs and jobs, with the map overlays
 * folder and the preview option above it. GetValuesFrom copies the overlays and the preview flag
 * but keeps a pointer to the outputs, so job changes act on the caller's settings directly.
 * ShowValues fills the tree, and UpdateControlStates derives the selection from the current row,
 * on which the buttons, details and actions depend. Check boxes reach the settings in ReadValues.
 * While filling_ is set, tree signals are ignored, so code that changes rows has to set it and
 * refresh the states afterwards.
 */
#include "presentation/ui/presentation_layer_settings_dlg.h"

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedLayout>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <set>
#include <utility>

#include "foundation/ui/message_box.h"
#include "foundation/ui/path_dlg.h"
#include "navigation/overlays.h"
#include "presentation/output_name_clashes.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/ui/output_dialogs.h"
#include "presentation/ui/output_tree.h"

namespace halvarn {

namespace {

// What the role holds depends on the row's depth: the type code on a file type, the output id on
// an output and the job's address on a job.
constexpr int kDataRole = Qt::UserRole;

QString Q(const std::string& text) { return QString::fromStdString(text); }

Qt::CheckState Check(bool on) { return on ? Qt::Checked : Qt::Unchecked; }

// Meant for the two upper levels only; a job row holds an address, which JobOf reads.
int32_t Code(const QTreeWidgetItem* item) { return item->data(0, kDataRole).toInt(); }

// The address may belong to a job that is gone. Compare it or pass it to Holds before
// dereferencing it.
CDataOutputJob* JobOf(const QTreeWidgetItem* item) {
    return reinterpret_cast<CDataOutputJob*>(item->data(0, kDataRole).value<quintptr>());
}

// Whether the settings still hold the job (a tree item may outlive a job after a copy).
bool Holds(const CDataOutputSettings* settings, const CDataOutputJob* job) {
    // Compares addresses without touching the job, so a stale pointer does no harm here.
    if (!settings || !job) return false;
    for (const auto& held : settings->jobs)
        if (held.get() == job) return true;
    return false;
}

}  // namespace

CPresentationLayerSettingsDlg::CPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent)
    : CLayerSettingsDlg(ownerPage, parent), overlays_(std::make_unique<COverlays>()) {
    SetCaption("Output");
    auto* top = new QVBoxLayout(this);
    auto* folderRow = new QHBoxLayout;
    c_.folderLabel = new QLabel("Map overlays path:", this);
    c_.folder = new QLineEdit(this);
    c_.folder->setReadOnly(true);
    c_.folderChoose = new QPushButton("Choose...", this);
    folderRow->addWidget(c_.folderLabel);
    folderRow->addWidget(c_.folder, 1);
    folderRow->addWidget(c_.folderChoose);
    top->addLayout(folderRow);
    c_.storePreviews = new QCheckBox("Store previews in archives", this);
    top->addWidget(c_.storePreviews);
    c_.outputData = new QCheckBox("Output data:", this);
    top->addWidget(c_.outputData);

    // The tree beside the details, on a splitter: the operator may widen the tree for long
    // job names (its owner may keep the position).
    auto* body = new QSplitter(Qt::Horizontal, this);
    // FitTreeToNames finds the splitter by this name, so the two must change together.
    body->setObjectName("outputTree");
    body->setChildrenCollapsible(false);
    // FitTreeToNames casts the tree to COutputTree without a check and relies on this type.
    c_.tree = new COutputTree(body);
    c_.tree->setHeaderHidden(true);
    // Names are shown whole: the column is as wide as its longest name, and the tree scrolls
    // sideways when it is narrower (job names were cut to "Tol...").
    c_.tree->header()->setStretchLastSection(false);
    c_.tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    c_.tree->setTextElideMode(Qt::ElideNone);
    c_.tree->setContextMenuPolicy(Qt::CustomContextMenu);
    c_.tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Room for a file type, its outputs and a few jobs, also on a laptop's screen.
    c_.tree->setMinimumHeight(7 * (c_.tree->fontMetrics().height() + 5) + 2 * c_.tree->frameWidth());
    body->addWidget(c_.tree);
    auto* side = new QWidget(body);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);

    // The job's description, or the frame with "(no details available)" in its place.
    auto* detailsHolder = new QWidget(side);
    auto* stack = new QStackedLayout(detailsHolder);
    // With StackAll the layout does not hide one page for the other; UpdateDetails sets which of
    // the two is visible.
    stack->setStackingMode(QStackedLayout::StackAll);
    c_.noDetailsFrame = new QFrame(detailsHolder);
    c_.noDetailsFrame->setFrameShape(QFrame::StyledPanel);
    auto* frameLayout = new QVBoxLayout(c_.noDetailsFrame);
    c_.noDetails = new QLabel("(no details available)", c_.noDetailsFrame);
    c_.noDetails->setAlignment(Qt::AlignCenter);
    c_.noDetails->setWordWrap(true);
    c_.noDetails->setEnabled(false);
    frameLayout->addWidget(c_.noDetails);
    c_.details = new QPlainTextEdit(detailsHolder);
    c_.details->setReadOnly(true);
    c_.details->hide();
    stack->addWidget(c_.noDetailsFrame);
    stack->addWidget(c_.details);
    sideLayout->addWidget(detailsHolder, 1);

    auto* buttons = new QHBoxLayout;
    c_.settings = new QPushButton("Settings...", this);
    c_.add = new QPushButton("Add...", this);
    c_.edit = new QPushButton("Edit...", this);
    c_.duplicate = new QPushButton("Duplicate...", this);
    c_.remove = new QPushButton("Delete...", this);
    for (QPushButton* button : {c_.settings, c_.add, c_.edit, c_.duplicate, c_.remove}) buttons->addWidget(button);
    buttons->addStretch();
    body->addWidget(side);
    // The details give way to long job names (their text wraps; each job's tooltip has it too).
    side->setMinimumWidth(6 * fontMetrics().averageCharWidth());
    body->setStretchFactor(0, 1);
    body->setStretchFactor(1, 1);
    top->addWidget(body, 1);
    // Below both: the row of buttons would otherwise keep the tree narrow.
    top->addLayout(buttons);

    connect(c_.folderChoose, &QPushButton::clicked, this, [this] { BrowseMapOverlaysPath(); });
    // These boxes use clicked, which setChecked does not emit, so DoDataExchange(false) can fill
    // them without reporting a change.
    connect(c_.outputData, &QCheckBox::clicked, this, [this] { OnOutputData(); });
    connect(c_.storePreviews, &QCheckBox::clicked, this, [this] { OnStorePreviews(); });
    // Also emitted when code sets a row's text, tooltip or check state, hence the filling_ test in
    // the handler.
    connect(c_.tree, &QTreeWidget::itemChanged, this, &CPresentationLayerSettingsDlg::OnTreeItemChanged);
    // Works for job rows only; on the levels above, OnEditOutput finds no job item and returns.
    connect(c_.tree, &QTreeWidget::itemDoubleClicked, this, [this] { OnEditOutput(); });
    connect(c_.tree, &QTreeWidget::itemSelectionChanged, this, [this] {
        // While the tree is being filled the item pointers are not settled, so whoever fills it
        // updates the states at the end.
        if (!filling_) UpdateControlStates();
    });
    connect(c_.tree, &QTreeWidget::customContextMenuRequested, this, &CPresentationLayerSettingsDlg::OnTreeContextMenu);
    connect(c_.settings, &QPushButton::clicked, this, [this] { OnOutputSettings(); });
    connect(c_.add, &QPushButton::clicked, this, [this] { OnAddOutput(); });
    connect(c_.edit, &QPushButton::clicked, this, [this] { OnEditOutput(); });
    connect(c_.duplicate, &QPushButton::clicked, this, [this] { OnDuplicateOutput(); });
    connect(c_.remove, &QPushButton::clicked, this, [this] { OnDeleteOutput(); });
    // Lets eventFilter see the tree's key presses, for the Delete key.
    c_.tree->installEventFilter(this);
}

CPresentationLayerSettingsDlg::~CPresentationLayerSettingsDlg() = default;

// ---- Values ----------------------------------------------------------------------------------

void CPresentationLayerSettingsDlg::GetValuesFrom(CPresentationLayerSettings& settings) {
    overlays_->CopyFrom(settings.previewOverlays);
    storePreviews = settings.archivePreviews;
    // Passes an address, not a copy: the settings have to outlive their use here, and
    // PutValuesInto therefore has no outputs to write back.
    SetOutputSettings(&settings.outputs);
}

void CPresentationLayerSettingsDlg::PutValuesInto(CPresentationLayerSettings* settings) const {
    if (!settings) return;
    settings->previewOverlays.CopyFrom(*overlays_);
    settings->archivePreviews = storePreviews;
}

// The tree still shows the former outputs until ShowValues fills it again.
void CPresentationLayerSettingsDlg::SetOutputSettings(CDataOutputSettingsArray* outputs) { outputs_ = outputs; }

// Moves values between the controls and the members: from the controls when saving, otherwise into
// them. The tree's check boxes take no part; ReadValues handles those.
void CPresentationLayerSettingsDlg::DoDataExchange(bool saving) {
    CLayerSettingsDlg::DoDataExchange(saving);
    if (saving) {
        outputData = c_.outputData->isChecked();
        storePreviews = c_.storePreviews->isChecked();
        mapOverlaysFolder = c_.folder->text().toStdString();
    } else {
        c_.outputData->setChecked(outputData);
        c_.storePreviews->setChecked(storePreviews);
        c_.folder->setText(Q(mapOverlaysFolder));
    }
}

// The members are set from the outputs before DoDataExchange shows them, and the states come last
// because they depend on the "Output data" box and on the rebuilt tree. Without outputs the tree
// is left as it is.
void CPresentationLayerSettingsDlg::ShowValues() {
    if (outputs_) {
        mapOverlaysFolder = overlays_->folder;
        c_.folder->setToolTip(Q(mapOverlaysFolder));
        outputData = outputs_->enabled;
        RebuildTree();
        FitTreeToNames();
    }
    DoDataExchange(false);
    UpdateControlStates();
}

void CPresentationLayerSettingsDlg::RebuildTree() {
    // The settings may have been copied anew since the tree was filled, which replaces every
    // job object: the tree is filled again, keeping what was selected and expanded.
    const int32_t type = selectedType_, output = selectedOutput_;
    // The selected job is remembered by its row, since its address may mean nothing after a copy.
    // With row 2 selected, row 2 is selected again, or the output itself when it now has fewer
    // than three jobs.
    int jobIndex = -1;
    if (jobItem_ && jobItem_->parent()) jobIndex = jobItem_->parent()->indexOfChild(jobItem_);
    // A pair with 0 stands for the file type row and one with an output id for the output below
    // it: {3, 0} says type 3 was open, {3, 7} that its output 7 was.
    std::set<std::pair<int32_t, int32_t>> expanded;
    for (int i = 0; i < c_.tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* typeItem = c_.tree->topLevelItem(i);
        if (typeItem->isExpanded()) expanded.insert({Code(typeItem), 0});
        for (int j = 0; j < typeItem->childCount(); ++j)
            if (typeItem->child(j)->isExpanded()) expanded.insert({Code(typeItem), Code(typeItem->child(j))});
    }
    // Has to be read before the tree is cleared, or every rebuild would open the first file type
    // again.
    const bool first = c_.tree->topLevelItemCount() == 0;

    filling_ = true;
    // clear() deletes the items these two point to. They stay null until the next
    // UpdateControlStates.
    outputItem_ = jobItem_ = nullptr;
    c_.tree->clear();
    QTreeWidgetItem* select = nullptr;
    for (int32_t code : outputs_->TypeCodes()) {
        CDataOutputSettingsType* typeSettings = outputs_->FindType(code);
        auto* typeItem = new QTreeWidgetItem(c_.tree, QStringList(Q(typeSettings->GetName())));
        typeItem->setData(0, kDataRole, code);
        typeItem->setCheckState(0, Check(typeSettings->enabled));
        for (int32_t id : typeSettings->OutputIds()) {
            CDataOutputSettings* settings = typeSettings->FindOutput(id);
            auto* outputItem = new QTreeWidgetItem(typeItem, QStringList(Q(settings->GetKindName())));
            outputItem->setData(0, kDataRole, id);
            outputItem->setCheckState(0, Check(settings->enabled));
            for (const auto& job : settings->jobs) InsertJobItem(outputItem, job.get());
            // Sorted before the selection is looked up, as the remembered row counts in sorted
            // order. Rows can thus differ from the order of settings->jobs, which is why a job is
            // found by address and not by index.
            outputItem->sortChildren(0, Qt::AscendingOrder);
            if (code == type && id == output)
                select = jobIndex >= 0 && jobIndex < outputItem->childCount() ? outputItem->child(jobIndex) : outputItem;
            outputItem->setExpanded(expanded.count({code, id}) > 0);
        }
        typeItem->setExpanded(expanded.count({code, 0}) > 0);
        // Falls back to the file type when the output selected before is no longer among its rows.
        if (code == type && !select) select = typeItem;
    }
    if (first && c_.tree->topLevelItemCount() > 0) c_.tree->topLevelItem(0)->setExpanded(true);
    // Still under filling_, so the selection handler does nothing; ShowValues updates the states
    // after the rebuild.
    if (select) c_.tree->setCurrentItem(select);
    filling_ = false;
}

// Only ever widens the tree, so a wider position chosen by the operator stays. With panes of 300
// and 700 and names needing 450, the sizes become 450 and 550; names needing 1200 are held to 900,
// which leaves the details a tenth.
void CPresentationLayerSettingsDlg::FitTreeToNames() {
    auto* splitter = findChild<QSplitter*>("outputTree");
    auto* tree = static_cast<COutputTree*>(c_.tree);
    QList<int> sizes = splitter ? splitter->sizes() : QList<int>();
    if (sizes.size() != 2 || sizes[0] <= 0) return;  // not laid out yet: its keeper sizes it when it is
    const int total = sizes[0] + sizes[1];
    const int wanted = tree->WidthBeside(total);
    if (wanted <= sizes[0]) return;
    splitter->setSizes({wanted, total - wanted});
}

// Opens the branches above the item first, so that its row can be shown. A change of selection
// runs UpdateControlStates through the tree's signal; choosing the current item again does not.
void CPresentationLayerSettingsDlg::SelectItem(QTreeWidgetItem* item) {
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent()) parent->setExpanded(true);
    c_.tree->setCurrentItem(item);
    c_.tree->scrollToItem(item);
    // Again once the tree has laid out its new width and rows: a sideways scroll bar that
    // comes with them covers the last row.
    QPointer<QTreeWidget> tree(c_.tree);
    // Queued, so it runs once control is back in the event loop. By then the tree or the item may
    // be gone: the QPointer covers the first, and asking for the current item anew covers the
    // second.
    QMetaObject::invokeMethod(
        c_.tree,
        [tree] {
            if (tree && tree->currentItem()) tree->scrollToItem(tree->currentItem());
        },
        Qt::QueuedConnection);
}

// Appends the row unsorted, and setting its check state emits itemChanged. Callers therefore set
// filling_ around it and sort the output's children afterwards.
QTreeWidgetItem* CPresentationLayerSettingsDlg::InsertJobItem(QTreeWidgetItem* outputItem, CDataOutputJob* job) {
    auto* item = new QTreeWidgetItem(outputItem, QStringList(Q(job->GetTitle())));
    item->setToolTip(0, Q(job->GetDescription()).replace("\r\n", "\n"));
    item->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(job)));
    item->setCheckState(0, Check(job->enabled));
    return item;
}

// Writes every check box into the flag it stands for, matching types and outputs by id and jobs by
// address. Rows whose type or output is no longer found are skipped. Without outputs it answers
// false, although the members have been read by then.
bool CPresentationLayerSettingsDlg::ReadValues() {
    DoDataExchange(true);
    if (!outputs_) return false;
    outputs_->enabled = outputData;
    for (int i = 0; i < c_.tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* typeItem = c_.tree->topLevelItem(i);
        CDataOutputSettingsType* typeSettings = outputs_->FindType(Code(typeItem));
        if (!typeSettings) continue;
        typeSettings->enabled = typeItem->checkState(0) == Qt::Checked;
        for (int j = 0; j < typeItem->childCount(); ++j) {
            QTreeWidgetItem* outputItem = typeItem->child(j);
            CDataOutputSettings* settings = typeSettings->FindOutput(Code(outputItem));
            if (!settings) continue;
            settings->enabled = outputItem->checkState(0) == Qt::Checked;
            for (int k = 0; k < outputItem->childCount(); ++k) {
                CDataOutputJob* job = JobOf(outputItem->child(k));
                // The row may outlive its job, so the flag is written only to a job the settings
                // still hold.
                if (Holds(settings, job)) job->enabled = outputItem->child(k)->checkState(0) == Qt::Checked;
            }
        }
    }
    return true;
}

// ---- Controls --------------------------------------------------------------------------------

void CPresentationLayerSettingsDlg::InitControls() {
    CLayerSettingsDlg::InitControls();
    c_.folder->setToolTip(QString());
}

// Works out the selection afresh from the current row, then enables the controls from it. Call it
// after anything that changes the current row, the lock or the "Output data" box.
void CPresentationLayerSettingsDlg::UpdateControlStates() {
    CLayerSettingsDlg::UpdateControlStates();
    const bool unlocked = !IsLocked();
    for (QWidget* w : {static_cast<QWidget*>(c_.folderLabel), static_cast<QWidget*>(c_.folder),
                       static_cast<QWidget*>(c_.folderChoose), static_cast<QWidget*>(c_.storePreviews),
                       static_cast<QWidget*>(c_.outputData)})
        w->setEnabled(unlocked);
    const bool treeOn = unlocked && c_.outputData->isChecked();
    c_.tree->setEnabled(treeOn);

    // These values mean that nothing is selected. A file type row leaves them so, because only
    // outputs and jobs have actions.
    selectedType_ = -1;
    selectedOutput_ = 0;
    selectedJob_ = nullptr;
    outputItem_ = jobItem_ = nullptr;
    if (QTreeWidgetItem* item = c_.tree->currentItem()) {
        QTreeWidgetItem* parent = item->parent();
        QTreeWidgetItem* grandparent = parent ? parent->parent() : nullptr;
        // The depth tells the level: a row with a grandparent is a job, one with only a parent is
        // an output.
        if (grandparent) {
            selectedType_ = Code(grandparent);
            selectedOutput_ = Code(parent);
            selectedJob_ = JobOf(item);
            outputItem_ = parent;
            jobItem_ = item;
        } else if (parent) {
            selectedType_ = Code(parent);
            selectedOutput_ = Code(item);
            outputItem_ = item;
        }
    }
    // Comes after the tree's enabling and the selection above, since it reads both.
    UpdateDetails();

    const CDataOutputSettings* settings = SelectedOutputSettings();
    c_.add->setEnabled(treeOn && outputItem_);
    for (QPushButton* button : {c_.edit, c_.duplicate, c_.remove}) button->setEnabled(treeOn && jobItem_);
    // Available on the output row itself but not on its jobs, and only where the kind has a
    // settings dialog. Add works on either, with outputItem_ being the job's parent in the second
    // case.
    c_.settings->setEnabled(treeOn && outputItem_ && !jobItem_ && settings && settings->HasSettingsDialog());
}

void CPresentationLayerSettingsDlg::UpdateDetails() {
    std::string text;
    const CDataOutputSettings* settings = SelectedOutputSettings();
    // Holds comes before the description is read, because the selected job may have been deleted
    // or replaced. A disabled tree shows no details, and a job with an empty description gets the
    // "(no details available)" frame as well.
    if (c_.tree->isEnabled() && selectedType_ != -1 && Holds(settings, selectedJob_)) text = selectedJob_->GetDescription();
    const QString shown = Q(text);
    if (c_.details->toPlainText() != shown) c_.details->setPlainText(shown);
    c_.details->setVisible(!text.empty());
    c_.noDetailsFrame->setVisible(text.empty());
    c_.noDetails->setVisible(text.empty());
}

CDataOutputSettingsType* CPresentationLayerSettingsDlg::SelectedTypeSettings() const {
    return outputs_ && selectedType_ != -1 ? outputs_->FindType(selectedType_) : nullptr;
}

CDataOutputSettings* CPresentationLayerSettingsDlg::SelectedOutputSettings() const {
    CDataOutputSettingsType* type = SelectedTypeSettings();
    // 0 stands for no output, as UpdateControlStates leaves it.
    return type && selectedOutput_ ? type->FindOutput(selectedOutput_) : nullptr;
}

QTreeWidgetItem* CPresentationLayerSettingsDlg::FindTypeItem(int32_t code) const {
    for (int i = 0; i < c_.tree->topLevelItemCount(); ++i)
        if (Code(c_.tree->topLevelItem(i)) == code) return c_.tree->topLevelItem(i);
    return nullptr;
}

// Looks only below the given file type, as the tree identifies an output by type code and output
// id together. An unknown type gives null without entering the loop.
QTreeWidgetItem* CPresentationLayerSettingsDlg::FindOutputItem(int32_t code, int32_t outputId) const {
    QTreeWidgetItem* typeItem = FindTypeItem(code);
    for (int i = 0; typeItem && i < typeItem->childCount(); ++i)
        if (Code(typeItem->child(i)) == outputId) return typeItem->child(i);
    return nullptr;
}

// Only compares addresses, so it can be asked about a job that no longer exists.
QTreeWidgetItem* CPresentationLayerSettingsDlg::FindJobItem(const CDataOutputJob* job) const {
    for (int i = 0; i < c_.tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* typeItem = c_.tree->topLevelItem(i);
        for (int j = 0; j < typeItem->childCount(); ++j)
            for (int k = 0; k < typeItem->child(j)->childCount(); ++k)
                if (JobOf(typeItem->child(j)->child(k)) == job) return typeItem->child(j)->child(k);
    }
    return nullptr;
}

// ---- Operator actions ------------------------------------------------------------------------

void CPresentationLayerSettingsDlg::HandOverMapOverlaysPath(const MissionTable& targets) {
    // Takes the folder from overlays_, which BrowseMapOverlaysPath keeps up to date, and not from
    // the text field.
    if (outputs_) HandOverOverlayFolder(*outputs_, targets, overlays_->folder);
}

// Answers false on cancel, with the folder unchanged.
bool CPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    DoDataExchange(true);
    CPathFolderChooser systemChooser("Map overlays path", "Choose a folder in which map overlay files can be found.");
    std::string folder = mapOverlaysFolder;
    if (!ChooseFolder(chooser_ ? chooser_ : &systemChooser, &folder, false, false, false)) return false;
    mapOverlaysFolder = folder;
    c_.folder->setText(Q(folder));
    c_.folder->setToolTip(Q(folder));
    // ShowValues reads the folder from here and PutValuesInto copies it from here; without this
    // line the next refresh would bring the old one back.
    overlays_->folder = folder;
    NotifyChanged();
    return true;
}

// Writes the flag to the outputs at once, then updates the states because the tree is usable only
// while this box is checked.
void CPresentationLayerSettingsDlg::OnOutputData() {
    DoDataExchange(true);
    if (outputs_) outputs_->enabled = outputData;
    UpdateControlStates();
    NotifyChanged();
}

void CPresentationLayerSettingsDlg::OnStorePreviews() {
    // The flag stops in the member here and reaches the settings through PutValuesInto.
    DoDataExchange(true);
    NotifyChanged();
}

void CPresentationLayerSettingsDlg::OnTreeItemChanged(QTreeWidgetItem*, int column) {
    // A check box was toggled: the flags themselves change when the values are read.
    if (!filling_ && column == 0) NotifyChanged();
}

void CPresentationLayerSettingsDlg::OnOutputSettings() {
    CDataOutputSettings* settings = SelectedOutputSettings();
    // A cancelled dialog, or a kind without one, reports no change.
    if (settings && EditOutputSettings(*settings, tree_, this)) NotifyChanged();
}

// Adds a job to the selected output, a copy of original when one is given, and selects it.
void CPresentationLayerSettingsDlg::AddJobToSelectedOutput(CDataOutputSettings& settings, CDataOutputJob* original) {
    // Held in a local because outputItem_ is set anew whenever the states are updated, which could
    // happen while the dialog runs.
    QTreeWidgetItem* outputItem = outputItem_;
    CDataOutputJob* job = AddOutputJob(settings, original, tree_, selectedType_, true, this);
    if (!job) return;
    // Inserting and sorting must not look like an operator's click, so the change is reported
    // once, further down.
    filling_ = true;
    QTreeWidgetItem* item = InsertJobItem(outputItem, job);
    outputItem->sortChildren(0, Qt::AscendingOrder);
    filling_ = false;
    FitTreeToNames();
    SelectItem(item);
    UpdateControlStates();
    NotifyChanged();
    // Comes last because the check reads the tree's boxes, and the new job has to have its row by
    // then.
    WarnOfNameClashes(job);
}

// With a job selected, outputItem_ is its parent, so the new job is added beside it.
void CPresentationLayerSettingsDlg::OnAddOutput() {
    CDataOutputSettings* settings = SelectedOutputSettings();
    if (!settings || !outputItem_) return;
    AddJobToSelectedOutput(*settings, nullptr);
}

// Flags otherwise follow the check boxes only in ReadValues, so the original's flag is brought up
// to date before AddOutputJob copies the job.
void CPresentationLayerSettingsDlg::OnDuplicateOutput() {
    CDataOutputSettings* settings = SelectedOutputSettings();
    if (!settings || !outputItem_ || !jobItem_ || !Holds(settings, selectedJob_)) return;
    // The copy starts from what the check box shows now.
    selectedJob_->enabled = jobItem_->checkState(0) == Qt::Checked;
    AddJobToSelectedOutput(*settings, selectedJob_);
}

// Also reached by a double click on any row, so it checks for a job that the settings still hold.
void CPresentationLayerSettingsDlg::OnEditOutput() {
    CDataOutputSettings* settings = SelectedOutputSettings();
    if (!settings || !jobItem_ || !Holds(settings, selectedJob_)) return;
    if (!EditOutputJob(*settings, selectedJob_, tree_, selectedType_, true, this)) return;
    // Setting the text and tooltip emits itemChanged, which would report a change too early.
    filling_ = true;
    jobItem_->setText(0, Q(selectedJob_->GetTitle()));
    jobItem_->setToolTip(0, Q(selectedJob_->GetDescription()).replace("\r\n", "\n"));
    outputItem_->sortChildren(0, Qt::AscendingOrder);
    filling_ = false;
    FitTreeToNames();
    SelectItem(jobItem_);  // sorted anew by its name
    // Called directly because the same item stays current, and so no selection signal refreshes
    // the details.
    UpdateDetails();
    NotifyChanged();
    WarnOfNameClashes(selectedJob_);
}

// Answers true when a warning was shown. It also has an effect of its own: ReadValues writes all
// check boxes into the settings before the names are compared.
bool CPresentationLayerSettingsDlg::WarnOfNameClashes(const CDataOutputJob* job) {
    if (!outputs_) return false;
    ReadValues();  // the check boxes as they stand
    const std::string text = DescribeOutputNameClashes(FindOutputNameClashes(*outputs_, job));
    if (text.empty()) return false;
    ShowMessageBox(this, text, MessageIcon::kWarning);
    return true;
}

void CPresentationLayerSettingsDlg::OnDeleteOutput() {
    CDataOutputSettings* settings = SelectedOutputSettings();
    if (!settings || !jobItem_ || !Holds(settings, selectedJob_)) return;
    // The job leaves the settings before its row leaves the tree. In between, the row holds an
    // address that the settings no longer know, and Holds keeps UpdateDetails from reading through
    // it.
    if (!DeleteOutputJob(*settings, selectedJob_, true, this)) return;
    delete jobItem_;  // the tree selects a neighbour, which refreshes the states
    jobItem_ = nullptr;
    selectedJob_ = nullptr;
    // Derives the selection from whichever row is current now, as the two pointers were just
    // cleared.
    UpdateControlStates();
    NotifyChanged();
}

// The caller owns the menu. A click beside the rows selects the first file type and gives no menu,
// and neither does a file type row. An output offers its settings and adding a job; a job offers
// the four job actions.
QMenu* CPresentationLayerSettingsDlg::ContextMenuFor(QTreeWidgetItem* item) {
    if (!item) {
        if (c_.tree->topLevelItemCount() > 0) c_.tree->setCurrentItem(c_.tree->topLevelItem(0));
        return nullptr;
    }
    c_.tree->setCurrentItem(item);
    // Called directly because no signal comes when the item was current already; the choice of
    // menu below relies on fresh pointers.
    UpdateControlStates();
    if (!outputItem_) return nullptr;
    auto* menu = new QMenu(this);
    if (!jobItem_) {
        QAction* settings = menu->addAction("&Settings...", this, [this] { OnOutputSettings(); });
        // Follows the button, so the conditions stay in UpdateControlStates alone.
        settings->setEnabled(c_.settings->isEnabled());
        menu->addSeparator();
        menu->addAction("&Add output...", this, [this] { OnAddOutput(); });
        return menu;
    }
    menu->addAction("&Add output...", this, [this] { OnAddOutput(); });
    menu->addAction("&Edit output...", this, [this] { OnEditOutput(); });
    menu->addAction("&Duplicate output...", this, [this] { OnDuplicateOutput(); });
    menu->addAction("De&lete output...", this, [this] { OnDeleteOutput(); });
    return menu;
}

void CPresentationLayerSettingsDlg::OnTreeContextMenu(const QPoint& position) {
    // exec returns only once the menu is closed, so the menu lives through the chosen action and
    // is deleted afterwards. The position is in viewport coordinates, for itemAt as well as for
    // the mapping.
    std::unique_ptr<QMenu> menu(ContextMenuFor(c_.tree->itemAt(position)));
    if (menu) menu->exec(c_.tree->viewport()->mapToGlobal(position));
}

// The Delete key acts only while the button is enabled, which means a usable tree and a selected
// job. Answering true keeps the key from the tree; other events go to the base class.
bool CPresentationLayerSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == c_.tree && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && c_.remove->isEnabled()) {
        OnDeleteOutput();
        return true;
    }
    return CLayerSettingsDlg::eventFilter(watched, event);
}

}  // namespace halvarn
