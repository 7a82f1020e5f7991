// The access levels and the access lock: the password and security dialogs, the main window's
// level buttons and lock, and what the lock enables and disables on every page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/access_lock.h"
#include "app/app_names.h"
#include "app/password_hash.h"
#include "app/program_startup.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "app/ui/main_dlg.h"
#include "app/ui/password_dlg.h"
#include "app/ui/security_dlg.h"
#include "foundation/alarm_sink.h"
#include "foundation/registry_helpers.h"
#include "foundation/ui/logger_alarms_dlg.h"
#include "foundation/ui/message_recorder.h"
#include "session/ui/session_layer_settings_dlg.h"
#include "support/made_up_password.h"
#include "support/event_pump.h"
#include "support/test_env.h"
#include "ui_test_app.h"
#include "transport/ui/transport_layer_settings_dlg.h"

namespace halvarn {
namespace {

using test::PumpUntil;

// Runs action on the next modal dialog, from inside its modal run, while the answered timer
// lives; a dialog the action leaves open is cancelled, so a test never hangs on it.
template <class Dialog>
std::unique_ptr<QTimer> OnNextDialog(std::function<void(Dialog*)> action, bool* ran = nullptr) {
    // The caller has to keep the returned timer while it triggers the dialog. If the result is
    // dropped, the timer is destroyed at once and nothing answers the dialog.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    // The handler keeps a plain pointer, which stays valid when ownership moves to the caller,
    // because the timer object itself does not move.
    QTimer* t = timer.get();
    // The connection ends with its sender, so destroying the timer also removes the handler and
    // its captured action.
    QObject::connect(t, &QTimer::timeout, [t, action, ran] {
        // A modal dialog runs its own event loop, in which this timer keeps firing. Until a dialog
        // is up, each tick finds nothing and returns.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before the action runs: the action may start an event loop of its own, and
        // another tick would then run it a second time on the same dialog.
        t->stop();
        // Set for a dialog of the wrong class too; that case is reported separately below.
        if (ran) *ran = true;
        if (auto* wanted = qobject_cast<Dialog*>(dialog)) {
            if (action) action(wanted);
        } else {
            ADD_FAILURE() << "another dialog opened: " << dialog->metaObject()->className();
        }
        // An accepted dialog is already hidden here. One that refused its entry is still visible,
        // and rejecting it lets the blocked call return.
        if (dialog->isVisible()) dialog->reject();
    });
    t->start();
    return timer;
}

// Types into a dialog's edits and presses OK.
void Enter(QLineEdit* first, QLineEdit* second, const std::string& a, const std::string& b, QDialog* dialog) {
    first->setText(QString::fromStdString(a));
    // The second edit is null for dialogs that show only one box; b is then ignored.
    if (second) second->setText(QString::fromStdString(b));
    // accept() is virtual, so the dialog's own check of the entry runs even though the call goes
    // through a QDialog pointer.
    dialog->accept();
}

// ---- The dialogs --------------------------------------------------------------------------

TEST(PasswordDlg, AWrongPasswordIsRefusedAndTheRightOneAccepted) {
    test::UiApp();
    const std::string password = test::MadeUpPassword();
    const std::string hash = HashPassword(password);
    // The check function makes this the asking form of the dialog, with no copy box. It holds the
    // hash by reference, so the hash must outlive the dialog.
    CPasswordDlg dialog("Engineer", [&](const std::string& entry) { return CheckPassword(entry, hash); });
    EXPECT_EQ(dialog.windowTitle(), "Engineer password entry");
    EXPECT_EQ(dialog.CopyEdit(), nullptr);
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    test::MessageRecorder messages;
    // The trailing space shows that entries are not trimmed, and the first 11 characters that a
    // prefix is not enough. The prefix is a wrong entry only while the made-up password is longer
    // than 11 characters.
    for (const std::string& wrong : {std::string(), password + " ", password.substr(0, 11)}) {
        Enter(dialog.PasswordEdit(), nullptr, wrong, "", &dialog);
        // 0 is the result a new QDialog starts with, so a refused entry must not have finished the
        // dialog as accepted.
        EXPECT_EQ(dialog.result(), 0) << wrong;
        EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty()) << "emptied for the next try";
    }
    // One warning for each wrong entry, the empty one included.
    ASSERT_EQ(messages.shown.size(), 3u);
    EXPECT_EQ(messages.shown[0].text, "The password entered is incorrect.");
    EXPECT_EQ(messages.shown[0].icon, MessageIcon::kWarning);
    Enter(dialog.PasswordEdit(), nullptr, password, "", &dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(PasswordDlg, ChoosingAPasswordNeedsTheSameTextTwice) {
    test::UiApp();
    const std::string password = test::MadeUpPassword();
    // An entry missing on either side gives the first message, so the mismatch message appears
    // only when both boxes are filled.
    const struct {
        std::string entry, copy;
        const char* message;  // null: accepted
    } cases[] = {
        {"", "", "Please enter your chosen password in both boxes."},
        {password, "", "Please enter your chosen password in both boxes."},
        {"", password, "Please enter your chosen password in both boxes."},
        {password, password + "x", "The password and copy entered did not match. Please enter them again."},
        {password, password, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "accepted");
        // Made anew for each row, so that no result or hash carries over from the row before.
        // Without a check function the dialog is in choose mode.
        CPasswordDlg dialog("Engineer");
        ASSERT_TRUE(dialog.IsChooseMode());
        test::MessageRecorder messages;
        Enter(dialog.PasswordEdit(), dialog.CopyEdit(), c.entry, c.copy, &dialog);
        if (c.message) {
            EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.message});
            EXPECT_EQ(dialog.result(), 0);
            EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty() && dialog.CopyEdit()->text().isEmpty());
            // A refused choice leaves no hash that a caller could store.
            EXPECT_TRUE(dialog.GetChosenHash().empty());
        } else {
            EXPECT_TRUE(messages.shown.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // The password is checked against the hash instead of comparing two hashes, so the
            // test does not depend on how hashes are formed.
            EXPECT_TRUE(CheckPassword(password, dialog.GetChosenHash()));
        }
    }
}

TEST(SecurityDlg, LockingAsksForThePasswordTwiceAndConfirmation) {
    test::UiApp();
    const std::string password = test::MadeUpPassword();
    const char* kBoth = "Please enter your chosen password in both boxes.";
    const char* kMismatch = "The password and copy entered did not match. Please enter them again.";
    const std::string kQuestion =
        "Once locked, Halvarn can only be unlocked using the password you have entered. Make a note of it somewhere "
        "safe!\n\nAre you sure you want to lock Halvarn?";
    // The first three rows would answer Yes, so it is the entries that prevent the lock there.
    // Only the last two rows reach the question, and they differ in the answer alone.
    const struct {
        std::string entry, copy;
        int answer;
        std::string message;
        bool locked;
    } cases[] = {
        {"", "", kIdYes, kBoth, false},
        {password, "", kIdYes, kBoth, false},
        {password, password.substr(1), kIdYes, kMismatch, false},
        {password, password, kIdNo, kQuestion, false},
        {password, password, kIdYes, kQuestion, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + (c.answer == kIdYes ? " (Yes)" : " (No)"));
        // Declared before the dialog, which keeps a pointer to it, so it is destroyed after the
        // dialog.
        CLockRecord record;
        CSecurityDlg dialog;
        // Given before Create(), because the record decides the form: an unlocked one gives "Lock
        // Halvarn" with a copy box, a locked one "Unlock Halvarn" without it.
        dialog.SetLockRecord(&record);
        dialog.SetProductName("Halvarn");
        dialog.Create();
        EXPECT_EQ(dialog.windowTitle(), "Lock Halvarn");
        EXPECT_FALSE(dialog.CopyEdit()->isHidden());
        test::MessageRecorder messages;
        // Has to be set before Enter(), because the question is asked and answered inside
        // accept().
        messages.answer = c.answer;
        Enter(dialog.PasswordEdit(), dialog.CopyEdit(), c.entry, c.copy, &dialog);
        // Exactly one message: bad entries never lead on to the question, and good ones bring no
        // error before it.
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, c.message);
        EXPECT_EQ(messages.shown[0].icon, c.message == kQuestion ? MessageIcon::kQuestion : MessageIcon::kError);
        EXPECT_EQ(record.locked, c.locked);
        EXPECT_EQ(dialog.result(), c.locked ? QDialog::Accepted : 0);
        if (c.locked) {
            EXPECT_TRUE(CheckPassword(password, record.passwordHash));
        } else {
            // Both a refused entry and a No must leave the record as it was, without a hash.
            EXPECT_TRUE(record.passwordHash.empty());
        }
        // After a No the operator can press OK again without retyping.
        if (c.message == kQuestion && !c.locked) {
            EXPECT_EQ(dialog.PasswordEdit()->text().toStdString(), password) << "No keeps the entries";
        }
    }
}

