#include "app/ui/pellmore_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/app_names.h"
#include "app/app_settings.h"
#include "app/ingester_state.h"
#include "app/instance_raise.h"
#include "app/program_startup.h"
#include "app/ui/main_dlg.h"
#include "app/ui/wait_notice_dlgs.h"
#include "foundation/alarm_mail_queue.h"
#include "foundation/archive_folders.h"
#include "foundation/logger.h"
#include "foundation/netcdf_reader.h"
#include "foundation/path_utils.h"
#include "foundation/registry_helpers.h"
#include "foundation/ui/message_box.h"
#include "halvarn_version.h"
#include "layers/message_pump.h"
#include "layers/under_way_mark.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/special_folders.h"

namespace halvarn {

namespace {

CPellmoreApp* g_app = nullptr;
int g_signalPipe[2] = {-1, -1};
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Only notes the ask and writes one byte: the window thread does the rest.
void OnSignal(int signal) {
    // A service manager's stop reaches the netCDF readers too: none is taken for broken.
    NoteNetCDFReadersCloseAsked();
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
}

// Waits of the layers keep the window painted and the signal watch alive; the operator's
// input waits until they are done.
void PumpWindowMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Without a screen to show it on, a message goes to the standard error only.
bool Headless() {
    const QString platform = QGuiApplication::platformName();
    return platform == "offscreen" || platform == "minimal";
}

}  // namespace

CPellmoreApp::CPellmoreApp() : logger_(std::make_unique<CLogger>()) { g_app = this; }

CPellmoreApp::~CPellmoreApp() {
    // Its watch calls back into this object.
    delete signalNotifier_;
    if (g_app == this) g_app = nullptr;
}

CPellmoreApp* CPellmoreApp::Get() { return g_app; }

std::string CPellmoreApp::AlreadyRunningMessage(bool raised) {
    if (raised)
        return StrFormat("%s is already running on this computer.\n\nIts window has been brought to the front.",
                         kApplicationName);
    return StrFormat("%s is already running on this computer.\n\nClick its button in the task bar to activate it.",
                     kApplicationName);
}

void CPellmoreApp::ListenForRaiseRequests() {
    raise_ = std::make_unique<CRaiseRequestChannel>();
    if (!raise_->Listen(CRaiseRequestChannel::DefaultPath())) {
        raise_.reset();
        return;
    }
    auto* notifier = new QSocketNotifier(raise_->Descriptor(), QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [this] {
        if (raise_ && raise_->TakeRequests(mainWindow_ != nullptr) && mainWindow_) {
            Log("Brought to the front by a second start");
            mainWindow_->BringToFront();
        }
    });
    raiseNotifier_ = notifier;
}

bool CPellmoreApp::Log(const std::string& text) { return logger_->Log(text); }

bool CPellmoreApp::Alarm(const std::string& text, int level) { return logger_->RaiseAlarm(text, level); }

void CPellmoreApp::GetVersion(int* major, int* minor, int* build) const {
    if (major) *major = HALVARN_VERSION_MAJOR;
    if (minor) *minor = HALVARN_VERSION_MINOR;
    if (build) *build = HALVARN_VERSION_BUILD;
}

void CPellmoreApp::CatchTerminationSignals() {
    if (g_signalPipe[0] >= 0) return;
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kTerminationSignals) sigaction(signal, &action, nullptr);
}

void CPellmoreApp::ReleaseTerminationSignals() {
    if (g_signalPipe[0] < 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kTerminationSignals) sigaction(signal, &action, nullptr);
    // One that came while it was caught ends the process as it would have then.
    unsigned char byte = 0;
    if (read(g_signalPipe[0], &byte, 1) == 1) raise(byte);
}

void CPellmoreApp::WatchTerminationSignals() {
    CatchTerminationSignals();
    if (g_signalPipe[0] < 0) return;
    // A signal caught earlier in the start is in the pipe already: it is read at the first turn.
    signalNotifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(signalNotifier_, &QSocketNotifier::activated, qApp, [this] { OnTerminationSignal(); });
}

