#include "foundation/ui/logger_alarms_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSoundEffect>
#include <QUrl>
#include <QStyle>
#include <QTreeWidget>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "foundation/ui/alarm_sound.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

struct Tray : ITrayNotifier {
    bool mainShown = true;
    bool hasIcon = true;
    std::vector<std::string> balloons;
    bool ShowBalloon(int icon, const std::string& title, const std::string& text, uint32_t flags,
                     int timeout) override {
        if (!hasIcon || icon != 1) return false;
        EXPECT_EQ(flags, ITrayNotifier::kWarningIcon);
        EXPECT_EQ(timeout, 10);
        balloons.push_back(title + ": " + text);
        return true;
    }
    bool IsMainWindowShown() const override { return mainShown; }
};

struct Window {
    CLogger logger;
    Tray tray;
    CLoggerAlarmsDlg dlg;
    int sounds = 0;
    int64_t now = 1'800'000'000;
    Window() {
        dlg.SetLogger(&logger);
        dlg.SetTrayNotifier(&tray);
        dlg.SetSoundPlayer([this] { ++sounds; });
        dlg.SetClock([this] { return now; });
        dlg.Create();
    }
    CLoggerAlarm Alarm(const std::string& text, int level, int64_t time) {
        CLoggerAlarm a("Data link", text, level);
        a.time = CTimeEx(time);
        return a;
    }
    QStringList Events() const {
        QStringList events;
        for (int i = 0; i < dlg.List()->topLevelItemCount(); ++i) events << dlg.List()->topLevelItem(i)->text(2);
        return events;
    }
};