TEST(SecurityDlg, UnlockingNeedsTheLockPasswordAndKeepsItsHash) {
    test::UiApp();
    const std::string password = test::MadeUpPassword();
    CLockRecord record{true, HashPassword(password)};
    // Copied now, because the dialog works on the record itself and could change the hash there.
    const std::string hash = record.passwordHash;
    CSecurityDlg dialog;
    dialog.SetLockRecord(&record);
    dialog.Create();
    EXPECT_EQ(dialog.windowTitle(), "Unlock Halvarn");
    EXPECT_TRUE(dialog.CopyEdit()->isHidden());
    EXPECT_TRUE(dialog.CopyLabel()->isHidden());
    EXPECT_NE(dialog.Instructions()->text().indexOf("Please enter the correct password to unlock"), -1);
    test::MessageRecorder messages;
    // The loop below swaps the case of each letter, so "aB3" becomes "Ab3", an entry that differs
    // from the password in case only.
    std::string otherCase = password;
    for (char& ch : otherCase)
        ch = static_cast<char>(std::islower(static_cast<unsigned char>(ch)) ? std::toupper(ch) : std::tolower(ch));
    for (const std::string& wrong : {std::string(), password + "x", otherCase}) {
        // A password without letters is unchanged by the swap and would be the right one, so it is
        // skipped.
        if (wrong == password) continue;
        Enter(dialog.PasswordEdit(), nullptr, wrong, "", &dialog);
        EXPECT_TRUE(record.locked) << wrong;
        EXPECT_EQ(messages.shown.back().text, "The password entered is incorrect. Please try again.");
        EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty());
    }
    Enter(dialog.PasswordEdit(), nullptr, password, "", &dialog);
    EXPECT_FALSE(record.locked);
    // Unlocking clears only the locked flag; the hash stays in the record.
    EXPECT_EQ(record.passwordHash, hash);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// ---- The main window ----------------------------------------------------------------------

