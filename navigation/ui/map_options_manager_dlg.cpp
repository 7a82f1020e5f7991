/*
 * Lets the user pick, edit, preview, save and delete map options. Edits pass from the widgets
 * through DoDataExchange into index and text members, and from there ReadControls and the Check
 * methods move them into option_.navigation; RefreshControls takes the opposite way and decides
 * which fields the projection leaves open. Two flags track the state: notApplied_ means the
 * preview lags behind the fields, saved_ that nothing waits to be stored. The constructor builds
 * the widgets, but InitControls has to fill the lists before any values can be shown.
 * CheckSaveChanges stands before selecting another option and before closing.
 */
#include "navigation/ui/map_options_manager_dlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/ui/message_box.h"
#include "imaging/ui/image_control.h"
#include "navigation/file_names.h"
#include "navigation/ui/map_option_combo.h"
#include "navigation/ui/overlays_dlg.h"
#include "platform/format.h"
#include "platform/registry.h"

namespace halvarn {
namespace {

// Captions for the latitude and longitude rows. RefreshControls picks the centre pair in easy
// mode, the truescale caption for projection codes 5, 6 and 17 otherwise, and the origin and
// central meridian captions in the remaining cases.
const char* const kTruescaleLatitude = "Truescale latitude:";
const char* const kOriginLatitude = "Origin latitude:";
const char* const kCentralMeridian = "Central meridian:";
const char* const kCentreLatitude = "Centre latitude:";
const char* const kCentreLongitude = "Centre longitude:";

const char* const kCouldNotLoad = "The map option \"%s\" could not be loaded.";
const char* const kCouldNotSave = "The map option could not be saved as \"%s\".";
const char* const kOverlayNotSaved = "The map option's overlay could not be saved.";
const char* const kDeleteQuestion = "Are you sure you want to delete the selected map option?";
// CheckSaveChanges fills the gaps with " applied or" and " apply and" while edits are not yet in
// the preview, giving "have not been applied or saved" and "want to apply and save"; once applied,
// both gaps are empty. The words bring their own leading space, so the templates have none before
// the %s.
const char* const kCurrentQuestion =
    "Changes made to the current map option have not been%s saved.\n\nDo you want to%s save the changes now?";
const char* const kNamedQuestion =
    "Changes made to the %s have not been%s saved.\n\nDo you want to%s save the changes now?";

// Sphere-based projections always draw on GCTP's sphere.
constexpr int kSphereSpheroid = 19;
// For the codes listed here RefreshControls replaces whatever Earth model was chosen by spheroid
// 19. Codes missing from the list, such as 3, 4 and 5, keep the user's choice.
bool IsSphereBased(int code) {
    for (int c : {10, 11, 12, 13, 14, 16, 17, 18, 19, 21, 25, 27, 28, 29})
        if (c == code) return true;
    return false;
}

// Numbers typed into the edits: the leading number in the C locale, as atof reads it.
double ParseNumber(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // When no number is found, end stays at the start of the text: "abc" and an empty field give
    // 0, while "12x" gives 12.
    return end == text.c_str() ? 0.0 : value;
}

// Values that round to zero show as "0.0000", never "-0.0000" (a negated zero longitude).
std::string Fixed4(double value) { return StrFormat("%.4f", std::fabs(value) < 0.00005 ? 0.0 : value); }

// Turns a stored code back into its combo row. The -1 for an unknown code makes the combo box show
// nothing selected.
int IndexOf(const std::vector<int>& map, int code) {
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i] == code) return static_cast<int>(i);
    return -1;
}

QIcon StandardIcon(QWidget* widget, QStyle::StandardPixmap pixmap) { return widget->style()->standardIcon(pixmap); }

}  // namespace

// ---- Settings -------------------------------------------------------------------------------

void CMapOptionsManagerDlgSettings::DescribeValues(CSettingsValues& values) {
    CSettings::DescribeValues(values);
    values.Int("Easy mode", easyMode, 1);
}

bool CMapOptionsManagerDlgSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    const bool loaded = CSettings::Load(parent, subKey, setDefaultsFirst, openKey);
    // Any non-zero stored number counts as on, so a 5 in the registry loads as 1. This runs
    // whether or not the load succeeded.
    easyMode = easyMode ? 1 : 0;
    return loaded;
}

// ---- Dialog ---------------------------------------------------------------------------------

CMapOptionsManagerDlg::CMapOptionsManagerDlg(QWidget* parent) : CStickyDlg(parent) {
    setWindowTitle("Map options manager");
    BuildWindow();
}

// Covers a dialog that goes away without passing through OnCancel; after OnCancel has saved,
// settingsSaved_ turns this call into a no-op.
CMapOptionsManagerDlg::~CMapOptionsManagerDlg() { SaveSettings(); }

// Sets the display order. FillProjectionCombo copies the codes into projectionMap_, so row 0
// stands for code 3 and row 2 for code 17. Reordering changes the list's look but not saved maps,
// because the navigation stores the code and not the row.
const std::vector<int>& CMapOptionsManagerDlg::ProjectionOrder() {
    static const std::vector<int> order = {3, 12, 17, 13, 27, 11, 4, 5, 18, 25, 14, 6, 7, 21, 16, 10, 19, 28, 29};
    return order;
}

// Holds each code from 0 to 30 once. Code 19 has to stay in the list, since RefreshControls sets
// it for sphere-based projections and would otherwise find no row to select.
const std::vector<int>& CMapOptionsManagerDlg::SpheroidOrder() {
    static const std::vector<int> order = {9,  14, 2,  20, 0, 1,  6,  24, 22, 23, 25, 21, 8, 26, 27, 16,
                                           28, 4,  3,  15, 11, 17, 18, 10, 13, 29, 19, 30, 7, 5,  12};
    return order;
}

