/*
 * Runs the job and settings dialogs of outputs that put data on a map option, with an exporter
 * supplying the format's name, extension and supported projections. ShowValues copies the working
 * job into the controls; afterwards the data boxes and map option write to the job at once, while
 * the product list goes back through StoreProducts when ReadValues runs. A new service or data
 * type refills the list and drops the job's products. Validate checks the loaded map option
 * against the exporter. The flags showing_, valuesShown_ and changingItem_ keep the dialog's own
 * changes from being taken for the operator's.
 */
#include "outputs/ui/projected_output_dlgs.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <map>
#include <set>

#include "foundation/path_utils.h"
#include "foundation/ui/message_box.h"
#include "imaging/ui/image_control.h"
#include "navigation/cartographic_navigation.h"
#include "navigation/ui/map_option_combo.h"
#include "navigation/ui/map_options_manager_dlg.h"
#include "outputs/export/projected_exporter.h"
#include "outputs/export/projected_output.h"
#include "outputs/ui/output_dlg_layout.h"
#include "outputs/ui/product_offer.h"
#include "presentation/ui/output_sticky_key.h"
#include "outputs/ui/zoom_icons.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "presentation/available_data.h"
#include "presentation/ui/output_dialogs.h"

namespace halvarn {

namespace {

const char kNoMapOption[] = "Please choose a map option or click \"Edit...\" to add a new one.";
const char kProjectionRefused[] =
    "The %s projection is not supported by the %s output.\r\n\r\nPlease choose a different map option.";
const char kEarthModelRefused[] =
    "The %s earth model is not supported by the %s output for the %s projection.\r\n\r\nPlease choose a different "
    "map option.";
// The placeholder takes the plural "s", or nothing for a single product.
const char kDeleteQuestion[] = "Are you sure you want to delete the selected product%s?";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// An empty folder means none was configured, and the temporary folder is used instead.
std::string WorkFolderOr(const std::string& folder) {
    std::string chosen = folder;
    if (chosen.empty()) GetTempFolder(chosen);
    return chosen;
}

// The item has no owner until the caller adds it to a list. It must be editable for OnAdd to open
// its name editor, and user-checkable for the operator to tick it.
QListWidgetItem* NewItem(const std::string& name, bool ticked) {
    auto* item = new QListWidgetItem(Q(name));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    return item;
}

}  // namespace

// ---- Job dialog ----------------------------------------------------------------------------

CProjectedOutputJobDlg::CProjectedOutputJobDlg(QWidget* parent, std::unique_ptr<CGeostationaryProjectedExporter> exporter)
    : CDataOutputJobDlg(parent, kSaveGroup | kArchiveGroup), exporter_(std::move(exporter)) {
    // The products are chosen in the list, not in the common product box.
    for (QLabel* label : findChildren<QLabel*>())
        if (label->buddy() == ProductCombo()) label->hide();
    ProductCombo()->hide();

    // The extension of the file beside the own file name.
    extension_ = AddExtensionLabel(*this);

    auto* column = new QVBoxLayout;
    auto* products = new QGroupBox("Products", this);
    auto* productsLayout = new QGridLayout(products);
    list_ = new QListWidget(products);
    // With sorting on, a renamed item can move to another row, so handlers hold on to item
    // pointers and ask for the row at the moment they need it.
    list_->setSortingEnabled(true);
    list_->sortItems(Qt::AscendingOrder);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    list_->setMinimumHeight(60);
    add_ = new QPushButton("Add", products);
    delete_ = new QPushButton("Delete...", products);
    tickAll_ = new QPushButton("Tick all", products);
    untickAll_ = new QPushButton("Untick all", products);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add_, delete_, tickAll_, untickAll_}) buttons->addWidget(b);
    buttons->addStretch();
    productsLayout->addWidget(list_, 0, 0);
    productsLayout->addLayout(buttons, 0, 1);
    auto* data = new QHBoxLayout;
    data->addWidget(new QLabel("Data:", products));
    raw_ = new QCheckBox("Raw", products);
    calibrated_ = new QCheckBox("Calibrated", products);
    additional_ = new QCheckBox("Additional data", products);
    for (QCheckBox* box : {raw_, calibrated_, additional_}) data->addWidget(box);
    data->addStretch();
    productsLayout->addLayout(data, 1, 0, 1, 2);
    summary_ = new QLabel(products);
    summary_->setWordWrap(true);
    productsLayout->addWidget(summary_, 2, 0, 1, 2);
    column->addWidget(products);

    auto* map = new QGroupBox("Map option", this);
    auto* mapLayout = new QGridLayout(map);
    mapOptions_ = new QComboBox(map);
    editMapOptions_ = new QPushButton("Edit...", map);
    zoomOut_ = new QPushButton(map);
    zoomIn_ = new QPushButton(map);
    zoomOut_->setIcon(MakeZoomIcon(false));
    zoomIn_->setIcon(MakeZoomIcon(true));
    preview_ = new CImageControl(map);
    preview_->setMinimumSize(280, 120);
    preview_->installEventFilter(this);
    position_ = new QLabel(map);
    position_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // These labels are never seen: the preview reports the pointer's column and line into them as
    // text, and OnCursorMoved reads the numbers back.
    cursorColumn_ = new QLabel(this);
    cursorLine_ = new QLabel(this);
    cursorColumn_->hide();
    cursorLine_->hide();
    // The zoom buttons share the map option's row, so the preview keeps the height.
    mapLayout->addWidget(mapOptions_, 0, 0);
    mapLayout->addWidget(editMapOptions_, 0, 1);
    mapLayout->addWidget(zoomOut_, 0, 2);
    mapLayout->addWidget(zoomIn_, 0, 3);
    mapLayout->addWidget(preview_, 1, 0, 1, 4);
    mapLayout->addWidget(position_, 2, 0, 1, 4);
    mapLayout->setColumnStretch(0, 1);
    mapLayout->setRowStretch(1, 1);
    column->addWidget(map, 1);
    PlaceBesideCommonControls(this, column);

    connect(add_, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(tickAll_, &QPushButton::clicked, this, [this] { SetAllTicks(true); });
    connect(untickAll_, &QPushButton::clicked, this, [this] { SetAllTicks(false); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { UpdateControlStates(); });
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { OnItemChanged(item); });
    // An edit that ends without a name (unchanged, so no change is reported) leaves no item.
    connect(list_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        // The view is still closing its editor when this signal arrives, so the removal waits for
        // the event loop rather than deleting the item under it.
        QMetaObject::invokeMethod(this, [this] { RemoveUnnamedItems(); }, Qt::QueuedConnection);
    });
    // clicked comes from the operator and not from setChecked, so filling the boxes in ShowValues
    // does not run OnDataBox.
    for (QCheckBox* box : {raw_, calibrated_, additional_})
        connect(box, &QCheckBox::clicked, this, [this, box] { OnDataBox(box); });
    connect(mapOptions_, &QComboBox::activated, this, [this] { OnMapOptionChosen(); });
    connect(editMapOptions_, &QPushButton::clicked, this, [this] { OnEditMapOptions(); });
    connect(zoomOut_, &QPushButton::clicked, this, [this] {
        preview_->ZoomOut();
        UpdateControlStates();
    });
    connect(zoomIn_, &QPushButton::clicked, this, [this] {
        preview_->ZoomIn();
        UpdateControlStates();
    });
    // After the base's handlers, which keep the working job's service and data type.
    connect(ServiceCombo(), &QComboBox::currentTextChanged, this, [this] { OnServiceOrSubTypeChanged(); });
    connect(SubTypeCombo(), &QComboBox::currentTextChanged, this, [this] { OnServiceOrSubTypeChanged(); });
}

