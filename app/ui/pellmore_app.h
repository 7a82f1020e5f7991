#pragma once
// The one application object: the program-wide state that exists before any window (program
// folder, per-user temporary folder, application logger, single-instance lock, version). It
// runs the start-up in a fixed order, then the main window; a termination signal closes the
// main window as its close box does (without the question), so shutdown keeps its order.
#include <memory>
#include <string>

class QApplication;
class QSocketNotifier;

namespace halvarn {

class CClosingDlg;
class CLogger;
class CPellmoreMainDlg;
class CRaiseRequestChannel;
class CSingleInstanceLock;
class COpeningDlg;

class CPellmoreApp {
public:
    CPellmoreApp();
    ~CPellmoreApp();
    CPellmoreApp(const CPellmoreApp&) = delete;
    CPellmoreApp& operator=(const CPellmoreApp&) = delete;

    // The running application object (null outside a run).
    static CPellmoreApp* Get();

    // Start-up and the main window's run; false when start-up was refused (second instance).
    bool InitInstance(QApplication& qt);
    int ExitInstance();

    bool Log(const std::string& text);
    bool Alarm(const std::string& text, int level);
    CLogger* GetLogger() { return logger_.get(); }
    std::string GetTemporaryFolder() const { return temporaryFolder_; }
    std::string GetProgramFolder() const { return programFolder_; }
    void GetVersion(int* major, int* minor, int* build) const;
    bool ShiftHeldAtStart() const { return shiftHeld_; }
    // Says (stderr and log, with an alarm when asked) the settings the store could not keep,
    // and in a plain log line the windows' places it could not keep.
    void TellLostSettings(bool alarm);

    // The "already running" message of a refused second start (raised: the running instance
    // brought its window forward).
    static std::string AlreadyRunningMessage(bool raised);

    // The "please wait" windows: shown (made and painted at once) or taken away.
    void ShowOpeningDlg(bool show);
    void ShowClosingDlg(bool show);
    COpeningDlg* GetOpeningDlg() const { return opening_.get(); }
    CClosingDlg* GetClosingDlg() const { return closing_.get(); }

    // From the process's first moment: a termination signal is caught and held until the
    // window can close in order (a start's "started" alarm is out before the window is there).
    static void CatchTerminationSignals();

private:
    // A refused start has nothing to close: signals end it as they would any process.
    static void ReleaseTerminationSignals();
    void WatchTerminationSignals();
    void ListenForRaiseRequests();
    void OnTerminationSignal();

    std::string programFolder_;
    std::string temporaryFolder_;
    std::unique_ptr<CLogger> logger_;
    std::unique_ptr<CSingleInstanceLock> instance_;
    std::unique_ptr<CRaiseRequestChannel> raise_;
    QSocketNotifier* raiseNotifier_ = nullptr;
    CPellmoreMainDlg* mainWindow_ = nullptr;
    QSocketNotifier* signalNotifier_ = nullptr;
    bool windowRunning_ = false;  // the main window's loop runs: a signal closes it
    int heldSignal_ = 0;          // one that came before
    bool shiftHeld_ = false;
    std::unique_ptr<COpeningDlg> opening_;
    std::unique_ptr<CClosingDlg> closing_;
};

}  // namespace halvarn
