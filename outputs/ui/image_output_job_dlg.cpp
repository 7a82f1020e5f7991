/*
 * Edits an image output job: its products, the area to cut out, the sub-sampling, and a preview on
 * which the area can be drawn. The job keeps the area in native coordinates; masterNav_ turns them
 * into full-size master pixels and previewNav_ into preview pixels. A change goes from a control
 * into the working job, then into selection_ (master pixels), then into the output sizes.
 * updating_ and drawingSelection_ mark writes made by code, so that they are not taken for user
 * edits. Without navigations the dialog falls back to the whole image, reduced by factor.
 */
#include "outputs/ui/image_output_job_dlg.h"
#include "presentation/ui/output_sticky_key.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/path_utils.h"
#include "foundation/ui/message_box.h"
#include "navigation/navigation.h"
#include "outputs/image_output.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"

namespace halvarn {

namespace {

const char kNotReceivedQuestion[] =
    "This output uses a selected area but its master product%shas not yet been received, so the selected area "
    "cannot be displayed.\n\nIf you continue to edit the output, it will be reset to use the whole image.\n\nIf you "
    "do not want this to happen, wait until the master product%shas been received, then edit this output.\n\nDo you "
    "want to continue?";
const char kSelectArea[] = "Please select an area of the image to output.";
// These two take one limit, the largest size, as the smallest is fixed in the text; the two below
// take both ends of the spin's range.
const char kWidthRange[] = "The width must be between 1 and %d pixels.";
const char kHeightRange[] = "The height must be between 1 and %d pixels.";
const char kWidthSpinRange[] = "The width must be between %d and %d pixels.";
const char kHeightSpinRange[] = "The height must be between %d and %d pixels.";

// Factors are handled as whole tenths in the slider and the spin: 10 stands for 1:1.0 and 320 for
// 1:32.0.
constexpr int kFactorMin = 10, kFactorMax = 320;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Writes a text only when it differs, so that an edit's change signal fires for real changes.
void SetTextIfChanged(QLineEdit* edit, const std::string& text) {
    if (edit && edit->text() != Q(text)) edit->setText(Q(text));
}

QLineEdit* ReadOnlyEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    return edit;
}

// If the limits cross, the lower one wins: Clamp(5, 0, -1) gives 0.
int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

// Shows either the first widgets or the second ones, hiding the others first: shown together
// for a moment they would raise the window's smallest size, and a window grows to that.
void SwapShown(std::initializer_list<QWidget*> first, std::initializer_list<QWidget*> second, bool showSecond) {
    for (QWidget* w : showSecond ? first : second) w->hide();
    for (QWidget* w : showSecond ? second : first) w->show();
}

}  // namespace


// Puts the note in a group above everything else in the dialog. A null dialog, or one whose layout
// is not a QVBoxLayout, is left unchanged.
void AddDefaultsNote(QWidget* dialog, const std::string& note) {
    auto* layout = dialog ? qobject_cast<QVBoxLayout*>(dialog->layout()) : nullptr;
    if (!layout) return;
    auto* group = new QGroupBox("Defaults", dialog);
    auto* label = new QLabel(Q(note), group);
    label->setWordWrap(true);
    (new QVBoxLayout(group))->addWidget(label);
    layout->insertWidget(0, group);
}

// ---- The preview and the size edits ----------------------------------------------------------

bool CImageOutputPreview::RefreshReportItem(int item, bool onlyIfChanged) {
    // The base writes the report first, so a slot connected to these signals finds the new text in
    // the label. The signals go out whatever the base returns.
    const bool written = CImageControl::RefreshReportItem(item, onlyIfChanged);
    if (item == kItemOne) emit selectionReported();
    else if (item == kItemPointerX || item == kItemPointerY) emit cursorReported();
    return written;
}

// Accepts numbers outside the spin's range, so that the size handlers can answer them with a
// message instead of the keystroke being swallowed. Empty text is intermediate, which lets the
// user clear the edit and type anew. Nine digits are the most: 999999999 still fits an int.
QValidator::State CSizeSpinBox::validate(QString& text, int&) const {
    if (text.isEmpty()) return QValidator::Intermediate;
    if (text.size() > 9) return QValidator::Invalid;
    for (QChar c : text)
        if (!c.isDigit()) return QValidator::Invalid;
    return QValidator::Acceptable;
}

// Does nothing, so an empty edit is not repaired through this hook; ValidateWidth and
// ValidateHeight rewrite the text when focus leaves.
void CSizeSpinBox::fixup(QString&) const {}

// The value counts tenths: 25 shows as "1:2.5".
QString CFactorSpinBox::textFromValue(int value) const { return Q(StrFormat("1:%.1f", value / 10.0)); }

int CFactorSpinBox::valueFromText(const QString& text) const {
    // The reverse of textFromValue: "1:2.5" loses its first two characters, and 2.5 times 10 gives
    // 25. Rounding, rather than cutting off, keeps a small floating-point error from costing a
    // tenth.
    return static_cast<int>(std::lround(text.mid(2).toDouble() * 10.0));
}

QValidator::State CFactorSpinBox::validate(QString& text, int&) const {
    return text.startsWith("1:") ? QValidator::Acceptable : QValidator::Invalid;
}

// ---- Construction --------------------------------------------------------------------------

CImageOutputJobDlg::CImageOutputJobDlg(QWidget* parent) : CDataOutputJobDlg(parent, kSaveGroup | kArchiveGroup) {
    // The common controls form the left column; the kind's groups, the area and the
    // sub-sampling the middle one; the preview the right one.
    auto* top = static_cast<QVBoxLayout*>(layout());
    auto* left = new QVBoxLayout;
    // Moves all but the last two items of the base's layout to the left column. Taking an item
    // shifts the rest down, hence index 0 each time. takeAt gives up ownership, and a nested
    // layout is its own item, so deleting that one would destroy the layout just moved.
    while (top->count() > 2) {
        QLayoutItem* item = top->takeAt(0);
        if (item->layout()) left->addLayout(item->layout());
        else if (item->widget()) left->addWidget(item->widget());
        // The layout was reparented (or the widget moved): only the wrapper goes.
        if (!item->layout()) delete item;
    }
    left->addStretch();
    auto* middle = new QVBoxLayout;
    planeLayout_ = new QVBoxLayout;
    middle->addLayout(planeLayout_);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(middle);
    // The columns go above the two items left in place, and their stretch of 1 makes them take the
    // spare height.
    top->insertLayout(0, columns, 1);
    BuildAreaGroup();
    BuildSubSampleGroup();
    // The controls were created as children of their group boxes, so parentWidget() yields the
    // box. The Build calls must therefore come first.
    middle->addWidget(ic_.wholeImage->parentWidget());
    middle->addWidget(ic_.mode->parentWidget());
    middle->addStretch();
    BuildPreview();
    columns->addWidget(ic_.preview->parentWidget(), 1);
    // Product 0 uses the combo box that the base already has, wired here to this dialog's product
    // handling.
    ConnectProductCombo(0, ProductCombo());
}

CImageOutputJobDlg::~CImageOutputJobDlg() { ReleaseNavigations(); }