CProjectedOutputJobDlg::~CProjectedOutputJobDlg() = default;

// Null when there is no working job or it is of another kind; the methods here test for that
// before they use it.
CProjectedOutputJob* CProjectedOutputJobDlg::Job() const { return dynamic_cast<CProjectedOutputJob*>(GetWorkingJob()); }

std::string CProjectedOutputJobDlg::GetFormatName() const {
    const std::string name = exporter_ ? exporter_->GetFormatName() : std::string();
    return name.empty() ? "Unknown" : name;
}

void CProjectedOutputJobDlg::InitControls() {
    // The kind name keys the stored window placement, with the format name standing in when there
    // are no settings. The " job" ending keeps it apart from the settings dialog's key.
    const std::string kind = GetSettings() ? GetSettings()->GetKindName() : GetFormatName();
    SetStickyKey(RegCurrentUser(), StickyOutputKey(kind + " job"));
    SetRememberPosition(true);
    SetResizable(true);
    setWindowTitle(Q(StrFormat("%s output settings", GetFormatName().c_str())));
    extension_->setText(Q(exporter_ ? exporter_->GetExtension() : std::string()));
    // ShowValues looks up the job's map option in this combo and draws it in this preview, so both
    // are made ready before the base initialises.
    FillMapOptionCombo(mapOptions_, mapOptionsBase_, false, true, false);
    preview_->Initialise(WorkFolderOr(workFolder_));
    preview_->SetBackgroundColour(QColor(64, 64, 64), false);
    preview_->ShowScrollBars(true, false);
    preview_->SetMouseMode(CImageControl::kMousePan);
    // The format must stay a bare integer, because OnCursorMoved parses the label text with toInt.
    preview_->SetReportDetails(cursorColumn_, CImageControl::kItemPointerX, "%d", false);
    preview_->SetReportDetails(cursorLine_, CImageControl::kItemPointerY, "%d", false);
    zoomOut_->setToolTip("Zoom out");
    zoomIn_->setToolTip("Zoom in");
    CDataOutputJobDlg::InitControls();
}

