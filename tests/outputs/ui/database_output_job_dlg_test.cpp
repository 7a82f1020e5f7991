// The database job dialogs under the offscreen platform: the trim days and their message, the
// trim box, "Choose..." and its proposal, OK and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <filesystem>
#include <memory>

#include "foundation/ui/message_recorder.h"
#include "outputs/database_output.h"
#include "outputs/ui/database_output_job_dlg.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Exercises the dialogs for database output jobs, from opening on a job through typing, choosing a
// file and leaving by OK or Cancel. A factory picks the dialog from the kind of settings, and
// SetJob() must fill it before it is shown or used. Edits collect in a working job and reach the
// caller's job when OK is accepted. Messages go to a recorder, and the file dialog is replaced by
// a function that is shared by the whole dialog class and so has to be put back after use.
QApplication* App() {
    static int argc = 1;
    static char name[] = "database_output_job_dlg_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// The default path is a temporary folder, so the database folder made during the tests stays out
// of real data. Trimming starts on with 7 days, a valid value that differs from those typed later.
class DatabaseJobDlg : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        settings.defaultPath = dir.path().string();
        job.reset(static_cast<CSQLiteDatabaseOutputJob*>(settings.CreateJob()));
        job->name = "Flashes";
        job->trim = true;
        job->trimThreshold = 7;
    }
    std::unique_ptr<CSQLiteDatabaseOutputJobDlg> Open() {
        // The factory returns a plain pointer that the caller owns, here taken over at once.
        std::unique_ptr<CSQLiteDatabaseOutputJobDlg> dlg(CreateDatabaseOutputJobDlg(&settings));
        dlg->SetJob(job.get(), &settings);
        dlg->show();
        return dlg;
    }
    // Goes through the inner edit because setValue() would clamp 0, 367 or -3 to the box's range
    // before the dialog could refuse them.
    static void Type(QSpinBox* spin, const char* text) { spin->findChild<QLineEdit*>()->setText(text); }

    test::TempDir dir;
    CLightningDatabaseOutputSettings settings;
    std::unique_ptr<CSQLiteDatabaseOutputJob> job;
    test::MessageRecorder messages;
};

TEST_F(DatabaseJobDlg, DaysOutsideTheRangeAreRefusedAndTheDialogStaysOpen) {
    auto dlg = Open();
    // The factory's return type is the common SQLite dialog, so the cast checks that lightning
    // settings yield the lightning one.
    EXPECT_NE(dynamic_cast<CLightningDatabaseOutputJobDlg*>(dlg.get()), nullptr);
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Lightning database output settings");
    EXPECT_EQ(dlg->GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\Lightning database job");
    EXPECT_EQ(dlg->DaysSpin()->value(), 7);
    // All three refusals and the accepted 366 use the same dialog, which shows that it can still
    // be corrected and accepted after a message.
    for (const char* typed : {"0", "367", "-3"}) {
        SCOPED_TRACE(typed);
        messages.shown.clear();
        Type(dlg->DaysSpin(), typed);
        dlg->OnOK();
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(messages.Texts(),
                  std::vector<std::string>{"The time after which to trim data must be between 1 and 366 days."});
        EXPECT_EQ(job->trimThreshold, 7u);  // the job is untouched
    }
    messages.shown.clear();
    Type(dlg->DaysSpin(), "366");
    dlg->NameEdit()->setText("Renamed");
    dlg->OnOK();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(job->trimThreshold, 366u);
    EXPECT_EQ(job->name, "Renamed");
}

TEST_F(DatabaseJobDlg, TheTrimBoxEnablesTheDaysAndCancelKeepsTheJob) {
    auto dlg = Open();
    EXPECT_TRUE(dlg->DaysSpin()->isEnabled());
    dlg->TrimCheck()->click();
    EXPECT_FALSE(dlg->DaysSpin()->isEnabled());
    EXPECT_FALSE(dlg->DaysLabel()->isEnabled());
    // The working job follows the click immediately, while the caller's job still has trimming on
    // after reject().
    EXPECT_FALSE(static_cast<CSQLiteDatabaseOutputJob*>(dlg->GetWorkingJob())->trim);
    dlg->reject();
    EXPECT_TRUE(job->trim);
}

TEST_F(DatabaseJobDlg, ChooseProposesTheDefaultDatabaseFile) {
    struct Case {
        bool lightning;
        std::string existing, expected;
    };
    const std::string folder = (dir.path() / "Databases").string();
    // With no path in the job, the proposal is built from the default path, the folder "Databases"
    // and a file name that depends on the kind. A path already in the job is proposed as it
    // stands.
    const Case cases[] = {
        {true, "", folder + "/Lightning.db"},
        {false, "", folder + "/Database.db"},
        {true, "/data/mine.db", "/data/mine.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Declared before the dialog, so it is destroyed after it; the dialog is handed its
        // address.
        CSQLiteDatabaseOutputSettings sqlite;
        sqlite.defaultPath = dir.path().string();
        // The two settings classes differ, so one side is cast to the base to give the conditional
        // a common type.
        const CDataOutputSettings* kind = c.lightning ? static_cast<const CDataOutputSettings*>(&settings) : &sqlite;
        // Has to be set in every round, because the OK of the round before stored the chosen file
        // in this shared job.
        job->databasePath = c.existing;
        std::unique_ptr<CSQLiteDatabaseOutputJobDlg> dlg(CreateDatabaseOutputJobDlg(kind));
        dlg->SetJob(job.get(), kind);
        std::string title, filter, proposed;
        // The function captures this round's strings by reference, so it must be removed before
        // they go out of scope.
        CSQLiteDatabaseOutputJobDlg::SetFileChooser([&](QWidget*, const std::string& t, const std::string& f,
                                                        const std::string& p, std::string* chosen) {
            title = t;
            filter = f;
            proposed = p;
            *chosen = (dir.path() / "chosen.db").string();
            return true;
        });
        dlg->OnChooseDatabase();
        CSQLiteDatabaseOutputJobDlg::SetFileChooser(nullptr);
        EXPECT_EQ(title, "Database file");
        EXPECT_EQ(filter, "Database files (*.db)");
        EXPECT_EQ(proposed, c.expected);
        // Nothing in the test creates this folder itself. The first round is the telling one, as
        // later rounds find it already there.
        EXPECT_EQ(fs::is_directory(folder), true);
        EXPECT_EQ(dlg->DatabaseEdit()->text().toStdString(), (dir.path() / "chosen.db").string());
        EXPECT_EQ(dlg->DatabaseEdit()->toolTip(), dlg->DatabaseEdit()->text());
        // The path cannot be typed, so "Choose..." is the way to change it; the tool tip repeats
        // the whole path.
        EXPECT_TRUE(dlg->DatabaseEdit()->isReadOnly());
        dlg->show();
        dlg->OnOK();
        EXPECT_EQ(job->databasePath, (dir.path() / "chosen.db").string());
    }
}

}  // namespace
}  // namespace halvarn