void CImageOutputJobDlg::BuildAreaGroup() {
    auto* group = new QGroupBox("Area", this);
    auto* grid = new QGridLayout(group);
    ic_.wholeImage = new QRadioButton("Whole image", group);
    ic_.selectedArea = new QRadioButton("Selected area:", group);
    // The two handlers keep the pair opposite instead. A click on the button already checked
    // unchecks it, and its handler then checks the other one.
    for (QRadioButton* radio : {ic_.wholeImage, ic_.selectedArea}) radio->setAutoExclusive(false);
    ic_.leftLabel = new QLabel("Left:", group);
    ic_.topLabel = new QLabel("Top:", group);
    ic_.widthLabel = new QLabel("Width:", group);
    ic_.heightLabel = new QLabel("Height:", group);
    ic_.left = new QLineEdit(group);
    ic_.top = new QLineEdit(group);
    ic_.width = new QLineEdit(group);
    ic_.height = new QLineEdit(group);
    ic_.apply = new QPushButton("Apply", group);
    grid->addWidget(ic_.wholeImage, 0, 0, 1, 4);
    grid->addWidget(ic_.selectedArea, 1, 0, 1, 4);
    grid->addWidget(ic_.leftLabel, 2, 0);
    grid->addWidget(ic_.left, 2, 1);
    grid->addWidget(ic_.topLabel, 2, 2);
    grid->addWidget(ic_.top, 2, 3);
    grid->addWidget(ic_.widthLabel, 3, 0);
    grid->addWidget(ic_.width, 3, 1);
    grid->addWidget(ic_.heightLabel, 3, 2);
    grid->addWidget(ic_.height, 3, 3);
    grid->addWidget(ic_.apply, 4, 3);
    connect(ic_.wholeImage, &QRadioButton::clicked, this, [this] { OnWholeImage(); });
    connect(ic_.selectedArea, &QRadioButton::clicked, this, [this] { OnSelectedArea(); });
    // textChanged also fires for setText, so OnAreaEdited tests updating_ to tell typing from the
    // fields being filled by code.
    for (QLineEdit* edit : {ic_.left, ic_.top, ic_.width, ic_.height})
        connect(edit, &QLineEdit::textChanged, this, [this] { OnAreaEdited(); });
    connect(ic_.apply, &QPushButton::clicked, this, [this] { OnApplyArea(); });
}

void CImageOutputJobDlg::BuildSubSampleGroup() {
    auto* group = new QGroupBox("Sub-sample", this);
    auto* layout = new QVBoxLayout(group);
    ic_.mode = new QComboBox(group);
    // The order matters: index 0 is read as by factor and index 1 as to size wherever the mode is
    // set or queried.
    ic_.mode->addItems({"by factor", "to size"});
    layout->addWidget(ic_.mode);

    // By factor: the slider and its spin move the factor in tenths.
    auto* factorGrid = new QGridLayout;
    ic_.sliderMin = new QLabel("1:1", group);
    ic_.slider = new QSlider(Qt::Horizontal, group);
    ic_.slider->setRange(kFactorMin, kFactorMax);
    ic_.slider->setTickInterval(10);
    ic_.slider->setTickPosition(QSlider::TicksBelow);
    ic_.sliderMax = new QLabel("1:32", group);
    ic_.factorSpin = new CFactorSpinBox(group);
    ic_.factorSpin->setRange(kFactorMin, kFactorMax);
    // The spin's own text is the factor text.
    ic_.factorText = ic_.factorSpin->findChild<QLineEdit*>();
    // The factor changes through the slider and the spin's arrows, not by typing, so valueFromText
    // sees text in the form that textFromValue makes.
    ic_.factorText->setReadOnly(true);
    ic_.resultWidthLabel = new QLabel("Width:", group);
    ic_.resultWidth = ReadOnlyEdit(group);
    ic_.resultHeightLabel = new QLabel("Height:", group);
    ic_.resultHeight = ReadOnlyEdit(group);
    factorGrid->addWidget(ic_.sliderMin, 0, 0);
    factorGrid->addWidget(ic_.slider, 0, 1, 1, 2);
    factorGrid->addWidget(ic_.sliderMax, 0, 3);
    factorGrid->addWidget(ic_.factorSpin, 0, 4);
    factorGrid->addWidget(ic_.resultWidthLabel, 1, 0);
    factorGrid->addWidget(ic_.resultWidth, 1, 1);
    factorGrid->addWidget(ic_.resultHeightLabel, 1, 2);
    factorGrid->addWidget(ic_.resultHeight, 1, 3, 1, 2);
    layout->addLayout(factorGrid);

    // To size: the width or the height leads, the other follows the selection's shape.
    auto* sizeGrid = new QGridLayout;
    ic_.toWidth = new QRadioButton("Width:", group);
    ic_.toHeight = new QRadioButton("Height:", group);
    for (QRadioButton* radio : {ic_.toWidth, ic_.toHeight}) radio->setAutoExclusive(false);
    ic_.outputWidth = new CSizeSpinBox(group);
    ic_.outputHeight = new CSizeSpinBox(group);
    for (CSizeSpinBox* spin : {ic_.outputWidth, ic_.outputHeight}) {
        // A placeholder range until SetSizeRanges knows the selection.
        spin->setRange(1, 1);
        // With tracking on, valueChanged comes during typing and not just at the end. The event
        // filter adds the range check when focus leaves.
        spin->setKeyboardTracking(true);
        spin->installEventFilter(this);
    }
    ic_.maximum = new QPushButton("Maximum", group);
    ic_.factorLabel = new QLabel("Factor:", group);
    ic_.factor = ReadOnlyEdit(group);
    sizeGrid->addWidget(ic_.toWidth, 0, 0);
    sizeGrid->addWidget(ic_.outputWidth, 0, 1);
    sizeGrid->addWidget(ic_.toHeight, 0, 2);
    sizeGrid->addWidget(ic_.outputHeight, 0, 3);
    sizeGrid->addWidget(ic_.maximum, 1, 0);
    sizeGrid->addWidget(ic_.factorLabel, 1, 2);
    sizeGrid->addWidget(ic_.factor, 1, 3);
    layout->addLayout(sizeGrid);
    // Shown as a new job starts (by factor, no product yet): the window takes its opening
    // size from what is shown, and rows hidden only later would leave their room empty.
    for (QWidget* w : std::initializer_list<QWidget*>{ic_.toWidth, ic_.outputWidth, ic_.toHeight, ic_.outputHeight,
                                                      ic_.maximum, ic_.factorLabel, ic_.factor, ic_.resultWidthLabel,
                                                      ic_.resultWidth, ic_.resultHeightLabel, ic_.resultHeight})
        w->hide();

    // activated fires for the user's choice only, so setCurrentIndex in InitControls and
    // UpdateControlStates does not come back as a mode change.
    connect(ic_.mode, &QComboBox::activated, this, [this] { OnSubSampleModeChanged(); });
    // The slider and the spin share one handler; whichever moves, SetFactorControls brings the
    // other to the same position under updating_.
    connect(ic_.slider, &QSlider::valueChanged, this, [this](int position) { OnFactorMoved(position); });
    connect(ic_.factorSpin, &QSpinBox::valueChanged, this, [this](int position) { OnFactorMoved(position); });
    connect(ic_.toWidth, &QRadioButton::clicked, this, [this] { OnSizeToWidth(); });
    connect(ic_.toHeight, &QRadioButton::clicked, this, [this] { OnSizeToHeight(); });
    // What is typed applies at once; the arrows too.
    connect(ic_.outputWidth->findChild<QLineEdit*>(), &QLineEdit::textEdited, this, [this] { OnWidthEdited(true); });
    connect(ic_.outputHeight->findChild<QLineEdit*>(), &QLineEdit::textEdited, this, [this] { OnHeightEdited(true); });
    // setRange and setValue also raise valueChanged, so changes made under updating_ are skipped.
    // When this signal and textEdited report the same accepted number, the second finds job->width
    // already equal and does nothing.
    connect(ic_.outputWidth, &QSpinBox::valueChanged, this, [this] {
        if (!updating_) OnWidthEdited(true);
    });
    connect(ic_.outputHeight, &QSpinBox::valueChanged, this, [this] {
        if (!updating_) OnHeightEdited(true);
    });
    connect(ic_.maximum, &QPushButton::clicked, this, [this] { OnMaximumSize(); });
}

