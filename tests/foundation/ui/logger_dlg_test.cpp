/*
 * Drives the logger settings dialog through its controls against a real CLogger. Settings enter
 * the dialog's own logger first, Create brings them into the controls, and ReadValues or OnOK
 * carries edited controls back into that logger, from which the test reads them again. A caller's
 * logger takes part by plain assignment, in before Create and out after OnOK. UiApp runs at the
 * start of the tests, ahead of any widget, and MessageRecorder stands in for the message boxes
 * that the range checks raise.
 */
#include "foundation/ui/logger_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/archive_folders.h"
#include "message_recorder.h"
#include "platform/archive_stream.h"
#include "platform/registry.h"
#include "smtp_test_support.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The last test searches stored files for exactly these bytes, so the value has to be one that
// would not turn up in them by chance.
const char kPassword[] = "s3cret-Pa55";

// A logger as an operator might have set it up.
void FillLogger(CLogger& logger, const std::string& folder, int port) {
    bool on = true, off = false;
    CDatedArchive archive;
    archive.path = folder;
    archive.manage = true;
    archive.limit = 30;
    std::string to = "ops@example.org", from = "station@example.org", host = "127.0.0.1";
    std::string user = "station", password = kPassword;
    int age = 3, space = 2500, noData = 45;
    // Arguments go by position: the last three are the Information, Significant and Critical
    // switches, so off, on, on is what the first test expects in the check boxes. A failing
    // ASSERT_TRUE returns only from this helper; the calling test carries on.
    ASSERT_TRUE(logger.SetSettings(&on, nullptr, &archive, &on, nullptr, &to, &from, &host, &age, &space, nullptr,
                                   &noData, &port, &on, &user, &password, &off, &on, &on));
}

// Binary mode keeps the bytes as they are on disk, which a search for an exact string depends on.
// A file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LoggerDlg, ShowsTheLoggersValuesAndReadsThemBackUnchanged) {
    test::UiApp();
    test::TempDir dir;
    CLoggerDlg dlg;
    FillLogger(dlg.GetLogger(), (dir / "logs").string(), 2525);
    dlg.Create();
    dlg.show();
    const auto& c = dlg.GetControls();
    EXPECT_TRUE(c.logActivity->isChecked());
    EXPECT_EQ(c.folder->text().toStdString(), (dir / "logs").string());
    EXPECT_TRUE(c.deleteOld->isChecked());
    EXPECT_EQ(c.logDays->value(), 30);
    EXPECT_TRUE(c.sendAlarms->isChecked());
    EXPECT_FALSE(c.information->isChecked());
    EXPECT_TRUE(c.significant->isChecked());
    EXPECT_TRUE(c.critical->isChecked());
    EXPECT_EQ(c.to->text(), "ops@example.org");
    EXPECT_EQ(c.port->text(), "2525");
    // text() returns the real characters even in password echo mode; displayText() would give the
    // masked ones.
    EXPECT_EQ(c.password->text(), kPassword);
    EXPECT_EQ(c.password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(c.clearAfter->value(), 3);
    EXPECT_EQ(c.diskSpace->value(), 2500);
    EXPECT_EQ(c.noData->value(), 45);
    test::SaveScreenshot(&dlg, "logger_dlg");

    ASSERT_TRUE(dlg.ReadValues());
    CLogger again;
    // A second logger with the same inputs serves as the reference: a round trip through the
    // controls must leave the first one equal to it.
    FillLogger(again, (dir / "logs").string(), 2525);
    std::string a, b;
    int portA = 0, portB = 0;
    std::string pwA, pwB;
    CDatedArchive archA, archB;
    // Only wanted values get an address, in the same positions as in SetSettings: third the
    // archive, sixth the To address, thirteenth the port, sixteenth the password.
    dlg.GetLogger().GetSettings(nullptr, nullptr, &archA, nullptr, nullptr, &a, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, &portA, nullptr, nullptr, &pwA, nullptr, nullptr, nullptr);
    again.GetSettings(nullptr, nullptr, &archB, nullptr, nullptr, &b, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, &portB, nullptr, nullptr, &pwB, nullptr, nullptr, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(portA, portB);
    EXPECT_EQ(pwA, pwB);
    EXPECT_EQ(archA.path, archB.path);
    EXPECT_EQ(archA.limit, archB.limit);
    EXPECT_TRUE(archA.enabled);

    // Letters, zero or a negative number as the port are stored as 25; the Critical flag is
    // never changed here.
    for (const char* port : {"smtp", "0", "-5", ""}) {
        c.port->setText(port);
        // The box is unchecked from code here, yet ReadValues must leave the logger's flag set, so
        // critical comes back true even though it starts as false.
        c.critical->setChecked(false);
        ASSERT_TRUE(dlg.ReadValues());
        int stored = 0;
        bool critical = false;
        dlg.GetLogger().GetSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, &stored, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &critical);
        EXPECT_EQ(stored, 25) << port;
        EXPECT_TRUE(critical);
    }
}