// Builds the description from shared property paragraphs separated by blank lines, and puts hints
// on entering values in front for the projections that need them. The -1 that ReadControls stores
// for an empty selection ends in the default case.
std::string CMapOptionsManagerDlg::DescriptionText(int code) {
    const std::string C =
        "Conic - In polar aspect all parallels are concentric arcs of circle, all meridians are straight lines "
        "perpendicular to every parallel.";
    const std::string Y =
        "Cylindrical - In equatorial aspect all parallels are straight horizontal, all meridians are straight "
        "vertical and uniformly spaced.";
    const std::string Z = "Azimuthal - Shows true directions and true scale from central point.";
    const std::string L = "Planar - Shows true directions from central point.";
    const std::string Q =
        "Equal-area - Any region in the map has area linearly proportional to the corresponding region on the "
        "sphere. Generally more useful for geographical comparisons and didactic purposes.";
    const std::string F =
        "Conformal - Locally preserved angles, shape (area) may not be preserved. Most important for navigational "
        "purposes.";
    const std::string D = "Equidistant - Scale is constant along standard, not necessarily straight, lines.";
    // Has no full stop because both users continue the sentence: case 12 adds the stop itself, and
    // case 13 appends "s anywhere on projection", which turns "line" into "lines".
    const std::string G = "Geodesic (= Great Circle, = shortest distance path between two points) line";
    const std::string S = "\r\n\r\n";
    std::string text;
    switch (code) {
        case 3: text = C + S + Q; break;
        case 4: text = C + S + F; break;
        case 5:
            text = Y + S + F + "\r\n\r\nStraight lines anywhere on projection are " +
                   "Loxodromes (= Rhumb line, = constant bearing path between two points)" +
                   ".\r\n\r\nOnly possible conformal cylindrical projection.";
            break;
        case 6: text = Z + S + F + "\r\n\r\nCircle-preserving - Shows at most a hemisphere."; break;
        case 7: text = C + S + D; break;
        case 10: text = L + S + F; break;
        case 11: text = L + S + Q + "\r\n\r\nOnly possible azimuthal equal-area."; break;
        case 12:
            text = L + S + D + "\r\n\r\nAny straight line through centre is also a " + G +
                   ".\r\n\r\nCan be used for navigational or boundary limit purposes relative to centre.";
            break;
        case 13: text = L + S + G + "s anywhere on projection are straight lines.\r\n\r\nShows less than one hemisphere."; break;
        case 14: text = Z + "\r\n\r\nRealistic view of Earth as seen from space."; break;
        case 16: text = "Pseudo-cylindrical.\r\n\r\n" + Q; break;
        case 17: text = Y + S + D; break;
        case 18: text = Y + "\r\n\r\nArbitrary compromise to Mercator."; break;
        case 19: text = "Boundary is a circle, meridians and parallels are circular arcs.\r\n\r\nCompromise."; break;
        case 21: text = "Pseudo-cylindrical compromise."; break;
        case 25:
        case 27: text = Q; break;
        case 28:
        case 29: text = "Neither conformal nor equal-area."; break;
        // Returns at once, so an unknown code gets no hints.
        default: return "No description available.";
    }
    std::string hints;
    if (UsesFalseEasting(code))
        hints += "Offset type false northings (-ve to move map northwards, and 90 to 110km = approximately 1\xC2\xB0) "
                 "are required if centre of map is not to be at either pole or the equator.\r\n\r\n";
    if (UsesStandardParallel1(code)) hints += "Standard parallels must be on the same side of the equator.\r\n\r\n";
    return hints + text;
}

