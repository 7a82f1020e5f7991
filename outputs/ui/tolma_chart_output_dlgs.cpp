/*
 * Builds the chart output's job dialog, with a picture preview beside the common controls, and its
 * settings dialog. A change of service, sub type or product leads to LoadPreview(), which picks a
 * product from the available data, loads its preview picture and switches the stack between
 * picture and placeholder. Service and sub type are kept in the working job by the base; the
 * handlers here compare them with the last pair shown, so they have to run after the base's.
 */
#include "outputs/ui/tolma_chart_output_dlgs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <strings.h>

#include "foundation/path_utils.h"
#include "imaging/ui/image_control.h"
#include "outputs/tolma_chart_output.h"
#include "outputs/ui/output_dlg_layout.h"
#include "outputs/ui/product_offer.h"
#include "presentation/ui/output_sticky_key.h"
#include "platform/registry.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/ui/output_dialogs.h"

namespace halvarn {

namespace {

std::string ComboText(const QComboBox* combo) { return combo->currentText().trimmed().toStdString(); }

}  // namespace

CTolmaChartOutputJobDlg::CTolmaChartOutputJobDlg(QWidget* parent)
    : CDataOutputJobDlg(parent, kSaveGroup | kArchiveGroup) {
    auto* column = new QVBoxLayout;
    fit_ = new QCheckBox("Fit preview to view", this);
    fit_->setChecked(true);
    stack_ = new QStackedWidget(this);
    preview_ = new CImageControl(stack_);
    preview_->setMinimumSize(320, 240);
    auto* frame = new QFrame(stack_);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* frameLayout = new QVBoxLayout(frame);
    noPreview_ = new QLabel("(no preview available)", frame);
    noPreview_->setAlignment(Qt::AlignCenter);
    frameLayout->addWidget(noPreview_);
    // The page order matters: ShowPreview() selects by index, 0 for the picture and 1 for the
    // placeholder.
    stack_->addWidget(preview_);
    stack_->addWidget(frame);
    stack_->setCurrentWidget(frame);
    column->addWidget(stack_, 1);
    column->addWidget(fit_);
    PlaceBesideCommonControls(this, column);
    if (QLabel* extension = AddExtensionLabel(*this)) extension->setText(".qzc");
    preview_->installEventFilter(this);

    connect(fit_, &QCheckBox::clicked, this, [this] { OnFitPreviewClicked(); });
    // After the base's handlers, which keep the working job's service and data type.
    connect(ServiceCombo(), &QComboBox::currentTextChanged, this, [this] { OnServiceOrSubTypeChanged(); });
    connect(SubTypeCombo(), &QComboBox::currentTextChanged, this, [this] { OnServiceOrSubTypeChanged(); });
    connect(ProductCombo(), &QComboBox::activated, this, [this] { OnProductChanged(); });
    if (QLineEdit* edit = ProductCombo()->lineEdit()) {
        // Typing removes the product (and its preview) until the text is applied.
        connect(edit, &QLineEdit::textEdited, this, [this] {
            if (CDataOutputJob* job = GetWorkingJob()) job->products.erase(0);
            ShowPreview(false);
        });
        edit->installEventFilter(this);
    }
}

void CTolmaChartOutputJobDlg::InitControls() {
    if (GetSettings()) {
        SetKindCaption();
        SetStickyKey(RegCurrentUser(), StickyOutputKey(GetSettings()->GetKindName() + " job"));
        SetRememberPosition(true);
        SetResizable(true);
    }
    std::string folder = workFolder_;
    if (folder.empty()) GetTempFolder(folder);
    // The control gets its folder and display mode ahead of the base's part, so a picture loaded
    // from there on finds it ready.
    preview_->Initialise(folder);
    preview_->SetBackgroundColour(QColor(64, 64, 64), false);
    preview_->SetStretchMode(CImageControl::kStretchHalftone);
    CDataOutputJobDlg::InitControls();
}

void CTolmaChartOutputJobDlg::ShowValues() {
    // The base changes the combos while it shows the job. The flag keeps
    // OnServiceOrSubTypeChanged() from loading pictures meanwhile; one load follows at the end,
    // after the pair shown has been recorded.
    showing_ = true;
    CDataOutputJobDlg::ShowValues();
    showing_ = false;
    valuesShown_ = true;
    fit_->setChecked(fitPreview_);
    if (const CDataOutputJob* job = GetWorkingJob()) {
        lastService_ = job->service;
        lastSubType_ = job->subType;
    }
    LoadPreview(0);
}

// A name passes only if its first segment is found and reported as compressed. Without a working
// job no name passes.
bool CTolmaChartOutputJobDlg::AcceptProductName(const std::string& subType, const std::string& product) const {
    const CDataOutputJob* job = GetWorkingJob();
    bool compressed = false;
    return job &&
           GetLatestFirstSegmentCompressed(GetTree(), job->service, GetFileTypeCode(), subType, product, &compressed) &&
           compressed;
}

// Returns null without a tree or a name. If the latest product is still incomplete and an earlier
// one exists, the earlier one is returned; if there is none, the incomplete one is, so a caller
// cannot take the result as complete.
CAvailableDataProduct* CTolmaChartOutputJobDlg::ChooseProduct(CAvailableData* tree, const std::string& service,
                                                              int32_t fileType, const std::string& subType,
                                                              const std::string& name) {
    if (!tree || name.empty()) return nullptr;
    CAvailableDataProduct* latest = nullptr;
    CAvailableDataProduct* previous = nullptr;
    tree->FindLatestProduct(service, fileType, subType, name, &latest);
    if (latest && latest->IsComplete()) return latest;
    if (tree->FindPreviousProduct(service, fileType, subType, name, &previous) && previous) return previous;
    return latest;
}

// Without a tree or a job the view stays as it was. A missing product, an empty picture path or a
// failed load brings up the placeholder.
void CTolmaChartOutputJobDlg::LoadPreview(int index) {
    const CDataOutputJob* job = GetWorkingJob();
    if (!GetTree() || !job) return;
    const CAvailableDataProduct* product =
        ChooseProduct(GetTree(), job->service, GetFileTypeCode(), job->subType, job->GetProduct(index));
    bool shown = false;
    if (product && !product->m_strPreviewImagePath.empty()) {
        // Qt stacks override cursors, so this call and the restore below must stay paired; a
        // return between them would leave the wait cursor on.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++previewLoads_;
        shown = preview_->LoadPicture(product->m_strPreviewImagePath, true, nullptr, true, false);
        if (shown) {
            FitPreview();
            preview_->Redraw(1);
        }
        QApplication::restoreOverrideCursor();
    }
    ShowPreview(shown);
}

void CTolmaChartOutputJobDlg::ShowPreview(bool shown) {
    stack_->setCurrentIndex(shown ? 0 : 1);
    fit_->setVisible(shown);
}

bool CTolmaChartOutputJobDlg::IsPreviewShown() const { return stack_->currentWidget() == preview_; }

void CTolmaChartOutputJobDlg::FitPreview() {
    // Scroll bars belong to the unfitted view at zoom 1.0, where the picture can be larger than
    // the control.
    preview_->ShowScrollBars(!fitPreview_, false);
    if (fitPreview_) preview_->FitToWindow(true);
    else preview_->SetZoom(1.0);
}

void CTolmaChartOutputJobDlg::OnFitPreviewClicked() {
    fitPreview_ = fit_->isChecked();
    FitPreview();
}

void CTolmaChartOutputJobDlg::OnResize(int dx, int dy) {
    CDataOutputJobDlg::OnResize(dx, dy);
    if (fitPreview_ && preview_->IsImageShown()) preview_->FitToWindow(true);
}

void CTolmaChartOutputJobDlg::OnServiceOrSubTypeChanged() {
    CDataOutputJob* job = GetWorkingJob();
    // The handler is attached to both combos. When one choice makes both signal, the second call
    // finds the pair already recorded and does not load the picture again.
    if (showing_ || !valuesShown_ || !job || (job->service == lastService_ && job->subType == lastSubType_)) return;
    lastService_ = job->service;
    lastSubType_ = job->subType;
    LoadPreview(0);
    UpdateControlStates();
}

void CTolmaChartOutputJobDlg::OnProductChanged() {
    CDataOutputJob* job = GetWorkingJob();
    if (!job) return;
    const std::string text = ComboText(ProductCombo());
    // Case is ignored: with "Chart A" in the job, "chart a" changes nothing. The test also spares
    // a second load when the field loses the focus after a list choice has been applied.
    if (strcasecmp(text.c_str(), job->GetProduct(0).c_str()) == 0) return;
    if (text.empty()) job->products.erase(0);
    else job->products[0] = text;
    LoadPreview(0);
    UpdateControlStates();
}

// A filter sees the resize before the preview itself does, so the fit is queued to run once the
// control has taken its new size. The dialog is the context of the queued call, which Qt drops if
// the dialog is destroyed first.
bool CTolmaChartOutputJobDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ProductCombo()->lineEdit() && event->type() == QEvent::FocusOut) OnProductChanged();
    // The chart fills the preview whatever size the layout gives it.
    if (watched == preview_ && event->type() == QEvent::Resize && fitPreview_ && preview_->IsImageShown())
        QMetaObject::invokeMethod(this, [this] { preview_->FitToWindow(true); }, Qt::QueuedConnection);
    return CDataOutputJobDlg::eventFilter(watched, event);
}

