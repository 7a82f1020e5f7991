/*
 * Builds the file acquisition page and moves values between its controls and settings_, the page's
 * own copy. ShowValues copies settings_ to the controls and merges the filter nodes into the tree;
 * ReadValues goes the other way. In between, a click on a check box runs ExchangeAndUpdate, which
 * stores the controls, enables or greys what depends on them and reports the change. Check marks
 * in the tree are only reported as they change and reach settings_ through ReadTree. The DVB
 * variant reuses all this with other chooser texts and a source option that stays on.
 */
#include "transport/ui/transport_layer_settings_dlg.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "foundation/ui/message_box.h"
#include "foundation/ui/tooltip_manager.h"

namespace halvarn {

namespace {

const char kHoursMessage[] = "The maximum age of archived files must be between %d and %d hours.";
const char kClearQuestion[] =
    "This will remove all file types from the list, which will then be rebuilt as new files are "
    "received.\n\nAre you sure you want to do this?";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The child item of that exact text, inserted in sorted position when absent (the parent is
// then expanded).
QTreeWidgetItem* FindOrInsert(QTreeWidget* tree, QTreeWidgetItem* parent, const std::string& name) {
    // The match is exact but the order ignores case. The loop goes on after an insert position is
    // found, so an equal item further down is returned and not doubled. With Alpha and Gamma
    // present, Beta gets position 1; a name that sorts after the rest leaves at == count and is
    // appended.
    const QString text = Q(name);
    const int count = parent ? parent->childCount() : tree->topLevelItemCount();
    int at = count;
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = parent ? parent->child(i) : tree->topLevelItem(i);
        if (item->text(0) == text) return item;
        if (at == count && QString::compare(item->text(0), text, Qt::CaseInsensitive) > 0) at = i;
    }
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    if (parent) {
        parent->insertChild(at, item);
        parent->setExpanded(true);
    } else {
        tree->insertTopLevelItem(at, item);
    }
    return item;
}

// Works depth first, each item being in the tree before its children are added under it. The map
// orders names by bytes, Zeta before alpha, so the position comes from FindOrInsert and not from
// the loop.
void FillLevel(QTreeWidget* tree, QTreeWidgetItem* parent, const std::map<std::string, CFilterNode>& nodes) {
    for (const auto& [name, node] : nodes) {
        QTreeWidgetItem* item = FindOrInsert(tree, parent, name);
        item->setCheckState(0, node.process ? Qt::Checked : Qt::Unchecked);
        FillLevel(tree, item, node.Children());
    }
}

// Copies check marks back by matching item texts to node names. An item without a node is skipped
// together with everything below it; no node is created here.
void ReadLevel(QTreeWidgetItem* item, CFilterNode* node) {
    if (!node) return;
    node->process = item->checkState(0) == Qt::Checked;
    for (int i = 0; i < item->childCount(); ++i)
        ReadLevel(item->child(i), node->FindChild(item->child(i)->text(0).toStdString()));
}

}  // namespace

CTransportLayerSettingsDlg::CTransportLayerSettingsDlg(QWidget* ownerPage, QWidget* parent)
    : CLayerSettingsDlg(ownerPage, parent), tips_(std::make_unique<CToolTipManager>()) {
    SetCaption("File acquisition");
    auto* top = new QVBoxLayout(this);
    c_.acquire = new QCheckBox("Acquire files", this);
    top->addWidget(c_.acquire);
    // The folders and the age sit under the text of the check box that rules them.
    QGridLayout* grid = NewIndentedGrid();
    const TFolderRun source = AddFolderRun(grid, 0, "Look for files in:");
    const TFolderRun archive = AddFolderRun(grid, 2, "Archive acquired files in:");
    const TAgeRun age = AddAgeRun(grid, 4, kHoursMin, kHoursMax, "hours old");
    c_.lookForFiles = source.check;
    c_.sourcePath = source.folder;
    c_.chooseSource = source.choose;
    c_.archive = archive.check;
    c_.archivePath = archive.folder;
    c_.chooseArchive = archive.choose;
    c_.deleteOld = age.deleteOld;
    c_.hours = age.age;
    c_.hoursOld = age.unit;
    top->addLayout(grid);
    c_.filterEnabled = new QCheckBox("Process only these file types:", this);
    top->addWidget(c_.filterEnabled);
    c_.tree = new QTreeWidget(this);
    c_.tree->setHeaderHidden(true);
    c_.tree->setMinimumHeight(140);
    top->addWidget(c_.tree, 1);
    auto* below = new QHBoxLayout;
    c_.processNew = new QCheckBox("Process new file types by default", this);
    c_.clearTypes = new QPushButton("Clear file types", this);
    below->addWidget(c_.processNew);
    below->addStretch();
    below->addWidget(c_.clearTypes);
    top->addLayout(below);
    c_.noDataAlarms = new QCheckBox("Alarm if maximum time without data exceeded", this);
    top->addWidget(c_.noDataAlarms);

    // Qt emits clicked for the operator's action but not for setChecked, so filling the boxes from
    // settings_ does not run these handlers.
    for (QCheckBox* box : {c_.acquire, c_.archive, c_.deleteOld, c_.noDataAlarms})
        connect(box, &QCheckBox::clicked, this, [this] { ExchangeAndUpdate(); });
    connect(c_.lookForFiles, &QCheckBox::clicked, this, [this] { OnLookForFilesClicked(); });
    connect(c_.filterEnabled, &QCheckBox::clicked, this, [this](bool on) {
        settings_.filter.enabled = on;
        ExchangeAndUpdate();
    });
    connect(c_.processNew, &QCheckBox::clicked, this, [this](bool on) {
        settings_.filter.processNewTypes = on;
        ExchangeAndUpdate();
    });
    // itemChanged also fires for check states set by the program, so filling_ keeps ShowValues
    // from reporting its own filling as an edit.
    connect(c_.tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) {
        if (!filling_) NotifyChanged();
    });
    // textEdited is not emitted by setText, so this follows typing only; ShowValues sets the tips
    // itself for that reason.
    connect(c_.sourcePath, &QLineEdit::textEdited, this, [this](const QString& t) {
        tips_->UpdateTipText(c_.sourcePath, t.toStdString());
        NotifyChanged();
    });
    connect(c_.archivePath, &QLineEdit::textEdited, this, [this](const QString& t) {
        tips_->UpdateTipText(c_.archivePath, t.toStdString());
        NotifyChanged();
    });
    connect(c_.hours, &QSpinBox::valueChanged, this, [this] { NotifyChanged(); });
    connect(c_.chooseSource, &QPushButton::clicked, this, [this] { OnChooseSource(); });
    connect(c_.chooseArchive, &QPushButton::clicked, this, [this] { OnChooseArchive(); });
    connect(c_.clearTypes, &QPushButton::clicked, this, [this] { OnClearFileTypes(); });
    c_.hours->installEventFilter(this);
}