// Called once, from the constructor. The combo boxes stay empty here and get their entries in
// InitControls. Widgets made without a parent receive one when their layout joins the dialog's,
// and Qt then deletes them with the dialog.
void CMapOptionsManagerDlg::BuildWindow() {
    auto* top = new QHBoxLayout(this);

    // Left: the preview, its zoom buttons and the position under the pointer.
    auto* left = new QVBoxLayout;
    preview_ = new CImageControl;
    preview_->setMinimumSize(320, 320);
    // Lets eventFilter see the preview's mouse moves, from which the position text is refreshed.
    preview_->installEventFilter(this);
    left->addWidget(preview_, 1);
    auto* under = new QHBoxLayout;
    zoomOutButton_ = new QPushButton;
    zoomOutButton_->setIcon(StandardIcon(this, QStyle::SP_ArrowDown));
    zoomInButton_ = new QPushButton;
    zoomInButton_->setIcon(StandardIcon(this, QStyle::SP_ArrowUp));
    positionLabel_ = new QLabel;
    positionLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A mailbox rather than a display: the preview writes the pointer's column and line into these
    // two labels and OnCursorMoved reads them back. They stay hidden and belong to no layout, so
    // the dialog is given as their parent to own them.
    cursorColumn_ = new QLabel(this);
    cursorLine_ = new QLabel(this);
    cursorColumn_->hide();
    cursorLine_->hide();
    under->addWidget(zoomOutButton_);
    under->addWidget(zoomInButton_);
    under->addWidget(positionLabel_, 1);
    left->addLayout(under);
    top->addLayout(left, 1);

    // Right: name, mapping and image groups, buttons.
    auto* right = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Map option:"));
    nameList_ = new QComboBox;
    nameList_->setEditable(true);
    // With Qt's default policy, Enter would add the typed text as an entry although no map option
    // of that name had been saved. New names enter the list in SaveMapOption, after the files are
    // written.
    nameList_->setInsertPolicy(QComboBox::NoInsert);
    nameList_->setMinimumWidth(200);
    nameRow->addWidget(nameList_, 1);
    saveButton_ = new QPushButton;
    saveButton_->setIcon(StandardIcon(this, QStyle::SP_DialogSaveButton));
    removeButton_ = new QPushButton;
    removeButton_->setIcon(StandardIcon(this, QStyle::SP_TrashIcon));
    nameRow->addWidget(saveButton_);
    nameRow->addWidget(removeButton_);
    right->addLayout(nameRow);

    auto* mapping = new QGroupBox("Mapping");
    auto* grid = new QGridLayout(mapping);
    int row = 0;
    grid->addWidget(new QLabel("Mode:"), row, 0);
    easyRadio_ = new QRadioButton("Easy");
    advancedRadio_ = new QRadioButton("Cartographic (advanced)");
    auto* modes = new QHBoxLayout;
    modes->addWidget(easyRadio_);
    modes->addWidget(advancedRadio_);
    auto* modeGroup = new QButtonGroup(this);
    modeGroup->addButton(easyRadio_);
    modeGroup->addButton(advancedRadio_);
    grid->addLayout(modes, row++, 1, 1, 2);
    grid->addWidget(new QLabel("Projection:"), row, 0);
    projectionList_ = new QComboBox;
    grid->addWidget(projectionList_, row++, 1, 1, 2);
    description_ = new QPlainTextEdit;
    description_->setReadOnly(true);
    description_->setMinimumHeight(90);
    grid->addWidget(description_, row++, 0, 1, 3);
    grid->addWidget(new QLabel("Earth model:"), row, 0);
    spheroidList_ = new QComboBox;
    grid->addWidget(spheroidList_, row++, 1, 1, 2);
    centreBox_ = new QCheckBox("Automatically centre on station");
    grid->addWidget(centreBox_, row++, 0, 1, 3);
    // Adds one row of caption, edit and unit. The pointers are taken by reference so that the
    // dialog's members receive the new widgets, and row moves on with the last cell.
    auto addValue = [&](QLabel*& label, const char* labelText, QLineEdit*& edit, QLabel*& unit, const char* unitText) {
        label = new QLabel(labelText);
        edit = new QLineEdit;
        unit = new QLabel(unitText);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(unit, row++, 2);
    };
    // The captions of this row and the next are starting values; RefreshControls replaces them to
    // suit the mode and projection.
    addValue(latitudeLabel_, kOriginLatitude, latitudeEdit_, latitudeUnit_, "\xC2\xB0N");
    // The field is west-positive (east is typed negative); the map stores the same value negated.
    addValue(longitudeLabel_, kCentralMeridian, longitudeEdit_, longitudeUnit_, "\xC2\xB0W (west positive)");
    addValue(northingLabel_, "False northing:", northingEdit_, northingUnit_, "km");
    addValue(eastingLabel_, "False easting:", eastingEdit_, eastingUnit_, "km");
    addValue(parallel1Label_, "Standard parallel 1:", parallel1Edit_, parallel1Unit_, "\xC2\xB0N");
    addValue(parallel2Label_, "Standard parallel 2:", parallel2Edit_, parallel2Unit_, "\xC2\xB0N");
    right->addWidget(mapping);

    auto* image = new QGroupBox("Image");
    auto* imageGrid = new QGridLayout(image);
    widthEdit_ = new QLineEdit;
    heightEdit_ = new QLineEdit;
    resolutionEdit_ = new QLineEdit;
    imageGrid->addWidget(new QLabel("Width:"), 0, 0);
    imageGrid->addWidget(widthEdit_, 0, 1);
    imageGrid->addWidget(new QLabel("x"), 0, 2);
    imageGrid->addWidget(new QLabel("Height:"), 0, 3);
    imageGrid->addWidget(heightEdit_, 0, 4);
    imageGrid->addWidget(new QLabel("pixels"), 0, 5);
    imageGrid->addWidget(new QLabel("Resolution:"), 1, 0);
    imageGrid->addWidget(resolutionEdit_, 1, 1);
    imageGrid->addWidget(new QLabel("km"), 1, 2);
    right->addWidget(image);

    auto* hint = new QHBoxLayout;
    hintIcon_ = new QLabel;
    hintIcon_->setPixmap(StandardIcon(this, QStyle::SP_MessageBoxInformation).pixmap(24, 24));
    hintText_ = new QLabel("Click \"Apply\" to apply the new settings and redraw the overlays.");
    hintText_->setWordWrap(true);
    hint->addWidget(hintIcon_);
    hint->addWidget(hintText_, 1);
    // The hint's room is kept while it is hidden: shown after the first edit it would
    // otherwise squeeze the mapping rows over one another.
    for (QLabel* label : {hintIcon_, hintText_}) {
        QSizePolicy policy = label->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        label->setSizePolicy(policy);
    }
    right->addLayout(hint);

    auto* buttons = new QHBoxLayout;
    overlaysButton_ = new QPushButton("Overlays...");
    applyButton_ = new QPushButton("Apply");
    closeButton_ = new QPushButton("Close");
    closeButton_->setDefault(true);
    buttons->addWidget(overlaysButton_);
    buttons->addWidget(applyButton_);
    buttons->addStretch(1);
    buttons->addWidget(closeButton_);
    right->addLayout(buttons);
    right->addStretch(1);
    top->addLayout(right);

    // The signals used here (activated, clicked, textEdited) come from user actions and not from
    // setCurrentIndex, setChecked or setText. DoDataExchange can therefore write the widgets
    // without marking the map option as changed or running these handlers again. Signals such as
    // currentIndexChanged or textChanged would break that.
    connect(nameList_, qOverload<int>(&QComboBox::activated), this, [this](int) { OnSelectMapOption(); });
    connect(nameList_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) { OnEditMapOptionName(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(zoomOutButton_, &QPushButton::clicked, this, [this] { preview_->ZoomOut(); });
    connect(zoomInButton_, &QPushButton::clicked, this, [this] { preview_->ZoomIn(); });
    connect(easyRadio_, &QRadioButton::clicked, this, [this] { OnEasyMode(); });
    connect(advancedRadio_, &QRadioButton::clicked, this, [this] { OnAdvancedMode(); });
    connect(centreBox_, &QCheckBox::clicked, this, [this] { OnCentreOnStation(); });
    connect(projectionList_, qOverload<int>(&QComboBox::activated), this, [this](int) { OnProjectionChanged(); });
    // Only marks the change. The new spheroid reaches the map when ReadControls next reads the
    // combo box, for example on Apply.
    connect(spheroidList_, qOverload<int>(&QComboBox::activated), this, [this](int) { SetChanged(true, true); });
    for (QLineEdit* edit : {latitudeEdit_, longitudeEdit_, resolutionEdit_, northingEdit_, eastingEdit_,
                            parallel1Edit_, parallel2Edit_, widthEdit_, heightEdit_})
        connect(edit, &QLineEdit::textEdited, this, [this](const QString&) { SetChanged(true, true); });
    // Keystrokes merely mark the option as changed. Range checks and the copy into
    // option_.navigation wait until the field loses focus or Enter is pressed, so a half-typed
    // number is not rejected.
    connect(latitudeEdit_, &QLineEdit::editingFinished, this, [this] { CheckLatitude(); });
    connect(longitudeEdit_, &QLineEdit::editingFinished, this, [this] { CheckLongitude(); });
    connect(northingEdit_, &QLineEdit::editingFinished, this, [this] { CheckFalseNorthing(); });
    connect(eastingEdit_, &QLineEdit::editingFinished, this, [this] { CheckFalseEasting(); });
    connect(parallel1Edit_, &QLineEdit::editingFinished, this, [this] { CheckStandardParallel(1); });
    connect(parallel2Edit_, &QLineEdit::editingFinished, this, [this] { CheckStandardParallel(2); });
    connect(widthEdit_, &QLineEdit::editingFinished, this, [this] { CheckWidth(); });
    connect(heightEdit_, &QLineEdit::editingFinished, this, [this] { CheckHeight(); });
    connect(resolutionEdit_, &QLineEdit::editingFinished, this, [this] { CheckResolution(); });
    connect(overlaysButton_, &QPushButton::clicked, this, [this] { OnOverlays(); });
    connect(applyButton_, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CMapOptionsManagerDlg::InitControls() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!GetStickyKey().empty()) {
        // Moves the dialog to a subkey of its own before the settings are read from it;
        // SaveSettings and the overlays dialog later use the same key. The name is appended to the
        // current key, so a second run of this method would nest it twice. Without a key nothing
        // is loaded and easyMode keeps its initial value.
        SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\Map options manager");
        SetRememberPosition(true);
        SetResizable(true);
        settings_.Load(GetStickyRoot(), GetStickyKey(), false, nullptr);
    }
    easyMode_ = settings_.easyMode != 0;

    toolTips_.Create(this);
    toolTips_.AddTool(saveButton_, "Save map option");
    toolTips_.AddTool(removeButton_, "Delete map option");
    toolTips_.AddTool(zoomOutButton_, "Zoom out");
    toolTips_.AddTool(zoomInButton_, "Zoom in");

    preview_->Initialise(workFolder_);
    // The plain "%d" format matters, because OnCursorMoved parses these texts with atoi.
    preview_->SetReportDetails(cursorColumn_, CImageControl::kItemPointerX, "%d", false);
    preview_->SetReportDetails(cursorLine_, CImageControl::kItemPointerY, "%d", false);
    preview_->SetMinimumZoom(0.015625);
    preview_->SetMaximumZoom(1.0);
    preview_->ShowScrollBars(true, false);
    preview_->SetBackgroundColour(QColor(64, 64, 64), false);
    preview_->SetMouseMode(CImageControl::kMousePan);

    // The three lists come before ShowValues, which looks up the current name among the entries
    // and turns codes into rows by way of projectionMap_ and spheroidMap_. With empty maps every
    // code would come out as no selection.
    FillMapOptionList();
    FillProjectionCombo();
    FillSpheroidCombo();
    QApplication::restoreOverrideCursor();
    ShowValues();
    CStickyDlg::InitControls();
}

// Asks for the "(new)" entry, which takes row 0, so saved options begin at row 1. Tests for an
// index above 0 elsewhere in the dialog rely on this.
void CMapOptionsManagerDlg::FillMapOptionList() {
    FillMapOptionCombo(nameList_, std::string(), true, true, true);
    listIndex_ = name_.empty() ? -1 : FindMapOptionEntry(nameList_, name_);
}

// Fills the combo box and projectionMap_ in step, so that a row number is also an index into the
// map. An entry added to one without the other would shift the meaning of the rows after it.
void CMapOptionsManagerDlg::FillProjectionCombo() {
    projectionList_->clear();
    projectionMap_.clear();
    for (int code : ProjectionOrder()) {
        projectionList_->addItem(QString::fromStdString(GetMapProjectionName(code)));
        projectionMap_.push_back(code);
    }
}

// Keeps the same pairing for the Earth models: row i and spheroidMap_[i] must describe one code.
void CMapOptionsManagerDlg::FillSpheroidCombo() {
    spheroidList_->clear();
    spheroidMap_.clear();
    for (int code : SpheroidOrder()) {
        spheroidList_->addItem(QString::fromStdString(GetSpheroidName(code)));
        spheroidMap_.push_back(code);
    }
}

void CMapOptionsManagerDlg::ShowValues() {
    listIndex_ = name_.empty() ? -1 : FindMapOptionEntry(nameList_, name_);
    // Without a current name, or with one no longer listed, the first saved option is chosen. If
    // "(new)" is the sole entry the index stays -1 and OnSelectMapOption loads the defaults.
    if (listIndex_ == -1 && nameList_->count() > 1) listIndex_ = 1;
    CSettingsDlg::ShowValues();
    OnSelectMapOption();
}

// Moves values between the widgets and the dialog's own members: saving true reads the widgets,
// false writes them. It leaves option_ alone; ReadControls and the Check methods carry values on
// to it, and RefreshControls prepares the members for a write.
void CMapOptionsManagerDlg::DoDataExchange(bool saving) {
    // texts_ is indexed by kLatitude, kLongitude and so on, so the edits must stand in that same
    // order. A swapped pair would show and read values in the wrong fields.
    QLineEdit* edits[kTexts] = {latitudeEdit_, longitudeEdit_, northingEdit_, eastingEdit_, parallel1Edit_,
                                parallel2Edit_, widthEdit_,    heightEdit_,   resolutionEdit_};
    if (saving) {
        // Text typed into the list's edit that is not the selected entry leaves nothing selected.
        const int current = nameList_->currentIndex();
        listIndex_ = current >= 0 && nameList_->currentText() == nameList_->itemText(current) ? current : -1;
        modeIndex_ = advancedRadio_->isChecked() ? 1 : 0;
        centreBox_checked_ = centreBox_->isChecked();
        projectionIndex_ = projectionList_->currentIndex();
        spheroidIndex_ = spheroidList_->currentIndex();
        for (int i = 0; i < kTexts; ++i) texts_[i] = edits[i]->text().toStdString();
        return;
    }
    const QSignalBlocker quietList(nameList_);
    if (listIndex_ >= 0 && listIndex_ < nameList_->count()) {
        nameList_->setCurrentIndex(listIndex_);
    } else if (nameList_->currentIndex() != -1) {
        // Nothing selected, but a name being typed stays.
        const QString typed = nameList_->currentText();
        // Dropping the index also empties the edit, hence the copy taken before and written back
        // after.
        nameList_->setCurrentIndex(-1);
        nameList_->setEditText(typed);
    }
    (modeIndex_ == 0 ? easyRadio_ : advancedRadio_)->setChecked(true);
    centreBox_->setChecked(centreBox_checked_);
    projectionList_->setCurrentIndex(projectionIndex_);
    spheroidList_->setCurrentIndex(spheroidIndex_);
    // Setting a text moves the cursor to the end and drops the selection and undo history, so a
    // field that already shows the right text is left untouched.
    for (int i = 0; i < kTexts; ++i)
        if (edits[i]->text().toStdString() != texts_[i]) edits[i]->setText(QString::fromStdString(texts_[i]));
}

// Saving needs some name in the edit, deleting needs a listed option: both -1 and row 0, the
// "(new)" entry, disable the delete button. The hint and the Apply button appear and work
// together, as long as notApplied_ is set.
void CMapOptionsManagerDlg::UpdateControlStates() {
    saveButton_->setEnabled(!nameList_->currentText().isEmpty());
    removeButton_->setEnabled(listIndex_ > 0);
    hintIcon_->setVisible(notApplied_);
    hintText_->setVisible(notApplied_);
    applyButton_->setEnabled(notApplied_);
}

void CMapOptionsManagerDlg::SetSaveHighlight(bool hot) {
    // The save button stands out while there are unsaved changes.
    QFont font = saveButton_->font();
    font.setBold(hot);
    saveButton_->setFont(font);
    saveButton_->setProperty("hot", hot);
}

// Passing false clears notApplied_ but leaves saved_ as it is, since a change shown in the preview
// is still not stored. Callers that go on to RefreshControls pass updateStates as false, because
// that call updates the controls itself.
void CMapOptionsManagerDlg::SetChanged(bool changed, bool updateStates) {
    notApplied_ = changed;
    if (changed) {
        saved_ = false;
        SetSaveHighlight(true);
    }
    if (updateStates) UpdateControlStates();
}

// Brings the projection and spheroid into the map, translating rows to codes and an empty
// selection to -1. The numeric fields are not copied here; they arrive through the Check methods
// when their editing finishes.
void CMapOptionsManagerDlg::ReadControls(bool fromControls) {
    if (fromControls) DoDataExchange(true);
    CCartographicNavigation& map = option_.navigation;
    map.projectionCode = projectionIndex_ >= 0 && projectionIndex_ < static_cast<int>(projectionMap_.size())
                             ? projectionMap_[static_cast<size_t>(projectionIndex_)]
                             : -1;
    map.spheroidCode = spheroidIndex_ >= 0 && spheroidIndex_ < static_cast<int>(spheroidMap_.size())
                           ? spheroidMap_[static_cast<size_t>(spheroidIndex_)]
                           : -1;
    map.InvalidateProjection();
}

// First brings the map in line with its projection, then shows the result, so the texts must be
// built after all corrections. Parameters that the projection does not use are mostly set to zero
// in the map and not just greyed out. resetParameters is meant for a change of projection; the
// other two flags let a caller postpone the write to the widgets.
void CMapOptionsManagerDlg::RefreshControls(bool resetParameters, bool showValues, bool updateStates) {
    CCartographicNavigation& map = option_.navigation;
    if (resetParameters) map.falseEasting = map.falseNorthing = map.standardParallel1 = map.standardParallel2 = 0;
    // These flags start as what the projection uses and are then narrowed to what the user may
    // edit. The zeroing below has to happen in between: easy mode locks the offsets and parallels,
    // and testing the flags after that would wipe values the projection does use.
    bool E = map.UsesSpheroid(), La = map.UsesLatitude(), Lo = map.UsesLongitude();
    bool FE = map.UsesFalseEasting(), FN = map.UsesFalseNorthing();
    bool P1 = map.UsesStandardParallel1(), P2 = map.UsesStandardParallel2();
    const bool A = easyMode_ && La && Lo;
    const int code = map.projectionCode;
    if (IsSphereBased(code)) map.spheroidCode = kSphereSpheroid;
    // Has to follow the reset above, which would clear it again. With a latitude of 50 both
    // parallels start at 50, which also meets the rule that they lie on one side of the equator.
    if ((code == 3 || code == 4) && resetParameters) map.standardParallel1 = map.standardParallel2 = map.latitude;
    // While the map centres itself on the station, the latitude, longitude and false northing are
    // locked but keep their values. When centring is not possible, in cartographic mode or for a
    // projection lacking either coordinate, the option is switched off and unused values are
    // cleared.
    if (option_.centreOnStation == 1 && A) {
        La = Lo = FN = false;
    } else if (!A) {
        option_.centreOnStation = 0;
        if (!La) map.latitude = 0;
        if (!Lo) map.longitude = 0;
        if (!FN) map.falseNorthing = 0;
    }
    if (!FE) map.falseEasting = 0;
    if (!P1) map.standardParallel1 = 0;
    if (!P2) map.standardParallel2 = 0;
    map.InvalidateProjection();

    const char* latitudeLabel = nullptr;
    const char* longitudeLabel = nullptr;
    // Easy mode offers neither offsets nor parallels. CentreOnLatitude runs before the texts are
    // built, so the fields show the map as that call leaves it.
    if (easyMode_) {
        FN = FE = P1 = P2 = false;
        latitudeLabel = kCentreLatitude;
        longitudeLabel = kCentreLongitude;
        map.CentreOnLatitude();
    } else if (code == 5 || code == 6 || code == 17) {
        latitudeLabel = kTruescaleLatitude;
    }
    if (!latitudeLabel) latitudeLabel = kOriginLatitude;
    if (!longitudeLabel) longitudeLabel = kCentralMeridian;

    spheroidList_->setEnabled(E);
    for (QWidget* w : {static_cast<QWidget*>(latitudeLabel_), static_cast<QWidget*>(latitudeEdit_),
                       static_cast<QWidget*>(latitudeUnit_)})
        w->setEnabled(La);
    for (QWidget* w : {static_cast<QWidget*>(longitudeLabel_), static_cast<QWidget*>(longitudeEdit_),
                       static_cast<QWidget*>(longitudeUnit_)})
        w->setEnabled(Lo);
    for (QWidget* w : {static_cast<QWidget*>(northingLabel_), static_cast<QWidget*>(northingEdit_),
                       static_cast<QWidget*>(northingUnit_)})
        w->setEnabled(FN);
    for (QWidget* w : {static_cast<QWidget*>(eastingLabel_), static_cast<QWidget*>(eastingEdit_),
                       static_cast<QWidget*>(eastingUnit_)})
        w->setEnabled(FE);
    for (QWidget* w : {static_cast<QWidget*>(parallel1Label_), static_cast<QWidget*>(parallel1Edit_),
                       static_cast<QWidget*>(parallel1Unit_)})
        w->setEnabled(P1);
    for (QWidget* w : {static_cast<QWidget*>(parallel2Label_), static_cast<QWidget*>(parallel2Edit_),
                       static_cast<QWidget*>(parallel2Unit_)})
        w->setEnabled(P2);
    centreBox_->setEnabled(A);
    CStatusDlg::SetWindowTextIfChanged(latitudeLabel_, latitudeLabel, false);
    CStatusDlg::SetWindowTextIfChanged(longitudeLabel_, longitudeLabel, false);

    const QString description = QString::fromStdString(DescriptionText(code));
    // The text box hands its lines back with plain line feeds, so the CR LF description is
    // converted before comparing. Otherwise the two would differ at each refresh, and rewriting
    // the text would throw away the reader's scroll position.
    if (description_->toPlainText() != QString(description).replace("\r\n", "\n"))
        description_->setPlainText(description);

    // The members are filled even when showValues is false, because the caller may write them to
    // the widgets later, as OnSelectMapOption does.
    modeIndex_ = easyMode_ ? 0 : 1;
    projectionIndex_ = IndexOf(projectionMap_, map.projectionCode);
    spheroidIndex_ = IndexOf(spheroidMap_, map.spheroidCode);
    texts_[kLatitude] = Fixed4(map.latitude);
    // The field counts west as positive, the map east: a map longitude of -10 shows as 10.0000.
    // CheckLongitude turns the sign back.
    texts_[kLongitude] = Fixed4(-map.longitude);
    texts_[kNorthing] = Fixed4(map.falseNorthing);
    texts_[kEasting] = Fixed4(map.falseEasting);
    texts_[kParallel1] = Fixed4(map.standardParallel1);
    texts_[kParallel2] = Fixed4(map.standardParallel2);
    texts_[kResolution] = Fixed4(map.pixelSize);
    texts_[kWidth] = StrFormat("%d", map.width);
    texts_[kHeight] = StrFormat("%d", map.height);
    centreBox_checked_ = option_.centreOnStation != 0 && A;
    if (showValues) DoDataExchange(false);
    if (updateStates) UpdateControlStates();
}

// Tells the caller whether to go on: true when nothing was unsaved, the save succeeded or the user
// gave up the changes; false on Cancel or a failed save. current selects the wording and also the
// name to save under, the one typed in the list when true and name_ when false.
bool CMapOptionsManagerDlg::CheckSaveChanges(bool current, bool select, bool updateData, bool updateStates) {
    if (saved_) return true;
    const char* applied = notApplied_ ? " applied or" : "";
    const char* apply = notApplied_ ? " apply and" : "";
    std::string question;
    if (current) {
        question = StrFormat(kCurrentQuestion, applied, apply);
    } else {
        const std::string what = name_.empty() ? "new map option" : StrFormat("map option \"%s\"", name_.c_str());
        question = StrFormat(kNamedQuestion, what.c_str(), applied, apply);
    }
    switch (ShowMessageBox(this, question, MessageIcon::kQuestion, MessageButtons::kYesNoCancel)) {
        case kIdYes: return SaveMapOption(current, select, updateData, updateStates);
        case kIdNo:
            // Giving up the changes resets the flags but not option_, which still holds the edits.
            // That suffices because the callers then load another option or close the dialog.
            saved_ = true;
            SetSaveHighlight(false);
            notApplied_ = false;
            UpdateControlStates();
            return true;
        default: return false;
    }
}

// When this runs, the list already shows the new row while name_ and option_ still describe the
// previous option. The question about unsaved changes therefore goes by name_, and the earlier row
// is remembered in case the user cancels.
void CMapOptionsManagerDlg::OnSelectMapOption() {
    const int remembered = listIndex_;
    DoDataExchange(true);
    const int index = listIndex_;
    if (CheckSaveChanges(false, false, false, false)) {
        // Read before loading, since a failed load clears the list's selection and text. Row 0 and
        // an empty selection load the defaults and bring up no error message.
        const std::string entry = index >= 0 ? nameList_->itemText(index).toStdString() : std::string();
        if (!LoadMapOption(index, false, false) && index > 0)
            ShowMessageBox(this, StrFormat(kCouldNotLoad, entry.c_str()), MessageIcon::kError);
    } else {
        // The user cancelled or saving failed, so the earlier row returns to the combo box with
        // the DoDataExchange below.
        listIndex_ = remembered;
        if (remembered < 0) {
            // Back to the unsaved map option's own name (none for a new one).
            const QSignalBlocker quiet(nameList_);
            nameList_->setCurrentIndex(-1);
            nameList_->setEditText(QString::fromStdString(name_));
        }
    }
    DoDataExchange(false);
    UpdateControlStates();
}

// Gives the preview a fresh image of the map's size, fitted to the window. Both callers attach an
// overlay only if this succeeds.
bool CMapOptionsManagerDlg::PreparePreview() {
    const CCartographicNavigation& map = option_.navigation;
    if (!preview_->CreateImage(map.GetColumns(), map.GetLines(), 8, true, true, false)) return false;
    preview_->FitToWindow(false);
    return true;
}

// Loads the option in the given row, or the defaults for row 0, -1 and an option that cannot be
// read. On success listIndex_ is left as the caller set it, and so is saved_: OnSelectMapOption
// gets here only after CheckSaveChanges has left it true.
bool CMapOptionsManagerDlg::LoadMapOption(int index, bool showValues, bool updateStates) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Painting stops while the image and overlay are exchanged, so no half-built preview appears.
    // An early return added below would have to turn it on again and restore the cursor.
    SetPreviewRedraw(false);
    preview_->ClearImage();
    preview_->DetachOverlay(true, false);
    bool result = true, loaded = false;
    if (index > 0 && index < nameList_->count()) {
        const std::string name = nameList_->itemText(index).toStdString();
        loaded = !name.empty() && option_.LoadByName(name, std::string(), nullptr);
        result = loaded;
        if (loaded) name_ = name;
    }
    // A failed load may have left option_ partly filled, so it is reset in full here. Fresh
    // defaults contain nothing of the user's, which is why they count as saved.
    if (!loaded) {
        listIndex_ = -1;
        name_.clear();
        {
            const QSignalBlocker quiet(nameList_);
            nameList_->setCurrentIndex(-1);
            nameList_->setEditText(QString());
        }
        option_.SetDefaults();
        option_.overlays.RemoveAllOverlays();
        option_.overlays.LoadDefaultOverlays(true);
        saved_ = true;
        SetSaveHighlight(false);
    }
    notApplied_ = false;
    bool previewResult = PreparePreview();
    if (previewResult) {
        // Defaults have no stored picture, so their overlay is drawn from the overlay layers. A
        // loaded option shows its preview file instead and needs no drawing here.
        if (!loaded) {
            option_.overlays.folder = overlayFolder_;
            preview_->SetOverlay(option_.overlays.CreateMetafile(&option_.navigation, 16), true, false);
        } else {
            const std::string path = GetMapOptionPreviewPath(name_, std::string());
            previewResult = !path.empty() && preview_->LoadOverlay(path, true, true, false);
        }
    }
    SetPreviewRedraw(true);
    RefreshControls(false, showValues, updateStates);
    QApplication::restoreOverrideCursor();
    // Also false when the option was read but its preview could not be shown.
    return result && previewResult;
}

// Brings the controls into the map and redraws the preview from it. saved_ is not touched, so an
// applied option still counts as unsaved until SaveMapOption has run.
void CMapOptionsManagerDlg::OnApply() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ReadControls(true);
    SetPreviewRedraw(false);
    option_.navigation.InvalidateProjection();
    option_.overlays.folder = overlayFolder_;
    if (PreparePreview())
        preview_->SetOverlay(option_.overlays.CreateMetafile(&option_.navigation, 16), true, false);
    SetPreviewRedraw(true);
    notApplied_ = false;
    UpdateControlStates();
    QApplication::restoreOverrideCursor();
}

