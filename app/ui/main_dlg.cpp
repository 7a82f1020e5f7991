#include "app/ui/main_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QTabBar>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <csignal>
#include <cstring>
#include <strings.h>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ui/about_dlg.h"
#include "app/ui/app_icon.h"
#include "app/ui/enabled_ingesters_dlg.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "app/ui/pellmore_app.h"
#include "app/ui/sys_tray_icon.h"
#include "foundation/alarm_mail_queue.h"
#include "foundation/logger.h"
#include "foundation/registry_helpers.h"
#include "foundation/ui/logger_alarms_dlg.h"
#include "foundation/ui/logger_dlg.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/modal_close.h"
#include "foundation/ui/path_dlg.h"
#include "foundation/ui/tab_order.h"
#include "layers/clock_change_monitor.h"
#include "outputs/tcpip_output.h"
#include "platform/format.h"
#include "platform/system_info.h"

namespace halvarn {

namespace {

// What a window manager's title bar and frame take beside the window itself.
constexpr int kTitleBarRoom = 60;

std::string StickyKey() { return std::string(kRegistryRoot) + "\\Sticky"; }
// Under the sticky key: the ingester id of the page shown last.
constexpr char kLastPageValue[] = "Last page";

bool ShiftHeld() {
    CPellmoreApp* app = CPellmoreApp::Get();
    return app && app->ShiftHeldAtStart();
}

void AppLog(const std::string& text) {
    if (CPellmoreApp* app = CPellmoreApp::Get()) app->Log(text);
}

void AppAlarm(const std::string& text, int level) {
    if (CPellmoreApp* app = CPellmoreApp::Get()) app->Alarm(text, level);
}

// The close's own alarm; from here on the logs' closes share one wait for their alarm mails.
void CloseAlarm(const std::string& text) {
    CAlarmMailQueue::NoteProgramClosing();
    AppAlarm(text, 1);
}

}  // namespace

CPellmoreMainDlg::CPellmoreMainDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(kApplicationName);
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    auto* top = new QVBoxLayout(this);
    tabs_ = new CIngesterTabCtrl(this);
    top->addWidget(tabs_, 1);
    auto* row = new QHBoxLayout;
    auto* help = new QPushButton("Help...", this);
    auto* about = new QPushButton("About...", this);
    auto* diagnostics = new QPushButton("Diagnostics...", this);
    alarmsButton_ = new QPushButton("Alarms", this);
    alarmsButton_->setCheckable(true);
    alarmsButton_->setToolTip("Alarms");
    auto* ingesters = new QPushButton("Ingesters...", this);
    auto* exit = new QPushButton("Exit", this);
    exit->setAutoDefault(false);
    for (QPushButton* b : {help, about, diagnostics, alarmsButton_, ingesters}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addStretch(1);
    row->addWidget(exit);
    BuildAccessControls(row, diagnostics, ingesters, exit);
    top->addLayout(row);
    connect(help, &QPushButton::clicked, this, &CPellmoreMainDlg::OnHelp);
    connect(about, &QPushButton::clicked, this, &CPellmoreMainDlg::OnAbout);
    connect(diagnostics, &QPushButton::clicked, this, &CPellmoreMainDlg::OnDiagnostics);
    connect(ingesters, &QPushButton::clicked, this, &CPellmoreMainDlg::OnIngesters);
    connect(exit, &QPushButton::clicked, this, &CPellmoreMainDlg::OnExit);
    // Ctrl+Q is the desktop's key for quitting: the close box's way, lock rule included. It
    // works from the program's modeless windows too (alarms, status), not past a modal dialog.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, [this] { reject(); });
    connect(alarmsButton_, &QPushButton::toggled, this, [this](bool shown) {
        if (alarms_) static_cast<QWidget*>(alarms_)->setVisible(shown);
    });
    timer_ = new QTimer(this);
    timer_->setInterval(10000);
    connect(timer_, &QTimer::timeout, this, &CPellmoreMainDlg::OnTimer);
    // The designed size, as far as the screen allows (a title bar's room left).
    QSize size(1100, 720);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(0, kTitleBarRoom));
    resize(size);
}

