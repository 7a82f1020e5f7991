#include "app/ui/ingester_dlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <new>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/program_startup.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "foundation/logger.h"
#include "foundation/registry_helpers.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/splitter_memory.h"
#include "foundation/ui/status_text.h"
#include "foundation/ui/tab_order.h"
#include "pipeline/ccsds_ingester.h"
#include "pipeline/data_link_layer_status.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/ingest_device_settings.h"
#include "pipeline/ingester.h"
#include "pipeline/ingester_settings.h"
#include "pipeline/ui/data_link_settings_dlg.h"
#include "pipeline/ui/data_link_status_dlg.h"
#include "pipeline/ui/ccsds_reception_view.h"
#include "pipeline/ui/layer_pages.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "presentation/ui/output_tree.h"
#include "presentation/ui/presentation_layer_settings_dlg.h"
#include "presentation/xrit_presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/presentation_layer_status.h"
#include "session/session_layer_settings.h"
#include "session/session_layer_status.h"
#include "session/ui/session_layer_settings_dlg.h"
#include "session/xrit_session_layer.h"
#include "transport/transport_layer_settings.h"
#include "transport/transport_layer_status.h"
#include "transport/ui/transport_layer_settings_dlg.h"
#include "transport/ui/transport_layer_status_dlg.h"

namespace halvarn {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The status labels wrap: a number keeps its unit on its line ("every 10 s").
void SetTextIfChanged(QLabel* label, const std::string& text) {
    const QString shown = KeepNumbersWithUnits(Q(text));
    if (label->text() != shown) label->setText(shown);
}

// A status list asks for no more height than its minimum: the window's room goes to the
// settings above it first; it grows when there is more.
class CStatusList : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    QSize sizeHint() const override { return {QTreeWidget::sizeHint().width(), minimumHeight()}; }
};

QTreeWidget* MakeList(QWidget* parent, const QStringList& headers) {
    auto* list = new CStatusList(parent);
    list->setRootIsDecorated(false);
    list->setHeaderLabels(headers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Two whole rows at least below the header; the splitter above gives them more.
    const int row = list->fontMetrics().height() + 6;
    list->setMinimumHeight(list->header()->sizeHint().height() + 2 * row + 2 * list->frameWidth());
    return list;
}

// The row whose data is key, made when missing; the count column is set when it differs.
void SetRow(QTreeWidget* list, int key, const QString& name, uint32_t count) {
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount() && !row; ++i)
        if (list->topLevelItem(i)->data(0, Qt::UserRole).toInt() == key) row = list->topLevelItem(i);
    if (!row) {
        row = new QTreeWidgetItem(list, QStringList{name, QString()});
        row->setData(0, Qt::UserRole, key);
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    const QString text = QString::number(count);
    if (row->text(1) != text) row->setText(1, text);
}

template <class Map>
void DropRowsNotIn(QTreeWidget* list, const Map& map) {
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
        if (!map.count(list->topLevelItem(i)->data(0, Qt::UserRole).toInt())) delete list->takeTopLevelItem(i);
}

}  // namespace

CIngesterDlg::CIngesterDlg(int id, const std::string& temporaryFolder, QWidget* parent)
    : CStickyDlg(parent), id_(id), temporaryFolder_(temporaryFolder) {
    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(kShownStatusMs);
    connect(statusTimer_, &QTimer::timeout, this, &CIngesterDlg::PollStatus);
    transportTimer_ = new QTimer(this);
    transportTimer_->setInterval(5000);
    connect(transportTimer_, &QTimer::timeout, this, &CIngesterDlg::RefreshTransportSettings);
    logTimer_ = new QTimer(this);
    logTimer_->setInterval(10000);
    connect(logTimer_, &QTimer::timeout, this, &CIngesterDlg::OnTimeCheck);
    BuildControls();
}

CIngesterDlg::~CIngesterDlg() { Shutdown(); }

std::string CIngesterDlg::GetIngesterName() const { return halvarn::GetIngesterName(id_); }

bool CIngesterDlg::SetLoggerSettings(const CLogger& logger) {
    return ingester_ && ingester_->SetLoggerSettings(logger);
}

bool CIngesterDlg::DeleteLeftOverFiles() { return !ingester_ || ingester_->DeleteLeftOverFiles(); }