void CImageOutputJobDlg::BuildPreview() {
    auto* group = new QGroupBox("Preview", this);
    auto* layout = new QVBoxLayout(group);
    ic_.preview = new CImageOutputPreview(group);
    ic_.preview->setMinimumSize(320, 320);
    ic_.noPreview = new QLabel("(no preview available)", group);
    ic_.noPreview->setAlignment(Qt::AlignCenter);
    ic_.noPreview->setFrameShape(QFrame::StyledPanel);
    ic_.noPreview->setMinimumSize(320, 320);
    layout->addWidget(ic_.preview, 1);
    layout->addWidget(ic_.noPreview, 1);
    auto* row = new QHBoxLayout;
    ic_.fitPreview = new QCheckBox("Fit preview to view", group);
    ic_.showOverlay = new QCheckBox("Show overlay", group);
    ic_.readout = new QLabel(group);
    ic_.readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(ic_.fitPreview);
    row->addWidget(ic_.showOverlay);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(ic_.readout);
    // Until a master product's preview is loaded only the notice stands in its place (both
    // together made the dialog taller than a laptop's screen).
    for (QWidget* w : {static_cast<QWidget*>(ic_.preview), static_cast<QWidget*>(ic_.fitPreview),
                       static_cast<QWidget*>(ic_.showOverlay), static_cast<QWidget*>(ic_.readout)})
        w->hide();
    // The preview fits its window again whenever the layout resizes it.
    ic_.preview->installEventFilter(this);
    // The preview writes the pointer and a change of selection here.
    ic_.cursorColumn = new QLabel(group);
    ic_.cursorLine = new QLabel(group);
    ic_.selectionReport = new QLabel(group);
    // These labels stay hidden and serve as mailboxes: the preview writes numbers into them, and
    // ShowCursorPosition reads the column and line back as text.
    for (QLabel* hidden : {ic_.cursorColumn, ic_.cursorLine, ic_.selectionReport}) hidden->hide();
    connect(ic_.fitPreview, &QCheckBox::clicked, this, [this] { OnFitPreviewClicked(); });
    connect(ic_.showOverlay, &QCheckBox::clicked, this, [this] { OnShowOverlayClicked(); });
    connect(ic_.preview, &CImageOutputPreview::cursorReported, this, [this] { ShowCursorPosition(); });
    // While ShowSelection draws the stored area, reports are ignored. Otherwise the area would be
    // read back from preview pixels and stored again with their coarser rounding.
    connect(ic_.preview, &CImageOutputPreview::selectionReported, this, [this] {
        if (!drawingSelection_) OnSelectionChanged();
    });
}

// Null when there is no working job or it is not an image job; callers test for this.
CImageOutputJob* CImageOutputJobDlg::ImageJob() const { return dynamic_cast<CImageOutputJob*>(GetWorkingJob()); }

void CImageOutputJobDlg::SetImageStickyKey() {
    // The key is built from the kind's name, which only the settings can give.
    if (!GetSettings()) return;
    SetStickyKey(RegCurrentUser(), StickyOutputKey(GetSettings()->GetKindName() + " job"));
    SetRememberPosition(true);
    SetResizable(true);
}

// ---- Initialisation ------------------------------------------------------------------------

void CImageOutputJobDlg::InitControls() {
    CDataOutputJobDlg::InitControls();
    // Starts as one pixel rather than empty: ShowSelection replaces the job's stored output size
    // by the full selection when the selection was empty before, and that must not happen on
    // opening.
    selection_ = TImageRect{0, 0, 1, 1};
    ic_.slider->setValue(kFactorMin);
    ic_.factorSpin->setValue(kFactorMin);
    std::string temporary;
    GetTempFolder(temporary);
    ic_.preview->Initialise(temporary);
    ic_.preview->SetBackgroundColour(QColor(64, 64, 64), false);
    ic_.preview->SetStretchMode(CImageControl::kStretchHalftone);
    // The plain "%d" matters, because ShowCursorPosition turns the label's text back into a number
    // with toInt.
    ic_.preview->SetReportDetails(ic_.cursorColumn, CImageControl::kItemPointerX, "%d", false);
    ic_.preview->SetReportDetails(ic_.cursorLine, CImageControl::kItemPointerY, "%d", false);

    CImageOutputJob* job = ImageJob();
    if (!job) return;
    ic_.fitPreview->setChecked(fit_);
    ic_.showOverlay->setChecked(showOverlay_);
    // Must come before the lines below, which depend on whether the navigations could be loaded.
    LoadMasterPreview(job->masterProduct);
    // A selected area that cannot be displayed shows as the whole image, but the job is not
    // altered at this point, so the test at the end can still see that an area was stored.
    const bool whole = job->entireProduct || !previewNav_;
    ic_.wholeImage->setChecked(whole);
    ic_.selectedArea->setChecked(!whole);
    ic_.mode->setCurrentIndex(job->bySize && masterNav_ ? 1 : 0);
    ic_.toWidth->setChecked(job->sizeToWidth);
    ic_.toHeight->setChecked(!job->sizeToWidth);
    factor_ = job->subSample;
    if (job->bySize && masterNav_) {
        // The ranges come before the edits are filled, since RewriteSizeEdit gives the spin a
        // value only if it lies within its range. The leading size is then set again so that the
        // factor and the other size follow from it.
        SetSizeRanges();
        RewriteSizeEdit(true);
        RewriteSizeEdit(false);
        if (job->sizeToWidth) SetOutputWidth(job->width, true, false);
        else SetOutputHeight(job->height, true, false);
    } else {
        SetFactorControls();
        // Passing false shows the sizes without storing them, so opening the dialog does not
        // change the job's width and height here.
        RecomputeResultSizes(false);
    }
    if (!job->entireProduct && !previewNav_) AskAboutMissingMaster();
}

