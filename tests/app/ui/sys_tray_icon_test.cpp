// The notification-area icon: its records and the calls the desktop sees (through a recording
// backend), the program's icon restoring the main window, and the alarms window's balloons
// with and without a notification area.
#include "app/ui/sys_tray_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <memory>
#include <vector>

#include "app/app_names.h"
#include "app/program_startup.h"
#include "app/ui/main_dlg.h"
#include "foundation/ui/logger_alarms_dlg.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

QIcon SomeIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

// What the desktop was asked, kept beyond the manager that owns the backend.
struct DesktopLog {
    struct Call {
        ITrayIconBackend::Command command;
        TrayIconRecord record;
    };
    std::vector<Call> calls;
    bool refuse = false;
    std::function<void(int, TrayMouseMessage, const QPoint&)> mouse;
};

class RecordingBackend : public ITrayIconBackend {
public:
    explicit RecordingBackend(std::shared_ptr<DesktopLog> log) : log_(std::move(log)) {}
    bool Notify(Command command, const TrayIconRecord& record) override {
        log_->calls.push_back({command, record});
        return !log_->refuse;
    }
    void SetMouseHandler(std::function<void(int, TrayMouseMessage, const QPoint&)> handler) override {
        log_->mouse = std::move(handler);
    }

private:
    std::shared_ptr<DesktopLog> log_;
};

using Command = ITrayIconBackend::Command;

TEST(TrayIcon, RecordsAndTheCallsTheDesktopSees) {
    test::UiApp();
    auto log = std::make_shared<DesktopLog>();
    {
        CSysTrayIcon tray(std::make_unique<RecordingBackend>(log));
        EXPECT_FALSE(tray.AddIcon(QIcon(), 1, "no picture"));
        ASSERT_TRUE(tray.AddIcon(SomeIcon(), 1, "first"));
        EXPECT_FALSE(tray.AddIcon(SomeIcon(), 1, "second")) << "an id is added once";
        EXPECT_EQ(tray.GetRecord(1)->tip, "first");
        EXPECT_TRUE(log->calls.empty()) << "not shown until asked";

        // Every operation on an unknown id fails without a call.
        EXPECT_FALSE(tray.HasIcon(7));
        EXPECT_FALSE(tray.ShowIcon(7));
        EXPECT_FALSE(tray.RemoveIcon(7));
        EXPECT_FALSE(tray.ShowBalloon(7, "t", "x", ITrayNotifier::kWarningIcon, 10));
        EXPECT_TRUE(log->calls.empty());

        // Shown: added the first time, changed afterwards.
        ASSERT_TRUE(tray.ShowIcon(1));
        ASSERT_TRUE(tray.ShowIcon(1));
        ASSERT_EQ(log->calls.size(), 2u);
        EXPECT_EQ(log->calls[0].command, Command::kAdd);
        EXPECT_EQ(log->calls[1].command, Command::kModify);
        EXPECT_EQ(log->calls[0].record.flags, TrayIconRecord::kMessage | TrayIconRecord::kIcon | TrayIconRecord::kTip);

        // A refused first show leaves the icon to be added again.
        ASSERT_TRUE(tray.AddIcon(SomeIcon(), 2, "two"));
        log->refuse = true;
        EXPECT_FALSE(tray.ShowIcon(2));
        log->refuse = false;
        EXPECT_TRUE(tray.ShowIcon(2));
        EXPECT_EQ(log->calls.back().command, Command::kAdd);

        // An icon never shown goes without a call to the desktop.
        ASSERT_TRUE(tray.AddIcon(SomeIcon(), 3, "three"));
        const size_t before = log->calls.size();
        EXPECT_TRUE(tray.RemoveIcon(3));
        EXPECT_EQ(log->calls.size(), before);
        EXPECT_FALSE(tray.HasIcon(3));
        log->calls.clear();
    }
    // The manager's end takes every shown icon off the desktop.
    ASSERT_EQ(log->calls.size(), 2u);
    for (const auto& call : log->calls) EXPECT_EQ(call.command, Command::kDelete);
}

