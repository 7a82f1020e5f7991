/*
 * Lets the operator edit a set of map overlays: the grid lines and an ordered table of overlay
 * files with their colours, line styles and widths. The dialog works on a copy, working_, taken
 * from the caller's object in SetOverlays; ShowValues writes the copy to the controls, ReadValues
 * reads it back, and OnOK hands it to the caller. Commands that change the table's rows read the
 * controls first, make the change with notifications_ off, read again and then update the button
 * states once. The table holds its values in the cell editors themselves, reached through GetRow
 * and SetRow.
 */
#include "navigation/ui/overlays_dlg.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/path_utils.h"
#include "foundation/ui/colour_picker.h"
#include "foundation/ui/list_ctrl_editors.h"
#include "foundation/ui/message_box.h"
#include "platform/format.h"

namespace halvarn {
namespace {

// ShowValues finds the entry by its text, so both lists must be spelled as MajorSpacingText and
// MinorSpacingText write a number: "5" in place of "5.0" would not be found.
const char* const kMajorSpacings[] = {"1.0", "2.0", "5.0", "10.0", "15.0", "20.0"};
const char* const kMinorSpacings[] = {"0.25", "0.5", "1.0", "1.5", "2.0", "2.5", "5.0", "7.5", "10.0"};
const char kDegree[] = "\xC2\xB0";

QIcon LineIcon(int style, int width) {
    QPixmap pixmap(24, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Width 0 gives a pen of 1 pixel, 1 gives 2 and 2 gives 4, so the three can be told apart at
    // icon size. A style that is neither dash nor dot stays solid.
    QPen pen(Qt::black, width == 0 ? 1 : width * 2);
    if (style == COverlay::kDash) pen.setStyle(Qt::DashLine);
    if (style == COverlay::kDot) pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.drawLine(1, 6, 22, 6);
    return QIcon(pixmap);
}

// A spacing as the list shows it; the number ends at the degree sign.
double SpacingValue(const QString& text) {
    const std::string s = text.toStdString();
    // toStdString gives UTF-8, so the search for kDegree matches both bytes of the sign, and "7.5"
    // is left in front of it. Without a sign, find gives npos and the whole text is parsed.
    return std::strtod(s.substr(0, s.find(kDegree)).c_str(), nullptr);  // texts are our own, "." only
}

}  // namespace

// An entry's position is the stored value: GetRow and ReadValues take currentIndex as the style,
// and LineIcon gets the same number. The order of the names must therefore match the COverlay
// style constants.
void FillOverlayStyleCombo(QComboBox* combo) {
    combo->clear();
    const char* names[] = {"Solid", "Dash", "Dot"};
    for (int i = 0; i < 3; ++i) combo->addItem(LineIcon(i, 0), names[i]);
}

void FillOverlayWidthCombo(QComboBox* combo) {
    combo->clear();
    const char* names[] = {"Thin", "Medium", "Thick"};
    for (int i = 0; i < 3; ++i) combo->addItem(LineIcon(COverlay::kSolid, i), names[i]);
}

namespace {

// A 7 x 7 tick, drawn in the palette's text colour (the header's image).
QIcon TickIcon() {
    QPixmap pixmap(7, 7);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(QApplication::palette().color(QPalette::WindowText), 1.5));
    painter.drawPolyline(QPolygonF({QPointF(0.5, 3.5), QPointF(2.5, 5.5), QPointF(6.5, 1.0)}));
    return QIcon(pixmap);
}

}  // namespace

// ---- List --------------------------------------------------------------------------------

COverlaysListCtrl::COverlaysListCtrl(QWidget* parent) : QTableWidget(parent) { Setup(); }

void COverlaysListCtrl::Setup() {
    setRowCount(0);
    setColumnCount(kColumns);
    // Set before the tick below, whose header item then replaces the empty first label.
    setHorizontalHeaderLabels({"", "No.", "Overlay", "Colour", "Style", "Width"});
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setSectionsClickable(false);
    // The check box column's header shows a small tick rather than a text.
    auto* tick = new QTableWidgetItem;
    tick->setIcon(TickIcon());
    setHorizontalHeaderItem(kCheck, tick);
    verticalHeader()->hide();
    setColumnWidth(kCheck, 25);
    setColumnWidth(kNumber, 32);
    setColumnWidth(kColour, 52);
    // The line columns as wide as their longest choice with its drawn line, and each column at
    // least as wide as its heading: the cells cut "Solid" and "Medium".
    const std::pair<int, void (*)(QComboBox*)> lines[] = {{kStyle, &FillOverlayStyleCombo},
                                                          {kWidth, &FillOverlayWidthCombo}};
    for (const auto& [column, fill] : lines) {
        // A real editor, filled as InsertRow fills one, so that its size hint allows for the icon
        // and the drop-down arrow as well as the text. It stands in no cell, hence row -1, and is
        // destroyed at the end of each pass.
        CListCtrlComboBoxEx probe(-1, column, this);
        fill(&probe);
        setColumnWidth(column, probe.sizeHint().width());
    }
    for (int column : {kNumber, kColour, kStyle, kWidth})
        setColumnWidth(column, std::max(columnWidth(column), horizontalHeader()->sectionSizeHint(column)));
    // The name column takes whatever width the other columns leave.
    horizontalHeader()->setSectionResizeMode(kName, QHeaderView::Stretch);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

// Collects the file names that each row's name list offers, without folder or extension. The
// extension is compared in lower case, so "Coast.QOL" is offered as "Coast". The names come in
// directory order, which is not sorted. A folder that does not resolve leaves the list empty and
// returns false.
bool COverlaysListCtrl::FillOverlayNames(const std::string& folder) {
    names_.clear();
    std::string resolved;
    if (!ResolveFolder(folder, std::string(), &resolved, false)) return false;
    namespace fs = std::filesystem;
    std::error_code error;
    // With an error code the iterator does not throw: a folder that cannot be opened or read
    // further ends the loop, and the names found so far are kept.
    for (fs::directory_iterator it(resolved, error), end; !error && it != end; it.increment(error)) {
        const fs::path& p = it->path();
        std::string ext = p.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".qol" && it->is_regular_file(error)) names_.push_back(p.stem().string());
    }
    return !names_.empty();
}

void COverlaysListCtrl::SetOverlays(const COverlays& overlays) {
    setRowCount(0);  // destroys the rows' controls
    // Before the rows: InsertRow copies names_ into each row's combo box, and SetRow can select
    // only a name that is in there.
    FillOverlayNames(overlays.folder);
    for (const COverlay& overlay : overlays.overlays) InsertRow(rowCount(), &overlay, false);
}

void COverlaysListCtrl::GetOverlays(COverlays* overlays) const {
    // Emptied first, as the dialog reads into the same object again and again and the rows would
    // otherwise pile up. The order of the rows becomes the order of the overlays.
    overlays->RemoveAllOverlays();
    for (int row = 0; row < rowCount(); ++row) overlays->AppendOverlay(GetRow(row));
}

// Returns the row really used, since a position beyond either end is moved to the nearest valid
// one. A null overlay fills the row with the values of a default-constructed COverlay.
int COverlaysListCtrl::InsertRow(int position, const COverlay* overlay, bool select) {
    const int p = std::clamp(position, 0, rowCount());
    const COverlay fresh;
    insertRow(p);
    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    setItem(p, kCheck, check);
    setItem(p, kNumber, new QTableWidgetItem);
    // Editors that select their row: the buttons and keys act on the row last edited.
    auto* name = new CListCtrlComboBox(p, kName);
    for (const std::string& n : names_) name->addItem(QString::fromStdString(n));
    setCellWidget(p, kName, name);
    setCellWidget(p, kColour, new CListCtrlColourPicker(p, kColour));
    auto* style = new CListCtrlComboBoxEx(p, kStyle);
    FillOverlayStyleCombo(style);
    setCellWidget(p, kStyle, style);
    auto* width = new CListCtrlComboBoxEx(p, kWidth);
    FillOverlayWidthCombo(width);
    setCellWidget(p, kWidth, width);
    // Only now that all the row's items and editors exist: SetRow and Renumber cast the cell
    // widgets without testing for null. Renumber also tells the rows below that they have moved
    // down.
    SetRow(p, overlay ? *overlay : fresh);
    Renumber();
    if (select) SelectRow(p);
    return p;
}

void COverlaysListCtrl::SetRow(int row, const COverlay& o) {
    item(row, kCheck)->setCheckState(o.enabled ? Qt::Checked : Qt::Unchecked);
    auto* name = static_cast<QComboBox*>(cellWidget(row, kName));
    // The first match without regard to case wins, so a stored "coast" selects "Coast". Without a
    // match the index stays -1 and the combo box shows no selection.
    int found = -1;
    for (int i = 0; i < name->count() && found < 0; ++i)
        if (name->itemText(i).compare(QString::fromStdString(o.name), Qt::CaseInsensitive) == 0) found = i;
    name->setCurrentIndex(found);
    static_cast<CColourPicker*>(cellWidget(row, kColour))->SetColour(o.colour);
    // A value outside 0 to 2 shows no selection, and GetRow then reads it as 0: a stored style of
    // 7 becomes -1 here and solid when read back.
    static_cast<QComboBox*>(cellWidget(row, kStyle))->setCurrentIndex(o.style >= 0 && o.style < 3 ? o.style : -1);
    static_cast<QComboBox*>(cellWidget(row, kWidth))->setCurrentIndex(o.width >= 0 && o.width < 3 ? o.width : -1);
}

COverlay COverlaysListCtrl::GetRow(int row) const {
    COverlay o;
    o.enabled = item(row, kCheck)->checkState() == Qt::Checked;
    const auto* name = static_cast<QComboBox*>(cellWidget(row, kName));
    o.name = name->currentIndex() >= 0 ? name->currentText().toStdString() : std::string();
    o.colour = static_cast<CColourPicker*>(cellWidget(row, kColour))->GetColour();
    o.style = std::max(0, static_cast<QComboBox*>(cellWidget(row, kStyle))->currentIndex());
    o.width = std::max(0, static_cast<QComboBox*>(cellWidget(row, kWidth))->currentIndex());
    return o;
}

// Needed after every insertion and removal. The number shown starts at 1 while the row given to
// the editors starts at 0. An editor left with an old row would make event() select the wrong
// line.
void COverlaysListCtrl::Renumber() {
    for (int row = 0; row < rowCount(); ++row) {
        item(row, kNumber)->setText(QString::number(row + 1));
        // Rows inserted or removed above move the editors: each reports its new row.
        for (int column : {kName, kStyle, kWidth})
            static_cast<CListCtrlComboBox*>(cellWidget(row, column))->SetRow(row);
        static_cast<CListCtrlColourPicker*>(cellWidget(row, kColour))->SetRow(row);
    }
}

bool COverlaysListCtrl::event(QEvent* event) {
    if (event->type() == CListItemChangedEvent::Type()) {
        // An edit by keyboard or wheel selects its row as a click does.
        SelectRow(static_cast<CListItemChangedEvent*>(event)->row());
        // Handled here and not passed on; the row in the event is the one Renumber last gave the
        // editor.
        return true;
    }
    return QTableWidget::event(event);
}

// A negative row stands for the selected one. Afterwards the row that slid into the gap is
// selected, or the last one: of four rows, deleting row 1 selects row 1 again, deleting row 3
// selects row 2, and deleting the only row clears the selection.
bool COverlaysListCtrl::DeleteRow(int row) {
    if (row < 0) row = GetSelectedRow();
    if (row < 0 || row >= rowCount()) return false;
    removeRow(row);
    Renumber();
    SelectRow(rowCount() ? std::min(row, rowCount() - 1) : -1);
    return true;
}

bool COverlaysListCtrl::MoveRow(int row, int delta) {
    if (row < 0) row = GetSelectedRow();
    if (row < 0 || row >= rowCount()) return false;
    int target;
    // INT_MIN and INT_MAX stand for the top and the bottom. They are tested before the addition,
    // because row + INT_MAX overflows for any row above 0. Other steps are clamped, so moving the
    // first row up leaves it in place.
    if (delta == INT_MIN)
        target = 0;
    else if (delta == INT_MAX)
        target = rowCount() - 1;
    else
        target = std::clamp(row + delta, 0, rowCount() - 1);
    // The controls stay with their rows: the values move.
    const COverlay moving = GetRow(row);
    const int step = target > row ? 1 : -1;
    // Each row between takes the values of its neighbour on the target's side, which has not been
    // overwritten yet. Moving row 0 of A B C D to row 2 gives B B C D, then B C C D, and the saved
    // A goes into row 2: B C A D. With target equal to row the loop does not run.
    for (int r = row; r != target; r += step) SetRow(r, GetRow(r + step));
    SetRow(target, moving);
    SelectRow(target);
    return true;
}

int COverlaysListCtrl::GetSelectedRow() const {
    const auto rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    // Single selection allows one row at most; -1 means none, which DeleteRow, MoveRow and the
    // dialog's button states test for.
    return rows.isEmpty() ? -1 : rows.first().row();
}

// A row out of range, such as the -1 that DeleteRow passes for an empty table, clears the
// selection. A change of selection fires itemSelectionChanged, which the dialog ignores while
// notifications_ is off.
void COverlaysListCtrl::SelectRow(int row) {
    if (row < 0 || row >= rowCount()) {
        clearSelection();
        return;
    }
    selectRow(row);
    scrollToItem(item(row, kCheck));
}

// ---- Dialog ------------------------------------------------------------------------------

COverlaysDlg::COverlaysDlg(QWidget* parent) : CModalSettingsDlg(parent) {
    setWindowTitle("Overlay settings");
    // Both sets start from the same defaults. SetOverlays can replace userDefaults_ with the
    // caller's own, while factoryDefaults_ keeps these values and takes over only the folder.
    userDefaults_.LoadDefaultOverlays(false);
    factoryDefaults_.LoadDefaultOverlays(false);
    BuildWindow();
}

std::string COverlaysDlg::MajorSpacingText(double frequency) { return FormatFixed(frequency, 1) + kDegree; }

// Two decimals are needed for 0.25, but the list shows the other spacings with one, so a single
// trailing zero is dropped: 2.5 gives "2.50" and then "2.5", 1 gives "1.00" and then "1.0".
std::string COverlaysDlg::MinorSpacingText(double frequency) {
    std::string text = FormatFixed(frequency, 2);
    if (!text.empty() && text.back() == '0') text.pop_back();
    return text + kDegree;
}

void COverlaysDlg::BuildWindow() {
    auto* layout = new QVBoxLayout(this);
    createCheck_ = new QCheckBox("Create overlays");
    layout->addWidget(createCheck_);
    auto* grid = new QGroupBox("Grid lines");
    auto* g = new QGridLayout(grid);
    const char* labels[] = {"Spacing:", "Colour:", "Style:", "Width:"};
    // Column 0 belongs to the "Major" and "Minor" check boxes, so the headings start at column 1.
    for (int i = 0; i < 4; ++i) g->addWidget(new QLabel(labels[i]), 0, i + 1);
    majorCheck_ = new QCheckBox("Major");
    minorCheck_ = new QCheckBox("Minor");
    majorSpacing_ = new QComboBox;
    for (const char* s : kMajorSpacings) majorSpacing_->addItem(QString::fromUtf8((std::string(s) + kDegree).c_str()));
    minorSpacing_ = new QComboBox;
    for (const char* s : kMinorSpacings) minorSpacing_->addItem(QString::fromUtf8((std::string(s) + kDegree).c_str()));
    majorColour_ = new CColourPicker;
    minorColour_ = new CColourPicker;
    majorStyle_ = new QComboBox;
    majorWidth_ = new QComboBox;
    minorStyle_ = new QComboBox;
    minorWidth_ = new QComboBox;
    FillOverlayStyleCombo(majorStyle_);
    FillOverlayWidthCombo(majorWidth_);
    FillOverlayStyleCombo(minorStyle_);
    FillOverlayWidthCombo(minorWidth_);
    QWidget* rows[2][5] = {{majorCheck_, majorSpacing_, majorColour_, majorStyle_, majorWidth_},
                           {minorCheck_, minorSpacing_, minorColour_, minorStyle_, minorWidth_}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 5; ++c) g->addWidget(rows[r][c], r + 1, c);
    layout->addWidget(grid);

    auto* box = new QGroupBox("Overlays");
    auto* b = new QVBoxLayout(box);
    list_ = new COverlaysListCtrl;
    b->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    addButton_ = new QPushButton("Add overlay");
    deleteButton_ = new QPushButton("Delete overlay...");
    toTopButton_ = new QPushButton("To top");
    upButton_ = new QPushButton("Up");
    downButton_ = new QPushButton("Down");
    toBottomButton_ = new QPushButton("To bottom");
    resetFactoryButton_ = new QPushButton("Reset to factory defaults...");
    resetButton_ = new QPushButton("Reset to defaults...");
    for (QPushButton* p : {addButton_, deleteButton_, toTopButton_, upButton_, downButton_, toBottomButton_,
                           resetFactoryButton_, resetButton_})
        buttons->addWidget(p);
    b->addLayout(buttons);
    layout->addWidget(box, 1);
    auto* okCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(okCancel);
    resetButton_->setVisible(false);

    connect(okCancel, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(okCancel, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    // clicked fires for the operator's clicks but not for setChecked, so ShowValues can set the
    // boxes without ReadValues running while the other controls still hold old values.
    for (QCheckBox* c : {createCheck_, majorCheck_, minorCheck_})
        connect(c, &QCheckBox::clicked, this, [this] {
            ReadValues();
            UpdateControlStates();
        });
    connect(addButton_, &QPushButton::clicked, this, [this] { OnAddOverlay(false); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { OnDeleteOverlay(); });
    connect(toTopButton_, &QPushButton::clicked, this, [this] { OnMove(INT_MIN); });
    connect(upButton_, &QPushButton::clicked, this, [this] { OnMove(-1); });
    connect(downButton_, &QPushButton::clicked, this, [this] { OnMove(1); });
    connect(toBottomButton_, &QPushButton::clicked, this, [this] { OnMove(INT_MAX); });
    connect(resetFactoryButton_, &QPushButton::clicked, this, [this] { OnResetToFactoryDefaults(); });
    connect(resetButton_, &QPushButton::clicked, this, [this] { OnResetToDefaults(); });
    // Off while a command rebuilds or moves rows: the selection then changes in steps, and the
    // command updates the states itself at the end.
    connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (notifications_) UpdateControlStates();
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ShowContextMenu(at); });
    // Set last, as UpdateControlStates returns at once until all the controls it uses have been
    // created.
    built_ = true;
    UpdateControlStates();
}

// The caller keeps ownership of edited, which must live until the dialog is done, because OnOK
// writes through the pointer. With null the values are not shown and the controls stay disabled.
void COverlaysDlg::SetOverlays(COverlays* edited, const COverlays* userDefaults) {
    edited_ = edited;
    if (userDefaults) userDefaults_ = *userDefaults;
    if (edited_) {
        working_ = *edited_;
        // The defaults take the folder of the edited set, so that after a reset the name lists
        // still offer the files of that folder.
        userDefaults_.folder = edited_->folder;
        factoryDefaults_.folder = edited_->folder;
    }
    ShowValues();
}

void COverlaysDlg::ShowResetToDefaults(bool show) {
    showReset_ = show;
    resetButton_->setVisible(show);
}

// The caption is also part of the placement key, so it has to be set before InitControls runs. An
// empty one keeps the title already there.
void COverlaysDlg::SetCaption(const std::string& caption) {
    caption_ = caption;
    if (!caption.empty()) setWindowTitle(QString::fromStdString(caption));
}

COverlaysDlg::~COverlaysDlg() {
    // The colour pickers may have added custom colours; every colour dialog shares them.
    if (controlsMade_) CColourPickerDlg::SaveCustomColours();
}

void COverlaysDlg::InitControls() {
    // Owners that remember this dialog's placement get one placement per caption below their
    // key, so the map options' overlays and an output's overlays open where each was left.
    if (!controlsMade_ && !GetStickyKey().empty()) {
        const std::string title = caption_.empty() ? windowTitle().toStdString() : caption_;
        // With the key "K" and the title "Overlay settings" the placement is kept under "K\Overlay
        // settings". The controlsMade_ test keeps a second run from appending the title again.
        SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\" + title);
        SetRememberPosition(true);
        SetResizable(true);
    }
    controlsMade_ = true;
    if (!caption_.empty()) setWindowTitle(QString::fromStdString(caption_));
    // The destructor saves the custom colours only when this has run; a dialog that was built but
    // not initialised would otherwise write back colours it had not loaded.
    CColourPickerDlg::LoadCustomColours();
    resetButton_->setVisible(showReset_);
    ShowValues();
    CModalSettingsDlg::InitControls();
}

void COverlaysDlg::ShowValues() {
    if (edited_) {
        // Refilling the table destroys and creates rows, which can change the selection many
        // times; the states are updated once, below.
        notifications_ = false;
        createCheck_->setChecked(working_.enabled);
        majorCheck_->setChecked(working_.gridsEnabled);
        minorCheck_->setChecked(working_.minorGridsEnabled);
        // findText gives -1 for a spacing that the list does not offer. The box then shows no
        // selection, and ReadValues leaves the number in working_ as it is.
        majorSpacing_->setCurrentIndex(
            majorSpacing_->findText(QString::fromUtf8(MajorSpacingText(working_.gridFrequency).c_str())));
        minorSpacing_->setCurrentIndex(
            minorSpacing_->findText(QString::fromUtf8(MinorSpacingText(working_.minorFrequency).c_str())));
        majorColour_->SetColour(working_.gridColour);
        minorColour_->SetColour(working_.minorColour);
        majorStyle_->setCurrentIndex(working_.gridStyle);
        majorWidth_->setCurrentIndex(working_.gridWidth);
        minorStyle_->setCurrentIndex(working_.minorStyle);
        minorWidth_->setCurrentIndex(working_.minorWidth);
        list_->SetOverlays(working_);
        notifications_ = true;
    }
    UpdateControlStates();
}

// False when there is no set to edit, which also keeps OnOK from writing through a null pointer.
bool COverlaysDlg::ReadValues() {
    if (!edited_) return false;
    working_.enabled = createCheck_->isChecked();
    working_.gridsEnabled = majorCheck_->isChecked();
    // A stored spacing that the list does not offer shows no selection and is kept.
    if (majorSpacing_->currentIndex() >= 0) working_.gridFrequency = SpacingValue(majorSpacing_->currentText());
    working_.gridColour = majorColour_->GetColour();
    // No selection counts as the first entry, solid or thin.
    working_.gridStyle = std::max(0, majorStyle_->currentIndex());
    working_.gridWidth = std::max(0, majorWidth_->currentIndex());
    working_.minorGridsEnabled = minorCheck_->isChecked();
    if (minorSpacing_->currentIndex() >= 0) working_.minorFrequency = SpacingValue(minorSpacing_->currentText());
    working_.minorColour = minorColour_->GetColour();
    working_.minorStyle = std::max(0, minorStyle_->currentIndex());
    working_.minorWidth = std::max(0, minorWidth_->currentIndex());
    list_->GetOverlays(&working_);
    return true;
}

void COverlaysDlg::OnOK() {
    // The controls are read once more, since edits in the table and the combo boxes do not reach
    // working_ by themselves. Until this copy the caller's set is unchanged, so cancelling also
    // drops additions, moves and resets.
    if (ReadValues()) *edited_ = working_;
    CStickyDlg::OnOK();
}

void COverlaysDlg::UpdateControlStates() {
    if (!built_) return;
    const bool r = edited_ != nullptr;
    // The levels build on each other: without a set nothing is enabled, without "Create overlays"
    // neither grid nor table is, and each grid line's controls also need their own check box.
    const bool c = r && createCheck_->isChecked();
    const bool major = c && majorCheck_->isChecked();
    const bool minor = c && minorCheck_->isChecked();
    createCheck_->setEnabled(r);
    for (QWidget* w : std::initializer_list<QWidget*>{majorCheck_, minorCheck_, list_, addButton_}) w->setEnabled(c);
    for (QWidget* w : std::initializer_list<QWidget*>{majorSpacing_, majorColour_, majorStyle_, majorWidth_})
        w->setEnabled(major);
    for (QWidget* w : std::initializer_list<QWidget*>{minorSpacing_, minorColour_, minorStyle_, minorWidth_})
        w->setEnabled(minor);
    // Of three rows with the first selected, "Delete", "Down" and "To bottom" are enabled, "To
    // top" and "Up" are not. With no selection all five are off.
    const int selected = list_->GetSelectedRow();
    const bool canDelete = c && selected >= 0 && list_->rowCount() > 0;
    deleteButton_->setEnabled(canDelete);
    toTopButton_->setEnabled(canDelete && selected > 0);
    upButton_->setEnabled(canDelete && selected > 0);
    downButton_->setEnabled(canDelete && selected < list_->rowCount() - 1);
    toBottomButton_->setEnabled(canDelete && selected < list_->rowCount() - 1);
    // The resets need only a set to edit, so they also work while "Create overlays" is unchecked.
    resetFactoryButton_->setEnabled(r);
    resetButton_->setEnabled(r);
}

// Nothing to move by hand: the layouts made in BuildWindow place the controls.
void COverlaysDlg::OnResize(int, int) {}

void COverlaysDlg::OnAddOverlay(bool below) {
    if (!edited_) return;
    ReadValues();
    notifications_ = false;
    const int selected = list_->GetSelectedRow();
    // The new row goes above the selected one unless below is set: with row 2 selected it becomes
    // row 2 and pushes the old one to 3, or becomes row 3. Without a selection it goes to the top.
    const int at = selected < 0 ? 0 : selected + (below ? 1 : 0);
    list_->InsertRow(at, nullptr, true);
    notifications_ = true;
    ReadValues();
    UpdateControlStates();
}

void COverlaysDlg::OnDeleteOverlay() {
    // The context menu's delete entry is not disabled, so the button's state is tested here as
    // well.
    if (!edited_ || !deleteButton_->isEnabled()) return;
    ReadValues();
    if (ShowMessageBox(this, "Are you sure you want to delete the selected overlay?", MessageIcon::kQuestion,
                       MessageButtons::kYesNo) != kIdYes)
        return;
    notifications_ = false;
    // -1 deletes the selected row, the one the question was about.
    list_->DeleteRow(-1);
    notifications_ = true;
    ReadValues();
    UpdateControlStates();
}

// delta is the number of rows to move the selected one, negative for up; INT_MIN and INT_MAX go to
// the top and the bottom. MoveRow refuses when no row is selected.
void COverlaysDlg::OnMove(int delta) {
    if (!edited_) return;
    ReadValues();
    notifications_ = false;
    list_->MoveRow(-1, delta);
    notifications_ = true;
    ReadValues();
    UpdateControlStates();
}

void COverlaysDlg::OnResetToFactoryDefaults() {
    if (!edited_) return;
    ReadValues();
    if (ShowMessageBox(this, "Are you sure you want to replace the current overlay settings with the factory defaults?",
                       MessageIcon::kQuestion, MessageButtons::kYesNo) != kIdYes)
        return;
    // Replaces the grid settings and the table together, but only in the working copy: the
    // caller's set changes when the dialog is confirmed.
    working_ = factoryDefaults_;
    ShowValues();
}

void COverlaysDlg::OnResetToDefaults() {
    if (!edited_) return;
    ReadValues();
    if (ShowMessageBox(this, "Are you sure you want to replace the current overlay settings with the defaults?",
                       MessageIcon::kQuestion, MessageButtons::kYesNo) != kIdYes)
        return;
    // These are the caller's defaults if SetOverlays was given any, else the ones loaded in the
    // constructor.
    working_ = userDefaults_;
    ShowValues();
}

void COverlaysDlg::keyPressEvent(QKeyEvent* event) {
    // Also with a cell's editor in focus: the editor selected its row.
    if (event->key() == Qt::Key_Delete && (list_->hasFocus() || list_->isAncestorOf(focusWidget())) &&
        deleteButton_->isEnabled()) {
        // The key asks the same question as the button. With the focus outside the table, or with
        // the button disabled, the key goes on to the base class.
        OnDeleteOverlay();
        return;
    }
    CModalSettingsDlg::keyPressEvent(event);
}

void COverlaysDlg::ShowContextMenu(const QPoint& at) {
    // Below the last row there is no line to act on, so no menu opens. The entries act on the
    // selected row, which is why they can share the buttons' handlers.
    if (!edited_ || list_->rowAt(at.y()) < 0) return;
    QMenu menu(this);
    QMenu* add = menu.addMenu("&Add overlay");
    add->addAction("&Above", this, [this] { OnAddOverlay(false); });
    add->addAction("&Below", this, [this] { OnAddOverlay(true); });
    menu.addAction("D&elete overlay...", this, [this] { OnDeleteOverlay(); });
    menu.addSeparator();
    QMenu* move = menu.addMenu("&Move overlay");
    // "To top" and "Up" are possible under the same condition, a row above the selected one, so
    // one button's state serves both; likewise "Down" and "To bottom".
    move->addAction("To &top", this, [this] { OnMove(INT_MIN); })->setEnabled(toTopButton_->isEnabled());
    move->addAction("&Up", this, [this] { OnMove(-1); })->setEnabled(toTopButton_->isEnabled());
    move->addAction("&Down", this, [this] { OnMove(1); })->setEnabled(toBottomButton_->isEnabled());
    move->addAction("To &bottom", this, [this] { OnMove(INT_MAX); })->setEnabled(toBottomButton_->isEnabled());
    // The position comes in the viewport's coordinates, without the header, so it is the viewport
    // that converts it. exec returns when the menu closes, so the menu can live on the stack.
    menu.exec(list_->viewport()->mapToGlobal(at));
}

}  // namespace halvarn