void CImageOutputJobDlg::AskAboutMissingMaster() {
    const CImageOutputJob* job = ImageJob();
    const std::string name = job ? job->GetProduct(job->masterProduct) : std::string();
    // Fills both gaps in the question: " (X) " for a product named X, a single space when there is
    // no name, so the words around it stay separated.
    const std::string part = name.empty() ? std::string(" ") : " (" + name + ") ";
    const std::string text = StrFormat(kNotReceivedQuestion, part.c_str(), part.c_str());
    if (ShowMessageBox(this, text, MessageIcon::kQuestion, MessageButtons::kYesNo) != kIdYes) {
        // Closed as cancelled once the dialog runs.
        QMetaObject::invokeMethod(this, [this] { OnCancel(); }, Qt::QueuedConnection);
        return;
    }
    // After a yes this call carries out what the question announced: with no preview navigation,
    // it resets the job to the whole image.
    UpdateControlStates();
}

bool CImageOutputJobDlg::ReadValues() {
    // The base reads "Product:" as product 0; the image kinds keep their products as chosen.
    return CDataOutputJobDlg::ReadValues();
}

// ---- Master preview ------------------------------------------------------------------------

CAvailableDataProduct* CImageOutputJobDlg::FindJobProduct(int index, bool forPreview) const {
    const CImageOutputJob* job = ImageJob();
    CAvailableDataSubType* node = FindJobSubType();
    if (!job || !node) return nullptr;
    const std::string name = job->GetProduct(index);
    if (name.empty()) return nullptr;
    CAvailableDataProduct* latest = nullptr;
    if (!node->FindLatestProduct(name, &latest)) latest = nullptr;
    // Callers other than the preview get the latest product even if it is incomplete, or null if
    // there is none.
    if (!forPreview) return latest;
    // For a preview a complete product is preferred: the latest if complete, else the previous one
    // if the tree keeps previous times. Failing both, the incomplete latest product is returned,
    // which may be null.
    if (latest && latest->IsComplete()) return latest;
    CAvailableDataProduct* previous = nullptr;
    if (GetTree() && GetTree()->KeepsPreviousTimes() && node->FindPreviousProduct(name, &previous) && previous)
        return previous;
    return latest;
}

void CImageOutputJobDlg::ReleaseNavigations() {
    previewNav_.reset();
    masterNav_.reset();
}

bool CImageOutputJobDlg::LoadMasterPreview(int index) {
    CImageOutputJob* job = ImageJob();
    if (!job) return false;
    const std::string product = job->GetProduct(index);
    // The same service, sub-type and product are not loaded twice; the earlier result is returned.
    // The three names are recorded only after a success, so a product whose preview was not there
    // yet is tried again on the next call.
    if (job->service == loadedService_ && job->subType == loadedSubType_ && product == loadedProduct_) return loaded_;

    // The old master navigation is set aside before both are released, because it is needed below
    // to carry the area over to the new grid.
    std::unique_ptr<CNavigation> oldMaster = std::move(masterNav_);
    ReleaseNavigations();
    CImageOutputPreview* preview = ic_.preview;
    // The selection report is disconnected before the old selection is cleared, and connected
    // again only after the new one is drawn, so neither step passes for a choice by the user.
    preview->RemoveReportDetails(CImageControl::kItemOne);
    preview->ClearImage();
    preview->DetachOverlay(true, false);
    preview->ClearSelection(false);

    bool ok = false;
    CAvailableDataProduct* found = FindJobProduct(index, true);
    if (found && !found->m_strPreviewImagePath.empty()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ok = preview->LoadPicture(found->m_strPreviewImagePath);
        QApplication::restoreOverrideCursor();
    }
    if (ok) {
        if (!found->m_strPreviewOverlayPath.empty())
            preview->LoadOverlay(found->m_strPreviewOverlayPath, true, showOverlay_, false);
        FitPreview();
        // The navigation is loaded on first need and kept in the product itself, where later
        // calls, including IsPlaneOversampled, find it.
        if (!found->m_pNavigation && !found->m_strPreviewNavigationPath.empty())
            found->m_pNavigation = CNavigation::LoadFromFile(found->m_strPreviewNavigationPath);
        if (const CNavigation* nav = found->m_pNavigation.get()) {
            // Two separate copies are needed because they differ in scale: the preview's keeps the
            // divisor it was loaded with, while the master's is set to 1.0 for full-size pixels.
            // If either copy fails both are dropped, so the rest of the dialog finds both or
            // neither.
            previewNav_ = CNavigation::Clone(nav);
            masterNav_ = CNavigation::Clone(nav);
            if (previewNav_ && masterNav_) {
                previewNav_->CopyFrom(*nav);
                masterNav_->CopyFrom(*nav);
                masterNav_->divisor = 1.0;
            } else {
                ReleaseNavigations();
            }
        }
        // The area keeps its ground when the master changes to a product of another grid.
        if (oldMaster && masterNav_) {
            // Both corners must convert before anything is stored; if one lies where the new grid
            // cannot express it, the old numbers stay.
            int a[2] = {0, 0}, b[2] = {0, 0};
            if (oldMaster->ConvertPixelTo(job->areaLeft, job->areaTop, masterNav_.get(), a) &&
                oldMaster->ConvertPixelTo(job->areaRight, job->areaBottom, masterNav_.get(), b)) {
                job->areaLeft = a[0], job->areaTop = a[1], job->areaRight = b[0], job->areaBottom = b[1];
                int da[2] = {0, 0}, db[2] = {0, 0};
                masterNav_->NativeToDisplayInt(a[0], a[1], da);
                masterNav_->NativeToDisplayInt(b[0], b[1], db);
                // The size is measured in the new master's pixels. Either native axis may run
                // against the display, so the differences are taken without sign.
                job->areaWidth = std::abs(db[0] - da[0]);
                job->areaHeight = std::abs(db[1] - da[1]);
            }
        }
        ShowSelection(false);
        ShowAreaFields();
        preview->SetReportDetails(ic_.selectionReport, CImageControl::kItemOne, "%d", false);
        preview->Redraw(1);
    }
    // What goes is hidden before what comes is shown: the preview and the notice shown together
    // for a moment grew the window by the notice's height for good, off a laptop's screen.
    SwapShown({ic_.noPreview}, {preview, ic_.fitPreview, ic_.showOverlay, ic_.readout}, ok);
    if (isVisible()) KeepOnScreen();
    if (ok) {
        // Recorded under the names in use at the time of loading; the check at the top compares
        // the job against them.
        loadedService_ = job->service, loadedSubType_ = job->subType, loadedProduct_ = product;
    } else {
        loadedService_.clear(), loadedSubType_.clear(), loadedProduct_.clear();
    }
    loaded_ = ok;
    return ok;
}

void CImageOutputJobDlg::FitPreview() {
    // Scroll bars are needed only when the preview is shown at its own size, since a fitted one
    // has nothing outside the view.
    ic_.preview->ShowScrollBars(!fit_, false);
    if (fit_) ic_.preview->FitToWindow(true);
    else ic_.preview->SetZoom(1.0);
    UpdateMouseMode();
}

void CImageOutputJobDlg::UpdateMouseMode() {
    const CImageOutputJob* job = ImageJob();
    // Dragging out a selection is possible only while the job uses an area; with the whole image
    // the mouse does nothing on the preview.
    ic_.preview->SetMouseMode(job && !job->entireProduct ? CImageControl::kMouseSelect : CImageControl::kMouseNone);
}