CPellmoreMainDlg::~CPellmoreMainDlg() { Shutdown(); }

void CPellmoreMainDlg::Initialise() {
    // Shift held at start: every remembered window placement goes.
    if (ShiftHeld()) {
        const RegPlacementWrites placements;
        DeleteRegistryTree(RegCurrentUser(), StickyKey());
    }
    RestorePlacement();
    // The folder choosers of the settings pages name no key of their own.
    CPathDlg::SetDefaultStickyKey(RegCurrentUser(), StickyKey());
    CPellmoreApp* app = CPellmoreApp::Get();
    try {
        alarms_ = new CLoggerAlarmsDlg(this);
        alarms_->SetStickyKey(RegCurrentUser(), StickyKey());
        alarms_->SetNotifyWindow(this);
        if (app) alarms_->SetLogger(app->GetLogger());
        alarms_->Create();
        connect(alarms_, &CStatusDlg::statusShown, this, [this](CStatusDlg* window, bool shown) {
            if (window == alarms_ && isVisible()) alarmsButton_->setChecked(shown);
        });
        alarmSink_ = std::make_unique<CAlarmsWindowSink>(alarms_);
        if (app) app->GetLogger()->SetAlarmWindow(alarmSink_.get());
    } catch (const std::bad_alloc&) {
        alarms_ = nullptr;
    }
    // The tray icon, with the window's icon and title; the alarms window's balloons go there
    // (without a notification area they fail, and the alarms window opens instead).
    setWindowIcon(GetApplicationIcon());
    tray_ = std::make_unique<CPellmoreSysTrayIcon>(this);
    tray_->Create();
    if (alarms_) alarms_->SetTrayNotifier(tray_.get(), CPellmoreSysTrayIcon::kIconId);
    clock_ = std::make_unique<CClockChangeMonitor>();
    settings_.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
    settings_.accessLevel = 0;
    // Every start is at "Normal"; the lock survives. Pages take both as they are added.
    ShowAccessLevel(settings_.accessLevel);
    ReadLockState(RegCurrentUser(), kRegistryRoot, &lock_);
    AddIngesterPages();
    SetLocked(lock_.locked);
    // The page the operator last looked at, when it is still shown.
    ShowIngesterPage(tabs_->GetIdAt(0));
    HKEY sticky = nullptr;
    uint32_t last = 0;
    if (OpenRegistryKey(RegCurrentUser(), StickyKey(), &sticky, nullptr, false) == kRegSuccess) {
        if (RegGetDword(sticky, kLastPageValue, &last) == kRegSuccess) ShowIngesterPage(static_cast<int>(last));
        CloseRegistryKey(sticky);
    }
    // A new user starts on the EUMETCast HRIT page, whose log says where to put the files.
    if (settings_.firstRun) ShowIngesterPage(2);
    // The page shown now is the last one too, should the operator never change it.
    RememberCurrentPage();
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { RememberCurrentPage(); });
    // The row of tabs has the focus, not a page's Start button: Space or Enter after the window
    // opens starts nothing.
    tabs_->tabBar()->setFocus(Qt::OtherFocusReason);
    timer_->start();
    AppLog("Initialisation complete");
}

void CPellmoreMainDlg::RememberCurrentPage() {
    const RegPlacementWrites placement;  // where the operator left the window: no setting
    HKEY key = nullptr;
    // Pages taken down at exit move the current tab: not the operator's choice.
    if (shutDown_ || tabs_->GetCurrentId() <= 0 ||
        OpenRegistryKey(RegCurrentUser(), StickyKey(), &key, nullptr, true) != kRegSuccess)
        return;
    RegSetDword(key, kLastPageValue, static_cast<uint32_t>(tabs_->GetCurrentId()));
    CloseRegistryKey(key);
}

