// What the main window tells the log and the alarms when the diagnostics settings change, when
// the machine shuts down and when a signal closes it over open dialogs and questions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/ui/main_dlg.h"
#include "app/ui/pellmore_app.h"
#include "foundation/alarm_sink.h"
#include "foundation/archive_folders.h"
#include "foundation/logger.h"
#include "foundation/ui/message_box.h"
#include "outputs/binary_output.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "platform/system_info.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

struct RecordingSink : IAlarmSink {
    void DeliverAlarm(const CLoggerAlarm& alarm) override {
        std::lock_guard<std::mutex> hold(lock);
        texts.push_back(alarm.text);
    }
    std::mutex lock;
    std::vector<std::string> texts;
};

struct Diagnostics {
    bool logging = true;
    bool alarms = false;
    std::string address = "ops@example.org";
};

void Set(CLogger& logger, const Diagnostics& d, const std::string& folder) {
    CDatedArchive archive;
    archive.path = folder;
    const bool off = false;
    const std::string host = "127.0.0.1";
    logger.SetSettings(&d.logging, nullptr, &archive, &d.alarms, nullptr, &d.address, nullptr, &host, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &off, &off, &off);
}

std::string ReadLogs(const std::filesystem::path& folder) {
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// The application object with its logger writing into a folder of the test's and its alarms
// recorded.
struct App {
    App() {
        test::UiApp();
        app.GetLogger()->SetName("Station");
        app.GetLogger()->SetAlarmWindow(&sink);
    }
    ~App() { app.GetLogger()->SetAlarmWindow(nullptr); }
    std::vector<std::string> Alarms() {
        std::lock_guard<std::mutex> hold(sink.lock);
        return sink.texts;
    }
    test::TempDir logs{"logs"};
    RecordingSink sink;
    CPellmoreApp app;
};

TEST(MainWindowNotices, DiagnosticsChangesAreLoggedAndRaisedInOrder) {
    const std::string changed = "The diagnostics settings have been changed.";
    const struct {
        const char* name;
        Diagnostics before, after;
        std::vector<std::string> logLines, noLogLines, alarms;
    } cases[] = {
        {"nothing changed", {}, {}, {"Diagnostics settings changed by user"}, {"abled by user"}, {changed}},
        // Said while logging is still on.
        {"logging switched off", {true}, {false}, {"Logging disabled by user"}, {}, {changed, "Activity logging has been switched off."}},
        // Said once logging is on.
        {"logging switched on", {false}, {true}, {"Logging enabled by user"}, {"Diagnostics settings changed"},
         {changed, "Activity logging has been switched on."}},
        {"e-mail switched on", {true, false}, {true, true}, {"Email alarms enabled by user"}, {},
         {changed, "Email alarms have been switched on."}},
        {"e-mail switched off", {true, true}, {true, false}, {"Email alarms disabled by user"}, {},
         {changed, "Email alarms have been switched off."}},
        {"address differs only in case", {true, true}, {true, true, "OPS@example.org"}, {}, {}, {changed}},
        // Announced to the old address and again to the new one.
        {"address changed", {true, true}, {true, true, "night@example.org"}, {}, {},
         {changed, "The destination address for email alarms has been changed to <night@example.org>.",
          "The destination address for email alarms has been changed to <night@example.org>."}},
        {"address given with e-mail switched on", {true, false}, {true, true, "night@example.org"}, {}, {},
         {changed, "Email alarms have been switched on."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        Set(*app.app.GetLogger(), c.before, app.logs.path().string());
        CPellmoreMainDlg window;
        CLogger edited;
        edited.CopyFrom(*app.app.GetLogger());
        Set(edited, c.after, app.logs.path().string());
        window.ApplyDiagnostics(edited);
        const std::string log = ReadLogs(app.logs.path());
        for (const std::string& line : c.logLines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        for (const std::string& line : c.noLogLines) EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(app.Alarms(), c.alarms);
        // The application logger took the new settings.
        bool logging = false, alarms = false;
        std::string address;
        app.app.GetLogger()->GetSettings(&logging, nullptr, nullptr, &alarms, nullptr, &address, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
        EXPECT_EQ(logging, c.after.logging);
        EXPECT_EQ(alarms, c.after.alarms);
        EXPECT_EQ(address, c.after.address);
        window.Shutdown();
    }
}

TEST(MainWindowNotices, TheAccessLevelsAreLabelled) {
    test::UiApp();
    CPellmoreMainDlg window;
    ASSERT_TRUE(window.GetAccessControls().levelLabel);
    EXPECT_EQ(window.GetAccessControls().levelLabel->text(), "Access:");
}

TEST(MainWindowNotices, SigtermAtShutdownEndsTheSessionOtherSignalsCloseAsBefore) {
    const struct {
        const char* name;
        int signal;
        bool shuttingDown;
        const char* line;
        const char* alarm;
    } cases[] = {
        {"SIGTERM at shutdown", SIGTERM, true, "Computer is shutting down", "The computer has been shut down."},
        {"SIGTERM by a person", SIGTERM, false, "Closed by signal SIGTERM", "The software has been closed."},
        {"Ctrl+C during shutdown", SIGINT, true, "Closed by signal SIGINT", "The software has been closed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        Set(*app.app.GetLogger(), {}, app.logs.path().string());
        CPellmoreMainDlg::SetShutdownProbe([&] { return c.shuttingDown; });
        CPellmoreMainDlg window;
        window.show();
        window.CloseBySignal(c.signal);
        EXPECT_EQ(window.result(), QDialog::Accepted) << "closed in order, without a question";
        EXPECT_FALSE(window.isVisible());
        window.Shutdown();
        CPellmoreMainDlg::SetShutdownProbe({});
        const std::string log = ReadLogs(app.logs.path());
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_LT(log.find(c.line), log.find("Closing")) << "the reason comes before the shutdown";
        EXPECT_EQ(app.Alarms(), std::vector<std::string>{c.alarm});
    }
}

TEST(MainWindowNotices, TheSessionManagersRequestEndsTheSession) {
    App app;
    Set(*app.app.GetLogger(), {}, app.logs.path().string());
    CPellmoreMainDlg window;
    window.show();
    window.EndSession();
    window.EndSession();  // a second request changes nothing
    EXPECT_EQ(window.result(), QDialog::Accepted);
    window.Shutdown();
    EXPECT_NE(ReadLogs(app.logs.path()).find("Computer is shutting down"), std::string::npos);
    EXPECT_EQ(app.Alarms(), std::vector<std::string>{"The computer has been shut down."});
}

// The operator's steps, run from inside whichever modal loop is open, each once its condition
// holds; each is posted, so that a step that opens a loop of its own leaves the next to run
// inside it. Past 20 s every modal window still open is closed by force: a close that waits on
// one fails the test instead of hanging it.
class Steps {
public:
    Steps() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Then(std::function<bool()> ready, std::function<void()> act) { steps_.push_back({ready, act}); }
    void Start() {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        timer_.start();
    }
    // Whether a step was not run, or a modal window was still open, at the time limit.
    bool Late() const { return late_; }

private:
    void Tick() {
        if (next_ < steps_.size()) {
            if (steps_[next_].ready()) QTimer::singleShot(0, steps_[next_++].act);
        } else if (!QApplication::activeModalWidget()) {
            timer_.stop();
            return;
        }
        if (std::chrono::steady_clock::now() < deadline_) return;
        late_ = true;
        timer_.stop();
        for (int i = 0; i < 10; ++i)
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->done(0);
    }
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool late_ = false;
    QTimer timer_;
    std::chrono::steady_clock::time_point deadline_;
};

// The question open now: its text, or empty.
std::string OpenQuestion() {
    const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box ? box->text().toStdString() : std::string();
}

// A signal that comes while a job's Add dialog is open with a name typed, with the question of
// its Escape over it, or with the Exit question open: every one goes at once, innermost first,
// without a further question; the job keeps nothing of the dialog, the log says what was
// dropped, and the close goes on as without them. The signal comes twice: the second changes
// nothing.
TEST(MainWindowNotices, ASignalClosesTheOpenDialogsAndQuestionsFirst) {
    RegisterBinaryOutputs();
    SetMessageBoxHandler({});
    const std::string addDialog = "The open dialog \"Raw file output settings\" is closed and its unconfirmed changes "
                                  "to the new job \"Bulletins\" are discarded";
    const struct {
        const char* name;
        bool jobDialog;
        bool escape;  // Escape in the dialog: its question is open over it
        std::vector<std::string> lines;
    } cases[] = {
        {"the Add dialog with a name typed", true, false, {"Closed by signal SIGTERM", addDialog}},
        {"the discard question over it",
         true,
         true,
         {"Closed by signal SIGTERM", "The open message \"You have changed this job.\" is closed unanswered",
          addDialog}},
        {"the Exit question",
         false,
         false,
         {"Closed by signal SIGTERM",
          "The open message \"Exiting Morvane Halvarn will stop any ingesting in progress.\" is closed unanswered"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        Set(*app.app.GetLogger(), {}, app.logs.path().string());
        CPellmoreMainDlg::SetShutdownProbe([] { return false; });
        CPellmoreMainDlg window;
        window.show();
        CBinaryOutputSettings settings;
        std::unique_ptr<CDataOutputJob> job(settings.CreateJob());
        CBinaryOutputJobDlg dialog(&window);
        ASSERT_TRUE(dialog.SetUp(nullptr, 2, &settings, job.get()));

        Steps steps;
        int ticks = 0;
        if (c.jobDialog) {
            // Once the dialog has taken what it shows at its opening.
            steps.Then([&] { return QApplication::activeModalWidget() == &dialog && ++ticks > 3; },
                       [&] { QTest::keyClicks(dialog.NameEdit(), "Bulletins"); });
        }
        if (c.escape) steps.Then([] { return true; }, [&] { QTest::keyClick(dialog.NameEdit(), Qt::Key_Escape); });
        if (c.escape || !c.jobDialog) steps.Then([] { return !OpenQuestion().empty(); }, [] {});
        steps.Then([] { return true; }, [&] {
            window.CloseBySignal(SIGTERM);
            window.CloseBySignal(SIGTERM);
        });
        steps.Start();
        const int result = c.jobDialog ? dialog.exec() : QDialog::Rejected;
        if (!c.jobDialog) window.OnExit();
        EXPECT_FALSE(steps.Late()) << "a dialog or question was still open: " << OpenQuestion();
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(job->name, "") << "nothing of the dialog reached the job";
        EXPECT_EQ(window.result(), QDialog::Accepted);
        window.Shutdown();
        CPellmoreMainDlg::SetShutdownProbe({});
        const std::string log = ReadLogs(app.logs.path());
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        }
        EXPECT_LT(log.find("Closed by signal SIGTERM"), log.find("Closing")) << log;
        EXPECT_EQ(log.find("Closed by signal SIGTERM"), log.rfind("Closed by signal")) << log;
        EXPECT_EQ(log.find("Closed by user"), std::string::npos) << log;
        EXPECT_EQ(app.Alarms(), std::vector<std::string>{"The software has been closed."});
    }
}

TEST(ShutdownProbe, StoppingManagersMeanShutdown) {
    EXPECT_TRUE(ShuttingDownFrom("running\nstopping\n"));
    EXPECT_TRUE(ShuttingDownFrom("stopping"));
    for (const char* state : {"", "running", "degraded\nrunning", "offline\n", "starting"})
        EXPECT_FALSE(ShuttingDownFrom(state)) << state;
}

}  // namespace
}  // namespace halvarn