// ---- Area ----------------------------------------------------------------------------------

bool CImageOutputJobDlg::AreaToMaster(TImageRect* out) const {
    const CImageOutputJob* job = ImageJob();
    if (!job || !masterNav_) return false;
    int a[2] = {0, 0}, b[2] = {0, 0};
    // *out is written only after both corners have converted, so a failure leaves the caller's
    // rectangle as it was.
    if (!masterNav_->NativeToDisplayInt(job->areaLeft, job->areaTop, a) ||
        !masterNav_->NativeToDisplayInt(job->areaRight, job->areaBottom, b))
        return false;
    const int width = masterNav_->GetDisplayWidth(), height = masterNav_->GetDisplayHeight();
    // The corners are sorted because native and display axes may run in opposite directions. Right
    // and bottom lie one past the last pixel: in an image 1000 wide, left goes up to 999 and right
    // up to 1000.
    out->left = Clamp(std::min(a[0], b[0]), 0, std::max(0, width - 1));
    out->right = Clamp(std::max(a[0], b[0]), 0, width);
    out->top = Clamp(std::min(a[1], b[1]), 0, std::max(0, height - 1));
    out->bottom = Clamp(std::max(a[1], b[1]), 0, height);
    if (out->right < out->left) out->right = out->left;
    if (out->bottom < out->top) out->bottom = out->top;
    return true;
}

bool CImageOutputJobDlg::MasterToPreview(int x, int y, int out[2]) const {
    // There is no direct way from master to preview pixels; the point goes through native
    // coordinates, which both navigations share.
    int native[2] = {0, 0};
    return masterNav_ && previewNav_ && masterNav_->DisplayToNative(x, y, native) &&
           previewNav_->NativeToDisplayInt(native[0], native[1], out);
}

void CImageOutputJobDlg::ShowAreaFields() {
    const CImageOutputJob* job = ImageJob();
    if (!job) return;
    std::string l = "0", t = "0", w = "0", h = "0";
    TImageRect r;
    // Two equal corners mean that no area is set, and the fields then show 0. The same happens
    // when the area cannot be converted.
    if ((job->areaLeft != job->areaRight || job->areaTop != job->areaBottom) && AreaToMaster(&r)) {
        l = StrFormat("%d", r.left), t = StrFormat("%d", r.top);
        w = StrFormat("%d", r.Width()), h = StrFormat("%d", r.Height());
    }
    // Keeps these writes from enabling "Apply" through OnAreaEdited.
    updating_ = true;
    SetTextIfChanged(ic_.left, l);
    SetTextIfChanged(ic_.top, t);
    SetTextIfChanged(ic_.width, w);
    SetTextIfChanged(ic_.height, h);
    updating_ = false;
}

void CImageOutputJobDlg::ShowSelection(bool redraw) {
    CImageOutputJob* job = ImageJob();
    if (!job) return;
    // Must be read before selection_ is replaced below; it decides whether a stored output size is
    // kept.
    const bool wasEmpty = selection_.IsEmpty();
    drawingSelection_ = true;
    if (job->entireProduct) {
        // The preview is given its own pixel size, while selection_ is given the master's full
        // size, on which the output sizes are based.
        ic_.preview->SetSelection(0, 0, ic_.preview->GetImageWidth(), ic_.preview->GetImageHeight(), redraw);
        selection_ = masterNav_ ? TImageRect{0, 0, masterNav_->GetDisplayWidth(), masterNav_->GetDisplayHeight()}
                                : TImageRect{};
    } else if (previewNav_ && masterNav_ && AreaToMaster(&selection_)) {
        job->areaWidth = selection_.Width();
        job->areaHeight = selection_.Height();
        int a[2] = {0, 0}, b[2] = {0, 0};
        // If a corner cannot be converted, the drawn selection is left alone, but selection_ and
        // the job's area size are already up to date.
        if (MasterToPreview(selection_.left, selection_.top, a) &&
            MasterToPreview(selection_.right, selection_.bottom, b)) {
            const int w = ic_.preview->GetImageWidth(), h = ic_.preview->GetImageHeight();
            ic_.preview->SetSelection(Clamp(std::min(a[0], b[0]), 0, w), Clamp(std::min(a[1], b[1]), 0, h),
                                      Clamp(std::max(a[0], b[0]), 0, w), Clamp(std::max(a[1], b[1]), 0, h), redraw);
        }
    } else {
        selection_ = {};
    }
    drawingSelection_ = false;
    if (job->bySize) {
        // After an empty selection the output starts at full size; otherwise the chosen size is
        // kept as far as it fits. With a job width of 1000 and a selection now 800 wide,
        // SetOutputWidth reduces the width to 800 without a message.
        if (job->sizeToWidth) SetOutputWidth(wasEmpty ? selection_.Width() : job->width, true, false);
        else SetOutputHeight(wasEmpty ? selection_.Height() : job->height, true, false);
    }
    SetSizeRanges();
    RecomputeResultSizes(true);
}

void CImageOutputJobDlg::SetSizeRanges() {
    // setRange can change the spin's value and raise valueChanged; the flag stops this from being
    // applied as an edit. The upper limit is at least 1, so an empty selection still gives a valid
    // range.
    updating_ = true;
    ic_.outputWidth->setRange(1, std::max(1, selection_.Width()));
    ic_.outputHeight->setRange(1, std::max(1, selection_.Height()));
    updating_ = false;
}

void CImageOutputJobDlg::OnWholeImage() {
    // Reads the button's state instead of assuming it is checked, as a second click may have
    // unchecked it. The job must be changed before ShowSelection and UpdateMouseMode, which act on
    // entireProduct.
    if (CImageOutputJob* job = ImageJob()) job->entireProduct = ic_.wholeImage->isChecked();
    ic_.selectedArea->setChecked(!ic_.wholeImage->isChecked());
    ShowSelection(true);
    UpdateMouseMode();
    UpdateControlStates();
}

void CImageOutputJobDlg::OnSelectedArea() {
    if (CImageOutputJob* job = ImageJob()) job->entireProduct = !ic_.selectedArea->isChecked();
    ic_.wholeImage->setChecked(!ic_.selectedArea->isChecked());
    ShowSelection(true);
    UpdateMouseMode();
    UpdateControlStates();
}