void CProjectedOutputJobDlg::ShowValues() {
    // The base fills the service and data type combos here, which can emit their change signals.
    // Without the flag OnServiceOrSubTypeChanged could take that for a new choice, clear the job's
    // saved products and tick everything on offer.
    showing_ = true;
    CDataOutputJobDlg::ShowValues();
    showing_ = false;
    valuesShown_ = true;
    CProjectedOutputJob* job = Job();
    if (!job) return;
    // The pair now shown is remembered, so that a later signal which leaves both unchanged does
    // not reset the list.
    lastService_ = job->service;
    lastSubType_ = job->subType;
    raw_->setChecked(job->exporterSettings.raw);
    calibrated_->setChecked(job->exporterSettings.calibrated);
    additional_->setChecked(job->exporterSettings.additional);
    RefreshProductList(false);
    // An option that is no longer in the combo gives -1: nothing is selected, the preview is
    // cleared and Validate refuses the job until another is chosen.
    const int index = mapOptions_->findText(Q(job->exporterSettings.mapOption), Qt::MatchExactly | Qt::MatchCaseSensitive);
    mapOptions_->setCurrentIndex(index);
    LoadMapOptionPreview(index);
    ShowSummary();
    UpdateControlStates();
}

bool CProjectedOutputJobDlg::ReadValues() {
    // The base reads first, so that what StoreProducts writes to the job's products is what
    // remains.
    if (!CDataOutputJobDlg::ReadValues() || !Job()) return false;
    // The common product box is hidden: the list holds the products.
    StoreProducts();
    return true;
}

void CProjectedOutputJobDlg::UpdateControlStates() {
    if (delete_) {
        delete_->setEnabled(!list_->selectedItems().isEmpty());
        zoomOut_->setEnabled(preview_->IsImageShown());
        zoomIn_->setEnabled(preview_->IsImageShown());
    }
    CDataOutputJobDlg::UpdateControlStates();
}

void CProjectedOutputJobDlg::OnResize(int dx, int dy) {
    CDataOutputJobDlg::OnResize(dx, dy);
    if (preview_->IsImageShown()) preview_->FitToWindow(true);
}

// ---- Products ------------------------------------------------------------------------------