void CIngesterDlg::BuildControls() {
    auto* top = new QVBoxLayout(this);
    auto* control = new QGroupBox("Control", this);
    auto* row = new QHBoxLayout(control);
    c_.start = new QPushButton("Start", control);
    c_.stop = new QPushButton("Stop", control);
    c_.pause = new QPushButton("Pause", control);
    c_.resume = new QPushButton("Resume", control);
    c_.state = new QLabel("(status)", control);
    c_.startAutomatically = new QCheckBox("Start ingesting automatically", control);
    for (QWidget* w : {static_cast<QWidget*>(c_.start), static_cast<QWidget*>(c_.stop),
                       static_cast<QWidget*>(c_.pause), static_cast<QWidget*>(c_.resume)})
        row->addWidget(w);
    row->addWidget(c_.state, 1);
    row->addWidget(c_.startAutomatically);
    top->addWidget(control);

    // The settings and the status on the left, the latest data on the right: the window's
    // extra room goes to the latest data. Every pane can shrink (the settings scroll), so
    // the page fits a laptop's screen.
    auto* body = new QSplitter(Qt::Horizontal, this);
    body->setObjectName("body");
    body->setChildrenCollapsible(false);
    // The settings above the status, on a splitter of their own: the status lists shrink to
    // their smallest so that every settings tab has its room, and the operator may move it.
    auto* left = new QSplitter(Qt::Vertical, body);
    left->setObjectName("settingsAndStatus");
    left->setChildrenCollapsible(false);
    auto* settingsPane = new QWidget(left);
    auto* settingsColumn = new QVBoxLayout(settingsPane);
    settingsColumn->setContentsMargins(0, 0, 0, 0);
    c_.pages = new QTabWidget(settingsPane);
    settingsColumn->addWidget(c_.pages, 1);
    auto* applyRow = new QHBoxLayout;
    c_.hint = new QLabel(
        "Click the \"Apply settings\" button to make your changes to this ingester's settings take effect.",
        settingsPane);
    c_.hint->setWordWrap(true);
    c_.hint->hide();
    c_.apply = new QPushButton("Apply settings", settingsPane);
    c_.apply->setEnabled(false);
    applyRow->addWidget(c_.hint, 1);
    applyRow->addWidget(c_.apply);
    settingsColumn->addLayout(applyRow);

    auto* status = new QGroupBox("Status", left);
    auto* grid = new QGridLayout(status);
    auto group = [&](QWidget* parent, const char* title, QLabel** text, QTreeWidget** list,
                     const QStringList& headers) {
        auto* box = new QGroupBox(title, parent);
        auto* lay = new QVBoxLayout(box);
        auto* line = new QHBoxLayout;
        *text = new QLabel("(status)", box);
        (*text)->setWordWrap(true);
        line->addWidget(*text, 1);
        lay->addLayout(line);
        if (list) {
            *list = MakeList(box, headers);
            lay->addWidget(*list, 1);
        }
        return box;
    };
    QGroupBox* reception = group(status, "Reception", &c_.reception, nullptr, {});
    // The light leads the activity text's line; the list below needs no title of its own.
    c_.receptionView = new CCCSDSReceptionView(reception);
    QLabel* light = c_.receptionView->GetSyncIndicator();
    for (QLabel* label : c_.receptionView->findChildren<QLabel*>())
        if (label != light) label->hide();
    for (auto* line : reception->findChildren<QBoxLayout*>())
        if (line->indexOf(c_.reception) >= 0) {
            line->insertWidget(0, light, 0, Qt::AlignTop);
            break;
        }
    // As tall as the other status lists, so that the settings above keep their room.
    QTreeWidget* apids = c_.receptionView->GetApplicationProcesses();
    const int rowHeight = apids->fontMetrics().height() + 6;
    apids->setMaximumHeight(apids->header()->sizeHint().height() + 4 * rowHeight + 2 * apids->frameWidth());
    apids->setMinimumHeight(apids->header()->sizeHint().height() + 2 * rowHeight + 2 * apids->frameWidth());
    c_.receptionView->layout()->setContentsMargins(0, 0, 0, 0);
    c_.receptionView->layout()->setSpacing(0);
    reception->layout()->addWidget(c_.receptionView);
    grid->addWidget(reception, 0, 0, 1, 2);
    grid->addWidget(group(status, "File acquisition", &c_.acquisition, &c_.fileTypes, {"File type", "Count"}), 1, 0);
    grid->addWidget(group(status, "Decryption and decompression", &c_.session, &c_.results, {"Result", "Count"}), 1, 1);
    grid->setRowStretch(1, 1);
    left->addWidget(settingsPane);
    // The status scrolls when a small screen gives the settings tabs the room they need.
    auto* statusScroll = new QScrollArea(left);
    statusScroll->setObjectName("status");
    statusScroll->setWidgetResizable(true);
    statusScroll->setFrameShape(QFrame::NoFrame);
    statusScroll->setWidget(status);
    // Across, the status is shown whole, as the column was before: only its height gives way.
    statusScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    statusScroll->setMinimumWidth(status->sizeHint().width() +
                                  statusScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, statusScroll));
    left->addWidget(statusScroll);
    // Dragged to the bottom the status goes, and the settings have the whole column.
    left->setCollapsible(1, true);
    body->addWidget(left);

    auto* output = group(body, "Output", &c_.output, nullptr, {});
    body->addWidget(output);
    body->setStretchFactor(0, 0);
    body->setStretchFactor(1, 1);
    top->addWidget(body, 1);
    BuildLatestDataControls();

    connect(c_.start, &QPushButton::clicked, this, &CIngesterDlg::OnStart);
    connect(c_.stop, &QPushButton::clicked, this, &CIngesterDlg::OnStop);
    connect(c_.pause, &QPushButton::clicked, this, &CIngesterDlg::OnPause);
    connect(c_.resume, &QPushButton::clicked, this, &CIngesterDlg::OnResume);
    connect(c_.apply, &QPushButton::clicked, this, &CIngesterDlg::OnApplySettings);
    connect(c_.startAutomatically, &QCheckBox::clicked, this, [this] { NotifyChanged(); });
    AddStatusWindowButtons();
}

