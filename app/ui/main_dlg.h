#pragma once
// The program's one top-level window: a tab page per enabled ingester in display order, the
// buttons below (about, diagnostics, alarms, ingesters, exit), the alarms window, the daily
// roll-over of the application log and the notice of a change of the system clock. It takes
// the pages down in order when it closes.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QDialog>

#include "app/access_lock.h"
#include "app/app_settings.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;
class QUrl;

namespace halvarn {

class CAlarmsWindowSink;
class CClockChangeMonitor;
class CIngesterDlg;
class CIngesterTabCtrl;
class CLogger;
class CLoggerAlarmsDlg;
class CPellmoreSysTrayIcon;
class CStickyPlacement;

class CPellmoreMainDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPellmoreMainDlg(QWidget* parent = nullptr);
    ~CPellmoreMainDlg() override;

    // Window start-up: settings, pages, timers.
    void Initialise();
    bool AddIngesterPages();
    bool AddIngesterPage(int id, int afterId);
    bool RemoveIngesterPage(int id);
    void DestroyIngesterPages();
    void ShowIngesterPage(int id);
    // After the enabled-ingesters dialog: pages added and removed in display order.
    void ApplyEnabledIngesters();
    // Closing without asking (a termination signal), whatever dialog or question is open: the
    // same shutdown as Exit. A SIGTERM while the machine or the session shuts down ends the
    // session.
    void CloseBySignal(int signal);
    // The desktop session or the machine is ending: said in the log and an alarm, then the
    // same shutdown as Exit.
    void EndSession();
    // Shown, restored and brought in front of the desktop's other windows.
    void BringToFront();
    // Whether the machine is shutting down (tests replace it; empty brings the system's back).
    static void SetShutdownProbe(std::function<bool()> probe);
    // The shutdown of the window, in order; runs once.
    void Shutdown();

    CIngesterTabCtrl* GetTabCtrl() const { return tabs_; }
    CIngesterDlg* GetPage(int id) const;
    CPellmoreAppSettings& GetSettings() { return settings_; }
    // Where the pages' ingesters work; the application's temporary folder unless set.
    void SetTemporaryFolder(const std::string& folder) { temporaryFolder_ = folder; }
    CPellmoreSysTrayIcon* GetTrayIcon() const { return tray_.get(); }
    CLoggerAlarmsDlg* GetAlarmsDlg() const { return alarms_; }

    void OnExit();
    void OnIngesters();
    void OnDiagnostics();
    // The diagnostics dialog's result taken over by the application logger and every page,
    // with the notices of logging and e-mail alarms switched on or off and of a new address.
    void ApplyDiagnostics(CLogger& edited);
    void OnAbout();
    // "Help...": the help document we ship, in the desktop's viewer; when none can be
    // started, a message says where the document is.
    void OnHelp();
    // The shipped help document (empty when the program's data folder is not found).
    static std::string HelpDocumentPath();
    // How documents are opened (tests replace it; empty brings the desktop's back).
    static void SetDocumentOpener(std::function<bool(const QUrl&)> opener);
    CStickyPlacement* GetPlacement() const { return placement_.get(); }

    // Access level and lock (main_dlg_access.cpp). Raising the level asks for its password
    // (chosen on first use); the answer is whether the level changed.
    bool ChangeAccessLevel(int level);
    // Applies the lock to every page, the alarms window and the window's own buttons.
    void SetLocked(bool locked);
    bool IsLocked() const { return lock_.locked; }
    // The access-level buttons and the lock button.
    void OnAccessLevelButton(int level);
    void OnLock();
    struct AccessControls {
        QPushButton* diagnostics = nullptr;
        QPushButton* ingesters = nullptr;
        QPushButton* exit = nullptr;
        QPushButton* lock = nullptr;
        QLabel* lockPicture = nullptr;
        QLabel* levelLabel = nullptr;
        QRadioButton* levels[3] = {};
    };
    const AccessControls& GetAccessControls() const { return access_; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    // The placement follows the window.
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The run ends, once: the reason logged, every modal window still open closed as by Cancel
    // without its questions (each said), the close's alarm, the window.
    void CloseNow(const std::string& reason, const std::string& alarm);
    // Stores the current page as the one to open on at the next start.
    void RememberCurrentPage();
    void OnTimer();

    std::map<int, CIngesterDlg*> pages_;
    CIngesterTabCtrl* tabs_;
    CPellmoreAppSettings settings_;
    CLoggerAlarmsDlg* alarms_ = nullptr;
    std::unique_ptr<CAlarmsWindowSink> alarmSink_;
    // Some logger could not be made to let go of the sink: it is never freed.
    bool alarmSinkHeld_ = false;
    std::unique_ptr<CClockChangeMonitor> clock_;
    QPushButton* alarmsButton_;
    QTimer* timer_;
    std::string temporaryFolder_;
    bool shutDown_ = false;
    bool closing_ = false;
    std::unique_ptr<CPellmoreSysTrayIcon> tray_;
    // Access level and lock (main_dlg_access.cpp).
    void BuildAccessControls(QBoxLayout* row, QPushButton* diagnostics, QPushButton* ingesters, QPushButton* exit);
    void ShowAccessLevel(int level);
    void ApplyLockToPage(CIngesterDlg* page);
    AccessControls access_;
    CLockRecord lock_;
    bool lockPictureLocked_ = false;
    bool lockPictureSet_ = false;
    std::unique_ptr<CStickyPlacement> placement_;
    // Once framed after each showing, the window is kept whole on the screen.
    bool keptOnScreen_ = false;
    void KeepOnScreenOnceFramed();
    void RestorePlacement();
    void SavePlacement();
};

}  // namespace halvarn