void CProjectedOutputJobDlg::RefreshProductList(bool start) {
    CProjectedOutputJob* job = Job();
    if (!job) return;
    // Keyed by name, so a product present at several times appears once, and a later assignment
    // overrides an earlier tick.
    std::map<std::string, bool> ticks;
    CAvailableDataSubType* node = nullptr;
    if (!job->subType.empty() && GetTree() &&
        GetTree()->FindSubType(job->service, GetFileTypeCode(), job->subType, &node) && node)
        for (const auto& [time, set] : node->m_times)
            for (const auto& [name, product] : set.m_products)
                if (!name.empty() && AcceptProductName(job->subType, name)) ticks[name] = start;
    if (start) {
        // A new service or data type starts afresh with every offered product ticked.
        job->userProducts.clear();
        job->products.clear();
    } else {
        // The order matters: remembered names go in unticked, then the job's products are ticked
        // over them. With A and B on offer, B and C remembered and C in the products, the list
        // shows A and B unticked and C ticked, although the tree does not offer C.
        for (const std::string& name : job->userProducts)
            if (!name.empty()) ticks[name] = false;
        for (const auto& [index, name] : job->products)
            if (!name.empty()) ticks[name] = true;
    }
    // Keeps OnItemChanged from treating the refill as edits by the operator.
    changingItem_ = true;
    list_->clear();
    for (const auto& [name, ticked] : ticks) list_->addItem(NewItem(name, ticked));
    changingItem_ = false;
    UpdateControlStates();
}

// Writes the list to the job in three forms: userProducts gets each distinct name, ticked or not,
// so unticked additions survive; products and the exporter's list get the ticked ones in row
// order. Rows A ticked, B unticked, C ticked give userProducts A, B, C and products 0: A, 1: C.
void CProjectedOutputJobDlg::StoreProducts() {
    CProjectedOutputJob* job = Job();
    if (!job) return;
    job->userProducts.clear();
    job->products.clear();
    job->exporterSettings.products.clear();
    std::set<std::string> seen;
    int index = 0;
    for (int row = 0; row < list_->count(); ++row) {
        const QListWidgetItem* item = list_->item(row);
        const std::string name = item->text().trimmed().toStdString();
        // Of two rows with the same name the first counts, along with its tick; the second is
        // skipped even if its tick differs.
        if (name.empty() || !seen.insert(name).second) continue;
        job->userProducts.push_back(name);
        if (item->checkState() != Qt::Checked) continue;
        // The index advances for ticked rows only, so the keys run from 0 without gaps.
        job->products[index++] = name;
        job->exporterSettings.products.push_back(name);
    }
}

void CProjectedOutputJobDlg::OnAdd() {
    QListWidgetItem* item = NewItem("", true);
    // OnItemChanged removes items without a name, so it is held off while this one enters the
    // list. Once the editor closes, either a name has been typed or the item is taken out again.
    changingItem_ = true;
    list_->addItem(item);
    changingItem_ = false;
    list_->clearSelection();
    list_->setCurrentItem(item);
    list_->editItem(item);
    UpdateControlStates();
}

void CProjectedOutputJobDlg::OnItemChanged(QListWidgetItem* item) {
    // Ticks arrive here as well as renames, since the check state is part of the item's data.
    if (changingItem_ || !item) return;
    const QString text = item->text().trimmed();
    if (text != item->text()) {
        // setText reports a change of its own, which would re-enter this method.
        changingItem_ = true;
        item->setText(text);
        changingItem_ = false;
    }
    // An edit that ended without a name leaves no item behind.
    if (text.isEmpty()) {
        delete list_->takeItem(list_->row(item));
        UpdateControlStates();
        return;
    }
    // The item just renamed or ticked becomes the only selected one, so a following Delete applies
    // to it.
    list_->clearSelection();
    item->setSelected(true);
    list_->setCurrentItem(item);
    UpdateControlStates();
}

void CProjectedOutputJobDlg::RemoveUnnamedItems() {
    // Going from the last row up, a removal does not shift the rows still to be visited. takeItem
    // hands the item over to the caller, which must delete it.
    for (int row = list_->count() - 1; row >= 0; --row)
        if (list_->item(row)->text().trimmed().isEmpty())
            delete list_->takeItem(row);
    UpdateControlStates();
}

