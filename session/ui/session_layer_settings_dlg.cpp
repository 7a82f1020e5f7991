/*
 * Edits the decryption, decompression and archive settings of a session layer. Values travel from
 * the settings to members in GetValuesFrom, to the controls in ShowValues, back to the members in
 * ReadValues and out through PutValuesInto. The output archive has one entry per file type, but
 * the page has one set of controls for them: LoadEntry and StoreEntry move the selected type's
 * values between its entry and the members, and DoDataExchange moves them between members and
 * controls. While the program changes controls, filling_ keeps the signal handlers from taking
 * this for operator input.
 */
#include "session/ui/session_layer_settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "foundation/ui/tooltip_manager.h"
#include "platform/format.h"
#include "session/session_layer_settings.h"
#include "transport/xrit_file.h"

namespace halvarn {

namespace {

const char kCompressedAgeMessage[] = "The maximum age of archived compressed files must be between %d and %d hours.";
const char kProcessedAgeMessage[] = "The maximum age of archived processed files must be between %d and %d days.";
const char kExtractedAgeMessage[] = "The maximum age of archived extracted data files must be between %d and %d hours.";

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Builds the controls and only then connects them, so setting up ranges and texts triggers no
// handler. The controls still hold no settings afterwards; ShowValues supplies them.
CSessionLayerSettingsDlg::CSessionLayerSettingsDlg(QWidget* ownerPage, QWidget* parent)
    : CLayerSettingsDlg(ownerPage, parent), tips_(std::make_unique<CToolTipManager>()) {
    SetCaption("Decryption && decompression");
    auto* top = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    c_.decrypt = new QCheckBox("Decrypt and decompress files", this);
    c_.decryption = new QPushButton("Decryption settings...", this);
    head->addWidget(c_.decrypt);
    head->addStretch();
    head->addWidget(c_.decryption);
    top->addLayout(head);

    // Before decompression.
    QGridLayout* pre = NewIndentedGrid();
    const TFolderRun preFolder = AddFolderRun(pre, 0, "Before decompression, archive files in:");
    const TAgeRun preAge = AddAgeRun(pre, 2, kHoursMin, kHoursMax, "hours old");
    c_.preArchive = preFolder.check;
    c_.preFolder = preFolder.folder;
    c_.preChoose = preFolder.choose;
    c_.preDelete = preAge.deleteOld;
    c_.preHours = preAge.age;
    c_.preHoursOld = preAge.unit;
    top->addLayout(pre);

    // The output archive, one entry per file type.
    auto* out = new QGroupBox(this);
    auto* og = new QGridLayout(out);
    c_.archiveProcessed = new QCheckBox("Archive processed files", out);
    c_.settingsFor = new QLabel("Settings for:", out);
    c_.type = new QComboBox(out);
    c_.useForAll = new QPushButton("Use for all", out);
    c_.archiveIn = new QCheckBox("Archive in:", out);
    c_.typeFolder = new QLineEdit(out);
    c_.typeChoose = new QPushButton("Choose...", out);
    c_.groupInto = new QLabel("Group into folders:", out);
    c_.byType = new QCheckBox("By type", out);
    c_.byDate = new QCheckBox("By date", out);
    c_.byTime = new QCheckBox("By time", out);
    c_.typeDelete = new QCheckBox("Delete files over", out);
    c_.typeDays = NewAgeSpin(out, kDaysMin, kDaysMax);
    c_.typeDaysOld = new QLabel("days old", out);
    og->addWidget(c_.archiveProcessed, 0, 0, 1, 4);
    auto* select = new QHBoxLayout;
    select->addWidget(c_.settingsFor);
    select->addWidget(c_.type, 1);
    select->addWidget(c_.useForAll);
    og->addLayout(select, 1, 0, 1, 4);
    og->addWidget(c_.archiveIn, 2, 0);
    og->addWidget(c_.typeFolder, 2, 1, 1, 2);
    og->addWidget(c_.typeChoose, 2, 3);
    auto* group = new QHBoxLayout;
    group->addWidget(c_.groupInto);
    group->addWidget(c_.byType);
    group->addWidget(c_.byDate);
    group->addWidget(c_.byTime);
    group->addStretch();
    og->addLayout(group, 3, 0, 1, 4);
    auto* days = new QHBoxLayout;
    days->addWidget(c_.typeDelete);
    days->addWidget(c_.typeDays);
    days->addWidget(c_.typeDaysOld);
    days->addStretch();
    og->addLayout(days, 4, 0, 1, 4);
    og->setColumnStretch(1, 1);
    top->addWidget(out);

    // Extracted data.
    QGridLayout* ext = NewIndentedGrid();
    const TFolderRun extFolder = AddFolderRun(ext, 0, "Extract data from files and archive in:");
    const TAgeRun extAge = AddAgeRun(ext, 2, kHoursMin, kHoursMax, "hours old");
    c_.extract = extFolder.check;
    c_.extractFolder = extFolder.folder;
    c_.extractChoose = extFolder.choose;
    c_.extractDelete = extAge.deleteOld;
    c_.extractHours = extAge.age;
    c_.extractHoursOld = extAge.unit;
    top->addLayout(ext);
    top->addStretch();

    // clicked is emitted for the operator's clicks but not for setChecked, so filling the page
    // never reaches OnCheckBox and no filling_ test is needed there.
    for (QCheckBox* box : {c_.decrypt, c_.preArchive, c_.preDelete, c_.archiveProcessed, c_.archiveIn, c_.byType,
                           c_.byDate, c_.byTime, c_.typeDelete, c_.extract, c_.extractDelete})
        connect(box, &QCheckBox::clicked, this, [this, box] { OnCheckBox(box); });
    // The index also changes when ShowValues refills the list, which is why OnTypeChosen tests
    // filling_.
    connect(c_.type, &QComboBox::currentIndexChanged, this, [this] { OnTypeChosen(); });
    connect(c_.useForAll, &QPushButton::clicked, this, [this] { OnUseForAll(); });
    connect(c_.preChoose, &QPushButton::clicked, this, [this] { OnChoosePreDecompression(); });
    connect(c_.typeChoose, &QPushButton::clicked, this, [this] { OnChooseTypeFolder(); });
    connect(c_.extractChoose, &QPushButton::clicked, this, [this] { OnChooseExtracted(); });
    connect(c_.decryption, &QPushButton::clicked, this, [this] { OnDecryptionSettings(); });
    // The days belong to the selected type, so each change goes straight into its entry; otherwise
    // choosing another type would replace it by that type's limit. A box emptied while a new
    // number is being typed is skipped, so the entry keeps its last value until a digit follows.
    connect(c_.typeDays, &QSpinBox::valueChanged, this, [this] {
        if (filling_ || !isVisible() || c_.typeDays->text().isEmpty()) return;
        processedAge = c_.typeDays->value();
        if (CRawArchive* entry = SelectedEntry()) entry->limit = processedAge;
        NotifyChanged();
    });
    // These two ages exist once for the page and are collected by the next DoDataExchange(true),
    // so announcing the change is enough.
    for (QSpinBox* spin : {c_.preHours, c_.extractHours})
        connect(spin, &QSpinBox::valueChanged, this, [this] {
            if (!filling_) NotifyChanged();
        });
    // The ranges are checked when a spin box loses the focus, see eventFilter.
    for (QSpinBox* spin : {c_.preHours, c_.typeDays, c_.extractHours}) spin->installEventFilter(this);
}

CSessionLayerSettingsDlg::~CSessionLayerSettingsDlg() = default;

// ---- Values --------------------------------------------------------------------------------

void CSessionLayerSettingsDlg::GetValuesFrom(const CSessionLayerSettings& s) {
    // Only members are filled here; the controls keep their old contents until ShowValues runs.
    decryptAndDecompress = s.outputFiles;
    archiveBeforeDecompression = s.compressedArchive.enabled;
    preDecompressionFolder = s.compressedArchive.path;
    deleteOldCompressed = s.compressedArchive.manage;
    compressedAge = s.compressedArchive.limit;
    ownArchive_.CopyFrom(s.outputArchive);
    // The page edits its own copy of the archive, so changes to the entries do not reach the
    // caller's settings before PutValuesInto.
    outputArchive_ = &ownArchive_;
    archiveProcessed = ownArchive_.enabled;
    extractData = s.extractedArchive.enabled;
    extractedFolder = s.extractedArchive.path;
    deleteOldExtracted = s.extractedArchive.manage;
    extractedAge = s.extractedArchive.limit;
}

// Writes the members, not the controls, so ReadValues has to run first for the latest input to be
// included. A null target is ignored.
void CSessionLayerSettingsDlg::PutValuesInto(CSessionLayerSettings* s) {
    if (!s) return;
    s->outputFiles = decryptAndDecompress;
    s->compressedArchive.enabled = archiveBeforeDecompression;
    s->compressedArchive.path = preDecompressionFolder;
    s->compressedArchive.manage = deleteOldCompressed;
    s->compressedArchive.limit = compressedAge;
    if (outputArchive_) s->outputArchive.CopyFrom(*outputArchive_);
    // Has to follow the copy: the check box changes archiveProcessed but not the flag inside the
    // page's archive, so copying last could bring the old flag back.
    s->outputArchive.enabled = archiveProcessed;
    s->extractedArchive.enabled = extractData;
    s->extractedArchive.path = extractedFolder;
    s->extractedArchive.manage = deleteOldExtracted;
    s->extractedArchive.limit = extractedAge;
}

// Finds the entry by the text shown in the type list, which ShowValues fills with the map's keys.
// The answer is null without an archive, a selection or a matching entry, and callers have to test
// for it. The pointer leads into the archive itself, so writing through it edits the page's data.
CRawArchive* CSessionLayerSettingsDlg::SelectedEntry() {
    if (!outputArchive_ || c_.type->currentIndex() < 0) return nullptr;
    auto it = outputArchive_->entries.find(c_.type->currentText().toStdString());
    return it == outputArchive_->entries.end() ? nullptr : &it->second;
}

// Copies every value in one direction: controls to members when saving, members to controls
// otherwise. Because it covers the whole page, a call with false overwrites any input that was not
// saved before.
void CSessionLayerSettingsDlg::DoDataExchange(bool saving) {
    auto check = [saving](QCheckBox* box, bool* value) { Exchange(saving, box, value); };
    auto text = [saving](QLineEdit* edit, std::string* value) { Exchange(saving, edit, value); };
    auto number = [saving](QSpinBox* spin, int* value) { Exchange(saving, spin, value); };
    // The previous state is restored instead of cleared, so a call made while the flag is already
    // set does not end the protection early.
    const bool wasFilling = filling_;
    filling_ = true;
    check(c_.decrypt, &decryptAndDecompress);
    check(c_.preArchive, &archiveBeforeDecompression);
    text(c_.preFolder, &preDecompressionFolder);
    check(c_.preDelete, &deleteOldCompressed);
    number(c_.preHours, &compressedAge);
    check(c_.archiveProcessed, &archiveProcessed);
    // When filling, a name that is not in the list gives index -1, which selects nothing;
    // SelectType then takes care of it.
    if (saving) selectedType = c_.type->currentText().toStdString();
    else c_.type->setCurrentIndex(c_.type->findText(Q(selectedType)));
    // From here to the days, the members are only a buffer for the selected type. They reach its
    // entry through StoreEntry or a handler that writes the entry directly.
    check(c_.archiveIn, &archiveThisType);
    text(c_.typeFolder, &typeFolder);
    check(c_.byType, &byType);
    check(c_.byDate, &byDate);
    check(c_.byTime, &byTime);
    check(c_.typeDelete, &deleteOldProcessed);
    number(c_.typeDays, &processedAge);
    check(c_.extract, &extractData);
    text(c_.extractFolder, &extractedFolder);
    check(c_.extractDelete, &deleteOldExtracted);
    number(c_.extractHours, &extractedAge);
    filling_ = wasFilling;
}

// Fills the controls, rebuilds the type list and then loads the selected type. The order matters:
// SelectType settles which type is current, and LoadEntry replaces the buffered type values with
// those of that entry.
void CSessionLayerSettingsDlg::ShowValues() {
    tips_->UpdateTipText(c_.preFolder, preDecompressionFolder);
    tips_->UpdateTipText(c_.extractFolder, extractedFolder);
    DoDataExchange(false);
    if (outputArchive_) {
        // Clearing and refilling the list changes its index several times; without the flag each
        // change would run OnTypeChosen on a half-filled list.
        filling_ = true;
        c_.type->clear();
        for (const auto& [name, entry] : outputArchive_->entries) c_.type->addItem(Q(name));
        c_.type->setCurrentIndex(c_.type->findText(Q(selectedType)));
        filling_ = false;
        SelectType();
        LoadEntry();
    }
    if (HasWindow()) UpdateControlStates();
}

bool CSessionLayerSettingsDlg::ReadValues() {
    // The exchange comes first because StoreEntry takes its values from the members. The result is
    // true in every case; the age ranges are checked by the Check methods instead.
    DoDataExchange(true);
    StoreEntry();
    return true;
}

void CSessionLayerSettingsDlg::SelectType() {
    // Falls back to the first type when the remembered one is not in the list. An empty list stays
    // at -1, and SelectedEntry then answers null.
    if (c_.type->currentIndex() < 0 && c_.type->count() > 0) {
        filling_ = true;
        c_.type->setCurrentIndex(0);
        filling_ = false;
    }
    // Records the chosen name in selectedType. It also saves the rest of the page, which LoadEntry
    // is about to write back to the controls.
    DoDataExchange(true);
}

// Brings the selected entry into the members and the controls. Its exchange refills the whole
// page, so callers save the controls first, as OnTypeChosen and SelectType do. Without an entry
// the page stays unchanged.
void CSessionLayerSettingsDlg::LoadEntry() {
    CRawArchive* entry = SelectedEntry();
    if (!entry) return;
    archiveThisType = entry->enabled;
    typeFolder = entry->path;
    byType = entry->byType;
    byDate = entry->byDate;
    byTime = entry->byTime;
    deleteOldProcessed = entry->manage;
    processedAge = entry->limit;
    DoDataExchange(false);
    tips_->UpdateTipText(c_.typeFolder, typeFolder);
}

// The reverse of LoadEntry, but from the members alone, so the controls have to be saved
// beforehand. The entry's type name is left untouched.
void CSessionLayerSettingsDlg::StoreEntry() {
    CRawArchive* entry = SelectedEntry();
    if (!entry) return;
    entry->enabled = archiveThisType;
    entry->path = typeFolder;
    entry->byType = byType;
    entry->byDate = byDate;
    entry->byTime = byTime;
    entry->manage = deleteOldProcessed;
    entry->limit = processedAge;
}

// ---- Controls ------------------------------------------------------------------------------

void CSessionLayerSettingsDlg::InitControls() {
    CLayerSettingsDlg::InitControls();
    tips_->Create(this);
    tips_->AddTool(c_.preFolder, preDecompressionFolder);
    tips_->AddTool(c_.typeFolder, typeFolder);
    tips_->AddTool(c_.extractFolder, extractedFolder);
}

void CSessionLayerSettingsDlg::UpdateControlStates() {
    CLayerSettingsDlg::UpdateControlStates();
    const bool unlocked = !IsLocked();
    // Each level needs the one above it: unlocked, then decryption, then the archive's own box,
    // then its age limit. With "Archive processed files" checked but "Archive in:" clear, the type
    // list and "Use for all" are usable while folder, grouping and age stay disabled.
    const bool on = unlocked && c_.decrypt->isChecked();
    c_.decrypt->setEnabled(unlocked);

    const bool pre = on && c_.preArchive->isChecked();
    const bool preAge = pre && c_.preDelete->isChecked();
    c_.preArchive->setEnabled(on);
    EnableAll(pre, {c_.preFolder, c_.preChoose, c_.preDelete});
    EnableAll(preAge, {c_.preHours, c_.preHoursOld});

    const bool out = on && c_.archiveProcessed->isChecked();
    const bool type = out && c_.archiveIn->isChecked();
    c_.archiveProcessed->setEnabled(on);
    EnableAll(out, {c_.settingsFor, c_.type, c_.archiveIn, c_.useForAll});
    EnableAll(type, {c_.typeFolder, c_.typeChoose, c_.typeDelete, c_.groupInto, c_.byType, c_.byDate});
    // Grouping by time is offered only below grouping by date; OnCheckBox clears it when the date
    // box is cleared.
    c_.byTime->setEnabled(type && c_.byDate->isChecked());
    EnableAll(type && c_.typeDelete->isChecked(), {c_.typeDays, c_.typeDaysOld});

    const bool ext = on && c_.extract->isChecked();
    c_.extract->setEnabled(on);
    EnableAll(ext, {c_.extractFolder, c_.extractChoose, c_.extractDelete});
    EnableAll(ext && c_.extractDelete->isChecked(), {c_.extractHours, c_.extractHoursOld});

    // Derived pages can decide this through their own IsDecryptionButtonEnabled.
    c_.decryption->setEnabled(IsDecryptionButtonEnabled());
}

// ---- Operator actions ----------------------------------------------------------------------

void CSessionLayerSettingsDlg::OnCheckBox(QCheckBox* box) {
    // Comes before the exchange so that both cleared boxes are saved together. setChecked emits no
    // clicked, so this does not call the method again.
    if (box == c_.byDate && !box->isChecked()) c_.byTime->setChecked(false);
    DoDataExchange(true);
    // Writes the clicked value into the entry at once, since OnTypeChosen no longer can once
    // another type is chosen. Boxes that belong to the whole page match no branch and change only
    // their member.
    if (CRawArchive* entry = SelectedEntry()) {
        if (box == c_.archiveIn) entry->enabled = archiveThisType;
        else if (box == c_.byType) entry->byType = byType;
        else if (box == c_.byDate) {
            // Both are stored because clearing the date may just have cleared the time as well.
            entry->byDate = byDate;
            entry->byTime = byTime;
        } else if (box == c_.byTime) entry->byTime = byTime;
        else if (box == c_.typeDelete) entry->manage = deleteOldProcessed;
    }
    UpdateControlStates();
    NotifyChanged();
}

// The list already names the new type here, so StoreEntry would write the old type's values into
// the new entry. The exchange instead saves the page-wide values, and LoadEntry then replaces the
// buffered type values.
void CSessionLayerSettingsDlg::OnTypeChosen() {
    if (filling_) return;
    DoDataExchange(true);
    LoadEntry();
    UpdateControlStates();
}

void CSessionLayerSettingsDlg::OnUseForAll() {
    DoDataExchange(true);
    // Stores the selected type first, so the copies below carry what the controls show now.
    StoreEntry();
    CRawArchive* selected = SelectedEntry();
    if (!selected || !outputArchive_) return;
    for (auto& [name, entry] : outputArchive_->entries) {
        // The source entry is recognised by its address and is not copied onto itself.
        if (&entry == selected) continue;
        const std::string ownType = entry.typeName;  // each entry keeps its own type name
        entry.CopyFrom(*selected);
        entry.typeName = ownType;
    }
    NotifyChanged();
}

bool CSessionLayerSettingsDlg::CheckCompressedAge() {
    return CheckSpinRange(c_.preHours, kCompressedAgeMessage, "%d", &compressedAge);
}

bool CSessionLayerSettingsDlg::CheckProcessedAge() {
    const bool ok = CheckSpinRange(c_.typeDays, kProcessedAgeMessage, "%d", &processedAge);
    // Runs whatever the check answered, so the entry's limit stays equal to processedAge. A page
    // that is not visible leaves the entry alone, as the valueChanged handler does.
    if (CRawArchive* entry = SelectedEntry(); entry && isVisible()) entry->limit = processedAge;
    return ok;
}

bool CSessionLayerSettingsDlg::CheckExtractedAge() {
    return CheckSpinRange(c_.extractHours, kExtractedAgeMessage, "%d", &extractedAge);
}

bool CSessionLayerSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
    // The answers of the checks are not used and the event is passed on, so a failed check does
    // not keep the spin box from handling its loss of focus.
    if (event->type() == QEvent::FocusOut) {
        if (watched == c_.preHours) CheckCompressedAge();
        else if (watched == c_.typeDays) CheckProcessedAge();
        else if (watched == c_.extractHours) CheckExtractedAge();
    }
    return CLayerSettingsDlg::eventFilter(watched, event);
}

void CSessionLayerSettingsDlg::OnChoosePreDecompression() {
    // Saves the controls first, so the chooser is handed the folder now shown in the field and
    // other pending input is kept.
    DoDataExchange(true);
    ChooseFolderFor("Pre-decompression archive path", "Choose a folder in which to archive files before decompression.",
                    true, true, true, &preDecompressionFolder, c_.preFolder, tips_.get());
}

void CSessionLayerSettingsDlg::OnChooseTypeFolder() {
    DoDataExchange(true);
    const std::string type = c_.type->currentText().toStdString();
    // Unlike the other two folders, this one belongs to the selected type, so an accepted choice
    // has to be written to its entry as well as to the member.
    if (ChooseFolderFor(StrFormat("%s files path", type.c_str()),
                        StrFormat("Choose a folder in which to archive %s files.", type.c_str()), true, true, true,
                        &typeFolder, c_.typeFolder, tips_.get()))
        if (CRawArchive* entry = SelectedEntry()) entry->path = typeFolder;
}

void CSessionLayerSettingsDlg::OnChooseExtracted() {
    DoDataExchange(true);
    ChooseFolderFor("Extracted data archive path", "Choose a folder in which to archive extracted data files.", true,
                    true, true, &extractedFolder, c_.extractFolder, tips_.get());
}

// Prefers the type named by XRITFileTypeName(0, false, false) to the one remembered, so each
// ShowValues that finds it in the list returns to it. The index is set without filling_, so a real
// change also runs OnTypeChosen. If the list lacks that name, the base version keeps the current
// type or takes the first.
void CXRITSessionLayerSettingsDlg::SelectType() {
    const int image = GetControls().type->findText(Q(XRITFileTypeName(0, false, false)));
    if (image >= 0) GetControls().type->setCurrentIndex(image);
    CSessionLayerSettingsDlg::SelectType();
}

}  // namespace halvarn