void Pump(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(LoggerAlarmsDlg, CriticalAlarmsDrawAttentionAsTheMainWindowAllows) {
    test::UiApp();
    {
        // Main window shown, alarms window hidden: the window pops up and the sound plays once.
        Window w;
        EXPECT_TRUE(w.dlg.AddAlarm(w.Alarm("Lock lost", CLoggerAlarm::kCritical, w.now)));
        EXPECT_TRUE(w.dlg.isVisible());
        EXPECT_EQ(w.sounds, 1);
        EXPECT_TRUE(w.tray.balloons.empty());
        // Information and Significant alarms are only listed.
        w.dlg.hide();
        EXPECT_TRUE(w.dlg.AddAlarm(w.Alarm("Quiet", CLoggerAlarm::kSignificant, w.now)));
        EXPECT_FALSE(w.dlg.isVisible());
        EXPECT_EQ(w.sounds, 1);
    }
    {
        // Minimised to the tray: a balloon per Critical alarm, no sound, the window stays hidden.
        Window w;
        w.tray.mainShown = false;
        w.dlg.AddAlarm(w.Alarm("One", CLoggerAlarm::kCritical, w.now));
        w.dlg.AddAlarm(w.Alarm("Two", CLoggerAlarm::kCritical, w.now));
        EXPECT_EQ(w.tray.balloons, (std::vector<std::string>{"Data link: One", "Data link: Two"}));
        EXPECT_EQ(w.sounds, 0);
        EXPECT_FALSE(w.dlg.isVisible());
    }
    {
        // No tray on this desktop: the window opens instead of a balloon.
        Window w;
        w.tray.mainShown = false;
        w.tray.hasIcon = false;
        w.dlg.AddAlarm(w.Alarm("Nobody sees balloons", CLoggerAlarm::kCritical, w.now));
        EXPECT_TRUE(w.dlg.isVisible());
        EXPECT_EQ(w.Events(), QStringList{"Nobody sees balloons"});
    }
}

// A sound system as the alarm sound sees it: present or not, playing or refusing.
struct SoundSink : IAlarmSoundSink {
    bool available = true;
    bool plays = true;
    std::vector<std::string>* played;
    explicit SoundSink(std::vector<std::string>* played) : played(played) {}
    bool IsAvailable() override { return available; }
    bool Play(const std::string& file) override {
        if (!plays) return false;
        played->push_back(file);
        return true;
    }
};

// A Critical alarm plays the shipped alarm sound through the sound system; without one, or when
// it cannot play the sound, the bell rings instead.
TEST(LoggerAlarmsDlg, ACriticalAlarmPlaysTheAlarmSoundElseRingsTheBell) {
    test::UiApp();
    const std::string shipped = CAlarmSound::GetSoundFile();
    ASSERT_FALSE(shipped.empty());
    // A sound the desktop's sound system plays: a PCM WAV file.
    std::ifstream in(shipped, std::ios::binary);
    char header[22] = {};
    in.read(header, sizeof header);
    EXPECT_EQ(std::string(header, 4), "RIFF");
    EXPECT_EQ(std::string(header + 8, 8), "WAVEfmt ");
    EXPECT_EQ(header[20], 1) << "PCM";
    // And one Qt Multimedia decodes, sound device or not.
    QSoundEffect effect;
    effect.setSource(QUrl::fromLocalFile(QString::fromStdString(shipped)));
    Pump([&] { return effect.status() == QSoundEffect::Ready || effect.status() == QSoundEffect::Error; });
    EXPECT_EQ(effect.status(), QSoundEffect::Ready);

    struct Case {
        const char* what;
        bool available, plays;
        int level;
        size_t sounds, bells;
    } cases[] = {
        {"a sound system plays it", true, true, CLoggerAlarm::kCritical, 1, 0},
        {"no sound device: the bell", false, true, CLoggerAlarm::kCritical, 0, 1},
        {"a sound it cannot play: the bell", true, false, CLoggerAlarm::kCritical, 0, 1},
        {"a significant alarm sounds nothing", true, true, CLoggerAlarm::kSignificant, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        std::vector<std::string> played;
        size_t bells = 0;
        auto sink = std::make_unique<SoundSink>(&played);
        sink->available = c.available;
        sink->plays = c.plays;
        auto sound = std::make_shared<CAlarmSound>(std::move(sink), [&bells] { ++bells; });
        w.dlg.SetSoundPlayer([sound] { sound->Sound(); });
        EXPECT_TRUE(w.dlg.AddAlarm(w.Alarm("Lock lost", c.level, w.now)));
        EXPECT_EQ(played.size(), c.sounds);
        if (!played.empty()) EXPECT_EQ(played[0], shipped);
        EXPECT_EQ(bells, c.bells);
    }
    // The desktop's own sound system, whatever this machine has: the sound or the bell.
    size_t bells = 0;
    CAlarmSound desktop(nullptr, [&bells] { ++bells; });
    const bool played = desktop.Sound();
    EXPECT_EQ(bells, played ? 0u : 1u);
}

TEST(LoggerAlarmsDlg, OldRowsGoWhenTheNextAlarmArrives) {
    test::UiApp();
    Window w;
    int age = 1;
    ASSERT_TRUE(w.logger.SetSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &age,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr));
    w.dlg.AddAlarm(w.Alarm("first", CLoggerAlarm::kInformation, w.now));
    w.now += 23 * 3600;
    w.dlg.AddAlarm(w.Alarm("second", CLoggerAlarm::kInformation, w.now));
    EXPECT_EQ(w.Events(), (QStringList{"first", "second"}));
    w.now += 2 * 3600;  // 25 hours after the first
    w.dlg.AddAlarm(w.Alarm("third", CLoggerAlarm::kInformation, w.now));
    EXPECT_EQ(w.Events(), (QStringList{"second", "third"}));
    // The row shows the local time in the logger's format and keeps the alarm time.
    QTreeWidgetItem* row = w.dlg.List()->topLevelItem(1);
    EXPECT_EQ(row->text(0).toStdString(), CTimeEx(w.now).FormatLocal("%Y-%m-%d %H:%M:%S"));
    EXPECT_EQ(row->data(0, Qt::UserRole).toLongLong(), w.now);
    EXPECT_EQ(row->text(1), "Data link");
}

// A text longer than the list is wide: its tip (and the source's) shows it whole too.
TEST(LoggerAlarmsDlg, ALongAlarmShowsWholeInItsTip) {
    test::UiApp();
    Window w;
    std::string text = "The data source could not be opened: Connection refused.";
    while (text.size() < 400) text += " It is tried again every 10 s, and the reason is given in words.";
    w.dlg.show();
    w.dlg.AddAlarm(w.Alarm(text, CLoggerAlarm::kCritical, w.now));
    QTreeWidgetItem* row = w.dlg.List()->topLevelItem(0);
    ASSERT_TRUE(row);
    const int shown = w.dlg.List()->viewport()->width() - w.dlg.List()->columnViewportPosition(2);
    EXPECT_LT(shown, QFontMetrics(w.dlg.List()->font()).horizontalAdvance(QString::fromStdString(text)));
    EXPECT_EQ(row->toolTip(2).toStdString(), text);
    EXPECT_EQ(row->toolTip(1), "Data link");
}

// A text longer than the list is wide is read whole in the window: it wraps in its row, which is
// as tall as the wrapped text, and the event column ends inside the list (nothing right of its
// edge); so too once the window is made narrower.
TEST(LoggerAlarmsDlg, ALongAlarmWrapsWholeInsideTheWindow) {
    test::UiApp();
    Window w;
    std::string text = "The settings store \"/home/station/.config/Morvane/registry.sqlite\" could not save";
    while (text.size() < 400) text += " 48 changed settings when the program last ran (database or disk is full).";
    w.dlg.show();
    w.dlg.AddAlarm(w.Alarm("short", CLoggerAlarm::kInformation, w.now));
    w.dlg.AddAlarm(w.Alarm(text, CLoggerAlarm::kCritical, w.now));
    QTreeWidget* list = w.dlg.List();
    for (const int width : {1040, 700}) {
        SCOPED_TRACE(width);
        w.dlg.resize(width, 400);
        Pump([] { return false; }, 200);
        QTreeWidgetItem* row = list->topLevelItem(1);
        ASSERT_TRUE(row);
        const int column = list->columnWidth(2);
        EXPECT_LE(list->columnViewportPosition(2) + column, list->viewport()->width());
        // The height the text needs wrapped in its column (less the margins on either side).
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        const QRect needed = QFontMetrics(list->font())
                                 .boundingRect(QRect(0, 0, column - 2 * margin, 1 << 20), Qt::TextWordWrap,
                                               QString::fromStdString(text));
        EXPECT_GT(needed.height(), 2 * QFontMetrics(list->font()).height()) << "a text of several lines";
        EXPECT_GE(list->visualItemRect(row).height(), needed.height());
        EXPECT_LT(list->visualItemRect(list->topLevelItem(0)).height(), needed.height()) << "a short one is one line";
        EXPECT_EQ(row->toolTip(2).toStdString(), text);
    }
}

TEST(LoggerAlarmsDlg, ClearButtonsFollowTheLockAndTheSelection) {
    test::UiApp();
    Window w;
    w.dlg.show();
    EXPECT_FALSE(w.dlg.ClearAllButton()->isEnabled());
    for (const char* text : {"a", "b", "c"}) w.dlg.AddAlarm(w.Alarm(text, CLoggerAlarm::kInformation, w.now));
    EXPECT_TRUE(w.dlg.ClearAllButton()->isEnabled());
    EXPECT_FALSE(w.dlg.ClearSelectedButton()->isEnabled());
    w.dlg.List()->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(w.dlg.ClearSelectedButton()->isEnabled());
    w.dlg.AddAlarm(w.Alarm("No frames received for 5 minutes", CLoggerAlarm::kSignificant, w.now));
    w.dlg.AddAlarm(w.Alarm("Less than 100 MB free on /srv/archive", CLoggerAlarm::kCritical, w.now));
    test::SaveScreenshot(&w.dlg, "alarms_dlg");

    w.dlg.SetLocked(true);
    EXPECT_FALSE(w.dlg.ClearSelectedButton()->isEnabled());
    EXPECT_FALSE(w.dlg.ClearAllButton()->isEnabled());
    w.dlg.SetLocked(false);

    w.dlg.OnClearSelected();
    EXPECT_EQ(w.Events(), (QStringList{"a", "c", "No frames received for 5 minutes",
                                       "Less than 100 MB free on /srv/archive"}));
    w.dlg.OnClearAll();
    EXPECT_TRUE(w.Events().isEmpty());
    EXPECT_FALSE(w.dlg.ClearAllButton()->isEnabled());
}

// Alarms raised on a worker arrive in order, and the worker never waits for the window.
TEST(LoggerAlarmsDlgThreads, WorkerAlarmsArriveInOrderWithoutWaitingForTheWindow) {
    test::UiApp();
    Window w;
    w.dlg.SetClock(nullptr);  // the logger stamps alarms with the real time
    CAlarmsWindowSink sink(&w.dlg);
    CLogger workerLogger;
    ASSERT_TRUE(workerLogger.SetName("Transport"));
    ASSERT_TRUE(workerLogger.SetAlarmWindow(&sink));

    // The window's thread is busy (this test does not run its event loop) while the worker
    // raises its alarms: the worker still finishes.
    constexpr int kAlarms = 200;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < kAlarms; ++i)
            workerLogger.SendAlarm("Transport", "alarm " + std::to_string(i),
                                   i == kAlarms - 1 ? CLoggerAlarm::kCritical : CLoggerAlarm::kInformation);
        finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(w.dlg.List()->topLevelItemCount(), 0);  // nothing listed while the window was busy
    worker.join();

    Pump([&] { return w.dlg.List()->topLevelItemCount() == kAlarms; });
    ASSERT_EQ(w.dlg.List()->topLevelItemCount(), kAlarms);
    for (int i = 0; i < kAlarms; ++i)
        ASSERT_EQ(w.dlg.List()->topLevelItem(i)->text(2).toStdString(), "alarm " + std::to_string(i));
    EXPECT_TRUE(w.dlg.isVisible());  // the last one was Critical
    workerLogger.SetAlarmWindow(nullptr);
}