bool CIngesterDlg::OnInitDialog() {
    // Settings first: the pages show what the ingester loaded. An ingester that never ran
    // before may get a useful set-up.
    if (ingester_) {
        const bool stored = RegistryKeyExists(RegCurrentUser(), std::string(kRegistryRoot) + "\\" + ingester_->GetName());
        ingester_->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        std::string line;
        if (SetUpNewIngester(*ingester_, id_, stored, &line)) {
            ingester_->Log(line);
            ingester_->SaveSettings(RegCurrentUser(), kRegistryRoot);
        }
    }
    return CStickyDlg::OnInitDialog();
}

void CIngesterDlg::InitControls() {
    SetResizable(true);
    CStickyDlg::InitControls();
    if (!ingester_) return;
    CreateDefaultObjects();
    CreateStatusWindows();
    CreateDefaultPages();
    c_.pages->clear();
    for (CLayerSettingsDlg* page : {static_cast<CLayerSettingsDlg*>(dataLinkPage_.data()),
                                    static_cast<CLayerSettingsDlg*>(transportPage_.data()),
                                    static_cast<CLayerSettingsDlg*>(sessionPage_.data()),
                                    static_cast<CLayerSettingsDlg*>(presentationPage_.data())}) {
        if (!page) continue;
        page->SetNotifyWindow(this);
        connect(page, &CSettingsDlg::settingsChanged, this, [this](CSettingsDlg*) { NotifyChanged(); });
        page->Create();
        page->setWindowFlags(Qt::Widget);
        // Each settings page scrolls when the window is too small for it.
        auto* scroll = new QScrollArea(c_.pages);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(page);
        c_.pages->addTab(scroll, Q(page->GetCaption()));
    }
    // The settings take the spare height; the status is shown whole where the settings keep
    // their room, else it gives way, or the operator's. Across, the latest data take the spare width.
    const std::string sticky = StrFormat("%s\\%s\\Sticky", kRegistryRoot, GetIngesterName().c_str());
    if (auto* left = findChild<QSplitter*>("settingsAndStatus")) {
        KeepSplitterSizes(left, RegCurrentUser(), sticky, "Status height", 0,
                          [this, left] { return QList<int>{DefaultStatusHeight(left->contentsRect().height())}; });
        connect(c_.pages, &QTabWidget::currentChanged, left, [left] { ReapplySplitterSizes(left); });
    }
    KeepSplitterSizes(findChild<QSplitter*>("body"), RegCurrentUser(), sticky, "Settings width", 1);
    // The output tree as wide as its names (the details keep a third) until the operator moves it.
    if (auto* outputs = presentationPage_ ? presentationPage_->findChild<QSplitter*>("outputTree") : nullptr)
        KeepSplitterSizes(outputs, RegCurrentUser(), sticky, "Output tree width", 1, [outputs] {
            auto* tree = dynamic_cast<COutputTree*>(outputs->widget(0));
            if (!tree) return QList<int>();
            // Every name, also the jobs of branches still folded at the start.
            return QList<int>{tree->WidthBeside(outputs->width())};
        });
    // Embedded in the main window's tabs, the page is as small as its layout lets it be, not
    // the size it happened to have when its placement was restored (that would let the main
    // window squeeze its controls over one another).
    if (!isWindow()) setMinimumSize(0, 0);
    ChainTabOrder(this);
    ShowSettings();
    UpdateStatusText();
    UpdateLayerStatus(false);
    logTimer_->start();
    StartLatestDataRebuild();
    if (settings_ && settings_->m_bStartAutomatically) {
        ingester_->Log("Starting automatically");
        StartIngester();
    }
}

void CIngesterDlg::DoDataExchange(bool saving) {
    CStickyDlg::DoDataExchange(saving);
    if (saving) startAutomatically_ = c_.startAutomatically->isChecked();
    else c_.startAutomatically->setChecked(startAutomatically_);
    if (saving) showOverlay_ = latest_.showOverlay->isChecked();
    else latest_.showOverlay->setChecked(showOverlay_);
}

void CIngesterDlg::UpdateControlStates() {
    c_.startAutomatically->setEnabled(!IsLocked());
    UpdateApplyRow();
    UpdateStatusText();
}

void CIngesterDlg::UpdateApplyRow() {
    c_.hint->setText(unapplied_ ? "Click the \"Apply settings\" button to make your changes to this ingester's "
                                  "settings take effect."
                                : "The settings store could not save the settings applied: click the \"Apply "
                                  "settings\" button to save them.");
    c_.hint->setVisible(unapplied_ || unsaved_);
    c_.apply->setEnabled(!IsLocked() && (unapplied_ || unsaved_));
}