CIngesterDlg* CPellmoreMainDlg::GetPage(int id) const {
    const auto it = pages_.find(id);
    return it == pages_.end() ? nullptr : it->second;
}

bool CPellmoreMainDlg::AddIngesterPages() {
    DestroyIngesterPages();
    bool ok = true;
    for (int id = GetFirstIngesterId(); id > 0; id = GetNextIngesterId(id))
        if (!AddIngesterPage(id, -1)) ok = false;
    return ok;
}

bool CPellmoreMainDlg::AddIngesterPage(int id, int afterId) {
    if (id <= 0) return false;
    if (!settings_.enabledIngesters.count(id)) settings_.enabledIngesters[id] = false;
    if (!settings_.enabledIngesters[id]) return true;
    CIngesterDlg* page = GetPage(id);
    const bool isNew = !page;
    CPellmoreApp* app = CPellmoreApp::Get();
    if (isNew) {
        if (temporaryFolder_.empty() && app) temporaryFolder_ = app->GetTemporaryFolder();
        page = CreateIngesterDlg(id, temporaryFolder_, tabs_);
        if (!page) return false;
    }
    if (ShiftHeld()) {
        const RegPlacementWrites placements;
        DeleteRegistryTree(RegCurrentUser(), StrFormat("%s\\%s%s", kRegistryRoot, page->GetIngesterName().c_str(), "\\Sticky"));
    }
    if (isNew) {
        // All before the page is shown: showing it (the first tab is shown as it is inserted)
        // creates it, which may start the ingester. Its log and its clean working folder must
        // be there by then.
        if (app) page->SetLoggerSettings(*app->GetLogger());
        page->DeleteLeftOverFiles();
        page->SetTabCtrl(tabs_);
        page->setWindowFlags(Qt::Widget);
    }
    if (tabs_->InsertIngesterTab(id, page->GetIngesterName(), afterId, page) < 0) {
        if (isNew) delete page;
        return false;
    }
    if (!isNew) return true;
    page->Create();
    pages_[id] = page;
    ApplyLockToPage(page);
    ChainTabOrder(this);
    return true;
}

bool CPellmoreMainDlg::RemoveIngesterPage(int id) {
    if (id <= 0) return false;
    CIngesterDlg* page = GetPage(id);
    if (!page) return false;
    tabs_->RemoveIngesterTab(id);
    if (!page->Shutdown()) alarmSinkHeld_ = true;
    delete page;
    pages_.erase(id);
    return true;
}

void CPellmoreMainDlg::DestroyIngesterPages() {
    for (auto& [id, page] : pages_) {
        if (!page->Shutdown()) alarmSinkHeld_ = true;
        delete page;
    }
    pages_.clear();
    tabs_->clear();
    tabs_->ForgetAllIds();
}

void CPellmoreMainDlg::ShowIngesterPage(int id) {
    if (GetPage(id)) tabs_->SelectIngesterTab(id);
}

void CPellmoreMainDlg::ApplyEnabledIngesters() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int current = tabs_->GetCurrentId();
    const int currentIndex = tabs_->currentIndex();
    int previous = 0;
    for (int id = GetFirstIngesterId(); id > 0; id = GetNextIngesterId(id)) {
        if (settings_.IsShown(id)) {
            AddIngesterPage(id, previous);
            previous = id;
        } else if (GetPage(id)) {
            RemoveIngesterPage(id);
            if (id == current) current = 0;
        }
    }
    ChainTabOrder(this);
    if (current == 0 && tabs_->count() > 0)
        tabs_->setCurrentIndex(currentIndex < tabs_->count() ? currentIndex : tabs_->count() - 1);
    else if (current != 0)
        tabs_->SelectIngesterTab(current);
    QApplication::restoreOverrideCursor();
}