TEST(LoggerDlg, ControlsFollowTheirSwitches) {
    test::UiApp();
    CLoggerDlg dlg;
    dlg.Create();
    dlg.show();
    const auto& c = dlg.GetControls();
    struct Case {
        bool log, deleteOld, mail, auth;
    };
    // Chosen so that a dependent switch is also on while its parent is off: in the fourth row
    // deleteOld is checked but log is not, so logDays must stay disabled.
    const Case cases[] = {{false, false, false, false}, {true, false, false, false}, {true, true, false, false},
                          {false, true, true, false},   {false, false, true, true},  {true, true, true, true}};
    for (const Case& k : cases) {
        c.logActivity->setChecked(k.log);
        c.deleteOld->setChecked(k.deleteOld);
        c.sendAlarms->setChecked(k.mail);
        c.authenticate->setChecked(k.auth);
        dlg.UpdateControlStates();
        SCOPED_TRACE(testing::Message() << k.log << k.deleteOld << k.mail << k.auth);
        EXPECT_EQ(c.folder->isEnabled(), k.log);
        EXPECT_EQ(c.choose->isEnabled(), k.log);
        EXPECT_EQ(c.showLogs->isEnabled(), k.log);
        EXPECT_EQ(c.deleteOld->isEnabled(), k.log);
        EXPECT_EQ(c.logDays->isEnabled(), k.log && k.deleteOld);
        EXPECT_EQ(c.to->isEnabled(), k.mail);
        EXPECT_EQ(c.port->isEnabled(), k.mail);
        EXPECT_EQ(c.information->isEnabled(), k.mail);
        EXPECT_EQ(c.authenticate->isEnabled(), k.mail);
        EXPECT_FALSE(c.critical->isEnabled());
        EXPECT_EQ(c.user->isEnabled(), k.mail && k.auth);
        EXPECT_EQ(c.password->isEnabled(), k.mail && k.auth);
        EXPECT_TRUE(c.clearAfter->isEnabled());
        EXPECT_TRUE(c.noData->isEnabled());
    }
}

TEST(LoggerDlg, NumbersOutOfRangeAreClampedWithTheirMessage) {
    test::UiApp();
    test::MessageRecorder messages;
    CLoggerDlg dlg;
    dlg.Create();
    dlg.show();
    const auto& c = dlg.GetControls();
    struct Case {
        QSpinBox* spin;
        bool (CLoggerDlg::*check)();
        const char* typed;
        int clamped;
        const char* message;
    };
    const Case cases[] = {
        {c.clearAfter, &CLoggerDlg::CheckClearAfter, "0", 1,
         "The time after which to clear alarms must be between 1 and 7 days."},
        {c.clearAfter, &CLoggerDlg::CheckClearAfter, "30", 7,
         "The time after which to clear alarms must be between 1 and 7 days."},
        {c.diskSpace, &CLoggerDlg::CheckDiskSpace, "50", 100,
         "The minimum available disk space must be between 100MB and 10000MB."},
        {c.logDays, &CLoggerDlg::CheckLogDays, "400", 366,
         "The time after which log files should be deleted must be between 2 and 366 days."},
        {c.noData, &CLoggerDlg::CheckNoData, "2000", 1440,
         "The maximum time without data must be between 5 and 1440 minutes."},
    };
    for (const Case& k : cases) {
        messages.shown.clear();
        // The text goes into the spin box's inner line edit, as typing would, because setValue
        // would limit the number to the control's own range before the check could see it.
        k.spin->findChild<QLineEdit*>()->setText(k.typed);
        // False reports that the value had to be changed, not that it was left alone: a typed 400
        // in logDays is answered with one message and becomes 366.
        EXPECT_FALSE((dlg.*k.check)()) << k.typed;
        EXPECT_EQ(k.spin->value(), k.clamped) << k.typed;
        ASSERT_EQ(messages.shown.size(), 1u) << k.typed;
        EXPECT_EQ(messages.Texts()[0], k.message);
    }
    // A value in range passes without a word.
    messages.shown.clear();
    c.noData->findChild<QLineEdit*>()->setText("60");
    EXPECT_TRUE(dlg.CheckNoData());
    EXPECT_EQ(c.noData->value(), 60);
    EXPECT_TRUE(messages.shown.empty());
}

TEST(LoggerDlg, SavedSettingsReachTheRunningLoggerAndKeepThePasswordSecret) {
    test::UiApp();
    test::SmtpServer server;
    ASSERT_TRUE(server.ready());
    test::TempDir dir;

    // The application's logger, with a dead mail server at first.
    CLogger appLogger;
    ASSERT_TRUE(appLogger.SetName("Halvarn"));
    FillLogger(appLogger, (dir / "logs").string(), 1);

    CLoggerDlg dlg;
    // GetLogger returns a reference, so this assignment replaces the settings of the dialog's
    // logger; it has to come before Create fills the controls.
    dlg.GetLogger() = appLogger;
    dlg.Create();
    dlg.show();
    const auto& c = dlg.GetControls();
    c.to->setText("duty@example.org");
    c.port->setText(QString::number(server.port()));
    c.authenticate->setChecked(false);
    dlg.OnOK();
    // The new recipient and port are in the dialog's logger; this assignment hands them to the
    // application's, without which the alarm would go to port 1.
    appLogger = dlg.GetLogger();

    ASSERT_TRUE(appLogger.SendAlarm("Data link", "Frame lock lost", CLoggerAlarm::kCritical));
    ASSERT_TRUE(appLogger.WaitForAlarmMail(20000));
    const auto envelopes = server.Envelopes();
    ASSERT_EQ(envelopes.size(), 1u);
    EXPECT_NE(envelopes[0].find("duty@example.org"), std::string::npos) << envelopes[0];

    // Stored: the password is scrambled in the store, absent from the settings file and the log.
    ASSERT_TRUE(appLogger.Save(RegCurrentUser(), "Software\\Morvane\\Halvarn\\Logger", nullptr));
    for (const fs::path& p : fs::recursive_directory_iterator(test::ProcessRoot())) {
        if (!fs::is_regular_file(p)) continue;
        EXPECT_EQ(ReadAll(p).find(kPassword), std::string::npos) << p;
    }
    const fs::path settingsFile = dir / "logger.settings";
    // Written after the walk above, so this file needs a search of its own.
    ASSERT_TRUE(appLogger.SaveFile(settingsFile.string()));
    EXPECT_EQ(ReadAll(settingsFile).find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace halvarn