// A main window showing only the EUMETCast HRIT page.
struct MainWindow {
    // Declared before the window, so the folder is removed only after the window that uses it has
    // gone.
    test::TempDir temp;
    std::unique_ptr<CPellmoreMainDlg> window;

    MainWindow() {
        test::UiApp();
        // Runs for every fixture, several times in one test process, so it has to tolerate being
        // repeated.
        RegisterProgramClasses();
        CPellmoreAppSettings settings;
        // The stored settings are loaded first, so that only the choice of pages changes when they
        // are saved again.
        settings.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
        // Switches off every known ingester except number 2, the page that the tests fetch with
        // GetPage(2).
        for (auto& [id, shown] : settings.enabledIngesters) shown = id == 2;
        // The window is not handed any settings, so they must be in the store before Restart()
        // builds it.
        settings.Save(RegCurrentUser(), kRegistryRoot, nullptr);
        Restart();
    }
    // Closes the window and starts a new one, as the next run of the program does.
    void Restart() {
        // The old window is destroyed first. Assigning the new one directly would construct it
        // while the old one still existed, which is not how two runs follow each other.
        window.reset();
        window = std::make_unique<CPellmoreMainDlg>();
        window->SetTemporaryFolder(temp.path().string());
        window->Initialise();
    }
    // Pointers and references obtained through this belong to the current window and dangle after
    // Restart(), so fetch them again.
    CPellmoreMainDlg* operator->() const { return window.get(); }
    int CheckedLevel() const {
        // Gives -1 when no button or more than one is checked, so comparing with a level also
        // proves that exactly one is selected.
        int checked = -1, count = 0;
        for (int i = 0; i < 3; ++i)
            if (window->GetAccessControls().levels[i]->isChecked()) checked = i, ++count;
        return count == 1 ? checked : -1;
    }
    // Clicks a level button; the next password dialog gets the action (when one opens).
    bool ClickLevel(int level, std::function<void(CPasswordDlg*)> action = nullptr) {
        bool asked = false;
        // The timer must stay alive through the click. With a null action the dialog is simply
        // cancelled, as when the operator gives up.
        auto answering = OnNextDialog<CPasswordDlg>(action, &asked);
        // The dialog is modal, so click() returns only once it has closed, and the flag is final
        // when it is returned.
        window->GetAccessControls().levels[level]->click();
        return asked;
    }
    // Locks or unlocks through the lock button and the security dialog.
    void PressLock(const std::string& password, const std::string& copy, int answer = kIdYes) {
        // Capturing by reference is fine here, because the action runs inside the click() below,
        // before this function returns.
        auto answering = OnNextDialog<CSecurityDlg>([&](CSecurityDlg* dialog) {
            // The recorder lives only while OK is being handled, which is when the question needs
            // its answer.
            test::MessageRecorder messages;
            messages.answer = answer;
            // When unlocking, the copy box is hidden, so null is passed and the copy argument has
            // no effect.
            Enter(dialog->PasswordEdit(), dialog->CopyEdit()->isHidden() ? nullptr : dialog->CopyEdit(), password,
                  copy, dialog);
        });
        window->GetAccessControls().lock->click();
    }
};