void CProjectedOutputJobDlg::OnDelete() {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) return;
    const std::string question = StrFormat(kDeleteQuestion, selected.size() > 1 ? "s" : "");
    if (ShowMessageBox(this, question, MessageIcon::kQuestion, MessageButtons::kYesNo) != kIdYes) return;
    // The row is looked up afresh for each item, because every removal moves the rows below it.
    for (QListWidgetItem* item : selected) delete list_->takeItem(list_->row(item));
    UpdateControlStates();
}

void CProjectedOutputJobDlg::SetAllTicks(bool ticked) {
    // Without the guard each changed tick would run OnItemChanged and replace the operator's
    // selection with that row.
    changingItem_ = true;
    for (int row = 0; row < list_->count(); ++row) list_->item(row)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    changingItem_ = false;
}

void CProjectedOutputJobDlg::OnServiceOrSubTypeChanged() {
    CProjectedOutputJob* job = Job();
    // Both combos lead here, and one action may signal more than once. Only a pair that differs
    // from the last one seen gets through, and nothing does before the first ShowValues, because
    // the refill that follows discards the job's products.
    if (showing_ || !valuesShown_ || !job || (job->service == lastService_ && job->subType == lastSubType_)) return;
    lastService_ = job->service;
    lastSubType_ = job->subType;
    RefreshProductList(true);
}

// ---- Data ----------------------------------------------------------------------------------

void CProjectedOutputJobDlg::OnDataBox(QCheckBox* box) {
    // The box passed in is the one just clicked, so it is the one to restore: with Raw alone
    // ticked, clicking Raw clears all three, Raw is ticked again and the job still has raw set.
    // setChecked does not emit clicked, so this does not recurse.
    CProjectedOutputJob* job = Job();
    if (!job || !box) return;
    // An export of no plane at all is no export: the last box stays ticked.
    if (!raw_->isChecked() && !calibrated_->isChecked() && !additional_->isChecked()) box->setChecked(true);
    job->exporterSettings.raw = raw_->isChecked();
    job->exporterSettings.calibrated = calibrated_->isChecked();
    job->exporterSettings.additional = additional_->isChecked();
    ShowSummary();
}

void CProjectedOutputJobDlg::ShowSummary() {
    const CProjectedOutputJob* job = Job();
    // With no exporter or no job the summary is blank.
    summary_->setText(Q(exporter_ && job ? exporter_->DescribeData(&job->exporterSettings) : std::string()));
}

// ---- Map option ----------------------------------------------------------------------------

void CProjectedOutputJobDlg::OnMapOptionChosen() { LoadMapOptionPreview(mapOptions_->currentIndex()); }

// Shows the map option at that combo index and keeps its definition in mapOption_, which the
// position readout and Validate use. An index outside the combo, such as -1, clears the preview
// and resets the definition but leaves the name in the job as it was.
void CProjectedOutputJobDlg::LoadMapOptionPreview(int index) {
    CProjectedOutputJob* job = Job();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Painting is held back so that the cleared and half-built states do not flicker; the single
    // Redraw below shows the result.
    preview_->setUpdatesEnabled(false);
    preview_->ClearImage();
    preview_->DetachOverlay(true, false);
    bool loaded = false;
    if (job && index >= 0 && index < mapOptions_->count()) {
        const std::string name = mapOptions_->itemText(index).toStdString();
        // The name is stored before loading, so it stays in the job even if the load fails;
        // Validate therefore looks at the loaded definition too and not just at the name.
        job->exporterSettings.mapOption = name;
        loaded = mapOption_.LoadByName(name, mapOptionsBase_, nullptr);
        const CCartographicNavigation& map = mapOption_.navigation;
        // The map's blank image under its overlay, at once whatever the map's size: no
        // product is reprojected here.
        if (loaded &&
            preview_->CreateImage(map.GetDisplayWidth(), map.GetDisplayHeight(), 8, true, true, false)) {
            preview_->FitToWindow(false);
            // Without an overlay path the blank image stays as the preview.
            const std::string overlay = GetMapOptionPreviewPath(name, mapOptionsBase_);
            if (!overlay.empty()) preview_->LoadOverlay(overlay, true, true, false);
        }
    }
    // A map option that cannot be loaded counts as none.
    if (!loaded) mapOption_ = CReprojectionDefinition();
    preview_->setUpdatesEnabled(true);
    preview_->Redraw(0);
    UpdateControlStates();
    // Qt stacks override cursors, so each set needs its restore; an early return added above would
    // leave the wait cursor on.
    QApplication::restoreOverrideCursor();
}