bool CMapOptionsManagerDlg::SaveMapOption(bool fromList, bool select, bool updateData, bool updateStates) {
    const std::string name = fromList ? nameList_->currentText().toStdString() : name_;
    // The overlay file is written from what the preview holds, so pending edits must be drawn
    // before saving. Without this the stored overlay would belong to the previous values.
    if (notApplied_) OnApply();
    else if (updateData) DoDataExchange(true);
    // Set before writing so that either failure below leaves the option marked as unsaved, even if
    // it was unchanged when saving began. CheckSaveChanges will then ask again.
    saved_ = false;
    SetSaveHighlight(true);
    if (!option_.SaveByName(name, std::string(), nullptr)) {
        ShowMessageBox(this, StrFormat(kCouldNotSave, name.c_str()), MessageIcon::kError);
        nameList_->setFocus();
        return false;
    }
    const std::string overlay = GetMapOptionCompanionPath(name, std::string(), ".nmf");
    if (overlay.empty() || !preview_->SaveOverlay(overlay)) {
        ShowMessageBox(this, kOverlayNotSaved, MessageIcon::kError);
        nameList_->setFocus();
        return false;
    }
    saved_ = true;
    SetSaveHighlight(false);
    // The lookup ignores case, so saving as "europe" while "Europe" is listed reuses that entry
    // and adds no second one.
    int entry = FindMapOptionEntry(nameList_, name);
    if (entry < 0) {
        const QSignalBlocker quiet(nameList_);
        const QString typed = nameList_->currentText();
        entry = InsertSorted(nameList_, name, 0);
        nameList_->setEditText(typed);
    }
    // Without select, listIndex_ and name_ keep their values; this is the case when the old option
    // is saved on the way to another, which is loaded next. With it, name_ takes the spelling of
    // the list entry, which can differ in case from the typed one.
    if (select) {
        listIndex_ = entry;
        name_ = nameList_->itemText(entry).toStdString();
        if (updateData) DoDataExchange(false);
    }
    if (updateStates) UpdateControlStates();
    return true;
}