bool CIngesterDlg::NotifyChanged() {
    CStickyDlg::NotifyChanged();
    unapplied_ = true;
    UpdateApplyRow();
    return true;
}

void CIngesterDlg::SetLocked(bool locked) {
    if (locked && !IsLocked() && unapplied_) {
        const std::string question = StrFormat(
            "You have changed the %s settings but not yet applied them.\n\nDo you want to apply them now before the "
            "software is locked?",
            GetIngesterName().c_str());
        if (ShowMessageBox(this, question, MessageIcon::kQuestion, MessageButtons::kYesNo) == kIdYes)
            OnApplySettings();
    }
    CStickyDlg::SetLocked(locked);
    for (CSettingsDlg* page : {static_cast<CSettingsDlg*>(dataLinkPage_.data()),
                               static_cast<CSettingsDlg*>(transportPage_.data()),
                               static_cast<CSettingsDlg*>(sessionPage_.data()),
                               static_cast<CSettingsDlg*>(presentationPage_.data())})
        if (page) page->SetLocked(locked);
    cacheValid_ = false;
    UpdateControlStates();
}

void CIngesterDlg::SetAccessLevel(int level) {
    CStickyDlg::SetAccessLevel(level);
    for (CSettingsDlg* page : {static_cast<CSettingsDlg*>(dataLinkPage_.data()),
                               static_cast<CSettingsDlg*>(transportPage_.data()),
                               static_cast<CSettingsDlg*>(sessionPage_.data()),
                               static_cast<CSettingsDlg*>(presentationPage_.data()),
                               static_cast<CSettingsDlg*>(receptionStatusWnd_.data()),
                               static_cast<CSettingsDlg*>(acquisitionStatusWnd_.data())})
        if (page) page->SetAccessLevel(level);
    UpdateControlStates();
}

// The copies and pages a mission page left empty get the default class; a settings copy is of
// its layer's own class, so that it carries every value the layer keeps.
void CIngesterDlg::CreateDefaultObjects() {
    try {
        if (!settings_) settings_ = std::make_unique<CPellmoreSettings>();
        if (!dataLinkStatus_) dataLinkStatus_ = std::make_unique<CDataLinkLayerStatus>();
        if (!transportStatus_) transportStatus_ = std::make_unique<CTransportLayerStatus>();
        if (!sessionStatus_) sessionStatus_ = std::make_unique<CSessionLayerStatus>();
        if (!presentationStatus_) presentationStatus_ = std::make_unique<CPresentationLayerStatus>();
        auto fill = [](std::unique_ptr<CLayerSettings>& copy, CLayer* layer, auto makeDefault) {
            if (copy) return;
            copy = layer ? layer->NewSettings() : nullptr;
            if (!copy) copy = makeDefault();
        };
        fill(dataLinkSettings_, ingester_->GetDataLinkLayer(), [] { return std::make_unique<CDataLinkLayerSettings>(-1); });
        fill(transportSettings_, ingester_->GetTransportLayer(), [] { return std::make_unique<CTransportLayerSettings>(); });
        fill(sessionSettings_, ingester_->GetSessionLayer(), [] { return std::make_unique<CSessionLayerSettings>(); });
        fill(presentationSettings_, ingester_->GetPresentationLayer(),
             [] { return std::make_unique<CPresentationLayerSettings>(); });
    } catch (const std::bad_alloc&) {
        // What was not made stays empty; every step below skips it.
    }
}

// The default page of each layer whose page the mission page did not create; an xRIT
// session layer keeps "Image data" first.
void CIngesterDlg::CreateDefaultPages() {
    try {
        if (dataLinkSettings_ && !dataLinkPage_) dataLinkPage_ = new CDataLinkLayerSettingsDlg(this, c_.pages);
        if (transportSettings_ && !transportPage_) transportPage_ = new CTransportLayerSettingsDlg(this, c_.pages);
        if (sessionSettings_ && !sessionPage_) {
            sessionPage_ = dynamic_cast<CXRITSessionLayer*>(ingester_->GetSessionLayer())
                               ? new CXRITSessionLayerSettingsDlg(this, c_.pages)
                               : new CSessionLayerSettingsDlg(this, c_.pages);
        }
        CreatePresentationPage();
    } catch (const std::bad_alloc&) {
    }
}

int CIngesterDlg::DefaultStatusHeight(int column) const {
    auto* scroll = findChild<QScrollArea*>("status");
    if (!scroll || !scroll->widget()) return 1;
    const int whole = scroll->widget()->minimumSizeHint().height();
    auto* tab = qobject_cast<QScrollArea*>(c_.pages->currentWidget());
    if (!tab || !tab->widget()) return whole;
    // The tab's controls, the row of tabs and its frame, the row of "Apply settings" and the
    // splitter's handle.
    const int settings = tab->widget()->minimumSizeHint().height() + c_.pages->tabBar()->sizeHint().height() + 8 +
                         c_.apply->sizeHint().height() + 12;
    return std::clamp(column - settings, std::min(whole, column / 4), whole);
}

