/*
 * Edits Tolma image outputs: a job dialog for one greyscale plane or three colour planes with
 * enhancement and map overlays, and a settings dialog for the default overlays. The working job's
 * bit depth decides the mode: above 8 the three plane rows show, otherwise the first alone.
 * Handlers store a choice in the job and then refresh rows, radios and oversample icons from it.
 * The XRIT and MTG FCI variants replace the test for product names, and
 * RegisterImageOutputDialogs() ties output type ids to the dialogs.
 */
#include "outputs/ui/tolma_image_output_dlgs.h"
#include "presentation/ui/output_sticky_key.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "imaging/ui/enhancement_type_combo.h"
#include "navigation/ui/overlays_dlg.h"
#include "outputs/mtg_fci_tolma_image_output.h"
#include "outputs/pgm_output_job.h"
#include "outputs/saf_netcdf_tolma_image_output.h"
#include "outputs/tolma_image_output.h"
#include "outputs/ui/pgm_output_dlgs.h"
#include "outputs/ui/plane_icons.h"
#include "outputs/ui/saf_tolma_image_output_job_dlg.h"
#include "outputs/xrit_tolma_image_output.h"
#include "platform/registry.h"
#include "presentation/ui/output_dialogs.h"

namespace halvarn {

namespace {

const char kOversampled[] = "Product will be oversampled";
const char kNotOversampled[] = "Product will not be oversampled";

const QColor kGrey(128, 128, 128), kRed(220, 0, 0), kGreen(0, 170, 0), kBlue(0, 60, 230);

}  // namespace

// ---- Job dialog ----------------------------------------------------------------------------

CTolmaImageOutputJobDlg::CTolmaImageOutputJobDlg(QWidget* parent) : CImageOutputJobDlg(parent) {
    auto* planes = new QGroupBox("Planes", this);
    auto* grid = new QGridLayout(planes);
    pc_.single = new QRadioButton("Single plane (greyscale)", planes);
    pc_.multi = new QRadioButton("Multi-plane (false colour)", planes);
    // The mode and master radios share one parent, where Qt would let just one of them be checked.
    // With that turned off, the handlers keep each set exclusive themselves.
    for (QRadioButton* radio : {pc_.single, pc_.multi}) radio->setAutoExclusive(false);
    grid->addWidget(pc_.single, 0, 0, 1, 4);
    grid->addWidget(pc_.multi, 1, 0, 1, 4);
    pc_.oversampleTitle = new QLabel("Oversample", planes);
    grid->addWidget(pc_.oversampleTitle, 2, 3);
    // The "Product:" list of the common controls is the first plane's.
    QComboBox* first = ProductCombo();
    for (QFormLayout* form : findChildren<QFormLayout*>()) {
        if (form->indexOf(first) < 0) continue;
        // takeRow() removes the row without deleting its widgets and hands over the two layout
        // items. The old label goes, but the combo must survive: it is placed in the plane grid
        // below, which also gives it its new parent.
        const QFormLayout::TakeRowResult row = form->takeRow(first);
        if (row.labelItem) delete row.labelItem->widget();
        delete row.labelItem;
        delete row.fieldItem;
        break;
    }
    const QColor colours[kPlanes] = {kRed, kGreen, kBlue};
    for (int plane = 0; plane < kPlanes; ++plane) {
        pc_.master[plane] = new QRadioButton(planes);
        pc_.master[plane]->setAutoExclusive(false);
        pc_.master[plane]->setToolTip("Master product");
        pc_.swatch[plane] = new QLabel(planes);
        pc_.swatch[plane]->setPixmap(PlaneSwatch(colours[plane]));
        // Plane 0 reuses the common combo, so only the two new combos are made editable and
        // connected here; connecting the first as well could handle one change twice.
        pc_.product[plane] = plane == 0 ? first : new QComboBox(planes);
        if (plane > 0) {
            pc_.product[plane]->setEditable(true);
            pc_.product[plane]->setInsertPolicy(QComboBox::NoInsert);
            ConnectProductCombo(plane, pc_.product[plane]);
        }
        pc_.product[plane]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        pc_.product[plane]->setMinimumContentsLength(16);
        pc_.oversample[plane] = new QLabel(planes);
        grid->addWidget(pc_.master[plane], 3 + plane, 0);
        grid->addWidget(pc_.swatch[plane], 3 + plane, 1);
        grid->addWidget(pc_.product[plane], 3 + plane, 2);
        grid->addWidget(pc_.oversample[plane], 3 + plane, 3, Qt::AlignCenter);
        connect(pc_.master[plane], &QRadioButton::clicked, this, [this, plane] { OnMasterRadio(plane); });
    }
    grid->setColumnStretch(2, 1);
    PlaneLayout()->addWidget(planes);

    auto* view = new QGroupBox("View", this);
    auto* viewGrid = new QGridLayout(view);
    pc_.enhancement = new QComboBox(view);
    viewGrid->addWidget(new QLabel("Enhancement:", view), 0, 0);
    viewGrid->addWidget(pc_.enhancement, 0, 1, 1, 3);
    pc_.defaultOverlays = new QRadioButton("Default", view);
    pc_.customOverlays = new QRadioButton("Custom", view);
    for (QRadioButton* radio : {pc_.defaultOverlays, pc_.customOverlays}) radio->setAutoExclusive(false);
    pc_.editOverlays = new QPushButton("Edit...", view);
    viewGrid->addWidget(new QLabel("Map overlays:", view), 1, 0);
    viewGrid->addWidget(pc_.defaultOverlays, 1, 1);
    viewGrid->addWidget(pc_.customOverlays, 1, 2);
    viewGrid->addWidget(pc_.editOverlays, 1, 3);
    PlaneLayout()->addWidget(view);

    connect(pc_.single, &QRadioButton::clicked, this, [this] { SetPlaneMode(false); });
    connect(pc_.multi, &QRadioButton::clicked, this, [this] { SetPlaneMode(true); });
    connect(pc_.enhancement, &QComboBox::activated, this, [this] { OnEnhancementChanged(); });
    connect(pc_.defaultOverlays, &QRadioButton::clicked, this, [this] { OnDefaultOverlays(true); });
    connect(pc_.customOverlays, &QRadioButton::clicked, this, [this] { OnDefaultOverlays(false); });
    connect(pc_.editOverlays, &QPushButton::clicked, this, [this] { OnEditOverlays(); });
    // The area and sub-sampling change what each plane's product gives the output.
    const auto refresh = [this] { UpdateOversampleIcons(); };
    // Qt calls slots in the order they were connected, so a refresh comes after any handler the
    // base's constructor attached to the same signal and can use what that handler stored.
    connect(Image().wholeImage, &QRadioButton::clicked, this, refresh);
    connect(Image().selectedArea, &QRadioButton::clicked, this, refresh);
    connect(Image().mode, &QComboBox::activated, this, refresh);
    connect(Image().toWidth, &QRadioButton::clicked, this, refresh);
    connect(Image().toHeight, &QRadioButton::clicked, this, refresh);
    connect(Image().maximum, &QPushButton::clicked, this, refresh);
    connect(Image().outputWidth, &QSpinBox::valueChanged, this, refresh);
    connect(Image().outputHeight, &QSpinBox::valueChanged, this, refresh);
    connect(Image().preview, &CImageOutputPreview::selectionReported, this, refresh);
    SetFileExtensionText(".qzc");
}

// Null when there is no working job or it is of another kind; callers test the result before they
// use it.
CTolmaImageOutputJob* CTolmaImageOutputJobDlg::TolmaJob() const {
    return dynamic_cast<CTolmaImageOutputJob*>(GetWorkingJob());
}

void CTolmaImageOutputJobDlg::InitControls() {
    SetKindCaption();
    SetImageStickyKey();
    // The job's rows before the window takes its opening size: rows hidden later leave their
    // room empty (and made the dialog taller than a laptop's screen).
    const CTolmaImageOutputJob* shown = TolmaJob();
    ShowPlaneRows(shown && shown->bitDepth > 8);
    CImageOutputJobDlg::InitControls();
    RefillPlaneLists();
    FillEnhancementTypeCombo(pc_.enhancement);
    const CTolmaImageOutputJob* job = TolmaJob();
    if (!job) return;
    const bool multi = job->bitDepth > 8;
    pc_.single->setChecked(!multi);
    pc_.multi->setChecked(multi);
    ShowMasterRadio(job->masterProduct);
    for (int plane = 0; plane < kPlanes; ++plane)
        pc_.product[plane]->setCurrentText(QString::fromStdString(job->GetProduct(plane)));
    // An index outside the list selects nothing instead of a wrong entry: with 5 entries, 4 is
    // selected, while 5 or -1 leaves the combo blank. The job keeps its own value, because
    // activated does not fire for changes made in code.
    pc_.enhancement->setCurrentIndex(job->enhancementCurve >= 0 && job->enhancementCurve < pc_.enhancement->count()
                                         ? job->enhancementCurve
                                         : -1);
    pc_.defaultOverlays->setChecked(job->useDefaultOverlays);
    pc_.customOverlays->setChecked(!job->useDefaultOverlays);
    UpdateOversampleIcons();
}

// Starts at 1 because the first plane's combo belongs to the common controls.
void CTolmaImageOutputJobDlg::RefillPlaneLists() {
    for (int plane = 1; plane < kPlanes; ++plane) FillProductCombo(pc_.product[plane]);
}

// Stands in for the exclusivity turned off in the constructor. An index outside the planes leaves
// all the master radios unchecked.
void CTolmaImageOutputJobDlg::ShowMasterRadio(int index) {
    for (int plane = 0; plane < kPlanes; ++plane) pc_.master[plane]->setChecked(plane == index);
}

void CTolmaImageOutputJobDlg::UpdateControlStates() {
    const CTolmaImageOutputJob* job = TolmaJob();
    ShowPlaneRows(job && job->bitDepth > 8);
    pc_.editOverlays->setEnabled(job && !job->useDefaultOverlays);
    CImageOutputJobDlg::UpdateControlStates();
}

// The first product combo stays in both modes, so it is not touched here. Its master radio and
// oversample icon mean something only beside other planes and are hidden for a single one, and its
// swatch turns from red to grey.
void CTolmaImageOutputJobDlg::ShowPlaneRows(bool multi) {
    pc_.oversampleTitle->setVisible(multi);
    for (int plane = 0; plane < kPlanes; ++plane) {
        pc_.oversample[plane]->setVisible(multi);
        if (plane > 0) {
            pc_.master[plane]->setVisible(multi);
            pc_.swatch[plane]->setVisible(multi);
            pc_.product[plane]->setVisible(multi);
        }
    }
    pc_.master[0]->setVisible(multi);
    pc_.swatch[0]->setPixmap(PlaneSwatch(multi ? kRed : kGrey));
}

// Both radios are set explicitly because a click on a checked, non-exclusive radio would switch it
// off. The bit depth is stored before the refresh at the end, which reads the mode back from the
// job.
void CTolmaImageOutputJobDlg::SetPlaneMode(bool multi) {
    CTolmaImageOutputJob* job = TolmaJob();
    if (!job) return;
    pc_.single->setChecked(!multi);
    pc_.multi->setChecked(multi);
    job->bitDepth = multi ? CTolmaImageOutputJob::kColourBitDepth : 8;
    // Planes 1 and 2 are about to be hidden, so the master moves to plane 0 first; otherwise it
    // could still point at a plane with no product.
    if (!multi) {
        SetMasterProduct(0);
        ShowMasterRadio(0);
        for (int plane = 1; plane < kPlanes; ++plane) {
            pc_.product[plane]->setCurrentText(QString());
            // Called by hand, since neither the combo's activated nor its line edit's textEdited
            // signal fires for text set in code. Going back to multi-plane therefore starts with
            // the second and third products empty.
            OnProductChanged(plane, pc_.product[plane]);
        }
    }
    UpdateOversampleIcons();
    UpdateControlStates();
}

// Shows the radio again before storing the index, so that a click on the current master does not
// leave it unchecked.
void CTolmaImageOutputJobDlg::OnMasterRadio(int index) {
    ShowMasterRadio(index);
    SetMasterProduct(index);
    UpdateOversampleIcons();
}

void CTolmaImageOutputJobDlg::OnEnhancementChanged() {
    if (CTolmaImageOutputJob* job = TolmaJob()) job->enhancementCurve = pc_.enhancement->currentIndex();
}

// Sets both radios from the choice, so clicking the checked one again keeps it checked. The custom
// overlays stay in the job while the defaults are in use.
void CTolmaImageOutputJobDlg::OnDefaultOverlays(bool useDefault) {
    CTolmaImageOutputJob* job = TolmaJob();
    if (!job) return;
    job->useDefaultOverlays = useDefault;
    pc_.defaultOverlays->setChecked(useDefault);
    pc_.customOverlays->setChecked(!useDefault);
    UpdateControlStates();
}

void CTolmaImageOutputJobDlg::OnEditOverlays() {
    CTolmaImageOutputJob* job = TolmaJob();
    if (!job) return;
    // A copy, so the dialog gets no pointer to the settings' own overlays. It is declared before
    // the dialog because the dialog is given its address, and locals are destroyed in reverse
    // order.
    COverlays defaults;
    if (const auto* settings = dynamic_cast<const CTolmaImageOutputSettings*>(GetSettings())) {
        defaults.CopyFrom(settings->defaultOverlays);
        // The folder follows the settings each time the overlays are edited, replacing the one
        // held in the job.
        job->overlays.folder = settings->defaultOverlays.folder;
    }
    COverlaysDlg dialog(this);
    dialog.SetOverlays(&job->overlays, &defaults);
    dialog.ShowResetToDefaults(true);
    dialog.SetStickyKey(GetStickyRoot(), GetStickyKey());
    RunOutputDialog(dialog);
}

// Answers from the state of the last UpdateOversampleIcons() and is false for an index outside the
// planes.
bool CTolmaImageOutputJobDlg::ShowsOversampled(int plane) const {
    return plane >= 0 && plane < kPlanes && oversampled_[plane];
}

// Has to follow a change of mode, master, product source or image size, since the flags are stored
// and not worked out on request. A single plane is never flagged: IsPlaneOversampled() is not even
// asked, and the tooltip is cleared.
void CTolmaImageOutputJobDlg::UpdateOversampleIcons() {
    const CTolmaImageOutputJob* job = TolmaJob();
    const bool multi = job && job->bitDepth > 8;
    for (int plane = 0; plane < kPlanes; ++plane) {
        oversampled_[plane] = multi && IsPlaneOversampled(plane);
        pc_.oversample[plane]->setPixmap(oversampled_[plane] ? OversampledIcon() : NotOversampledIcon());
        pc_.oversample[plane]->setToolTip(!multi ? QString() : oversampled_[plane] ? kOversampled : kNotOversampled);
    }
}

// The base goes first, so that the lists are refilled for the service it has just handled. The
// master's preview and the icons follow, as both depend on the products now on offer.
void CTolmaImageOutputJobDlg::OnServiceChanged() {
    CImageOutputJobDlg::OnServiceChanged();
    RefillPlaneLists();
    if (const CTolmaImageOutputJob* job = TolmaJob()) {
        LoadMasterPreview(job->masterProduct);
        UpdateControlStates();
        UpdateOversampleIcons();
    }
}

// Keeps the same order as OnServiceChanged(), for the same reason.
void CTolmaImageOutputJobDlg::OnSubTypeChanged() {
    CImageOutputJobDlg::OnSubTypeChanged();
    RefillPlaneLists();
    if (const CTolmaImageOutputJob* job = TolmaJob()) {
        LoadMasterPreview(job->masterProduct);
        UpdateControlStates();
        UpdateOversampleIcons();
    }
}

// A failed area check returns before the base's OnOK() is reached, so the dialog is not accepted.
void CTolmaImageOutputJobDlg::OnOK() {
    if (!ValidateArea()) return;
    CImageOutputJobDlg::OnOK();
}

// The sub type passed as text is ignored; the check uses what FindJobSubType() returns. The MTG
// FCI variant below differs only in the eligibility function it calls.
bool CXRITTolmaImageOutputJobDlg::AcceptProductName(const std::string&, const std::string& product) const {
    return IsXRITTolmaProductEligible(FindJobSubType(), product);
}

bool CMTGFCITolmaImageOutputJobDlg::AcceptProductName(const std::string&, const std::string& product) const {
    return IsMTGFCITolmaProductEligible(FindJobSubType(), product);
}

// ---- Settings dialog -----------------------------------------------------------------------

CTolmaImageOutputSettingsDlg::CTolmaImageOutputSettingsDlg(QWidget* parent) : CDataOutputSettingsDlg(parent) {
    AddDefaultsNote(this, "Changes will affect new Tolma image outputs and existing outputs configured to use the default "
                          "settings.");
    mapOverlays_ = new QPushButton("Map overlays...", this);
    auto* row = new QHBoxLayout;
    row->addWidget(mapOverlays_);
    row->addStretch();
    KindLayout()->addLayout(row);
    connect(mapOverlays_, &QPushButton::clicked, this, [this] { OnMapOverlays(); });
}

void CTolmaImageOutputSettingsDlg::InitControls() {
    setWindowTitle("Tolma image settings");
    if (GetSettings()) {
        SetStickyKey(RegCurrentUser(), StickyOutputKey(GetSettings()->GetKindName() + " settings"));
        SetRememberPosition(true);
        SetResizable(true);
        SetFixedHeight(true);
    }
    CDataOutputSettingsDlg::InitControls();
}

// Edits the overlays of the working settings, not the real ones. OnOK() carries them over, so
// leaving the settings dialog another way does not apply them from here.
void CTolmaImageOutputSettingsDlg::OnMapOverlays() {
    auto* working = dynamic_cast<CTolmaImageOutputSettings*>(GetWorkingSettings());
    if (!working) return;
    COverlaysDlg dialog(this);
    dialog.SetOverlays(&working->defaultOverlays);
    dialog.SetCaption("Default overlay settings");
    dialog.SetStickyKey(GetStickyRoot(), GetStickyKey());
    RunOutputDialog(dialog);
}

// Values that cannot be read stop the whole step, so the overlays are not copied while the other
// values are refused. The copy comes before the base's OnOK(), which finishes the dialog.
void CTolmaImageOutputSettingsDlg::OnOK() {
    if (!ReadValues()) return;
    auto* working = dynamic_cast<CTolmaImageOutputSettings*>(GetWorkingSettings());
    auto* settings = dynamic_cast<CTolmaImageOutputSettings*>(GetSettings());
    if (working && settings) settings->defaultOverlays.CopyFrom(working->defaultOverlays);
    CDataOutputSettingsDlg::OnOK();
}

// ---- Registration --------------------------------------------------------------------------

void RegisterImageOutputDialogs() {
    // One maker serves the plain, XRIT, MTG FCI and SAF outputs, which differ in their job dialogs
    // but share the settings dialog.
    const OutputSettingsDlgMaker tolmaSettings = [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputSettingsDlg* {
        return new CTolmaImageOutputSettingsDlg(parent);
    };
    RegisterOutputDialogs(
        CTolmaImageOutputSettings::kOutputTypeId,
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* { return new CTolmaImageOutputJobDlg(parent); },
        tolmaSettings);
    // One registration per id, because the table is entered by output type id. A further id of
    // this family needs an entry here to get these dialogs.
    for (int32_t id : {1110, 1111, 1112, 1113, 1114, 1115})
        RegisterOutputDialogs(
            id,
            [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* {
                return new CXRITTolmaImageOutputJobDlg(parent);
            },
            tolmaSettings);
    RegisterOutputDialogs(
        CMTGFCITolmaImageOutputSettings::kOutputTypeId,
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* {
            return new CMTGFCITolmaImageOutputJobDlg(parent);
        },
        tolmaSettings);
    RegisterOutputDialogs(
        CEUMETCastSAFNetCDFTolmaImageOutputSettings::kOutputTypeId,
        [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* {
            return new CEUMETCastSAFTolmaImageOutputJobDlg(parent);
        },
        tolmaSettings);
    // These ids get the PGM pair for both job and settings, so the shared Tolma settings maker is
    // not used for them.
    for (int32_t id : {1200, 1210, 1211, 1212, 1213, 1214, 1215, 1230})
        RegisterOutputDialogs(
            id, [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* { return new CPGMOutputJobDlg(parent); },
            [](const CDataOutputSettings&, QWidget* parent) -> CDataOutputSettingsDlg* {
                return new CPGMOutputSettingsDlg(parent);
            });
}

}  // namespace halvarn
