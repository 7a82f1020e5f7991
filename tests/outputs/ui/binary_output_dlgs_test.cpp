// The raw file output's dialogs under the offscreen platform, and through them the common job
// and settings dialogs: the validation messages, the enabling rules, the extension choice,
// OK and Cancel, and the operations that run the dialogs for the presentation layer's page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <memory>

#include "foundation/ui/message_recorder.h"
#include "outputs/binary_output.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "presentation/ui/output_dialogs.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Drives the raw output's job and settings dialogs with no user present: a fixture makes settings
// and a job, opens a dialog on them, works its controls directly and ends with OK or Cancel. The
// dialog edits a working job of its own, so the tests compare that with the caller's job, which
// must change on OK alone. Message boxes land in a recorder whose texts are checked afterwards.
// App() has to run before the first widget is built; it makes one QApplication for the process,
// and its arguments are static because Qt keeps referring to them.
QApplication* App() {
    static int argc = 1;
    static char name[] = "binary_output_dlgs_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Writes into the spin box's inner edit, because setValue() would clamp a number to the box's
// range and could not take text such as "x". The dialog's own check thus gets to see the bad
// input.
void Type(QSpinBox* spin, const char* text) { spin->findChild<QLineEdit*>()->setText(text); }

// Holds settings and a job made by them but not added to their list; the last test relies on that
// when a delete must be refused. The job starts with values that differ from what the tests enter
// (limit 14, name "Bulletins"), so an unwanted write shows up.
class RawJobDlg : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // SetUp runs before every test in the same process, so both registrations have to bear
        // being repeated.
        RegisterBinaryOutputs();
        RegisterOutputKindDialogs();
        settings.defaultPath = "/srv/out";
        // CreateJob() hands back a base pointer that the caller owns; the cast relies on these
        // settings making raw jobs.
        job.reset(static_cast<CBinaryOutputJob*>(settings.CreateJob()));
        job->name = "Bulletins";
        job->service = "MSG4";
        job->subType = "Alphanumeric text";
        job->archive.limit = 14;
    }
    // Opens the dialog with no data tree and file type 2. The check is an EXPECT because a gtest
    // ASSERT cannot be used in a function that returns a value. Each call builds a new dialog from
    // the job as it stands at that moment.
    std::unique_ptr<CBinaryOutputJobDlg> Open() {
        auto dlg = std::make_unique<CBinaryOutputJobDlg>();
        EXPECT_TRUE(dlg->SetUp(nullptr, 2, &settings, job.get()));
        dlg->show();
        return dlg;
    }

    CBinaryOutputSettings settings;
    std::unique_ptr<CBinaryOutputJob> job;
    test::MessageRecorder messages;
};