void CIngesterDlg::HideReceptionControls() {
    noReception_ = true;
    c_.receptionView->hide();
    c_.receptionView->GetSyncIndicator()->hide();
    c_.detailedReception->hide();
    c_.detailedAcquisition->hide();
}

// ---- Settings ----------------------------------------------------------------------------

void CIngesterDlg::ApplySettings() {
    if (!ingester_) return;
    if (settings_) {
        DoDataExchange(true);
        settings_->m_bStartAutomatically = startAutomatically_;
        ingester_->SetSettings(settings_.get());
    }
    ApplyDataLinkSettings();
    if (auto* copy = dynamic_cast<CTransportLayerSettings*>(transportSettings_.get()); copy && transportPage_) {
        transportPage_->ReadValues();
        const CTransportLayerSettings& edited = transportPage_->GetSettings();
        copy->outputFiles = edited.outputFiles;
        copy->lookForFiles = edited.lookForFiles;
        copy->sourcePath = edited.sourcePath;
        copy->archive.enabled = edited.archive.enabled;
        copy->archive.path = edited.archive.path;
        copy->archive.manage = edited.archive.manage;
        copy->archive.limit = edited.archive.limit;
        copy->noDataAlarms = edited.noDataAlarms;
        copy->filter.CopyFrom(edited.filter);
        ingester_->SetTransportLayerSettings(copy);
    }
    if (auto* copy = dynamic_cast<CSessionLayerSettings*>(sessionSettings_.get()); copy && sessionPage_) {
        sessionPage_->ReadValues();
        sessionPage_->PutValuesInto(copy);
        ingester_->SetSessionLayerSettings(copy);
    }
    ApplyPresentationSettings();
}

void CIngesterDlg::ShowSettings() {
    if (!ingester_) return;
    if (settings_ && ingester_->GetSettings(settings_.get())) {
        startAutomatically_ = settings_->m_bStartAutomatically;
        showOverlay_ = settings_->m_bDisplayOverlays;
        DoDataExchange(false);
    }
    ShowDataLinkSettings();
    if (auto* copy = dynamic_cast<CTransportLayerSettings*>(transportSettings_.get()); copy && transportPage_) {
        ingester_->GetTransportLayerSettings(copy, false, nullptr);
        CTransportLayerSettings& edited = transportPage_->GetSettings();
        edited.outputFiles = copy->outputFiles;
        edited.lookForFiles = copy->lookForFiles;
        edited.sourcePath = copy->sourcePath;
        edited.archive.enabled = copy->archive.enabled;
        edited.archive.path = copy->archive.path;
        edited.archive.manage = copy->archive.manage;
        edited.archive.limit = copy->archive.limit;
        edited.noDataAlarms = copy->noDataAlarms;
        edited.filter.CopyFrom(copy->filter);
        transportPage_->ShowValues();
    }
    if (auto* copy = dynamic_cast<CSessionLayerSettings*>(sessionSettings_.get()); copy && sessionPage_) {
        ingester_->GetSessionLayerSettings(copy, false, nullptr);
        sessionPage_->GetValuesFrom(*copy);
        sessionPage_->ShowValues();
    }
    ShowPresentationSettings();
}

void CIngesterDlg::OnApplySettings() {
    if (ingester_) {
        // Pressed again after the store refused the settings applied, with nothing edited
        // since: the ingester has them already, the store is asked to keep them once more.
        const bool saveOnly = unsaved_ && !unapplied_;
        if (!saveOnly) {
            ingester_->Log("Settings changed by user");
            ingester_->Alarm(StrFormat("The %s ingester settings have been changed.", GetIngesterName().c_str()), 0);
            unapplied_ = false;
            ApplySettings();
        }
        SaveAppliedSettings();
        if (saveOnly && !unsaved_) ingester_->Log("The settings applied are saved now");
    }
    unapplied_ = false;
    UpdateApplyRow();
    if (presentationPage_) presentationPage_->WarnOfNameClashes(nullptr);
    if (const std::string invalid = UnusableDataSourceSetting(); !invalid.empty())
        ShowMessageBox(this,
                       StrFormat("The data source setting \"%s\" is not usable: the %s ingester cannot be started "
                                 "until it is set.",
                                 invalid.c_str(), GetIngesterName().c_str()),
                       MessageIcon::kWarning);
}

void CIngesterDlg::SaveAppliedSettings() {
    std::string lost;
    {
        // Kept or lost together, and a loss counted in the operator's changes.
        RegDeferredSync oneSync;
        ingester_->SaveSettings(RegCurrentUser(), kRegistryRoot);
        lost = oneSync.End();
    }
    // What the store could not keep is said now (and by the next start, unless a later save
    // keeps it). The ingester goes on with the settings applied: only the store has the old.
    for (const std::string& notice : RegTakeStoreNotices()) {
        ingester_->Log("!!! " + notice);
        ingester_->Alarm(notice + ".", 2);
    }
    unsaved_ = !lost.empty();
    if (!unsaved_) return;
    const std::string line =
        lost + StrFormat(": the %s ingester runs with the settings applied, but the store still holds what it "
                         "held before; click \"Apply settings\" to save them again",
                         GetIngesterName().c_str());
    ingester_->Log("!!! " + line);
    ingester_->Alarm(line + ".", 2);
}