void CImageOutputJobDlg::OnSelectionChanged() {
    CImageOutputJob* job = ImageJob();
    // With the whole image in use, the preview's selection is just a drawing of it and must not
    // overwrite the stored area.
    if (!job || job->entireProduct || !previewNav_ || !masterNav_) return;
    const TImageRect s = ic_.preview->GetSelection();
    int a[2] = {0, 0}, b[2] = {0, 0};
    // Both corners are converted before the job is touched, so a corner that has no native
    // position, for example, leaves the old area in place.
    if (!previewNav_->DisplayToNative(s.left, s.top, a) || !previewNav_->DisplayToNative(s.right, s.bottom, b)) return;
    job->areaLeft = a[0], job->areaTop = a[1], job->areaRight = b[0], job->areaBottom = b[1];
    ShowAreaFields();
    int da[2] = {0, 0}, db[2] = {0, 0};
    masterNav_->NativeToDisplayInt(a[0], a[1], da);
    masterNav_->NativeToDisplayInt(b[0], b[1], db);
    // Worked out again from the native corners, so selection_ agrees with what the job stores
    // rather than with the preview's pixels.
    selection_ = TImageRect{std::min(da[0], db[0]), std::min(da[1], db[1]), std::max(da[0], db[0]),
                            std::max(da[1], db[1])};
    job->areaWidth = selection_.Width();
    job->areaHeight = selection_.Height();
    SetSizeRanges();
    if (!job->bySize) {
        RecomputeResultSizes(true);
    } else if (job->sizeToWidth) {
        // A reduced size survives a change of area if it is still smaller than the area; otherwise
        // the output follows the area at full size. For an area 1200 wide and a job width of 600,
        // a factor of 2 keeps 600, while a factor of 1 gives 1200.
        SetOutputWidth(job->width < job->areaWidth && factor_ != 1.0 ? job->width : job->areaWidth, true, false);
    } else {
        SetOutputHeight(job->height < job->areaHeight && factor_ != 1.0 ? job->height : job->areaHeight, true, false);
    }
}

void CImageOutputJobDlg::OnAreaEdited() {
    // Only typing by the user enables "Apply".
    if (updating_) return;
    areaEdited_ = true;
    UpdateControlStates();
}

void CImageOutputJobDlg::OnApplyArea() {
    if (!previewNav_ || !masterNav_) return;
    // atoi yields 0 for empty text or text that does not start with a number.
    const int left = std::atoi(ic_.left->text().toStdString().c_str());
    const int top = std::atoi(ic_.top->text().toStdString().c_str());
    const int width = std::atoi(ic_.width->text().toStdString().c_str());
    const int height = std::atoi(ic_.height->text().toStdString().c_str());
    int a[2] = {0, 0}, b[2] = {0, 0};
    // The far corner is left plus width, one past the last pixel: left 100 and width 50 give 150.
    // If either corner fails to convert, the selection stays as it is.
    if (MasterToPreview(left, top, a) && MasterToPreview(left + width, top + height, b)) {
        // The preview reports the change, which stores the area.
        ic_.preview->SetSelection(a[0], a[1], b[0], b[1], true);
    }
    areaEdited_ = false;
    UpdateControlStates();
}

bool CImageOutputJobDlg::ValidateArea() {
    const CImageOutputJob* job = ImageJob();
    // The whole image needs no selection, so only a job with an area can fail here.
    if (job && !job->entireProduct && selection_.IsEmpty()) {
        ShowMessageBox(this, kSelectArea, MessageIcon::kWarning);
        return false;
    }
    return true;
}

// ---- Sub-sampling --------------------------------------------------------------------------

void CImageOutputJobDlg::OnSubSampleModeChanged() {
    if (CImageOutputJob* job = ImageJob()) job->bySize = ic_.mode->currentIndex() != 0;
    UpdateControlStates();
}

void CImageOutputJobDlg::SetFactorControls() {
    const CImageOutputJob* job = ImageJob();
    if (!job) return;
    // Rounds to the nearest tenth for display and limits it to the slider's ends: 2.54 shows at
    // position 25, and 40 at 320. The job keeps its exact factor, because updating_ stops
    // OnFactorMoved from storing the rounded position.
    const int position = Clamp(static_cast<int>(std::lround(job->subSample * 10.0)), kFactorMin, kFactorMax);
    updating_ = true;
    ic_.slider->setValue(position);
    ic_.factorSpin->setValue(position);
    updating_ = false;
}

void CImageOutputJobDlg::OnFactorMoved(int position) {
    CImageOutputJob* job = ImageJob();
    if (updating_ || !job) return;
    // Position 25 becomes a factor of 2.5.
    job->subSample = std::max(1.0, position / 10.0);
    factor_ = job->subSample;
    SetFactorControls();
    RecomputeResultSizes(true);
}

void CImageOutputJobDlg::RecomputeResultSizes(bool store) {
    CImageOutputJob* job = ImageJob();
    if (!job) return;
    const double divisor = std::max(1.0, job->subSample);
    // Adding 0.5 before the cut rounds to the nearest pixel: 1000 / 2.4 is 416.67 and gives 417.
    // Even a tiny selection yields at least one pixel.
    const int width = std::max(1, static_cast<int>(selection_.Width() / divisor + 0.5));
    const int height = std::max(1, static_cast<int>(selection_.Height() / divisor + 0.5));
    SetTextIfChanged(ic_.resultWidth, StrFormat("%d", width));
    SetTextIfChanged(ic_.resultHeight, StrFormat("%d", height));
    // Callers that have just set the sizes themselves pass false, so that rounding through the
    // factor does not overwrite them.
    if (store) job->width = width, job->height = height;
    SetTextIfChanged(ic_.factor, StrFormat("1:%.6f", job->subSample));
    // Brings factor_ back to the job's factor, so a value worked out from a size lasts only if
    // ShowFactor stored it first.
    factor_ = job->subSample;
}

void CImageOutputJobDlg::ShowFactor() {
    CImageOutputJob* job = ImageJob();
    if (!job) return;
    // A factor below 1 would enlarge the image, so 1 is the least.
    factor_ = std::max(1.0, factor_);
    SetTextIfChanged(ic_.factor, StrFormat("1:%.6f", factor_));
    if (job->bySize) {
        // A job sized to a width or height also stores the divisor that the size implies.
        job->subSample = factor_;
        SetFactorControls();
    }
}

void CImageOutputJobDlg::OnSizeToWidth() {
    if (CImageOutputJob* job = ImageJob()) job->sizeToWidth = true;
    // Both buttons are set by hand, as a click on the checked one would otherwise leave neither
    // checked.
    ic_.toWidth->setChecked(true);
    ic_.toHeight->setChecked(false);
    UpdateControlStates();
    ShowFactor();
}

void CImageOutputJobDlg::OnSizeToHeight() {
    if (CImageOutputJob* job = ImageJob()) job->sizeToWidth = false;
    ic_.toWidth->setChecked(false);
    ic_.toHeight->setChecked(true);
    UpdateControlStates();
    ShowFactor();
}

void CImageOutputJobDlg::RewriteSizeEdit(bool width) {
    const CImageOutputJob* job = ImageJob();
    CSizeSpinBox* spin = width ? ic_.outputWidth : ic_.outputHeight;
    QLineEdit* edit = spin->findChild<QLineEdit*>();
    updating_ = true;
    if (job && masterNav_) {
        const int value = width ? job->width : job->height;
        // A value outside the range would be limited by setValue, so it goes into the text alone,
        // and the edit then shows the job's true number. The text is written in any case, since
        // the spin does not rewrite it when its value is unchanged.
        if (value >= spin->minimum() && value <= spin->maximum()) spin->setValue(value);
        edit->setText(Q(StrFormat("%d", value)));
        edit->selectAll();
    } else {
        // Without a master navigation there is no size to show.
        edit->clear();
    }
    updating_ = false;
}