void CProjectedOutputJobDlg::OnEditMapOptions() {
    CProjectedOutputJob* job = Job();
    if (!job) return;
    CMapOptionsManagerDlg manager(this);
    manager.SetWorkFolder(WorkFolderOr(workFolder_));
    const auto* settings = dynamic_cast<const CProjectedOutputSettings*>(GetSettings());
    // The overlay folder is known only to this kind of settings; with others the manager keeps its
    // own.
    if (settings) manager.SetOverlayFolder(settings->mapOverlaysFolder);
    manager.SetMapOptionName(job->exporterSettings.mapOption);
    manager.SetStickyKey(RegCurrentUser(), StickyOutputKey(windowTitle().toStdString()));
    RunOutputDialog(manager);
    // The manager may have added, renamed or removed options, so the combo is refilled however it
    // was closed, and the name it reports becomes the job's. If that name is not in the new list,
    // the index is -1 and the preview is cleared.
    FillMapOptionCombo(mapOptions_, mapOptionsBase_, false, true, false);
    job->exporterSettings.mapOption = manager.GetMapOptionName();
    const int index = mapOptions_->findText(Q(job->exporterSettings.mapOption), Qt::MatchExactly | Qt::MatchCaseSensitive);
    mapOptions_->setCurrentIndex(index);
    LoadMapOptionPreview(index);
}

void CProjectedOutputJobDlg::OnCursorMoved() {
    std::string text;
    bool columnOk = false, lineOk = false;
    // A label that holds no number fails to parse, and the readout is then blanked, as it is where
    // the map gives no latitude and longitude for the pixel.
    const int column = cursorColumn_->text().toInt(&columnOk);
    const int line = cursorLine_->text().toInt(&lineOk);
    double latitude = 0, longitude = 0;
    if (columnOk && lineOk && preview_->IsImageShown() &&
        mapOption_.navigation.DisplayToLatLon(column, line, &latitude, &longitude))
        // The formatted angles end in a Latin-1 degree sign.
        text = QString::fromLatin1(("Lat: " + CNavigation::FormatLatitude(latitude, 1) +
                                    ", Lon: " + CNavigation::FormatLongitude(longitude, 1))
                                       .c_str())
                   .toStdString();
    position_->setText(Q(text));
}

bool CProjectedOutputJobDlg::eventFilter(QObject* watched, QEvent* event) {
    // The preview writes the pointer's pixel into the hidden labels as it handles the move;
    // the position is shown once it has.
    if (watched == preview_ && (event->type() == QEvent::MouseMove || event->type() == QEvent::Leave))
        QMetaObject::invokeMethod(this, [this] { OnCursorMoved(); }, Qt::QueuedConnection);
    // The map fills the preview whatever size the layout gives it.
    if (watched == preview_ && event->type() == QEvent::Resize && preview_->IsImageShown())
        QMetaObject::invokeMethod(this, [this] { preview_->FitToWindow(true); }, Qt::QueuedConnection);
    // Both reactions above are merely queued; the event itself is not consumed here but goes on to
    // the base's filter.
    return CDataOutputJobDlg::eventFilter(watched, event);
}