// While edits are pending the transport page keeps them; otherwise it follows the layer
// (whose filter tree grows as new file types arrive).
void CIngesterDlg::RefreshTransportSettings() {
    auto* copy = dynamic_cast<CTransportLayerSettings*>(transportSettings_.get());
    if (!ingester_ || !copy || !transportPage_ || unapplied_) return;
    bool changed = false;
    if (ingester_->GetTransportLayerSettings(copy, true, &changed) && changed) {
        transportPage_->GetSettings().filter.CopyFrom(copy->filter);
        transportPage_->ShowValues();
    }
}

// ---- Commands ----------------------------------------------------------------------------

// The data source as the layer has it; false when the page's ingester ingests nothing.
static bool IngestingSourceSettings(CIngester* ingester, std::unique_ptr<CLayerSettings>* record) {
    CLayer* layer = ingester ? ingester->GetDataLinkLayer() : nullptr;
    if (!layer) return false;
    *record = layer->NewSettings();
    auto* settings = dynamic_cast<CDataLinkLayerSettings*>(record->get());
    return settings && ingester->GetDataLinkLayerSettings(settings, false, nullptr) && settings->m_bIngestData;
}

std::string CIngesterDlg::UnusableDataSourceSetting() const {
    std::unique_ptr<CLayerSettings> record;
    if (!IngestingSourceSettings(ingester_.get(), &record)) return {};
    const auto& settings = static_cast<const CDataLinkLayerSettings&>(*record);
    return settings.m_pIngestDeviceSettings ? settings.m_pIngestDeviceSettings->InvalidSetting() : std::string();
}

bool CIngesterDlg::NoDataSourceChosen() const {
    std::unique_ptr<CLayerSettings> record;
    return IngestingSourceSettings(ingester_.get(), &record) &&
           !static_cast<const CDataLinkLayerSettings&>(*record).m_pIngestDeviceSettings;
}

std::string CIngesterDlg::StartRefusal(std::string* failure) const {
    // Settings that cannot open the data source would leave a start that only looks running.
    if (NoDataSourceChosen()) {
        if (failure) *failure = "No data source has been chosen.";
        return "no data source has been chosen";
    }
    if (const std::string invalid = UnusableDataSourceSetting(); !invalid.empty()) {
        if (failure) *failure = StrFormat("The data source setting \"%s\" is not usable.", invalid.c_str());
        return StrFormat("the data source setting \"%s\" is not usable", invalid.c_str());
    }
    return {};
}

bool CIngesterDlg::StartIngester() {
    if (!ingester_) return false;
    startFailure_.clear();
    if (IsRebuildingLatestData()) {
        // The worker still fills the layer's tree: the start follows it.
        startWhenRebuilt_ = true;
        c_.start->setEnabled(false);
        SetTextIfChanged(c_.state, "Starting once the filed data is read...");
        return true;
    }
    const std::string because = StartRefusal(&startFailure_);
    if (!because.empty()) {
        ingester_->Log("!!! Not started: " + because);
        ingester_->Alarm(
            StrFormat("The %s ingester could not be started because %s.", GetIngesterName().c_str(), because.c_str()),
            2);
        ShowStartFailed();
        return false;
    }
    c_.state->setText("Starting...");
    const bool ok = ingester_->Start(true, false, false);
    cacheValid_ = false;
    UpdateStatusText();
    if (!ok) {
        // The layers' own alarms say which failed and why.
        startFailure_ = "The ingester's layers could not be started (the alarms say which and why).";
        ShowStartFailed();
    }
    if (ok) {
        for (QObject* page : {static_cast<QObject*>(dataLinkPage_.data()), static_cast<QObject*>(transportPage_.data()),
                              static_cast<QObject*>(sessionPage_.data()), static_cast<QObject*>(presentationPage_.data())})
            PostRefreshControlStates(page);
        c_.fileTypes->clear();
        c_.results->clear();
        c_.receptionView->GetApplicationProcesses()->clear();
    }
    StartStatusTimers();
    return ok;
}

void CIngesterDlg::ShowStartFailed() {
    cacheValid_ = false;
    UpdateStatusText();
    SetTextIfChanged(c_.state, "Not ingesting: start failed");
    SetTextIfChanged(c_.reception, "Not started: " + startFailure_);
}

bool CIngesterDlg::StopIngester() {
    if (!ingester_) return false;
    if (startWhenRebuilt_) {
        startWhenRebuilt_ = false;
        cacheValid_ = false;
        UpdateStatusText();
        return true;
    }
    c_.state->setText("Stopping...");
    if (!ingester_->Stop(false, false)) {
        cacheValid_ = false;
        UpdateStatusText();
        return false;
    }
    c_.stop->setEnabled(false);
    c_.pause->setEnabled(false);
    c_.resume->setEnabled(false);
    return true;
}