TEST_F(RawJobDlg, ValidationMessagesKeepTheDialogOpenAndTheJobUntouched) {
    struct Case {
        const char* what;
        std::function<void(CBinaryOutputJobDlg&)> act;
        std::string message;  // empty: OK is taken
    };
    // Binding the lambda to a const reference keeps it alive to the end of the test. It returns a
    // reference into the dialog, so the result must not outlive that dialog.
    const auto& C = [](CBinaryOutputJobDlg& d) -> const CDataOutputJobDlg::Controls& { return d.GetControls(); };
    const std::string fileName = "Please enter a file name for the output or select a different option.";
    const std::string limit = "The maximum age of archived files must be between 1 and 366 days.";
    const std::string name = "Please enter a name for the output job.";
    const std::string path =
        "Please enter or choose the full path of a folder for the output or select the default path.";
    // The cases share one job and run in order, so an accepted case changes the start of the next.
    // "file name given", for example, leaves "latest" in the job, and the later dialogs open with
    // that choice already valid and can reach their own check.
    const Case cases[] = {
        {"empty file name", [&](CBinaryOutputJobDlg& d) { C(d).useFileName->click(); }, fileName},
        {"file name given",
         [&](CBinaryOutputJobDlg& d) {
             C(d).useFileName->click();
             C(d).fileName->setText("latest");
         },
         ""},
        {"limit 0", [&](CBinaryOutputJobDlg& d) { Type(C(d).limit, "0"); }, limit},
        {"limit 367", [&](CBinaryOutputJobDlg& d) { Type(C(d).limit, "367"); }, limit},
        {"limit not a number", [&](CBinaryOutputJobDlg& d) { Type(C(d).limit, "x"); }, limit},
        {"limit 366", [&](CBinaryOutputJobDlg& d) { Type(C(d).limit, "366"); }, ""},
        {"no name", [&](CBinaryOutputJobDlg& d) { d.NameEdit()->setText(""); }, name},
        {"blank name", [&](CBinaryOutputJobDlg& d) { d.NameEdit()->setText("   "); }, name},
        {"own path left empty",
         [&](CBinaryOutputJobDlg& d) {
             C(d).useThisPath->click();
             C(d).path->clear();
         },
         path},
        {"own path not a full path",
         [&](CBinaryOutputJobDlg& d) {
             C(d).useThisPath->click();
             C(d).path->setText("out");
         },
         path},
        // Typed, as the field invites.
        {"own path typed",
         [&](CBinaryOutputJobDlg& d) {
             C(d).useThisPath->click();
             C(d).path->setText("/srv/typed");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.shown.clear();
        auto dlg = Open();
        // The name is changed before the case acts. On refusal the job must still say "Bulletins",
        // which shows that nothing was half written; on acceptance it must say "Renamed", which
        // shows that the outer blanks are trimmed. The two name cases overwrite this text.
        dlg->NameEdit()->setText("  Renamed  ");
        c.act(*dlg);
        dlg->OnOK();
        if (c.message.empty()) {
            EXPECT_TRUE(messages.shown.empty());
            EXPECT_FALSE(dlg->isVisible());
            EXPECT_EQ(job->name, "Renamed");
        } else {
            EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.message});
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_EQ(job->name, "Bulletins");
        }
        // Undoes the rename of an accepted case, as the next refused one expects the old name.
        job->name = "Bulletins";
    }
    // These values were left by three different accepted cases. The 366 also shows that the later
    // refusals and the final OK did not disturb the limit.
    EXPECT_EQ(job->archive.limit, 366);
    EXPECT_EQ(job->fileName, "latest");
    EXPECT_FALSE(job->useDefaultPath);
    EXPECT_EQ(job->path, "/srv/typed");
}

TEST_F(RawJobDlg, FileNameChoicesWarnAndTheLastIncludedItemStays) {
    auto dlg = Open();
    const auto& c = dlg->GetControls();
    // Clearing every include box: the last one is refused and checked again.
    job->includeService = job->includeTime = false;
    // Three clicks give one message: the stream and sub type boxes clear silently, and the
    // products box is by then the last one left, so its click is turned back.
    for (QCheckBox* box : {c.includeStream, c.includeSubType, c.includeProducts}) box->click();
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"At least one item must be included in the file name."});
    EXPECT_TRUE(c.includeProducts->isChecked());
    EXPECT_TRUE(dlg->GetWorkingJob()->includeProducts);
    EXPECT_FALSE(dlg->GetWorkingJob()->includeStream);

    messages.shown.clear();
    c.includeTime->click();
    c.useOriginalName->click();
    // Stops the test here if a message is absent, since the next lines index the list.
    ASSERT_EQ(messages.shown.size(), 2u);
    // rfind(text, 0) == 0 is a test for a prefix, so the rest of the long message may be reworded
    // freely.
    EXPECT_EQ(messages.shown[0].text.rfind("Including the date and time means that every file", 0), 0u);
    EXPECT_EQ(messages.shown[1].text.rfind("If the original file name contains the date and time", 0), 0u);
    EXPECT_EQ(messages.shown[1].icon, MessageIcon::kWarning);
    // Exactly one of the four choices shows, and the working job holds it alone.
    EXPECT_FALSE(c.buildAutomatically->isChecked());
    EXPECT_TRUE(c.useOriginalName->isChecked());
    const CDataOutputJob& w = *dlg->GetWorkingJob();
    EXPECT_TRUE(!w.buildAutomatically && !w.useJobName && w.useOriginalName);
    dlg->OnOK();
    // includeTime was set to false in the caller's job after the dialog had opened, and the click
    // turned it on in the working job. Finding it true here shows that OK writes the working job
    // over the caller's.
    EXPECT_TRUE(job->useOriginalName && !job->buildAutomatically && job->includeTime);
}