bool CProjectedOutputJobDlg::Validate() {
    const CProjectedOutputJob* job = Job();
    std::string message;
    const CCartographicNavigation& map = mapOption_.navigation;
    // The checks run from general to specific and the first failure is the one reported: an option
    // chosen and loaded, then its projection, then its earth model for that projection. A missing
    // exporter counts as a refused projection, so the last check can rely on having one.
    if (!job || job->exporterSettings.mapOption.empty() || mapOption_.navigation.GetDisplayWidth() <= 0 ||
        mapOptions_->currentIndex() < 0) {
        message = kNoMapOption;
    } else if (!exporter_ || !exporter_->SupportsProjection(map.projectionCode)) {
        message = StrFormat(kProjectionRefused, map.GetProjectionCodeName().c_str(), GetFormatName().c_str());
    } else if (!exporter_->SupportsEarthModel(map.projectionCode, map.spheroidCode)) {
        message = StrFormat(kEarthModelRefused, map.GetSpheroidName().c_str(), GetFormatName().c_str(),
                            map.GetProjectionCodeName().c_str());
    }
    if (message.empty()) return true;
    ShowMessageBox(this, message, MessageIcon::kWarning);
    // The focus goes to the control that has to change before the job can be accepted.
    mapOptions_->setFocus();
    return false;
}

bool CSegmentedProjectedOutputJobDlg::AcceptProductName(const std::string& subType, const std::string& product) const {
    const CDataOutputJob* job = GetWorkingJob();
    // Starts as true so that a product counts as decoded only once the lookup has said so. The
    // latest set of that name decides, even when RefreshProductList met the name in an older one.
    // Names that the operator typed or the job already held do not pass through this test.
    bool compressed = true;
    return job &&
           GetLatestFirstSegmentCompressed(GetTree(), job->service, GetFileTypeCode(), subType, product, &compressed) &&
           !compressed;
}

// ---- Settings dialog -----------------------------------------------------------------------

CProjectedOutputSettingsDlg::CProjectedOutputSettingsDlg(QWidget* parent,
                                                         std::unique_ptr<CGeostationaryProjectedExporter> exporter)
    : CDataOutputSettingsDlg(parent), exporter_(std::move(exporter)) {
    defaults_ = new QLabel(this);
    defaults_->setWordWrap(true);
    KindLayout()->addWidget(defaults_);
}

CProjectedOutputSettingsDlg::~CProjectedOutputSettingsDlg() = default;

std::string CProjectedOutputSettingsDlg::GetFormatName() const {
    const std::string name = exporter_ ? exporter_->GetFormatName() : std::string();
    return name.empty() ? "Unknown" : name;
}

void CProjectedOutputSettingsDlg::InitControls() {
    const std::string kind = GetSettings() ? GetSettings()->GetKindName() : GetFormatName();
    // The " settings" ending gives this dialog a stored placement of its own, apart from the job
    // dialog of the same kind.
    SetStickyKey(RegCurrentUser(), StickyOutputKey(kind + " settings"));
    SetRememberPosition(true);
    // The title first: the window opens wide enough for it.
    const std::string format = GetFormatName();
    setWindowTitle(Q(StrFormat("%s settings", format.c_str())));
    CDataOutputSettingsDlg::InitControls();
    defaults_->setText(Q(StrFormat(
        "Changes will affect new %s outputs and existing outputs configured to use the default settings.",
        format.c_str())));
}

// Registers a pair of factories for each projected output id. The id is captured by value because
// the factories are called after the loop has ended, and each call makes a new exporter that the
// new dialog then owns.
void RegisterProjectedOutputDialogs() {
    for (int32_t id : kProjectedOutputIds)
        RegisterOutputDialogs(
            id,
            [id](const CDataOutputSettings&, QWidget* parent) -> CDataOutputJobDlg* {
                return new CSegmentedProjectedOutputJobDlg(parent, CProjectedOutput::CreateExporterOfKind(id));
            },
            [id](const CDataOutputSettings&, QWidget* parent) -> CDataOutputSettingsDlg* {
                return new CProjectedOutputSettingsDlg(parent, CProjectedOutput::CreateExporterOfKind(id));
            });
}

}  // namespace halvarn