// The password is captured by value, because the returned function runs later, when the caller's
// argument may be gone.
std::function<void(CPasswordDlg*)> Choose(const std::string& password) {
    return [password](CPasswordDlg* d) {
        // A failed ASSERT only leaves this function; OnNextDialog() then cancels the open dialog,
        // so the test goes on instead of hanging.
        ASSERT_TRUE(d->IsChooseMode());
        Enter(d->PasswordEdit(), d->CopyEdit(), password, password, d);
    };
}

std::function<void(CPasswordDlg*)> Type(const std::string& password) {
    return [password](CPasswordDlg* d) {
        // Fails if the dialog wants a new password, so using Type() also proves that one was
        // stored before.
        ASSERT_FALSE(d->IsChooseMode());
        Enter(d->PasswordEdit(), nullptr, password, "", d);
    };
}

// Returns the levels of the page, its transport settings and its session settings, in that order,
// to show that a change reaches the nested dialogs as well.
std::vector<int> PageLevels(const MainWindow& w) {
    std::vector<int> levels;
    CIngesterDlg* page = w->GetPage(2);
    levels.push_back(page->GetAccessLevel());
    levels.push_back(page->findChild<CTransportLayerSettingsDlg*>()->GetAccessLevel());
    levels.push_back(page->findChild<CSessionLayerSettingsDlg*>()->GetAccessLevel());
    return levels;
}