void CImageOutputJobDlg::SetOutputWidth(int value, bool refresh, bool message) {
    CImageOutputJob* job = ImageJob();
    if (!job) return;
    const int limit = std::max(1, selection_.Width());
    // Zero, negative and too large values count as refused: the message appears if asked for, and
    // the nearest allowed value is used either way.
    const bool refused = value <= 0 || value > limit;
    if (refused && message) ShowMessageBox(this, StrFormat(kWidthRange, limit), MessageIcon::kWarning);
    job->width = Clamp(value < 2 ? 1 : value, 1, limit);
    // An accepted value being typed is not written back, because RewriteSizeEdit selects all the
    // text and the next key would replace it.
    if (refused || refresh) RewriteSizeEdit(true);
    // The width leads and the height follows from the same factor. For a selection of 1000 by 600
    // and a width of 300, the factor is 3.333 and the height 180.
    factor_ = std::max(1.0, static_cast<double>(limit) / job->width);
    job->height = std::max(1, static_cast<int>(selection_.Height() / factor_ + 0.5));
    RewriteSizeEdit(false);
    // ShowFactor has to come first: in size mode it stores the new factor in the job, and
    // RecomputeResultSizes then reads it from there. The other way round, the new factor would be
    // lost.
    ShowFactor();
    RecomputeResultSizes(false);
}

void CImageOutputJobDlg::SetOutputHeight(int value, bool refresh, bool message) {
    CImageOutputJob* job = ImageJob();
    if (!job) return;
    // The mirror of SetOutputWidth with the height leading: for a selection of 1000 by 600 and a
    // height of 150, the factor is 4 and the width 250.
    const int limit = std::max(1, selection_.Height());
    const bool refused = value <= 0 || value > limit;
    if (refused && message) ShowMessageBox(this, StrFormat(kHeightRange, limit), MessageIcon::kWarning);
    job->height = Clamp(value < 2 ? 1 : value, 1, limit);
    if (refused || refresh) RewriteSizeEdit(false);
    factor_ = std::max(1.0, static_cast<double>(limit) / job->height);
    job->width = std::max(1, static_cast<int>(selection_.Width() / factor_ + 0.5));
    RewriteSizeEdit(true);
    ShowFactor();
    RecomputeResultSizes(false);
}

void CImageOutputJobDlg::OnWidthEdited(bool message) {
    const CImageOutputJob* job = ImageJob();
    const QString text = ic_.outputWidth->findChild<QLineEdit*>()->text().trimmed();
    // An empty edit is a pause in typing, not a size of 0, so no message appears while the user
    // replaces the number.
    if (updating_ || !job || text.isEmpty()) return;
    const int value = text.toInt();
    if (value != job->width) SetOutputWidth(value, false, message);
}

void CImageOutputJobDlg::OnHeightEdited(bool message) {
    const CImageOutputJob* job = ImageJob();
    const QString text = ic_.outputHeight->findChild<QLineEdit*>()->text().trimmed();
    if (updating_ || !job || text.isEmpty()) return;
    const int value = text.toInt();
    // An unchanged value is skipped, which also ends the second of two signals raised by one edit.
    if (value != job->height) SetOutputHeight(value, false, message);
}

void CImageOutputJobDlg::OnMaximumSize() {
    // Each call derives the other side, and both arrive at a factor of 1, so the result is the
    // full selection whichever side leads.
    SetOutputWidth(selection_.Width(), true, false);
    SetOutputHeight(selection_.Height(), true, false);
}

bool CImageOutputJobDlg::ValidateWidth() {
    CImageOutputJob* job = ImageJob();
    // With no master navigation there is no size to check, which counts as valid.
    if (!job || !masterNav_) return true;
    int value = job->width;
    const bool ok = CheckSpinRange(ic_.outputWidth, kWidthSpinRange, "%d", &value);
    // A value that differs from the job's is adopted and the other side recomputed; an equal one
    // has its text rewritten, which restores an edit left empty.
    if (value != job->width) SetOutputWidth(value, true, false);
    else RewriteSizeEdit(true), ShowFactor();
    return ok;
}

bool CImageOutputJobDlg::ValidateHeight() {
    CImageOutputJob* job = ImageJob();
    if (!job || !masterNav_) return true;
    int value = job->height;
    const bool ok = CheckSpinRange(ic_.outputHeight, kHeightSpinRange, "%d", &value);
    if (value != job->height) SetOutputHeight(value, true, false);
    else RewriteSizeEdit(false), ShowFactor();
    return ok;
}

bool CImageOutputJobDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ic_.preview && event->type() == QEvent::Resize && fit_ && loaded_) {
        // After the control's own resize handling has laid out its view.
        QMetaObject::invokeMethod(this, [this] {
            // Tested again because the call is queued, and the check box or the loaded preview may
            // have changed before it runs.
            if (fit_ && loaded_) ic_.preview->FitToWindow(true);
        }, Qt::QueuedConnection);
    }
    // The visibility test keeps a focus change while the dialog is hidden from raising a message.
    // Only the leading side is checked, as the other is read-only and computed.
    if (event->type() == QEvent::FocusOut && isVisible()) {
        const CImageOutputJob* job = ImageJob();
        if (job && job->bySize) {
            if (watched == ic_.outputWidth && job->sizeToWidth) ValidateWidth();
            else if (watched == ic_.outputHeight && !job->sizeToWidth) ValidateHeight();
        }
    }
    return CDataOutputJobDlg::eventFilter(watched, event);
}

// ---- Preview options and readout -----------------------------------------------------------

void CImageOutputJobDlg::OnFitPreviewClicked() {
    // Kept in the dialog rather than the job, so the choice also holds for the next preview that
    // is loaded.
    fit_ = ic_.fitPreview->isChecked();
    FitPreview();
}

void CImageOutputJobDlg::OnShowOverlayClicked() {
    showOverlay_ = ic_.showOverlay->isChecked();
    ic_.preview->SetShowOverlay(showOverlay_, true);
}

void CImageOutputJobDlg::ShowCursorPosition() {
    std::string text;
    const QString column = ic_.cursorColumn->text(), line = ic_.cursorLine->text();
    double latitude = 0, longitude = 0;
    // Missing coordinates, a missing navigation or a pixel without a position on the ground leave
    // the text empty, which clears the readout.
    if (!column.isEmpty() && !line.isEmpty() && previewNav_ &&
        previewNav_->DisplayToLatLon(column.toInt(), line.toInt(), &latitude, &longitude))
        text = "Latitude: " + CNavigation::FormatLatitude(latitude, 0) +
               ", Longitude: " + CNavigation::FormatLongitude(longitude, 0);
    // The angles carry a single-byte degree sign.
    const QString shown = QString::fromLatin1(text.data(), static_cast<int>(text.size()));
    if (ic_.readout->text() != shown) ic_.readout->setText(shown);
}

void CImageOutputJobDlg::OnResize(int dx, int dy) {
    // The base handles the resize first, so the preview is fitted to its new space.
    CDataOutputJobDlg::OnResize(dx, dy);
    if (fit_ && loaded_) ic_.preview->FitToWindow(true);
}

// ---- Master product and list changes -------------------------------------------------------

void CImageOutputJobDlg::SetMasterProduct(int index) {
    CImageOutputJob* job = ImageJob();
    if (!job) return;
    // Choosing the current master again does not reload the preview; the control states are
    // refreshed in either case.
    if (index != job->masterProduct) {
        job->masterProduct = index;
        LoadMasterPreview(index);
    }
    UpdateControlStates();
}