// Deletes the files of name_ and takes the selected row out of the list. Unsaved edits are not
// asked about, since they belong to the option being deleted.
void CMapOptionsManagerDlg::OnRemove() {
    if (ShowMessageBox(this, kDeleteQuestion, MessageIcon::kQuestion, MessageButtons::kYesNo) != kIdYes) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const char* extension : {".crd", ".nmf", ".msk"}) {
        const std::string path = GetMapOptionCompanionPath(name_, std::string(), extension);
        // The result is ignored, so a companion file that does not exist does not stop the others
        // from being deleted.
        if (!path.empty()) std::remove(path.c_str());
    }
    if (listIndex_ > 0 && listIndex_ < nameList_->count()) {
        const QSignalBlocker quiet(nameList_);
        nameList_->removeItem(listIndex_);
    }
    QApplication::restoreOverrideCursor();
    // Loads the defaults, which clears name_ and sets saved_. Nothing then refers to the deleted
    // option, and closing the dialog does not offer to save it.
    LoadMapOption(-1, true, true);
}

// A text that differs from the selected entry drops the selection and so disables deleting; a
// difference in case alone, such as "europe" for "Europe", keeps it. Typing the full name again
// does not bring the selection back here. name_ is unchanged, so the dialog still knows which
// option it has loaded.
void CMapOptionsManagerDlg::OnEditMapOptionName() {
    const QString text = nameList_->currentText();
    const std::string selected =
        listIndex_ >= 0 && listIndex_ < nameList_->count() ? nameList_->itemText(listIndex_).toStdString() : "";
    if (text.isEmpty() || !EqualsIgnoringCase(text.toStdString(), selected)) listIndex_ = -1;
    UpdateControlStates();
}