TEST_F(RawJobDlg, ControlsFollowThePathNameAndArchiveChoices) {
    struct Case {
        bool defaultPath;
        int choice;  // 0 automatic, 1 job name, 2 original, 3 file name
        bool archive, defaultArchive, manage;
        // Expected: path, includes, file name, archive radios, archive path, limit.
        bool path, includes, fileName, radios, archivePath, limit;
    };
    // The expected columns follow from the first five. The own path needs defaultPath off, the
    // includes need choice 0 and the file name needs choice 3. The archive controls form a chain:
    // radios need archive, the archive path also needs defaultArchive off, and the limit needs
    // manage on top. In the second row manage is on but the default archive is used, so the limit
    // stays disabled; in the fourth all three conditions hold and it is enabled.
    const Case cases[] = {
        {true, 0, false, true, false, false, true, false, false, false, false},
        {false, 1, true, true, true, true, false, false, true, false, false},
        {false, 3, true, false, false, true, false, true, true, true, false},
        {true, 2, true, false, true, false, false, false, true, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "choice " << k.choice << " archive " << k.archive << k.defaultArchive << k.manage);
        job->useDefaultPath = k.defaultPath;
        // The job has no flag for the fourth choice: with all three flags false, as for choice 3,
        // the dialog shows the file name option.
        job->buildAutomatically = k.choice == 0;
        job->useJobName = k.choice == 1;
        job->useOriginalName = k.choice == 2;
        job->archive.enabled = k.archive;
        job->useDefaultArchive = k.defaultArchive;
        job->archive.manage = k.manage;
        // The job must be filled before this call, because the test checks the state the dialog
        // opens with and clicks nothing.
        auto dlg = Open();
        const auto& c = dlg->GetControls();
        EXPECT_EQ(c.path->isEnabled(), k.path);
        EXPECT_EQ(c.pathChoose->isEnabled(), k.path);
        EXPECT_EQ(c.includeStream->isEnabled(), k.includes);
        EXPECT_EQ(c.includeTime->isEnabled(), k.includes);
        EXPECT_EQ(c.fileName->isEnabled(), k.fileName);
        EXPECT_EQ(c.useDefaultArchive->isEnabled(), k.radios);
        EXPECT_EQ(c.useThisArchive->isEnabled(), k.radios);
        EXPECT_EQ(c.archivePath->isEnabled(), k.archivePath);
        EXPECT_EQ(c.manage->isEnabled(), k.archivePath);
        EXPECT_EQ(c.limit->isEnabled(), k.limit);
        EXPECT_EQ(c.limitLabel->isEnabled(), k.limit);
        EXPECT_EQ(c.defaultPath->text().toStdString(), "/srv/out");
        EXPECT_FALSE(c.defaultPath->isEnabled()) << "greyed";
        EXPECT_FALSE(c.path->isReadOnly()) << "the own path can be typed";
        // The order has to match the numbers of Case::choice, since the index is compared with it.
        const QRadioButton* choices[] = {c.buildAutomatically, c.useJobName, c.useOriginalName, c.useFileName};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(choices[i]->isChecked(), i == k.choice) << i;
    }
}