void CPellmoreMainDlg::OnIngesters() {
    CEnabledIngestersDlg dialog(&settings_, this);
    if (dialog.exec() == QDialog::Accepted) ApplyEnabledIngesters();
}

void CPellmoreMainDlg::OnDiagnostics() {
    CPellmoreApp* app = CPellmoreApp::Get();
    if (!app) return;
    CLoggerDlg dialog(this);
    dialog.SetStickyKey(RegCurrentUser(), StickyKey());
    dialog.GetLogger().CopyFrom(*app->GetLogger());
    if (dialog.exec() != QDialog::Accepted) return;
    ApplyDiagnostics(dialog.GetLogger());
}

void CPellmoreMainDlg::ApplyDiagnostics(CLogger& edited) {
    CPellmoreApp* app = CPellmoreApp::Get();
    if (!app) return;
    CLogger* logger = app->GetLogger();
    struct Notified {
        bool logging = false, alarms = false;
        std::string address;
    };
    auto read = [](CLogger& from) {
        Notified n;
        from.GetSettings(&n.logging, nullptr, nullptr, &n.alarms, nullptr, &n.address, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr);
        return n;
    };
    const Notified before = read(*logger);
    const Notified after = read(edited);
    const bool addressChanged =
        before.alarms && after.alarms && strcasecmp(before.address.c_str(), after.address.c_str()) != 0;
    const std::string addressAlarm =
        StrFormat("The destination address for email alarms has been changed to <%s>.", after.address.c_str());
    AppLog("Diagnostics settings changed by user");
    AppAlarm("The diagnostics settings have been changed.", 0);
    // What is switched off is said while it is still on; an address change reaches both addresses.
    if (before.logging && !after.logging) {
        AppLog("Logging disabled by user");
        AppAlarm("Activity logging has been switched off.", 0);
    }
    if (addressChanged) AppAlarm(addressAlarm, 0);
    if (before.alarms && !after.alarms) {
        AppLog("Email alarms disabled by user");
        AppAlarm("Email alarms have been switched off.", 0);
    }
    logger->CopyFrom(edited);
    for (auto& [id, page] : pages_) page->SetLoggerSettings(*logger);
    if (!before.logging && after.logging) {
        AppLog("Logging enabled by user");
        AppAlarm("Activity logging has been switched on.", 0);
    }
    if (addressChanged) AppAlarm(addressAlarm, 0);
    if (!before.alarms && after.alarms) {
        AppLog("Email alarms enabled by user");
        AppAlarm("Email alarms have been switched on.", 0);
    }
    logger->Save(RegCurrentUser(), std::string(kRegistryRoot) + "\\Logger", nullptr);
}

void CPellmoreMainDlg::OnAbout() {
    CMorvaneAboutDlg dialog(this);
    dialog.exec();
}

void CPellmoreMainDlg::OnExit() {
    // The pages apply and store their unapplied settings as they close: say so, so that nobody
    // exits to throw them away.
    bool unapplied = false;
    for (const auto& [id, page] : pages_) unapplied = unapplied || (page && page->HasUnappliedChanges());
    // Products waiting for a TCP/IP peer live in memory only: the close drops them.
    const size_t waiting = CTCPIPOutput::ProductsWaiting();
    const std::string dropped =
        waiting ? StrFormat(" %zu product%s waiting for a TCP/IP peer %s dropped.", waiting, waiting == 1 ? "" : "s",
                            waiting == 1 ? "is" : "are")
                : std::string();
    // A store that refused the last writes (a full disk) may refuse the close's too: no promise,
    // and the settings it lacks are said even with nothing unapplied, for the close saves them.
    const std::string refusal = RegUnsavedSettingsReason();
    std::string settings;
    if (unapplied)
        settings = refusal.empty() ? " Settings you have changed but not applied will be applied and kept."
                                   : " Settings you have changed but not applied will be applied.";
    if (!refusal.empty() && (unapplied || RegUnsavedSettingsCount() > 0))
        settings += " Saving the settings will be tried as the program closes, but the settings store " + refusal + ".";
    const std::string question = StrFormat(
        "Exiting %s will stop any ingesting in progress. Received files taken from a folder that are queued or "
        "being processed are kept and processed at the next start; files from a receiver or stream that are still "
        "queued or being received are lost.%s%s\n\nAre you sure you want to exit?",
        kApplicationName, dropped.c_str(), settings.c_str());
    if (ShowMessageBox(this, question, MessageIcon::kQuestion, MessageButtons::kYesNo, kIdNo) != kIdYes) return;
    CloseNow("Closed by user", "The software has been closed.");
}