// Defined here because unique_ptr needs the complete CToolTipManager to delete it, and the header
// only declares that class.
CTransportLayerSettingsDlg::~CTransportLayerSettingsDlg() = default;

// With saving true the controls are copied to settings_, with false settings_ to the controls. The
// filter tree is not part of it: FillTree and ReadTree handle that.
void CTransportLayerSettingsDlg::DoDataExchange(bool saving) {
    Exchange(saving, c_.acquire, &settings_.outputFiles);
    Exchange(saving, c_.lookForFiles, &settings_.lookForFiles);
    Exchange(saving, c_.sourcePath, &settings_.sourcePath);
    Exchange(saving, c_.archive, &settings_.archive.enabled);
    Exchange(saving, c_.archivePath, &settings_.archive.path);
    Exchange(saving, c_.deleteOld, &settings_.archive.manage);
    Exchange(saving, c_.hours, &settings_.archive.limit);
    Exchange(saving, c_.filterEnabled, &settings_.filter.enabled);
    Exchange(saving, c_.processNew, &settings_.filter.processNewTypes);
    Exchange(saving, c_.noDataAlarms, &settings_.noDataAlarms);
}

void CTransportLayerSettingsDlg::ShowValues() {
    filling_ = true;
    DoDataExchange(false);
    FillTree();
    filling_ = false;
    tips_->UpdateTipText(c_.sourcePath, settings_.sourcePath);
    tips_->UpdateTipText(c_.archivePath, settings_.archive.path);
    if (HasWindow()) UpdateControlStates();
}

bool CTransportLayerSettingsDlg::ReadValues() {
    DoDataExchange(true);
    ReadTree();
    return true;
}

// Merges into the items already present, so a repeated call adds no duplicates.
void CTransportLayerSettingsDlg::FillTree() {
    FillLevel(c_.tree, nullptr, settings_.filter.Nodes());
    // Collapsed and expanded again so that the whole tree repaints.
    if (QTreeWidgetItem* first = c_.tree->topLevelItem(0)) {
        first->setExpanded(false);
        first->setExpanded(true);
    }
}

void CTransportLayerSettingsDlg::ReadTree() {
    for (int i = 0; i < c_.tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = c_.tree->topLevelItem(i);
        ReadLevel(item, settings_.filter.FindNode(item->text(0).toStdString()));
    }
}

