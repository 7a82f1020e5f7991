#pragma once
// Notification-area icons: a manager of icon records by id (tips cut to fit, balloons, the
// mouse messages of each icon), the program's own icon that brings the main window back, and
// the balloons of the alarms window.
//
// The manager talks to the desktop through ITrayIconBackend, whose real implementation is
// QSystemTrayIcon (MakeSystemTrayBackend); the bookkeeping needs no notification area.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "foundation/alarm_sink.h"


namespace halvarn {

// What an icon shows; the flags say which parts the last call to the desktop carried.
struct TrayIconRecord {
    enum Flags : uint32_t { kMessage = 0x1, kIcon = 0x2, kTip = 0x4, kInfo = 0x10 };
    // Field sizes including the terminator, as the desktop's icon data has them.
    static constexpr size_t kTipSize = 128;
    static constexpr size_t kBalloonTextSize = 256;
    static constexpr size_t kBalloonTitleSize = 64;

    int id = 0;
    QIcon icon;
    std::string tip;
    std::string balloonText;
    std::string balloonTitle;
    uint32_t balloonIcon = 0;  // ITrayNotifier's kInfoIcon, kWarningIcon or kErrorIcon
    int balloonTimeoutMs = 0;
    uint32_t flags = 0;  // of the last call; 0 until the icon is shown
};

enum class TrayMouseMessage {
    kLButtonDown, kRButtonDown, kMButtonDown,
    kLButtonUp, kRButtonUp, kMButtonUp,
    kLButtonDblClk, kRButtonDblClk, kMButtonDblClk,
    kMouseMove,
};

class ITrayIconBackend {
public:
    enum class Command { kAdd, kModify, kDelete };
    virtual ~ITrayIconBackend() = default;
    // Adds, changes (the parts in record.flags) or deletes the icon of record.id; false when
    // the desktop refused.
    virtual bool Notify(Command command, const TrayIconRecord& record) = 0;
    // Where the backend reports the mouse on an icon.
    virtual void SetMouseHandler(std::function<void(int id, TrayMouseMessage message, const QPoint& cursor)> handler) = 0;
};

// The backend over QSystemTrayIcon. Without a notification area (offscreen, a bare X server)
// every add and balloon fails, so that callers fall back to something the user can see.
std::unique_ptr<ITrayIconBackend> MakeSystemTrayBackend();

class CSysTrayIcon {
public:
    // A null backend means the system's notification area.
    explicit CSysTrayIcon(std::unique_ptr<ITrayIconBackend> backend = nullptr);
    virtual ~CSysTrayIcon();
    CSysTrayIcon(const CSysTrayIcon&) = delete;
    CSysTrayIcon& operator=(const CSysTrayIcon&) = delete;

    // A record for a new id; false when the id exists or the icon is null. Not shown yet.
    bool AddIcon(const QIcon& icon, int id, const std::string& tip);
    bool HasIcon(int id) const;
    // Shows icon and tip: added the first time, changed afterwards.
    bool ShowIcon(int id);
    // Deletes the icon and its record.
    bool RemoveIcon(int id);
    // Replaces any balloon on the icon with this one.
    bool ShowBalloon(int id, const std::string& title, const std::string& text, uint32_t iconFlags,
                     int timeoutSeconds);

    // The record of an id, or null.
    const TrayIconRecord* GetRecord(int id) const;
    // What the desktop's icon window does with a mouse message on an icon.
    void OnMouseMessage(int id, TrayMouseMessage message, const QPoint& cursor);

    // A tip as the icon keeps it: 128 characters or more become the first 124 without
    // trailing white space, then "...".
    static std::string CutTip(const std::string& tip);

    // Mouse operations; the base does nothing.
    virtual void OnLButtonDown(int id, const QPoint& cursor);
    virtual void OnRButtonDown(int id, const QPoint& cursor);
    virtual void OnMButtonDown(int id, const QPoint& cursor);
    virtual void OnLButtonUp(int id, const QPoint& cursor);
    virtual void OnRButtonUp(int id, const QPoint& cursor);
    virtual void OnMButtonUp(int id, const QPoint& cursor);
    virtual void OnLButtonDblClk(int id, const QPoint& cursor);
    virtual void OnRButtonDblClk(int id, const QPoint& cursor);
    virtual void OnMButtonDblClk(int id, const QPoint& cursor);
    virtual void OnMouseMove(int id, const QPoint& cursor);

private:
    std::unique_ptr<ITrayIconBackend> backend_;
    std::map<int, TrayIconRecord> icons_;
};

// An icon manager that belongs to an application window: it can bring that window back, and
// it shows the alarms window's balloons.
class CMorvaneSysTrayIcon : public CSysTrayIcon, public ITrayNotifier {
public:
    explicit CMorvaneSysTrayIcon(QWidget* mainWindow, std::unique_ptr<ITrayIconBackend> backend = nullptr);

    // The base has no icon of its own: both succeed.
    virtual bool Create();
    virtual bool Remove();
    // Restores the main window when minimised, else brings it to the front; nothing without one.
    void RestoreMainWindow();
    QWidget* GetMainWindow() const { return mainWindow_; }

    bool ShowBalloon(int icon, const std::string& title, const std::string& text, uint32_t infoFlags,
                     int timeoutSeconds) override;
    bool IsMainWindowShown() const override;

private:
    QPointer<QWidget> mainWindow_;
};

// The program's icon (id 1): the main window's icon and title; any button pressed or
// double-clicked on it restores the main window.
class CPellmoreSysTrayIcon : public CMorvaneSysTrayIcon {
public:
    static constexpr int kIconId = 1;
    using CMorvaneSysTrayIcon::CMorvaneSysTrayIcon;

    bool Create() override;
    bool Remove() override;
    void OnLButtonDown(int id, const QPoint& cursor) override;
    void OnRButtonDown(int id, const QPoint& cursor) override;
    void OnMButtonDown(int id, const QPoint& cursor) override;
    void OnLButtonDblClk(int id, const QPoint& cursor) override;
    void OnRButtonDblClk(int id, const QPoint& cursor) override;
    void OnMButtonDblClk(int id, const QPoint& cursor) override;
};

}  // namespace halvarn