// At a close a logger may not let go of the sink in time (busy past its lock's wait): the sink
// is cut off from the window instead, and the window goes while that logger's worker still
// raises alarms through it. None reaches the window once it is cut off, and none reaches it
// after it has gone.
TEST(LoggerAlarmsDlgThreads, ASinkCutOffReachesNoWindowWhileALoggerStillHoldsIt) {
    test::UiApp();
    auto w = std::make_unique<Window>();
    w->dlg.SetClock(nullptr);
    CAlarmsWindowSink sink(&w->dlg);
    CLogger workerLogger;
    ASSERT_TRUE(workerLogger.SetAlarmWindow(&sink));
    std::atomic<bool> stop{false};
    std::atomic<int> raised{0};
    std::thread worker([&] {
        while (!stop) {
            workerLogger.SendAlarm("Transport", "alarm " + std::to_string(raised), CLoggerAlarm::kInformation);
            ++raised;
        }
    });
    Pump([&] { return w->dlg.List()->topLevelItemCount() > 0; });
    ASSERT_GT(w->dlg.List()->topLevelItemCount(), 0);
    sink.Close();
    Pump([] { return false; }, 200);  // what was posted before the cut lands
    const int listed = w->dlg.List()->topLevelItemCount();
    const int before = raised;
    Pump([&] { return raised > before + 100; });
    EXPECT_EQ(w->dlg.List()->topLevelItemCount(), listed) << "an alarm reached the window after the cut";
    w.reset();  // the window goes while the logger still holds the sink
    const int gone = raised;
    Pump([&] { return raised > gone + 100; });
    stop = true;
    worker.join();
    EXPECT_GT(raised.load(), gone + 100);
    workerLogger.SetAlarmWindow(nullptr);
}

TEST(LoggerAlarmsDlg, ABurstOfTenThousandAlarmsLeavesTheWindowResponsive) {
    test::UiApp();
    Window w;
    w.dlg.show();
    CAlarmsWindowSink sink(&w.dlg);
    constexpr int kAlarms = 10000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kAlarms; ++i) sink.DeliverAlarm(w.Alarm("burst " + std::to_string(i), 0, w.now));
    Pump([&] { return w.dlg.List()->topLevelItemCount() == kAlarms; }, 60000);
    const qint64 listed = timer.elapsed();
    ASSERT_EQ(w.dlg.List()->topLevelItemCount(), kAlarms);
    // Responsive: a queued call after the burst is served at once.
    bool served = false;
    QMetaObject::invokeMethod(&w.dlg, [&] { served = true; }, Qt::QueuedConnection);
    Pump([&] { return served; }, 5000);
    EXPECT_TRUE(served);
    std::printf("[ burst ] %d alarms listed in %lld ms\n", kAlarms, static_cast<long long>(listed));
}

}  // namespace
}  // namespace halvarn