TEST(TrayIcon, TipsAreCutToFitTheirField) {
    const std::string a127(127, 'a');
    const std::string spaced = std::string(122, 'b') + "  " + std::string(10, 'c');  // 124th character a space
    // "é" is two bytes: the 124-byte cut would fall inside the one at bytes 123-124.
    const std::string accents = std::string(123, 'd') + "\xC3\xA9" + std::string(10, 'e');
    const struct {
        std::string tip;
        std::string kept;
    } cases[] = {
        {"", ""},
        {a127, a127},
        {std::string(128, 'a'), std::string(124, 'a') + "..."},
        {std::string(300, 'a'), std::string(124, 'a') + "..."},
        {spaced, std::string(122, 'b') + "..."},
        {accents, std::string(123, 'd') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(CSysTrayIcon::CutTip(c.tip), c.kept) << c.tip.size();
}

TEST(TrayIcon, BalloonsReplaceTheOneShowingAndAreCut) {
    test::UiApp();
    auto log = std::make_shared<DesktopLog>();
    CSysTrayIcon tray(std::make_unique<RecordingBackend>(log));
    ASSERT_TRUE(tray.AddIcon(SomeIcon(), 1, "tip"));
    ASSERT_TRUE(tray.ShowIcon(1));
    log->calls.clear();

    ASSERT_TRUE(tray.ShowBalloon(1, std::string(100, 't'), std::string(400, 'x'), ITrayNotifier::kWarningIcon, 10));
    ASSERT_TRUE(tray.ShowBalloon(1, "Second", "replaces the first", ITrayNotifier::kInfoIcon, 3));
    // Each balloon first takes down the one showing (an empty text), then shows its own.
    ASSERT_EQ(log->calls.size(), 4u);
    for (const auto& call : log->calls) {
        EXPECT_EQ(call.command, Command::kModify);
        EXPECT_EQ(call.record.flags, TrayIconRecord::kInfo);
    }
    EXPECT_EQ(log->calls[0].record.balloonText, "");
    EXPECT_EQ(log->calls[1].record.balloonTitle, std::string(63, 't'));
    EXPECT_EQ(log->calls[1].record.balloonText, std::string(255, 'x'));
    EXPECT_EQ(log->calls[1].record.balloonTimeoutMs, 10000);
    EXPECT_EQ(log->calls[1].record.balloonIcon, ITrayNotifier::kWarningIcon);
    EXPECT_EQ(log->calls[2].record.balloonText, "");
    EXPECT_EQ(log->calls[3].record.balloonTitle, "Second");
    EXPECT_EQ(log->calls[3].record.balloonText, "replaces the first");
    EXPECT_EQ(log->calls[3].record.balloonTimeoutMs, 3000);

    log->refuse = true;
    EXPECT_FALSE(tray.ShowBalloon(1, "Refused", "by the desktop", ITrayNotifier::kWarningIcon, 10));
}

TEST(TrayIcon, AnyButtonPressedOnTheProgramsIconRestoresTheMainWindow) {
    test::UiApp();
    QDialog main;
    main.setWindowTitle("Main window title");
    main.setWindowIcon(SomeIcon());
    auto log = std::make_shared<DesktopLog>();
    CPellmoreSysTrayIcon tray(&main, std::make_unique<RecordingBackend>(log));
    ASSERT_TRUE(tray.Create());
    ASSERT_TRUE(tray.HasIcon(CPellmoreSysTrayIcon::kIconId));
    EXPECT_EQ(tray.GetRecord(1)->tip, "Main window title");
    ASSERT_TRUE(log->mouse);

    using M = TrayMouseMessage;
    const struct {
        M message;
        bool restores;
    } cases[] = {
        {M::kLButtonDown, true},    {M::kRButtonDown, true},    {M::kMButtonDown, true},
        {M::kLButtonDblClk, true},  {M::kRButtonDblClk, true},  {M::kMButtonDblClk, true},
        {M::kLButtonUp, false},     {M::kRButtonUp, false},     {M::kMButtonUp, false},
        {M::kMouseMove, false},
    };
    for (const auto& c : cases) {
        main.showMinimized();
        ASSERT_TRUE(main.isMinimized());
        EXPECT_FALSE(tray.IsMainWindowShown());
        log->mouse(CPellmoreSysTrayIcon::kIconId, c.message, QPoint(5, 5));
        EXPECT_EQ(!main.isMinimized(), c.restores) << static_cast<int>(c.message);
        EXPECT_EQ(tray.IsMainWindowShown(), c.restores);
        // Another icon's messages are not the program's.
        main.showMinimized();
        log->mouse(2, c.message, QPoint(5, 5));
        EXPECT_TRUE(main.isMinimized());
    }
    // A hidden main window comes back too.
    main.hide();
    log->mouse(CPellmoreSysTrayIcon::kIconId, M::kLButtonDown, QPoint());
    EXPECT_TRUE(main.isVisible());

    EXPECT_TRUE(tray.Remove());
    EXPECT_FALSE(tray.HasIcon(CPellmoreSysTrayIcon::kIconId));
    EXPECT_EQ(log->calls.back().command, Command::kDelete);

    // Without a main window there is nothing to show, and nothing to restore.
    CPellmoreSysTrayIcon orphan(nullptr, std::make_unique<RecordingBackend>(log));
    EXPECT_FALSE(orphan.Create());
    orphan.RestoreMainWindow();
}

TEST(TrayIcon, CriticalAlarmsWithTheMainWindowHiddenGoToABalloonOrElseOpenTheAlarmsWindow) {
    test::UiApp();
    QDialog main;
    main.setWindowIcon(SomeIcon());
    main.setWindowTitle(kApplicationName);
    CLoggerAlarm alarm("Data link", "No frames for 10 minutes", CLoggerAlarm::kCritical);
    {
        // A notification area: the balloon carries the alarm; the alarms window stays hidden.
        auto log = std::make_shared<DesktopLog>();
        CPellmoreSysTrayIcon tray(&main, std::make_unique<RecordingBackend>(log));
        ASSERT_TRUE(tray.Create());
        CLoggerAlarmsDlg alarms;
        alarms.SetSoundPlayer([] {});
        alarms.SetTrayNotifier(&tray, CPellmoreSysTrayIcon::kIconId);
        alarms.Create();
        ASSERT_TRUE(alarms.AddAlarm(alarm));
        EXPECT_FALSE(alarms.isVisible());
        ASSERT_FALSE(log->calls.empty());
        const TrayIconRecord& shown = log->calls.back().record;
        EXPECT_EQ(shown.balloonTitle, "Data link");
        EXPECT_EQ(shown.balloonText, "No frames for 10 minutes");
        EXPECT_EQ(shown.balloonIcon, ITrayNotifier::kWarningIcon);
        EXPECT_EQ(shown.balloonTimeoutMs, 10000);
    }
    {
        // The real notification area: there is none offscreen, so the window opens.
        ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
        CPellmoreSysTrayIcon tray(&main);
        EXPECT_FALSE(tray.Create());
        CLoggerAlarmsDlg alarms;
        alarms.SetSoundPlayer([] {});
        alarms.SetTrayNotifier(&tray, CPellmoreSysTrayIcon::kIconId);
        alarms.Create();
        ASSERT_TRUE(alarms.AddAlarm(alarm));
        EXPECT_TRUE(alarms.isVisible());
    }
}

TEST(TrayIcon, TheMainWindowHandsItsIconToTheAlarmsWindow) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    {
        // One page is enough here.
        CPellmoreAppSettings settings;
        settings.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
        for (auto& [id, shown] : settings.enabledIngesters) shown = id == 2;
        settings.Save(RegCurrentUser(), kRegistryRoot, nullptr);
    }
    CPellmoreMainDlg window;
    window.SetTemporaryFolder(temp.path().string());
    window.Initialise();
    ASSERT_TRUE(window.GetTrayIcon());
    const TrayIconRecord* record = window.GetTrayIcon()->GetRecord(CPellmoreSysTrayIcon::kIconId);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->tip, kApplicationName);
    // The main window was never shown, and offscreen there is no notification area.
    ASSERT_TRUE(window.GetAlarmsDlg());
    window.GetAlarmsDlg()->SetSoundPlayer([] {});
    window.GetAlarmsDlg()->AddAlarm(CLoggerAlarm("Disk", "Archive folder full", CLoggerAlarm::kCritical));
    EXPECT_TRUE(window.GetAlarmsDlg()->isVisible());
    window.Shutdown();
    EXPECT_FALSE(window.GetTrayIcon());
}

}  // namespace
}  // namespace halvarn