void CMapOptionsManagerDlg::OnMode(bool easy) {
    // Set first because RefreshControls chooses captions, locked fields and centring by it. The
    // parameters are not reset, since the projection stays the same.
    easyMode_ = easy;
    ReadControls(true);
    SetChanged(true, false);
    RefreshControls(false, true, true);
}

// ReadControls has to come first so that RefreshControls judges the fields by the new code.
// Offsets and parallels entered for the previous projection are reset.
void CMapOptionsManagerDlg::OnProjectionChanged() {
    ReadControls(true);
    SetChanged(true, false);
    RefreshControls(true, true, true);
}

void CMapOptionsManagerDlg::OnCentreOnStation() {
    DoDataExchange(true);
    // RefreshControls then locks or frees the coordinate fields accordingly.
    option_.centreOnStation = centreBox_checked_ ? 1 : 0;
    SetChanged(true, false);
    RefreshControls(false, true, true);
}

// The Check methods share one pattern: read all widgets, have the text of one field checked, store
// the number in the map and write the widgets back. The read at the start matters for the other
// fields too, because the final write would otherwise replace their new text with older values
// from texts_.
void CMapOptionsManagerDlg::CheckLatitude() {
    DoDataExchange(true);
    double value = 0;
    CheckDoubleRange(&texts_[kLatitude], -89.9, 89.9, "The latitude must be between %.1f and %.1f degrees.", "%.4f",
                     &value, latitudeEdit_);
    option_.navigation.latitude = value;
    option_.navigation.InvalidateProjection();
    // In easy mode the map is centred on its latitude, so a new value needs the full refresh,
    // which calls CentreOnLatitude and updates the other texts.
    if (easyMode_) RefreshControls(false, true, true);
    else DoDataExchange(false);
}