void CTransportLayerSettingsDlg::InitControls() {
    CLayerSettingsDlg::InitControls();
    tips_->Create(this);
    tips_->AddTool(c_.sourcePath, settings_.sourcePath);
    tips_->AddTool(c_.archivePath, settings_.archive.path);
}

// Each flag includes the one it depends on, so switching off an outer option greys all that hangs
// on it. With acquisition on, archiving off and the delete box still checked, age is false and the
// hours stay disabled, while the check mark itself is kept.
void CTransportLayerSettingsDlg::UpdateControlStates() {
    CLayerSettingsDlg::UpdateControlStates();
    const bool unlocked = !IsLocked();
    const bool on = unlocked && c_.acquire->isChecked();
    const bool source = on && c_.lookForFiles->isChecked();
    const bool archive = on && c_.archive->isChecked();
    const bool age = archive && c_.deleteOld->isChecked();
    const bool filter = on && c_.filterEnabled->isChecked();
    c_.acquire->setEnabled(unlocked);
    EnableAll(on, {c_.lookForFiles, c_.archive, c_.filterEnabled, c_.noDataAlarms});
    EnableAll(source, {c_.sourcePath, c_.chooseSource});
    EnableAll(archive, {c_.archivePath, c_.chooseArchive, c_.deleteOld});
    EnableAll(age, {c_.hours, c_.hoursOld});
    EnableAll(filter, {c_.tree, c_.processNew});
    // Clearing changes the settings too, so the lock holds it back as well.
    c_.clearTypes->setEnabled(unlocked);
}

// Stores the controls first, so that settings_ is already current when NotifyChanged reports the
// edit.
void CTransportLayerSettingsDlg::ExchangeAndUpdate() {
    DoDataExchange(true);
    UpdateControlStates();
    NotifyChanged();
}

// A virtual step of its own, so that a derived page can correct the box before the values are
// stored.
void CTransportLayerSettingsDlg::OnLookForFilesClicked() { ExchangeAndUpdate(); }

// Starts from the stored limit, so hours has a defined value whatever the check does with it. The
// result is written back only while the page is visible; a hidden page keeps its limit.
bool CTransportLayerSettingsDlg::CheckHours() {
    int hours = settings_.archive.limit;
    const bool ok = CheckSpinRange(c_.hours, kHoursMessage, "%d", &hours);
    if (isVisible()) settings_.archive.limit = hours;
    return ok;
}

bool CTransportLayerSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
    // The check runs as the hours field loses focus. Its result is not used and the event still
    // goes to the base class, so a bad value does not hold the focus here.
    if (event->type() == QEvent::FocusOut && watched == c_.hours) CheckHours();
    return CLayerSettingsDlg::eventFilter(watched, event);
}

void CTransportLayerSettingsDlg::OnChooseSource() {
    // Stores the controls first, so that a path just typed is in settings_ when the chooser
    // receives it.
    DoDataExchange(true);
    ChooseFolderFor(sourceTitle_, sourcePrompt_, false, false, false, &settings_.sourcePath, c_.sourcePath, tips_.get());
}

void CTransportLayerSettingsDlg::OnChooseArchive() {
    DoDataExchange(true);
    ChooseFolderFor("Acquired files archive path", "Choose a folder in which to archive acquired files.", true, true,
                    true, &settings_.archive.path, c_.archivePath, tips_.get());
}

void CTransportLayerSettingsDlg::OnClearFileTypes() {
    // Any answer but Yes leaves nodes and items untouched. After Yes both are emptied, so that the
    // tree shows no types the filter has dropped.
    if (ShowMessageBox(this, kClearQuestion, MessageIcon::kQuestion, MessageButtons::kYesNo) != kIdYes) return;
    settings_.filter.RemoveAllNodes();
    c_.tree->clear();
    NotifyChanged();
}

CDVBTransportLayerSettingsDlg::CDVBTransportLayerSettingsDlg(QWidget* ownerPage, QWidget* parent)
    : CTransportLayerSettingsDlg(ownerPage, parent) {
    // Setting these after the base constructor is early enough, as they are read only when the
    // chooser opens.
    sourceTitle_ = "DVB software output path";
    sourcePrompt_ = "Choose the folder in which the DVB software is storing files.";
}

void CDVBTransportLayerSettingsDlg::OnLookForFilesClicked() {
    // The click has already toggled the box, so it is checked again before the message appears.
    // setChecked emits no clicked signal, so this handler is not re-entered, and the base step
    // then stores the option as on.
    GetControls().lookForFiles->setChecked(true);
    ShowMessageBox(this, "This option cannot be switched off for DVB ingesters.", MessageIcon::kInformation);
    CTransportLayerSettingsDlg::OnLookForFilesClicked();
}

}  // namespace halvarn