namespace {
std::function<bool()> g_shutdownProbe;
}  // namespace

void CPellmoreMainDlg::SetShutdownProbe(std::function<bool()> probe) { g_shutdownProbe = std::move(probe); }

void CPellmoreMainDlg::EndSession() { CloseNow("Computer is shutting down", "The computer has been shut down."); }

void CPellmoreMainDlg::CloseNow(const std::string& reason, const std::string& alarm) {
    if (closing_) return;
    closing_ = true;
    AppLog(reason);
    // A dialog or question still open would hold the close in its loop, or ask as it goes: each
    // goes first, and only what was confirmed before is kept.
    for (const std::string& line : CloseModalWindows()) AppLog(line);
    CloseAlarm(alarm);
    accept();
}

void CPellmoreMainDlg::BringToFront() {
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

void CPellmoreMainDlg::CloseBySignal(int signal) {
    if (closing_) return;
    // At shutdown the service manager ends the session's programs with SIGTERM.
    if (signal == SIGTERM && (g_shutdownProbe ? g_shutdownProbe() : SystemIsShuttingDown())) {
        EndSession();
        return;
    }
    CloseNow(StrFormat("Closed by signal %s", signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP"),
             "The software has been closed.");
}

void CPellmoreMainDlg::reject() {
    if (lock_.locked) {
        ShowMessageBox(this, StrFormat("You cannot exit %s while it is locked.", kApplicationName),
                       MessageIcon::kWarning);
        return;
    }
    OnExit();
}

void CPellmoreMainDlg::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    event->ignore();
    reject();
}

void CPellmoreMainDlg::OnTimer() {
    AppLog("");  // the daily roll-over of the application log
    // A write of the settings that the store could not keep, said within the timer's period.
    if (CPellmoreApp* app = CPellmoreApp::Get()) app->TellLostSettings(true);
    if (clock_ && clock_->Poll()) {
        AppLog("System time has changed");
        AppAlarm("The system time has changed.", 0);
    }
}

void CPellmoreMainDlg::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    AppLog("Closing");
    SavePlacement();
    timer_->stop();
    settings_.firstRun = false;
    settings_.Save(RegCurrentUser(), kRegistryRoot, nullptr);
    // The pages first: their layers raise alarms as they stop (a send cut short, a mail that
    // failed), and every page's logger hands them to the alarms window until the page has
    // taken it away.
    DestroyIngesterPages();
    CPellmoreApp* app = CPellmoreApp::Get();
    if (app && !app->GetLogger()->SetAlarmWindow(nullptr)) alarmSinkHeld_ = true;
    // The window goes only once no delivery can reach it: the sink is cut off from it first.
    // A logger that could not be made to let go of the sink still holds it, so the sink then
    // stays (cut off) for the rest of the process rather than being freed under that logger.
    if (alarmSink_) alarmSink_->Close();
    delete alarms_;
    alarms_ = nullptr;
    if (alarmSinkHeld_) {
        AppLog("Closing: a logger busy beyond its wait still holds the alarms window's sink; it is left cut off");
        (void)alarmSink_.release();
    } else {
        alarmSink_.reset();
    }
    if (tray_) tray_->Remove();
    tray_.reset();
}

}  // namespace halvarn