bool CIngesterDlg::PauseIngester() {
    if (!ingester_) return false;
    c_.state->setText("Pausing...");
    if (!ingester_->Pause(false, false)) {
        cacheValid_ = false;
        UpdateStatusText();
        return false;
    }
    c_.pause->setEnabled(false);
    return true;
}

bool CIngesterDlg::ResumeIngester() {
    if (!ingester_) return false;
    c_.state->setText("Resuming...");
    if (!ingester_->Resume(false, false)) {
        cacheValid_ = false;
        UpdateStatusText();
        return false;
    }
    c_.resume->setEnabled(false);
    return true;
}

namespace {

struct Command {
    const char* alarm;
    const char* failure;
};

}  // namespace

// announce false: the command is refused before it runs, and the refusal raises its own alarm.
static bool RunCommand(CIngesterDlg* page, CIngester* ingester, const Command& command,
                       bool (CIngesterDlg::*action)(), bool announce = true) {
    const std::string name = page->GetIngesterName();
    if (ingester && announce) ingester->Alarm(StrFormat(command.alarm, name.c_str()), 1);
    if ((page->*action)()) return true;
    std::string message = StrFormat(command.failure, name.c_str());
    if (!page->GetStartFailure().empty()) message += "\n\n" + page->GetStartFailure();
    ShowMessageBox(page, message, MessageIcon::kWarning);
    return false;
}

void CIngesterDlg::OnStart() {
    const bool refused = !IsRebuildingLatestData() && !StartRefusal(nullptr).empty();
    RunCommand(this, ingester_.get(),
               {"The %s ingester has been started manually.", "The %s ingester could not be started."},
               &CIngesterDlg::StartIngester, !refused);
}

void CIngesterDlg::OnStop() {
    if (ingester_ && !ingester_->AreAllLayersStopped()) {
        // What a stop keeps: the queue and the productions it cuts short are taken up again by
        // the next start; only a file still arriving is lost with its run.
        const std::string question = StrFormat(
            "Stopping ingest ends the processing under way. Received files that are queued or being processed are "
            "kept and processed when the %s ingester starts again; a file still being received from a receiver or "
            "stream is lost.\n\nAre you sure you want to stop the %s ingester?",
            GetIngesterName().c_str(), GetIngesterName().c_str());
        if (ShowMessageBox(this, question, MessageIcon::kQuestion, MessageButtons::kYesNo, kIdNo) != kIdYes) return;
    }
    RunCommand(this, ingester_.get(),
               {"The %s ingester has been stopped manually.", "The %s ingester could not be stopped."},
               &CIngesterDlg::StopIngester);
}

void CIngesterDlg::OnPause() {
    RunCommand(this, ingester_.get(), {"The %s ingester has been paused.", "The %s ingester could not be paused."},
               &CIngesterDlg::PauseIngester);
}

void CIngesterDlg::OnResume() {
    RunCommand(this, ingester_.get(),
               {"The %s ingester has been resumed.", "The %s ingester could not be resumed."},
               &CIngesterDlg::ResumeIngester);
}

// ---- Status ------------------------------------------------------------------------------

void CIngesterDlg::StartStatusTimers() {
    if (!statusTimer_->isActive()) statusTimer_->start(isVisible() ? kShownStatusMs : kHiddenStatusMs);
    if (!transportTimer_->isActive()) transportTimer_->start();
}

void CIngesterDlg::StopStatusTimers() {
    statusTimer_->stop();
    transportTimer_->stop();
}

bool CIngesterDlg::StatusTimersRunning() const { return statusTimer_->isActive(); }

void CIngesterDlg::PollStatus() {
    if (!ingester_ || ingester_->AreAllLayersStopped()) StopStatusTimers();
    // A stop asked here ends with how many received files wait for the next start.
    if (ingester_) ingester_->TellHeldFilesAfterStop();
    UpdateStatusText();
    UpdateLayerStatus(true);
}

void CIngesterDlg::OnTimeCheck() {
    if (!ingester_) return;
    ingester_->CheckLogRollover();
    if (ingester_->CheckClockChange()) {
        // Every copy is read again at the next poll.
        for (CLayerStatus* status : {dataLinkStatus_.get(), static_cast<CLayerStatus*>(transportStatus_.get()),
                                     static_cast<CLayerStatus*>(sessionStatus_.get()),
                                     static_cast<CLayerStatus*>(presentationStatus_.get())})
            if (status) status->ResetStamp();
        UpdateLayerStatus(false);
    }
}