void CPellmoreApp::OnTerminationSignal() {
    unsigned char byte = 0;
    while (read(g_signalPipe[0], &byte, 1) == 1) {
        // Before the window's loop runs, a close would end no loop (the start pumps messages
        // while its window is made): the window takes it as its loop begins.
        if (mainWindow_ && windowRunning_) mainWindow_->CloseBySignal(byte);
        else if (heldSignal_ == 0) heldSignal_ = byte;
    }
}

bool CPellmoreApp::InitInstance(QApplication& qt) {
    // Shift at start: noted before anything else can take the time.
    shiftHeld_ = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;

    // 1-2. Settings of the earlier product name, and one output kind's key, moved once.
    MigrateRegistryKey(kOldRegistryRoot, kRegistryRoot, "Migrated");
    const std::string prefix =
        StrFormat("%s\\%s\\Output%s%s\\%d%s\\", kRegistryRoot, "EUMETCast Other", "\\Outputs", "\\File types", 6, "\\Outputs");
    MigrateRegistryKey(StrFormat("%s%d", prefix.c_str(), 1116), StrFormat("%s%d", prefix.c_str(), 1120), "Migrated");

    // 3-4. Program folder; the per-user temporary folder (0700).
    programFolder_ = GetApplicationFolder();
    temporaryFolder_ = MakePrivateTemporaryFolder();

    // 6. One instance per user.
    instance_ = std::make_unique<CSingleInstanceLock>();
    std::string why;
    const bool alone = instance_->Acquire(&why);
    if (alone && !instance_->Held()) std::fprintf(stderr, "Running without the single-instance lock: %s\n", why.c_str());
    if (!alone) {
        instance_.reset();
        // The running instance brings its window forward when asked.
        const bool raised = CRaiseRequestChannel::AskToRaise(CRaiseRequestChannel::DefaultPath(), 5000);
        const std::string message = AlreadyRunningMessage(raised);
        std::fprintf(stderr, "%s\n", message.c_str());
        // Nothing to close in order: a signal ends this start at once, its message open or not.
        ReleaseTerminationSignals();
        if (!Headless()) ShowMessageBox(nullptr, message, MessageIcon::kInformation);
        return false;
    }

    ListenForRaiseRequests();
    ShowOpeningDlg(true);
    // What the start writes (a first start: every default setting) goes in one transaction
    // with one sync, until the window is there.
    std::optional<RegDeferredSync> startWrites(std::in_place);

    // 9-10. The application logger and its default folder.
    logger_->SetName(kApplicationName);
    const std::string loggerKey = StrFormat("%s%s", kRegistryRoot, "\\Logger");
    const bool newUser = !RegistryKeyExists(RegCurrentUser(), loggerKey);
    logger_->Load(RegCurrentUser(), loggerKey, true, nullptr);
    if (newUser) {
        // A new user's program keeps its logs, so that the first start tells where things are.
        const bool enabled = true;
        logger_->SetSettings(&enabled, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    CDatedArchive archive;
    if (logger_->GetSettings(nullptr, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr) &&
        archive.path.empty()) {
        std::string folder = GetApplicationDataFolder();
        if (folder.empty()) folder = programFolder_;
        if (!folder.empty()) {
            ResolveFolder(folder, "Log files", &archive.path, false);
            logger_->SetSettings(nullptr, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
        }
    }
    if (newUser) logger_->Save(RegCurrentUser(), loggerKey, nullptr);

    // 11-13. Start lines, the start alarm, the default map options.
    Log("+++ Starting +++");
    Log(GetWindowsVersionText(false, true));
    FileVersion version;
    GetFileVersion(GetRunningProgramPath(), version);
    Log(StrFormat("%s v%s", kApplicationName, FormatVersion(version).empty() ? HALVARN_VERSION_TEXT
                                                                            : FormatVersion(version).c_str()));
    // The alarm mails an earlier close could not send in time go first.
    logger_->SendKeptAlarmMail();
    Alarm("The software has been started.", 1);
    // A settings store the program cannot use as it should: said before anything else, and
    // as an alarm once the window is there to list it.
    const std::vector<std::string> storeNotices = RegTakeStoreNotices();
    for (const std::string& notice : storeNotices) {
        std::fprintf(stderr, "%s\n", notice.c_str());
        Log("!!! " + notice);
    }
    RegisterProgramClasses();
    InstallDefaultMapOptions([this](const std::string& line) { Log(line); }, newUser);
    // Received netCDF files are parsed only by the reader process: without one that works
    // they wait (one there is tried again every few minutes).
    const bool missing = !NetCDFReaderProblem().empty();
    if (std::string problem = CheckNetCDFReader(); !problem.empty()) {
        problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
        const std::string kept =
            problem + ": received netCDF files are kept in their source folders until it is " +
            (missing ? std::string("there and the program is started again")
                     : StrFormat("mended (it is tried again every %u minutes)", GetNetCDFReaderRetrySeconds() / 60));
        Log("!!! " + kept);
        Alarm(kept + ".", 2);
    }

    // 14. The main window; its close ends the run. A termination signal closes it in order.
    WatchTerminationSignals();
    SetMessagePump(&PumpWindowMessages);
    CPellmoreMainDlg window;
    mainWindow_ = &window;
    QObject::connect(&window, &QDialog::finished, &qt, &QApplication::quit);
    // The session manager's request at the end of the desktop session.
    QObject::connect(&qt, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager&) {
        window.EndSession();
    });
    window.Initialise();
    startWrites.reset();
    for (const std::string& notice : storeNotices) Alarm(notice + ".", 2);
    // Settings the start wrote that the store could not keep.
    TellLostSettings(true);
    ShowOpeningDlg(false);
    window.show();
    QTimer::singleShot(0, &window, [this, &window] {
        windowRunning_ = true;
        if (heldSignal_ != 0) window.CloseBySignal(heldSignal_);
    });
    qt.exec();
    windowRunning_ = false;
    // The alarms of the close reach the alarm mail, or are kept for the next start.
    CAlarmMailQueue::NoteProgramClosing();
    ShowClosingDlg(true);
    // A reader process that spins on a damaged file must not hold up the layers' stop.
    StopNetCDFReaders();
    {
        // Every page saves its settings as it closes: one sync of the store for them all.
        RegDeferredSync oneSync;
        window.Shutdown();
    }
    // Settings the close saved that the store could not keep (the next start says it again).
    TellLostSettings(false);
    ShowClosingDlg(false);
    SetMessagePump(nullptr);
    mainWindow_ = nullptr;
    return true;
}

void CPellmoreApp::TellLostSettings(bool alarm) {
    for (const std::string& notice : RegTakeStoreNotices()) {
        std::fprintf(stderr, "%s\n", notice.c_str());
        Log("!!! " + notice);
        if (alarm) Alarm(notice + ".", 2);
    }
    // Where windows were left, not kept: no setting is lost, a plain line says it.
    for (const std::string& remark : RegTakeStoreRemarks()) Log(remark);
}

int CPellmoreApp::ExitInstance() {
    delete raiseNotifier_;
    raiseNotifier_ = nullptr;
    raise_.reset();
    if (!instance_) return 0;
    const bool released = WaitForReleasedIngesters(10000);
    if (!released)
        Log("!!! Some layers had not stopped when the program closed; the received files held for them are "
            "taken again at the next start");
    // The program's own alarm mails go, or are kept for the next start, before it says it closed.
    logger_->EndAlarmMail();
    Log("--- Closed ---");
    RegCloseStore();
    instance_.reset();
    if (!released) {
        // A layer's worker still runs on the program's objects: the process ends here, before
        // anything is destroyed under it. The log is written unbuffered, the store is closed, and
        // the files under way stay held for the next start, marked as work it ended itself.
        EndWorkUnderWay();
        // The alarm mails of the layers still at work: kept for the next start.
        CAlarmMailQueue::KeepAllUnsent();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace halvarn
