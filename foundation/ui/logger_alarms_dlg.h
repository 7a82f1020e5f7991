#pragma once
// "Alarms": the main window's modeless list of every alarm any logger raises. Rows older than
// the logger's "Alarms maximum age" are cleared when the next alarm arrives; a Critical alarm
// pops the window up (or shows a balloon while the main window is hidden in the tray).
//
// Alarms are raised on worker threads: CAlarmsWindowSink copies each one and queues it to the
// window's thread, so a worker never waits for the window.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QPointer>

#include "foundation/alarm_sink.h"
#include "foundation/timed_lock.h"
#include "foundation/ui/sticky_dlg.h"

class QPushButton;
class QTreeWidget;

namespace halvarn {

class CAlarmSound;
class CLogger;

class CLoggerAlarmsDlg : public CStatusDlg {
    Q_OBJECT
public:
    static constexpr int kDateColumnWidth = 130;
    static constexpr int kSourceColumnWidth = 130;
    static constexpr int kTrayIcon = 1;

    explicit CLoggerAlarmsDlg(QWidget* parent = nullptr);
    ~CLoggerAlarmsDlg() override;

    // The application logger, whose maximum age and date format the list follows.
    void SetLogger(CLogger* logger);
    // The tray icon and the main window's visibility; without one a Critical alarm shows the
    // window.
    void SetTrayNotifier(ITrayNotifier* tray, int icon = kTrayIcon);
    // The attention sound (by default the alarm sound through the desktop's sound system, else
    // the bell).
    void SetSoundPlayer(std::function<void()> player) { sound_ = std::move(player); }
    // The clock that ages rows (UTC seconds); tests inject one.
    void SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

    // On the window's thread: clears old rows, lists the alarm, draws attention to a Critical
    // one. True when the row was listed.
    bool AddAlarm(const CLoggerAlarm& alarm);

    void SetLocked(bool locked) override;
    void InitControls() override;
    void UpdateControlStates() override;
    void OnResize(int dx, int dy) override;

    void OnClearSelected();
    void OnClearAll();

    QTreeWidget* List() const { return list_; }
    QPushButton* ClearSelectedButton() const { return clearSelected_; }
    QPushButton* ClearAllButton() const { return clearAll_; }

private:
    void ClearOldRows();
    void DrawAttention(const CLoggerAlarm& alarm);
    int64_t Now() const;

    CTimedLock lock_;
    QTreeWidget* list_;
    QPushButton* clearSelected_;
    QPushButton* clearAll_;
    bool lockedCopy_ = false;
    CLogger* logger_ = nullptr;
    ITrayNotifier* tray_ = nullptr;
    int trayIcon_ = kTrayIcon;
    std::string dateFormat_ = "%Y-%m-%d %H:%M:%S";
    std::function<void()> sound_;
    std::unique_ptr<CAlarmSound> alarmSound_;
    std::function<int64_t()> clock_;
    // The earliest alarm time listed, so that most alarms need no look at the old rows.
    int64_t oldest_ = INT64_MAX;
    bool scrollPending_ = false;
};

// The alarm sink that the main window hands to the loggers: every alarm goes to the window as a
// queued copy. Close cuts the window off: once it returns, no delivery reaches the window, which
// may then be deleted while a logger that could not be made to let go of the sink still holds it.
class CAlarmsWindowSink : public IAlarmSink {
public:
    explicit CAlarmsWindowSink(CLoggerAlarmsDlg* window) : window_(window) {}
    void DeliverAlarm(const CLoggerAlarm& alarm) override;
    void Close();

private:
    std::mutex mutex_;
    QPointer<CLoggerAlarmsDlg> window_;
};

}  // namespace halvarn