void CMapOptionsManagerDlg::CheckLongitude() {
    DoDataExchange(true);
    double value = 0;
    CheckDoubleRange(&texts_[kLongitude], -359.9, 359.9, "The longitude must be between %.1f and %.1f degrees.",
                     "%.4f", &value, longitudeEdit_);
    // The field is west-positive: 10 is stored as -10, and -15, meaning 15 degrees east, as 15.
    option_.navigation.longitude = -value;
    option_.navigation.InvalidateProjection();
    DoDataExchange(false);
}

void CMapOptionsManagerDlg::CheckFalseNorthing() {
    DoDataExchange(true);
    double value = 0;
    CheckDoubleRange(&texts_[kNorthing], -20000, 20000,
                     "The false northing must be between %.1f and %.1f kilometres.", "%.4f", &value, northingEdit_);
    // Stored in kilometres as typed, without conversion.
    option_.navigation.falseNorthing = value;
    option_.navigation.InvalidateProjection();
    DoDataExchange(false);
}

void CMapOptionsManagerDlg::CheckFalseEasting() {
    DoDataExchange(true);
    double value = 0;
    CheckDoubleRange(&texts_[kEasting], -20000, 20000, "The false easting must be between %.1f and %.1f kilometres.",
                     "%.4f", &value, eastingEdit_);
    option_.navigation.falseEasting = value;
    option_.navigation.InvalidateProjection();
    DoDataExchange(false);
}