TEST_F(RawJobDlg, TheExtensionIsChosenFromTheContentOrFixed) {
    auto dlg = Open();
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Raw file output settings");
    EXPECT_EQ(dlg->GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\Raw file job");
    EXPECT_TRUE(dlg->AutomaticRadio()->isChecked());
    EXPECT_FALSE(dlg->ExtensionEdit()->isEnabled());
    dlg->FixedRadio()->click();
    // GetWorkingJob() returns the common job type, so the raw job's extension flag needs the cast.
    // The click reaches the working job at once, without waiting for OK.
    EXPECT_FALSE(static_cast<CBinaryOutputJob*>(dlg->GetWorkingJob())->appendExtension);
    EXPECT_TRUE(dlg->ExtensionEdit()->isEnabled());
    dlg->ExtensionEdit()->setText(".dat");
    // Cancel with an empty file name edit leaves quietly and keeps the job.
    dlg->GetControls().useFileName->click();
    // click() does not move the focus by itself, so it is moved first, as a mouse click on Cancel
    // would do.
    dlg->GetControls().cancel->setFocus();
    dlg->GetControls().cancel->click();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(job->appendExtension);
    EXPECT_TRUE(job->buildAutomatically);

    // The new dialog starts from the untouched job, with the extension automatic again, so the
    // Fixed choice has to be clicked a second time.
    dlg = Open();
    dlg->FixedRadio()->click();
    dlg->ExtensionEdit()->setText(".dat");
    dlg->OnOK();
    EXPECT_FALSE(job->appendExtension);
    EXPECT_EQ(job->fileExtension, "dat");  // the dot before the edit is not doubled
}

TEST_F(RawJobDlg, TheSettingsDialogGivesBackTheDefaultPathAndArchiveOnOK) {
    settings.defaultArchive.enabled = false;
    settings.defaultArchive.manage = false;
    settings.defaultArchive.limit = 30;
    // Stands in for the folder dialog and answers at once with a fixed folder. It is declared
    // outside the loop because the dialogs are given its address and must not outlive it.
    struct Chooser : CFolderChooser {
        bool Run(QWidget*, const std::string&, std::string* chosen) override {
            *chosen = "/srv/elsewhere";
            return true;
        }
    } chooser;
    // Cancel has to come first: both rounds share the settings, and after OK they hold
    // "/srv/elsewhere" and 45, so the values expected after Cancel would no longer be there.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        CBinaryOutputSettingsDlg dlg;
        ASSERT_TRUE(dlg.SetUp(nullptr, &settings));
        dlg.SetFolderChooser(&chooser);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Raw file settings");
        EXPECT_EQ(dlg.GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\Raw file settings");
        const auto& c = dlg.GetControls();
        EXPECT_FALSE(c.archivePath->isEnabled());
        EXPECT_FALSE(c.limit->isEnabled());
        // The limit needs both boxes. Turning the archive on frees its path but leaves the limit
        // disabled until manage is checked too.
        c.archiveEnabled->click();
        EXPECT_TRUE(c.archivePath->isEnabled());
        EXPECT_FALSE(c.limit->isEnabled());
        c.manage->click();
        EXPECT_TRUE(c.limit->isEnabled());
        c.limit->setValue(45);
        dlg.BrowseDefaultPath();
        if (ok) dlg.OnOK();
        else dlg.OnCancel();
        EXPECT_EQ(settings.defaultPath, ok ? "/srv/elsewhere" : "/srv/out");
        EXPECT_EQ(settings.defaultArchive.enabled, ok);
        EXPECT_EQ(settings.defaultArchive.limit, ok ? 45 : 30);
    }
}

TEST_F(RawJobDlg, TheListsComeFromTheTreeAndAServiceChangeKeepsTheDataType) {
    CAvailableData tree("Test", true);
    struct File {
        const char* source;
        int32_t type;
        const char* subType;
        const char* product;
    };
    // The files are chosen so that each filter has something to leave out: "Full disk" has file
    // type 0, "Warnings" comes from another service and KEY belongs to another data type.
    for (const File& f : {File{"MSG4", 2, "Alphanumeric text", "ADMIN"}, File{"MSG4", 2, "Alphanumeric text", "GTS"},
                          File{"MSG4", 2, "Key messages", "KEY"}, File{"MSG2", 2, "Warnings", "WARN"},
                          File{"MSG4", 0, "Full disk", "VIS006"}})
        ASSERT_TRUE(tree.AddFile(new test::FakeFile(
            {.path = "", .products = {f.product}, .source = f.source, .type = f.type, .subType = f.subType})));
    auto items = [](QComboBox* combo) {
        std::vector<std::string> list;
        for (int i = 0; i < combo->count(); ++i) list.push_back(combo->itemText(i).toStdString());
        return list;
    };
    CBinaryOutputJobDlg dlg;
    ASSERT_TRUE(dlg.SetUp(&tree, 2, &settings, job.get()));
    dlg.show();
    using Names = std::vector<std::string>;
    // MSG2 comes first although a MSG4 file was added first, so the list is not in order of
    // arrival.
    EXPECT_EQ(items(dlg.ServiceCombo()), (Names{"MSG2", "MSG4"}));
    EXPECT_EQ(items(dlg.SubTypeCombo()), (Names{"Alphanumeric text", "Key messages"}));  // file type 2 only
    EXPECT_EQ(items(dlg.ProductCombo()), (Names{"ADMIN", "GTS"}));
    // MSG2 offers just "Warnings", yet the combo goes on showing "Alphanumeric text", which is not
    // in its list. The products are looked up for that pair of service and data type, and as no
    // file has it the list becomes empty.
    dlg.ServiceCombo()->setCurrentText("MSG2");
    EXPECT_EQ(items(dlg.SubTypeCombo()), (Names{"Warnings"}));
    EXPECT_EQ(dlg.SubTypeCombo()->currentText().toStdString(), "Alphanumeric text");
    EXPECT_TRUE(items(dlg.ProductCombo()).empty());
    // OK accepts a service and data type that no file in the tree has together, so a job can be
    // set up before such data arrives.
    dlg.OnOK();
    EXPECT_EQ(job->service, "MSG2");
    EXPECT_EQ(job->subType, "Alphanumeric text");
}

// A kind that makes jobs but has no dialogs.
struct PlainSettings : CDataOutputSettings {
    // The name given here is the one that appears in the messages, as in "A new Plain output
    // cannot be added."
    PlainSettings() { SetKind(9300, "Plain", true); }
    CDataOutputJob* CreateJob() const override { return new CDataOutputJob; }
};

TEST_F(RawJobDlg, TheOperationsRunTheDialogsAndSayWhatCannotBeDone) {
    PlainSettings plain;
    // Gives the edit and delete cases a job to act on and uses up the first id, so nextJobId is 1
    // from here on.
    plain.AddJob(nullptr);
    struct Case {
        const char* what;
        std::function<bool()> run;
        std::string message;
        MessageIcon icon;
    };
    const Case cases[] = {
        {"add", [&] { return AddOutputJob(plain, nullptr, nullptr, 0, true) != nullptr; },
         "A new Plain output cannot be added.", MessageIcon::kError},
        {"edit", [&] { return EditOutputJob(plain, plain.GetJob(0), nullptr, 0, true); },
         "The Plain output cannot be edited.", MessageIcon::kError},
        {"settings", [&] { return EditOutputSettings(plain, nullptr); }, "The Plain settings cannot be changed.",
         MessageIcon::kError},
        {"delete answered No", [&] { return DeleteOutputJob(plain, plain.GetJob(0), true); },
         "Are you sure you want to delete the selected output?", MessageIcon::kQuestion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.shown.clear();
        // The operations return different types, so each case reduces its result to a bool that is
        // false when nothing was done. For the delete, the recorder's answer counts as No.
        EXPECT_FALSE(c.run());
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, c.message);
        EXPECT_EQ(messages.shown[0].icon, c.icon);
    }
    // The failed attempts neither added nor removed a job, and they used up no id.
    EXPECT_EQ(plain.jobs.size(), 1u);
    EXPECT_EQ(plain.nextJobId, 1u);
    // Without the dialog an edit gives the next id at once; a job of other settings is refused.
    EXPECT_TRUE(EditOutputJob(plain, plain.GetJob(0), nullptr, 0, false));
    // GetJob() takes a position, not an id: the job is still found at 0 although its id is now 1.
    EXPECT_EQ(plain.GetJob(0)->id, 1u);
    // This job was made by the fixture's settings and is not in plain's list.
    EXPECT_FALSE(DeleteOutputJob(plain, job.get(), false));

    // The raw kind's dialog: a cancelled one adds nothing, an accepted one adds its job.
    int runs = 0;
    // Takes the place of running the dialog modally, which would wait for a user. The cast to a
    // reference throws if another dialog class arrives. The counter makes the first run cancel and
    // the second accept.
    SetOutputDialogRunner([&](CSettingsDlg& dialog) {
        auto& dlg = dynamic_cast<CBinaryOutputJobDlg&>(dialog);
        dlg.NameEdit()->setText("Kept");
        if (++runs == 1) dlg.OnCancel();
        else dlg.OnOK();
    });
    EXPECT_EQ(AddOutputJob(settings, nullptr, nullptr, 2, true), nullptr);
    CDataOutputJob* added = AddOutputJob(settings, nullptr, nullptr, 2, true);
    // The runner refers to the local counter, so it is removed before the next ASSERT can leave
    // the test early.
    SetOutputDialogRunner(nullptr);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->name, "Kept");
    EXPECT_EQ(added->path, "/srv/out");  // a new job starts from the kind's default path
    EXPECT_EQ(settings.jobs.size(), 1u);
    // Two attempts moved the id on by one, so the cancelled dialog used none.
    EXPECT_EQ(settings.nextJobId, 1u);
}

}  // namespace
}  // namespace halvarn