CTolmaChartOutputSettingsDlg::CTolmaChartOutputSettingsDlg(QWidget* parent) : CDataOutputSettingsDlg(parent) {
    auto* text = new QLabel(this);
    text->setWordWrap(true);
    // InitControls() finds the label by this name, so the two strings must match.
    text->setObjectName("defaultsText");
    KindLayout()->addWidget(text);
}

void CTolmaChartOutputSettingsDlg::InitControls() {
    // The texts wait until here because the constructor receives no settings to take the kind's
    // name from. Without settings a fixed name stands in and no placement is remembered.
    const std::string kind = GetSettings() ? GetSettings()->GetKindName() : std::string("Tolma chart");
    setWindowTitle(QString::fromStdString(kind + " settings"));
    if (auto* text = findChild<QLabel*>("defaultsText"))
        text->setText(QString::fromStdString("Changes will affect new " + kind +
                                             " outputs and existing outputs configured to use the default settings."));
    if (GetSettings()) {
        SetStickyKey(RegCurrentUser(), StickyOutputKey(kind + " settings"));
        SetRememberPosition(true);
        SetResizable(true);
        SetFixedHeight(true);
    }
    CDataOutputSettingsDlg::InitControls();
}

// Has to run before a chart output's dialogs are asked for by type id. A dialog made here is owned
// by its parent when one is passed.
void RegisterTolmaChartOutputDialogs() {
    RegisterOutputDialogs(
        CTolmaChartOutputSettings::kOutputTypeId,
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* {
            return new CTolmaChartOutputJobDlg(parent);
        },
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputSettingsDlg* {
            return new CTolmaChartOutputSettingsDlg(parent);
        });
}

}  // namespace halvarn