void CMapOptionsManagerDlg::CheckStandardParallel(int which) {
    // The message box takes the focus from the edit, which makes it report the end of editing
    // again. Without this flag the check would start a second time inside the first and repeat the
    // warning.
    if (parallelCheckRunning_) return;
    parallelCheckRunning_ = true;
    DoDataExchange(true);
    const char* message =
        "The standard parallels must be between %.1f and %.1f degrees and on the same side of the equator.";
    std::string& text = texts_[which == 1 ? kParallel1 : kParallel2];
    QLineEdit* edit = which == 1 ? parallel1Edit_ : parallel2Edit_;
    double value = 0;
    CheckDoubleRange(&text, -89.9, 89.9, message, "%.4f", &value, edit);
    // Both parallels lie on one side of the equator: the one edited gives way.
    const double other = ParseNumber(texts_[which == 1 ? kParallel2 : kParallel1]);
    if ((value < 0 && other > 0) || (value > 0 && other < 0)) {
        value = 0;
        text = Fixed4(value);
        // Written here and not left to the DoDataExchange below, which then finds the text equal
        // and does not disturb the selection made by selectAll.
        edit->setText(QString::fromStdString(text));
        ShowMessageBox(this, StrFormat(message, -89.9, 89.9), MessageIcon::kWarning);
        edit->setFocus();
        edit->selectAll();
    }
    (which == 1 ? option_.navigation.standardParallel1 : option_.navigation.standardParallel2) = value;
    option_.navigation.InvalidateProjection();
    DoDataExchange(false);
    // This is the sole place that clears the flag, so a return added above would switch the check
    // off for good.
    parallelCheckRunning_ = false;
}

void CMapOptionsManagerDlg::CheckWidth() {
    DoDataExchange(true);
    int value = 0;
    CheckNumberRange(&texts_[kWidth], 16, 32000, "The image width must be between %d and %d pixels.", "%d", &value,
                     widthEdit_);
    option_.navigation.width = value;
    // The centre follows the size by integer division: a width of 801 puts it at column 400.
    option_.navigation.centreColumn = value / 2;
    DoDataExchange(false);
}

void CMapOptionsManagerDlg::CheckHeight() {
    DoDataExchange(true);
    int value = 0;
    CheckNumberRange(&texts_[kHeight], 16, 32000, "The image height must be between %d and %d pixels.", "%d", &value,
                     heightEdit_);
    option_.navigation.height = value;
    // Keeps the centre line at half the height, as CheckWidth does for the column; changing one
    // without the other would leave the map off centre.
    option_.navigation.centreLine = value / 2;
    DoDataExchange(false);
}

void CMapOptionsManagerDlg::CheckResolution() {
    DoDataExchange(true);
    double value = 0;
    CheckDoubleRange(&texts_[kResolution], 0.1, 30.0,
                     "The image resolution must be between %.1f and %.1f kilometres.", "%.4f", &value, resolutionEdit_);
    option_.navigation.pixelSize = value;
    option_.navigation.InvalidateProjection();
    DoDataExchange(false);
}

void CMapOptionsManagerDlg::OnOverlays() {
    COverlaysDlg dialog(this);
    option_.overlays.folder = overlayFolder_;
    dialog.SetStickyKey(GetStickyRoot(), GetStickyKey());
    dialog.SetOverlays(&option_.overlays, nullptr);
    dialog.ShowResetToDefaults(false);
    // Accepting marks the option as changed but draws nothing; the new overlays appear in the
    // preview after Apply.
    if (dialog.exec() == QDialog::Accepted) SetChanged(true, true);
}

void CMapOptionsManagerDlg::OnCursorMoved() {
    std::string text;
    // An empty label would pass through atoi as 0 and show the position of the image's corner. A
    // pixel without a latitude and longitude likewise leaves the text empty, which clears the
    // display.
    if (!cursorColumn_->text().isEmpty() && !cursorLine_->text().isEmpty()) {
        const int column = std::atoi(cursorColumn_->text().toStdString().c_str());
        const int line = std::atoi(cursorLine_->text().toStdString().c_str());
        double latitude = 0, longitude = 0;
        if (option_.navigation.DisplayToLatLon(column, line, &latitude, &longitude))
            // The formatted angles end in a Latin-1 degree sign.
            text = QString::fromLatin1(("Lat: " + CNavigation::FormatLatitude(latitude, 1) + ", Lon: " +
                                        CNavigation::FormatLongitude(longitude, 1))
                                           .c_str())
                       .toStdString();
    }
    CStatusDlg::SetWindowTextIfChanged(positionLabel_, text, false);
}

void CMapOptionsManagerDlg::OnResize(int, int) { preview_->FitToWindow(); }

// The switch is a flag and not a count, so calls must not be nested: an inner true would start
// painting while the outer caller is still at work. Turning it on also redraws what changed in the
// meantime.
void CMapOptionsManagerDlg::SetPreviewRedraw(bool redraw) {
    preview_->setUpdatesEnabled(redraw);
    if (redraw) preview_->Redraw(0);
}

// Merely observes the preview's events. The queued call is tied to the dialog, so Qt drops it if
// the dialog is destroyed before it runs.
bool CMapOptionsManagerDlg::eventFilter(QObject* watched, QEvent* event) {
    // The preview writes the pointer's pixel into the hidden labels as it handles the move;
    // the position is shown once it has.
    if (watched == preview_ && (event->type() == QEvent::MouseMove || event->type() == QEvent::Leave))
        QMetaObject::invokeMethod(this, [this] { OnCursorMoved(); }, Qt::QueuedConnection);
    return CStickyDlg::eventFilter(watched, event);
}

// Serves both the Close button and the window's own close box. Cancelling the question, or a save
// that fails, keeps the dialog open with its edits. Unsaved work is stored under the name in the
// list's edit, not under name_.
void CMapOptionsManagerDlg::OnCancel() {
    if (!CheckSaveChanges(true, true, false, false)) return;
    SaveSettings();
    CStickyDlg::OnCancel();
}

void CMapOptionsManagerDlg::closeEvent(QCloseEvent* event) {
    // Keeps Qt from closing the window by itself; OnCancel decides, because the user may still
    // choose to stay.
    event->ignore();
    OnCancel();
}

void CMapOptionsManagerDlg::SaveSettings() {
    // Reached from OnCancel and again from the destructor, so the flag limits it to one write. It
    // is set before the key is tested, which means a dialog without a key is done after the first
    // call as well.
    if (settingsSaved_ || !HasWindow()) return;
    settingsSaved_ = true;
    settings_.easyMode = easyMode_ ? 1 : 0;
    if (!GetStickyKey().empty()) settings_.Save(GetStickyRoot(), GetStickyKey(), nullptr);
}

}  // namespace halvarn