TEST(AccessLevels, RaisingAsksForTheLevelsPasswordChosenOnFirstUse) {
    MainWindow w;
    // The steps that type the other level's password rely on these two being different.
    const std::string advanced = test::MadeUpPassword(), engineer = test::MadeUpPassword();
    EXPECT_EQ(w.CheckedLevel(), 0);
    EXPECT_EQ(PageLevels(w), (std::vector<int>{0, 0, 0}));

    // No password is built in: a cancelled choice leaves "Normal".
    EXPECT_TRUE(w.ClickLevel(1, [&w](CPasswordDlg* d) {
        ASSERT_TRUE(d->IsChooseMode());
        EXPECT_EQ(d->windowTitle(), "Advanced password entry");
        EXPECT_EQ(w.CheckedLevel(), 0) << "only the held level shows selected while its prompt is open";
    }));
    EXPECT_EQ(w.CheckedLevel(), 0);
    // Cancelling must not store anything, or the next click would ask for a password that nobody
    // chose.
    EXPECT_FALSE(HasLevelPassword(RegCurrentUser(), kRegistryRoot, 1));

    // The steps build on each other, so their order matters. For example, "Engineer with
    // Advanced's password" starts at level 1 and must stay there, while the later failure at
    // Advanced starts at 0 and stays at 0.
    const struct {
        const char* step;
        int level;
        std::function<void(CPasswordDlg*)> answer;  // null: no dialog may open
        int result;
    } steps[] = {
        {"choose Advanced", 1, Choose(advanced), 1},
        {"choose Engineer", 2, Choose(engineer), 2},
        {"down to Advanced asks nothing", 1, nullptr, 1},
        {"Engineer with Advanced's password", 2, Type(advanced), 1},
        {"Engineer with its own password", 2, Type(engineer), 2},
        {"down to Normal", 0, nullptr, 0},
        {"Advanced with Engineer's password", 1, Type(engineer), 0},
        {"Advanced again", 1, Type(advanced), 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        bool asked = false;
        {
            test::MessageRecorder messages;  // the wrong password's warning
            // For a step without an answer, the action itself reports a failure, so an unexpected
            // dialog is both noticed and closed.
            auto answering = OnNextDialog<CPasswordDlg>(
                s.answer ? s.answer : [](CPasswordDlg*) { ADD_FAILURE() << "asked"; }, &asked);
            w->GetAccessControls().levels[s.level]->click();
        }
        // Raising the level asks each time, even for a level held earlier; lowering it never asks
        // in these steps.
        EXPECT_EQ(asked, static_cast<bool>(s.answer));
        EXPECT_EQ(w.CheckedLevel(), s.result);
        EXPECT_EQ(w->GetSettings().accessLevel, s.result);
        // The round brackets matter: they make three copies of the level, whereas braces would
        // make the two elements 3 and s.result.
        EXPECT_EQ(PageLevels(w), (std::vector<int>(3, s.result)));
    }
    // The chosen passwords must not appear as plain text in the store's files.
    EXPECT_FALSE(test::StoreFilesContain(advanced));
    EXPECT_FALSE(test::StoreFilesContain(engineer));

    // Every start is at "Normal", and the passwords stay chosen.
    w.Restart();
    // The last step left the level at 1, so 0 here shows that the level is not carried into the
    // next run.
    EXPECT_EQ(w.CheckedLevel(), 0);
    EXPECT_EQ(PageLevels(w), (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(w.ClickLevel(2, Type(engineer)));
    EXPECT_EQ(w.CheckedLevel(), 2);
}

// What the main window offers while unlocked and while locked.
TEST(AccessLock, MainWindowControls) {
    MainWindow w;
    // Stays valid for the whole test because the window is not restarted.
    const auto& c = w->GetAccessControls();
    // The lock button is the only control enabled in both states; without it a locked program
    // could not be unlocked.
    const struct {
        const char* name;
        QWidget* control;
        bool unlocked, locked;
    } rows[] = {
        {"Diagnostics...", c.diagnostics, true, false}, {"Normal", c.levels[0], true, false},
        {"Advanced", c.levels[1], true, false},         {"Engineer", c.levels[2], true, false},
        {"Exit", c.exit, true, false},                  {"Ingesters...", c.ingesters, true, false},
        {"Lock...", c.lock, true, true},
    };
    // The first pass sets the state the window already has, and the third shows that unlocking
    // brings back what locking took away.
    for (bool locked : {false, true, false}) {
        w->SetLocked(locked);
        for (const auto& r : rows)
            EXPECT_EQ(r.control->isEnabled(), locked ? r.locked : r.unlocked) << r.name << " locked " << locked;
        EXPECT_EQ(c.lock->text(), locked ? "Unlock..." : "Lock...");
        EXPECT_EQ(c.lockPicture->toolTip(), locked ? "Locked" : "Unlocked");
        EXPECT_FALSE(c.lockPicture->pixmap().isNull());
    }
}

TEST(AccessLock, LockAndUnlockThroughTheSecurityDialogAndSurviveARestart) {
    MainWindow w;
    const std::string password = test::MadeUpPassword();
    // Belongs to the first window, so it must not be used after the restart further down.
    auto* alarms = w->findChild<CLoggerAlarmsDlg*>();
    ASSERT_TRUE(alarms);

    // The correct password twice with a No comes first, to show that the entries alone do not
    // lock.
    w.PressLock(password, password, kIdNo);
    EXPECT_FALSE(w->IsLocked()) << "No to the question";
    w.PressLock(password, password);
    ASSERT_TRUE(w->IsLocked());
    // One lock has to reach the window, its pages and the alarms window.
    EXPECT_TRUE(w->GetPage(2)->IsLocked());
    EXPECT_TRUE(alarms->IsLocked());
    EXPECT_FALSE(test::StoreFilesContain(password));

    // Escape and the close box are refused while locked.
    {
        test::MessageRecorder messages;
        // The cast calls reject() through the base class, where it is public; being virtual, the
        // window's own version still runs.
        static_cast<QDialog*>(w.window.get())->reject();  // Escape
        // A new event starts out accepted, so finding it not accepted shows that the window
        // refused it.
        QCloseEvent closeBox;
        QApplication::sendEvent(w.window.get(), &closeBox);
        EXPECT_FALSE(closeBox.isAccepted());
        // Two attempts to leave, two messages with the same text.
        EXPECT_EQ(messages.Texts(), std::vector<std::string>(2, "You cannot exit Morvane Halvarn while it is locked."));
        EXPECT_EQ(messages.shown[0].icon, MessageIcon::kWarning);
    }

    // The next start is locked, at "Normal", and a page added later starts locked too.
    w.Restart();
    EXPECT_TRUE(w->IsLocked());
    EXPECT_EQ(w.CheckedLevel(), 0);
    EXPECT_TRUE(w->GetPage(2)->IsLocked());
    // Enabling an ingester in the settings shows nothing yet; ApplyEnabledIngesters() is what
    // creates its page in the running window.
    w->GetSettings().enabledIngesters[5] = true;
    w->ApplyEnabledIngesters();
    ASSERT_TRUE(w->GetPage(5));
    EXPECT_TRUE(w->GetPage(5)->IsLocked());
    // Start would be enabled on a stopped page, so this checks the control itself and not just the
    // page's flag.
    EXPECT_FALSE(w->GetPage(5)->GetControls().start->isEnabled());

    // A wrong password leaves it locked; the right one unlocks, and so starts the next run.
    {
        test::MessageRecorder messages;
        // The empty copy is never entered, because the unlocking form hides that box.
        w.PressLock(password + "x", "");
        EXPECT_TRUE(w->IsLocked());
    }
    w.PressLock(password, "");
    EXPECT_FALSE(w->IsLocked());
    EXPECT_FALSE(w->GetPage(5)->IsLocked());
    // The unlocked state has to be stored too, or this start would find the lock from before.
    w.Restart();
    EXPECT_FALSE(w->IsLocked());
}

TEST(AccessLock, ALockThatCannotBeStoredIsReported) {
    MainWindow w;
    const std::string password = test::MadeUpPassword();
    // The store is closed before its read-only state changes, both here and below, so that the
    // next access opens it in the new mode. The fixture comes first because it has to save its
    // settings.
    RegCloseStore();
    RegSetStoreReadOnly(true);
    // Covers the whole click, unlike the recorder in PressLock(), because the failure is reported
    // in addition to the question and both messages are needed.
    test::MessageRecorder messages;
    messages.answer = kIdYes;
    auto answering = OnNextDialog<CSecurityDlg>(
        [&](CSecurityDlg* d) { Enter(d->PasswordEdit(), d->CopyEdit(), password, password, d); });
    w->GetAccessControls().lock->click();
    // Writing is restored before the checks: a failed ASSERT would end the test and leave the
    // store read-only for the tests after it.
    RegCloseStore();
    RegSetStoreReadOnly(false);
    EXPECT_TRUE(w->IsLocked()) << "it holds for this run";
    // The first message is the question to confirm the lock, the second the report of the failed
    // save.
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown[1].text, "The lock state could not be saved, so it holds only until Halvarn is closed.");
    EXPECT_EQ(messages.shown[1].icon, MessageIcon::kError);
}

// ---- Every page under the lock ------------------------------------------------------------

struct ControlRow {
    const char* name;
    // Not owned; the control belongs to the window and must still exist when the table is checked.
    QWidget* control;
    bool unlocked;  // enabled while unlocked (in the row's set-up); never while locked
};

// The caller first brings the window into the state named by setUp. Locking a page with unapplied
// changes asks a question, so a caller in that state needs a MessageRecorder to answer it. The
// last pass checks that unlocking restores the same states as before.
void ExpectLockTable(CPellmoreMainDlg& window, const std::vector<ControlRow>& rows, const char* setUp) {
    for (bool locked : {false, true, false}) {
        window.SetLocked(locked);
        for (const ControlRow& r : rows)
            EXPECT_EQ(r.control->isEnabled(), !locked && r.unlocked)
                << setUp << ": " << r.name << (locked ? " locked" : " unlocked");
    }
}

TEST(AccessLock, IngesterPageControls) {
    MainWindow w;
    CIngesterDlg* page = w->GetPage(2);
    const auto& c = page->GetControls();
    test::MessageRecorder messages;  // No to applying changes before the lock
    // Stop, Pause, Resume and Apply are disabled even while unlocked, because nothing is running
    // and nothing has changed.
    ExpectLockTable(*w.window,
                    {{"Start", c.start, true},
                     {"Stop", c.stop, false},
                     {"Pause", c.pause, false},
                     {"Resume", c.resume, false},
                     {"Start ingesting automatically", c.startAutomatically, true},
                     {"Apply settings", c.apply, false}},
                    "stopped, nothing changed");

    // Marks the page as changed without editing a control. Locking then asks whether to apply, and
    // the recorder's No keeps the change, so Apply is enabled again in the last pass. A Yes would
    // leave it disabled there.
    page->NotifyChanged();
    ExpectLockTable(*w.window, {{"Apply settings", c.apply, true}}, "changes not applied");
    // Clears the pending change, so that the later tables lock without a question.
    page->OnApplySettings();

    ASSERT_TRUE(page->StartIngester());
    // The state is waited for while events are processed, because StartIngester() can return
    // before the label shows the new state. The buttons are checked only after that.
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Ingesting"; }, 10)) << c.state->text().toStdString();
    ExpectLockTable(
        *w.window,
        {{"Start", c.start, false}, {"Stop", c.stop, true}, {"Pause", c.pause, true}, {"Resume", c.resume, false}},
        "ingesting");
    ASSERT_TRUE(page->PauseIngester());
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Paused"; }, 10));
    // Pausing swaps Pause for Resume, while Stop stays available.
    ExpectLockTable(
        *w.window,
        {{"Start", c.start, false}, {"Stop", c.stop, true}, {"Pause", c.pause, false}, {"Resume", c.resume, true}},
        "paused");
    // Stopped and waited for, so that the window is not destroyed with an ingester still running.
    ASSERT_TRUE(page->StopIngester());
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Not ingesting"; }, 10));
}

// Locking a page with changes not yet applied offers to apply them first.
TEST(AccessLock, LockingAPageWithUnappliedChangesOffersToApplyThem) {
    // A new window for each answer, so that changes kept by No cannot affect the run with Yes.
    for (int answer : {kIdNo, kIdYes}) {
        SCOPED_TRACE(answer == kIdYes ? "Yes" : "No");
        MainWindow w;
        CIngesterDlg* page = w->GetPage(2);
        page->NotifyChanged();
        test::MessageRecorder messages;
        messages.answer = answer;
        w->SetLocked(true);
        ASSERT_EQ(messages.Texts(), std::vector<std::string>{
                                        "You have changed the EUMETCast HRIT settings but not yet applied them.\n\nDo "
                                        "you want to apply them now before the software is locked?"});
        // Yes applies the changes and No keeps them. The lock goes ahead either way, so Apply is
        // disabled in both cases.
        EXPECT_EQ(page->HasUnappliedChanges(), answer == kIdNo);
        EXPECT_FALSE(page->GetControls().apply->isEnabled());
        w->SetLocked(false);
    }
}

// Ticks every check box of a page, so that its whole tree of controls is switched on.
template <class Page>
void TickAll(Page* page) {
    // The word template is needed because the type of page depends on a template parameter;
    // without it the '<' would be read as less-than.
    for (QCheckBox* box : page->template findChildren<QCheckBox*>()) box->setChecked(true);
    // setChecked() emits toggled() but not clicked(), so the states are refreshed explicitly and
    // do not depend on which signal the page listens to.
    page->UpdateControlStates();
}

TEST(AccessLock, TransportPageControls) {
    MainWindow w;
    auto* page = w->GetPage(2)->findChild<CTransportLayerSettingsDlg*>();
    ASSERT_TRUE(page);
    const auto& c = page->GetControls();
    // With every box ticked, no control is disabled by its parent option, so a disabled control in
    // the locked pass can only come from the lock.
    TickAll(page);
    std::vector<ControlRow> rows = {
        {"Acquire files", c.acquire, true},        {"Look for files in:", c.lookForFiles, true},
        {"source folder", c.sourcePath, true},     {"source Choose...", c.chooseSource, true},
        {"Archive acquired files in:", c.archive, true}, {"archive folder", c.archivePath, true},
        {"archive Choose...", c.chooseArchive, true}, {"Delete files over", c.deleteOld, true},
        {"hours", c.hours, true},                   {"hours old", c.hoursOld, true},
        {"Process only these file types:", c.filterEnabled, true}, {"file types", c.tree, true},
        {"Process new file types by default", c.processNew, true}, {"Clear file types", c.clearTypes, true},
        {"no-data alarms", c.noDataAlarms, true},
    };
    ExpectLockTable(*w.window, rows, "all ticked");
    c.acquire->setChecked(false);
    page->UpdateControlStates();
    // The same rows are used again with new expectations: without acquiring, only the Acquire box
    // and "Clear file types" stay enabled, although the other boxes are still ticked.
    for (ControlRow& r : rows) r.unlocked = r.control == c.acquire || r.control == c.clearTypes;
    ExpectLockTable(*w.window, rows, "not acquiring");
}

TEST(AccessLock, SessionPageControls) {
    MainWindow w;
    auto* page = w->GetPage(2)->findChild<CSessionLayerSettingsDlg*>();
    ASSERT_TRUE(page);
    const auto& c = page->GetControls();
    // Many of these controls depend on others, such as a folder on its archive box, so all boxes
    // are ticked before the table is checked.
    TickAll(page);
    std::vector<ControlRow> rows = {
        {"Decrypt and decompress files", c.decrypt, true},
        {"archive before", c.preArchive, true},  {"its folder", c.preFolder, true},
        {"its Choose...", c.preChoose, true},     {"its delete", c.preDelete, true},
        {"its hours", c.preHours, true},          {"its hours old", c.preHoursOld, true},
        {"archive processed", c.archiveProcessed, true}, {"settings for", c.settingsFor, true},
        {"file type", c.type, true},              {"use for all", c.useForAll, true},
        {"archive in", c.archiveIn, true},        {"type folder", c.typeFolder, true},
        {"type Choose...", c.typeChoose, true},   {"group into", c.groupInto, true},
        {"by type", c.byType, true},              {"by date", c.byDate, true},
        {"by time", c.byTime, true},              {"type delete", c.typeDelete, true},
        {"type days", c.typeDays, true},          {"type days old", c.typeDaysOld, true},
        {"extract", c.extract, true},             {"extract folder", c.extractFolder, true},
        {"extract Choose...", c.extractChoose, true}, {"extract delete", c.extractDelete, true},
        {"extract hours", c.extractHours, true},  {"extract hours old", c.extractHoursOld, true},
        {"Decryption settings...", c.decryption, false},  // only the COMS and GK-2A pages have them
    };
    ExpectLockTable(*w.window, rows, "all ticked");
    c.decrypt->setChecked(false);
    page->UpdateControlStates();
    // The decrypt box switches the whole page: once it is cleared, it is the only control left
    // enabled, and unlocking must not enable the rest.
    for (ControlRow& r : rows) r.unlocked = r.control == c.decrypt;
    ExpectLockTable(*w.window, rows, "not decrypting");
}

TEST(AccessLock, AlarmsWindowControls) {
    MainWindow w;
    auto* alarms = w->findChild<CLoggerAlarmsDlg*>();
    ASSERT_TRUE(alarms);
    // With an empty list there is nothing to clear, so both buttons stay disabled even while
    // unlocked.
    ExpectLockTable(
        *w.window,
        {{"Clear selected", alarms->ClearSelectedButton(), false}, {"Clear all", alarms->ClearAllButton(), false}},
        "no alarms");
    alarms->AddAlarm(CLoggerAlarm("Test", "An alarm", CLoggerAlarm::kInformation));
    // "Clear selected" depends on a selection, which has to survive the lock, because the last
    // pass expects the button to be enabled again.
    alarms->List()->topLevelItem(0)->setSelected(true);
    ExpectLockTable(
        *w.window,
        {{"Clear selected", alarms->ClearSelectedButton(), true}, {"Clear all", alarms->ClearAllButton(), true}},
        "one alarm selected");
}

}  // namespace
}  // namespace halvarn