void CImageOutputJobDlg::OnProductChanged(int index, QComboBox* combo) {
    CImageOutputJob* job = ImageJob();
    if (!job || !combo) return;
    const std::string text = combo->currentText().trimmed().toStdString();
    // Several signals can report one choice, such as activated followed by editingFinished; the
    // repeats end here.
    if (text == job->GetProduct(index)) return;
    // An empty name removes the entry instead of storing an empty text. Only a change to the
    // master product affects the preview.
    if (text.empty()) job->products.erase(index);
    else job->products[index] = text;
    if (index == job->masterProduct) LoadMasterPreview(index);
    UpdateControlStates();
}

void CImageOutputJobDlg::ConnectProductCombo(int index, QComboBox* combo) {
    connect(combo, &QComboBox::activated, this, [this, index, combo] {
        OnProductChanged(index, combo);
        AfterProductEdit();
    });
    // A combo box that cannot be edited has no line edit, and activated alone then covers it.
    if (QLineEdit* edit = combo->lineEdit()) {
        connect(edit, &QLineEdit::editingFinished, this, [this, index, combo] {
            OnProductChanged(index, combo);
            AfterProductEdit();
        });
        // While a name is being typed the job has no product at this index, so a half-typed name
        // is not used. editingFinished then stores the final text, even if it equals the former
        // name, because the entry was erased.
        connect(edit, &QLineEdit::textEdited, this, [this, index] {
            if (CImageOutputJob* job = ImageJob()) job->products.erase(index);
            AfterProductEdit();
        });
    }
}

void CImageOutputJobDlg::SetFileExtensionText(const std::string& extension) {
    QLineEdit* fileName = GetControls().fileName;
    auto* grid = fileName ? qobject_cast<QGridLayout*>(fileName->parentWidget()->layout()) : nullptr;
    if (!grid) return;
    int index = grid->indexOf(fileName), row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    // Adding the edit again without spans makes it one cell wide, which frees the next column for
    // the extension's label.
    grid->removeWidget(fileName);
    grid->addWidget(fileName, row, column);
    grid->addWidget(new QLabel(Q(extension), fileName->parentWidget()), row, column + 1);
}

void CImageOutputJobDlg::OnServiceChanged() {
    const CImageOutputJob* job = ImageJob();
    // A copy, not a reference, because the base call below may change the job's service. A
    // difference in upper and lower case alone does not count as a change.
    const std::string before = job ? job->service : std::string();
    CDataOutputJobDlg::OnServiceChanged();
    if (job && QString::compare(Q(before), Q(job->service), Qt::CaseInsensitive) != 0) UpdateControlStates();
}

void CImageOutputJobDlg::OnSubTypeChanged() {
    const CImageOutputJob* job = ImageJob();
    // Copied before the base call for the same reason as in OnServiceChanged.
    const std::string before = job ? job->subType : std::string();
    CDataOutputJobDlg::OnSubTypeChanged();
    if (job && QString::compare(Q(before), Q(job->subType), Qt::CaseInsensitive) != 0) UpdateControlStates();
}

// ---- Oversampling --------------------------------------------------------------------------

bool CImageOutputJobDlg::IsPlaneOversampled(int index) {
    const CImageOutputJob* job = ImageJob();
    if (!job || !masterNav_) return false;
    // Passing false takes the latest product even if incomplete, since its sampling is wanted here
    // and not its picture.
    CAvailableDataProduct* product = FindJobProduct(index, false);
    if (!product) return false;
    if (!product->m_pNavigation && !product->m_strPreviewNavigationPath.empty())
        product->m_pNavigation = CNavigation::LoadFromFile(product->m_strPreviewNavigationPath);
    if (!product->m_pNavigation) return false;
    double x = 0, y = 0;
    if (!product->m_pNavigation->GetRelativeSampling(masterNav_.get(), &x, &y)) return false;
    const double divisor = std::max(1.0, job->bySize ? factor_ : job->subSample);
    // x and y give the product's sampling relative to the master; dividing by the output's factor
    // tells whether the output is finer than the product. A ratio of 4 with a factor of 2.5 gives
    // 1.6, so the plane is oversampled; with a factor of 4 it gives exactly 1 and is not. The sign
    // is ignored.
    return std::fabs(x / divisor) > 1.0 || std::fabs(y / divisor) > 1.0;
}

// ---- Control states ------------------------------------------------------------------------

void CImageOutputJobDlg::UpdateControlStates() {
    CImageOutputJob* job = ImageJob();
    if (job) {
        // An area cannot be kept without a preview navigation, so the job itself is changed to the
        // whole image. A later load that brings a navigation does not restore the choice.
        if (!previewNav_ && !job->entireProduct) {
            job->entireProduct = true;
            ic_.wholeImage->setChecked(true);
            ic_.selectedArea->setChecked(false);
            ShowSelection(true);
            UpdateMouseMode();
        }
        ic_.selectedArea->setEnabled(previewNav_ != nullptr);
        const bool area = previewNav_ && !job->entireProduct;
        for (QWidget* w : std::initializer_list<QWidget*>{ic_.leftLabel, ic_.topLabel, ic_.widthLabel, ic_.heightLabel,
                                                          ic_.left, ic_.top, ic_.width, ic_.height})
            w->setEnabled(area);
        // "Apply" needs both a usable area and text typed since the last time it was applied.
        ic_.apply->setEnabled(area && areaEdited_);
        // Sizing to a width or height needs the master's pixel size, so without it the job is
        // changed back to sub-sampling by factor.
        if (!masterNav_) {
            ic_.mode->setCurrentIndex(0);
            job->bySize = false;
        }
        ic_.mode->setEnabled(masterNav_ != nullptr);
        const bool bySize = job->bySize;
        // The side that leads can be typed in; the other is computed from it.
        ic_.outputWidth->setReadOnly(!job->sizeToWidth);
        ic_.outputHeight->setReadOnly(job->sizeToWidth);
        // The result rows are hidden before SwapShown and shown after it, for the same reason that
        // SwapShown hides first: rows shown together would enlarge the window.
        const bool results = !bySize && masterNav_;
        if (!results)
            for (QWidget* w : {static_cast<QWidget*>(ic_.resultWidthLabel), static_cast<QWidget*>(ic_.resultWidth),
                               static_cast<QWidget*>(ic_.resultHeightLabel), static_cast<QWidget*>(ic_.resultHeight)})
                w->hide();
        SwapShown({ic_.factorSpin, ic_.slider, ic_.sliderMin, ic_.sliderMax},
                  {ic_.toWidth, ic_.outputWidth, ic_.toHeight, ic_.outputHeight, ic_.maximum, ic_.factorLabel, ic_.factor},
                  bySize);
        if (results)
            for (QWidget* w : {static_cast<QWidget*>(ic_.resultWidthLabel), static_cast<QWidget*>(ic_.resultWidth),
                               static_cast<QWidget*>(ic_.resultHeightLabel), static_cast<QWidget*>(ic_.resultHeight)})
                w->show();
    }
    // Runs even without an image job, so the common controls are still updated.
    CDataOutputJobDlg::UpdateControlStates();
}

}  // namespace halvarn