void CIngesterDlg::UpdateStatusText() {
    const IngesterStateAnswers state = AskIngesterState(ingester_.get());
    if (!cacheValid_ || !(state == cached_)) {
        const IngesterButtons buttons = ButtonsFor(state, IsLocked());
        c_.start->setEnabled(buttons.start);
        c_.stop->setEnabled(buttons.stop);
        c_.pause->setEnabled(buttons.pause);
        c_.resume->setEnabled(buttons.resume);
        const std::string text = StateTextFor(state);
        if (!text.empty()) SetTextIfChanged(c_.state, text);
        const bool stopped = state.stopped;
        for (CLayerSettingsDlg* page : {static_cast<CLayerSettingsDlg*>(dataLinkPage_.data()),
                                        static_cast<CLayerSettingsDlg*>(transportPage_.data()),
                                        static_cast<CLayerSettingsDlg*>(sessionPage_.data()),
                                    static_cast<CLayerSettingsDlg*>(presentationPage_.data())})
            if (page) {
                page->SetIngesterStopped(stopped);
                PostRefreshControlStates(page);
            }
        cached_ = state;
        cacheValid_ = true;
    }
    const auto* output = ingester_ ? dynamic_cast<CPresentationLayer*>(ingester_->GetPresentationLayer()) : nullptr;
    const int image = NextTabImage(state, tabImage_, output && output->IsJobWaitingForStorage());
    if (image != tabImage_) {
        tabImage_ = image;
        if (tabs_) tabs_->SetTabImage(id_, image);
    }
}

void CIngesterDlg::UpdateLayerStatus(bool changedOnly) {
    if (!ingester_) return;
    std::string text;
    // After a failed start the reception line keeps saying why until the next start.
    // A file ingester receives nothing itself: its reception line says where its files come from.
    if (startFailure_.empty() && noReception_)
        SetTextIfChanged(c_.reception, "No reception: received files are taken from the source folder");
    else if (startFailure_.empty() && ingester_->GetDataLinkLayerStatusText(&text))
        SetTextIfChanged(c_.reception, text);
    if (ingester_->GetTransportLayerStatusText(&text)) SetTextIfChanged(c_.acquisition, text);
    if (ingester_->GetSessionLayerStatusText(&text)) SetTextIfChanged(c_.session, text);
    if (ingester_->GetPresentationLayerStatusText(&text)) SetTextIfChanged(c_.output, text);

    bool changed = false;
    if (transportStatus_ && ingester_->GetTransportLayerStatus(transportStatus_.get(), changedOnly, &changed) &&
        (changed || !changedOnly)) {
        DropRowsNotIn(c_.fileTypes, transportStatus_->m_types);
        for (const auto& [code, row] : transportStatus_->m_types) SetRow(c_.fileTypes, code, Q(row.m_strTypeName), row.m_nFiles);
    }
    changed = false;
    if (sessionStatus_ && ingester_->GetSessionLayerStatus(sessionStatus_.get(), changedOnly, &changed) &&
        (changed || !changedOnly)) {
        DropRowsNotIn(c_.results, sessionStatus_->m_results);
        for (const auto& [code, row] : sessionStatus_->m_results)
            SetRow(c_.results, code, QString::asprintf("%04d ", code) + Q(row.m_strText), row.m_nCount);
    }
    changed = false;
    if (presentationStatus_ &&
        ingester_->GetPresentationLayerStatus(presentationStatus_.get(), changedOnly, &changed) &&
        (changed || !changedOnly) && presentationStatus_->GetTreeCopy()) {
        RefreshLatestDataTree(*presentationStatus_->GetTreeCopy());
        if (presentationPage_) presentationPage_->SetStatusTree(presentationStatus_->GetTreeCopy());
    }
    UpdateStatusWindows();
}

// ---- Going -------------------------------------------------------------------------------

bool CIngesterDlg::Shutdown() {
    if (shutDown_) return alarmWindowLetGo_;
    shutDown_ = true;
    statusTimer_->stop();
    transportTimer_->stop();
    logTimer_->stop();
    tabs_ = nullptr;
    if (!ingester_) return true;
    startWhenRebuilt_ = false;
    if (IsRebuildingLatestData()) {
        if (auto* layer = dynamic_cast<CPresentationLayer*>(ingester_->GetPresentationLayer())) layer->StopRebuild();
        EndLatestDataRebuild();
    }
    // Bounded either way: a layer that does not stop is logged and left to its own thread.
    ingester_->NoteClosing();
    StopIngesterBounded(*ingester_, kStopTimeoutMs, pumpOnStop_);
    if (HasWindow()) ApplySettings();
    // Every changed value is flushed to disk; a save that holds the close up says so.
    const auto saving = std::chrono::steady_clock::now();
    ingester_->SaveSettings(RegCurrentUser(), kRegistryRoot);
    const std::chrono::duration<double> saved = std::chrono::steady_clock::now() - saving;
    if (saved.count() >= 1.0)
        ingester_->Log(StrFormat("Closing: saving the settings took %.1f seconds", saved.count()));
    // A layer that has not stopped may still raise alarms after the main window's alarms window
    // has gone: from here they reach only the alarm mail. A logger busy past its lock's wait
    // keeps it, and says so to the main window, which then keeps it too.
    alarmWindowLetGo_ = ingester_->DetachAlarmWindow();
    ReleaseIngester(std::move(ingester_));
    return alarmWindowLetGo_;
}

}  // namespace halvarn
