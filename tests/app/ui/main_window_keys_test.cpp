// The keys an operator presses by habit: Escape and Enter inside an ingester page neither close
// the page nor reach the exit question, and the questions that stop ingest answer No to Enter.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/app_names.h"
#include "app/program_startup.h"
#include "app/ui/enabled_ingesters_dlg.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "app/ui/main_dlg.h"
#include "foundation/ui/logger_alarms_dlg.h"
#include "foundation/ui/message_box.h"
#include "missions/msg_test_files.h"
#include "net_test_util.h"
#include "outputs/binary_output.h"
#include "outputs/serial_output.h"
#include "outputs/tcpip_output.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "outputs/ui/serial_output_dlgs.h"
#include "pipeline/ingester.h"
#include "platform/special_folders.h"
#include "presentation/presentation_layer_settings.h"
#include "support/event_pump.h"
#include "support/service_message_mail.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

using test::PumpUntil;

// Rewrites the stored settings so that, of the ingesters Load() lists, just those in ids are
// shown. An id missing from that list is not added. The tests call it before they build their
// window, since GetPage() has to find these pages after Initialise().
void ShowOnly(std::initializer_list<int> ids) {
    CPellmoreAppSettings settings;
    settings.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
    for (auto& [id, shown] : settings.enabledIngesters) shown = std::find(ids.begin(), ids.end(), id) != ids.end();
    settings.Save(RegCurrentUser(), kRegistryRoot, nullptr);
}

// Watches for the next real message box: notes its text and whether its default button is No,
// then presses Enter on it as an operator in a hurry would (or clicks the button given).
struct EnterOnNextQuestion {
    // Has to be made before the action that asks: a modal question does not return to its caller
    // until it is answered, so the timer started here fires inside the question's own event loop.
    explicit EnterOnNextQuestion(QMessageBox::StandardButton click = QMessageBox::NoButton) : click(click) {
        QTimer::singleShot(0, &context, [this] { Poll(); });
    }
    void Poll() {
        // The cast gives null for a modal window that is not a message box, such as a job dialog
        // run application modal, so the polling goes on behind it and no key is sent there.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // Gives up after 2000 polls at 5 ms, about ten seconds of running event loop. After
            // that pressed stays false, which is how a test learns that no question came.
            if (++polls < 2000) QTimer::singleShot(5, &context, [this] { Poll(); });
            return;
        }
        // Text and default button are copied before the answer is given, because the answer ends
        // the box and the tests read both afterwards.
        text = box->text().toStdString();
        // The first half guards against two nulls comparing equal: a box with neither a default
        // nor a No button would otherwise count as defaulting to No.
        defaultIsNo = box->defaultButton() && box->defaultButton() == box->button(QMessageBox::No);
        // The button given must be one the box has. With NoButton the key goes to the box itself,
        // and QDialog turns Return into a click on its default button.
        if (click != QMessageBox::NoButton) box->button(click)->click();
        else QTest::keyClick(box, Qt::Key_Return);
        pressed = true;
    }
    QObject context;  // its end stops the polling
    // NoButton stands for pressing Enter.
    QMessageBox::StandardButton click;
    std::string text;
    bool defaultIsNo = false;
    bool pressed = false;
    int polls = 0;
};

// Qt hands a key that a widget ignores on to its parent, so a key pressed in a control can climb
// to the page and then to the window. Three controls at different depths are the starting points,
// and after the keys on each one the page, its settings tab and the window must still be visible.
TEST(MainWindowKeys, EscapeAndEnterInsideAPageLeaveThePageShownAndTheProgramRunning) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    ShowOnly({2, 5});
    CPellmoreMainDlg window;
    window.SetTemporaryFolder(temp.path().string());
    window.Initialise();
    window.show();
    CIngesterDlg* page = window.GetPage(2);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->isVisible());
    // Any question reaching the message box would be answered Yes: nothing may ask one.
    std::vector<std::string> asked;
    // The handler holds a reference to asked, so it is taken away again below while the vector
    // still exists.
    SetMessageBoxHandler([&](QWidget*, const std::string& text, MessageIcon, MessageButtons) {
        asked.push_back(text);
        return kIdYes;
    });
    // A control of the page itself, one of a settings tab within it, and the settings tab bar.
    auto* field = page->GetControls().pages->currentWidget()->findChild<QLineEdit*>();
    // Taken from the tab that is current, so the field is one the operator can see. A tab without
    // a line edit gives null, and the test stops before that reaches the loop.
    ASSERT_TRUE(field);
    for (QWidget* control : {static_cast<QWidget*>(page->GetLatestDataControls().tree), static_cast<QWidget*>(field),
                             static_cast<QWidget*>(page->GetControls().pages->tabBar())}) {
        SCOPED_TRACE(control->metaObject()->className());
        // Return and Enter are two keys to Qt, the main one and the one on the keypad, so both are
        // pressed.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(control, key);
            // Lets anything the key has queued, such as a delayed close, happen before the checks.
            QApplication::processEvents();
        }
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(page->GetControls().pages->currentWidget()->isVisible());
        EXPECT_TRUE(window.isVisible());
    }
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(asked.empty()) << asked.front();
    // A dialog's result is 0 before it ends and also after reject(), so this check needs the
    // isVisible() checks beside it.
    EXPECT_EQ(window.result(), 0);
    SetMessageBoxHandler({});
    window.Shutdown();
}

// Two questions are answered in turn, each with a watcher in its own block. The end of the block
// stops that watcher, so the first cannot answer the second question.
TEST(MainWindowKeys, EnterOnTheExitAndStopQuestionsAnswersNo) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    ShowOnly({2});
    CPellmoreMainDlg window;
    window.SetTemporaryFolder(temp.path().string());
    window.Initialise();
    window.show();
    // With no handler set the questions open as real message boxes, which is what
    // EnterOnNextQuestion looks for.
    SetMessageBoxHandler({});

    {
        // Escape on the window itself asks whether to exit; Enter answers No.
        EnterOnNextQuestion enter;
        // Returns after the question has been opened and answered, so the watcher's fields can be
        // read at once.
        QTest::keyClick(&window, Qt::Key_Escape);
        // Stops here if no box came: defaultIsNo would still hold its initial false and say
        // nothing about the question.
        ASSERT_TRUE(enter.pressed);
        EXPECT_TRUE(enter.defaultIsNo);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.result(), 0);
    }

    CIngesterDlg* page = window.GetPage(2);
    ASSERT_TRUE(page && page->StartIngester());
    // The layers must be running before OnStop(), or finding them running after the answer No
    // would prove nothing.
    ASSERT_TRUE(PumpUntil([&] { return page->GetIngester()->AreAllLayersRunning(); }, 10));
    {
        EnterOnNextQuestion enter;
        page->OnStop();
        ASSERT_TRUE(enter.pressed);
        EXPECT_TRUE(enter.defaultIsNo);
        EXPECT_TRUE(page->GetIngester()->AreAllLayersRunning());
    }
    window.Shutdown();
}

// With a product waiting for a TCP/IP peer that takes the connection and reads nothing, the
// exit question says the close drops it, beside what it says of the received files.
TEST(MainWindowKeys, TheExitQuestionSaysProductsWaitingForATcpPeerAreDropped) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    ShowOnly({2});
    // A peer that never takes its connections out of the backlog: a small window, soon full.
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    // A negative descriptor means that no listener could be made. The test owns it and closes it
    // after the window's shutdown, so the peer stays there for as long as the ingester runs.
    const int deaf = test::SmallBufferListener(port, 4);
    ASSERT_GE(deaf, 0);
    CPellmoreMainDlg window;
    window.SetTemporaryFolder(temp.path().string());
    window.Initialise();
    window.show();
    SetMessageBoxHandler({});
    CIngesterDlg* page = window.GetPage(2);
    ASSERT_TRUE(page && page->GetIngester());
    CIngester& ingester = *page->GetIngester();
    // The layer makes a record of its own type, which is filled with the present settings, changed
    // and set back whole. What the test does not touch therefore keeps its value.
    std::unique_ptr<CLayerSettings> record = ingester.GetPresentationLayer()->NewSettings();
    auto* presentation = dynamic_cast<CPresentationLayerSettings*>(record.get());
    ASSERT_TRUE(presentation && ingester.GetPresentationLayerSettings(presentation, false, nullptr));
    presentation->outputs.enabled = true;
    test::AddServiceMessageTcpClientJob(*presentation, port);
    ASSERT_TRUE(ingester.SetPresentationLayerSettings(presentation));
    ASSERT_TRUE(page->StartIngester());
    ASSERT_TRUE(PumpUntil([&] { return ingester.AreAllLayersRunning(); }, 10));
    // The count is static, shared by the TCP/IP outputs of the process, so the wait below looks
    // for a rise above this value and not for a fixed number.
    const size_t before = CTCPIPOutput::ProductsWaiting();
    test::MSGFileSpec spec;
    spec.name = test::MSGName('H', "MSG4", "SERVICE", "ADMIN", "00001", "202603011200", "__");
    spec.type = 2;
    // 19 bytes of heading and 1,048,576 of filler, 1,048,595 in all: far more than the small
    // window of the peer takes in, so the product stays waiting while the exit question is asked.
    const std::string text = "Service message 1\r\n" + std::string(size_t{1} << 20, 'x');
    spec.data.assign(text.begin(), text.end());
    const std::filesystem::path made = test::WriteMSGFile(temp.path(), spec);
    std::filesystem::create_directories(GetDefaultReceivedFolder());
    // The file is written elsewhere and then renamed, so it appears in the received folder
    // complete and cannot be picked up half written. Both folders have to be on one file system
    // for rename() to work.
    std::filesystem::rename(made, GetDefaultReceivedFolder() / made.filename());
    ASSERT_TRUE(PumpUntil([&] { return CTCPIPOutput::ProductsWaiting() > before; }, 30));
    {
        EnterOnNextQuestion enter;
        window.OnExit();
        ASSERT_TRUE(enter.pressed);
        // The piece looked for runs from the end of the sentence on received files to the start of
        // the question, so it checks the order and spacing of the parts as well as the singular "1
        // product".
        EXPECT_NE(enter.text.find("are lost. 1 product waiting for a TCP/IP peer is dropped.\n\nAre you sure"),
                  std::string::npos)
            << enter.text;
        EXPECT_TRUE(window.isVisible());
    }
    window.Shutdown();
    close(deaf);
}

// The keys and default answers an operator meets: each action, the question it asks (or none),
// whether Enter answers No there, and what is left afterwards.
TEST(MainWindowKeys, KeysAndDefaultAnswersTable) {
    test::UiApp();
    RegisterProgramClasses();
    RegisterBinaryOutputs();
    test::TempDir temp;
    ShowOnly({2, 5});
    CPellmoreMainDlg window;
    window.SetTemporaryFolder(temp.path().string());
    window.Initialise();
    window.show();
    // A window's shortcuts work while it is the active one, as it is again after each question.
    auto activate = [&] {
        // Activation is a request to the window system, so it is awaited. The result is false if
        // the window does not become active in time.
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    };
    SetMessageBoxHandler({});
    CIngesterDlg* page = window.GetPage(2);
    ASSERT_TRUE(page);
    auto* field = page->GetControls().pages->currentWidget()->findChild<QLineEdit*>();
    ASSERT_TRUE(field);

    CPellmoreAppSettings appSettings;
    appSettings.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
    CEnabledIngestersDlg ingesters(&appSettings, &window);

    // The dialog is given a pointer to this job. The cases compare job->name with "Bulletins" to
    // see that an edit in the dialog has not reached it.
    CBinaryOutputSettings outputSettings;
    std::unique_ptr<CDataOutputJob> job(outputSettings.CreateJob());
    job->name = "Bulletins";
    job->service = "MSG4";
    CBinaryOutputJobDlg jobDlg;
    auto openJob = [&] {
        // A failed assertion inside a lambda leaves the lambda and not the test, so the loop below
        // still goes on to its own checks.
        ASSERT_TRUE(jobDlg.SetUp(nullptr, 2, &outputSettings, job.get()));
        jobDlg.show();
        QApplication::processEvents();
    };

    // A serial job whose port list changes while the dialog is open: the program's doing.
    CSerialOutputSettings serialSettings;
    std::unique_ptr<CDataOutputJob> serialJob(serialSettings.CreateJob());
    static_cast<CSerialOutputJob*>(serialJob.get())->port = "/dev/ttyS1";
    DeviceList ports = {{"/dev/ttyS1", "ttyS1"}};
    CSerialOutputJobDlg serialDlg;
    // The lister refers to ports, so a case changes what the next rescan finds by changing that
    // list.
    serialDlg.SetSerialPortLister([&] { return ports; });

    const std::string exitQuestion = "Are you sure you want to exit?";
    const std::string discard = "You have changed this job.\n\nDo you want to discard your changes?";
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string asks;  // a part of the question; empty: nothing is asked
        // Compared when a question is expected; a case with empty asks leaves it unread.
        bool defaultNo;
        // Checks what is left and, in several cases, also puts back what act changed, so it has to
        // run even though it comes last.
        std::function<bool()> after;
        QMessageBox::StandardButton click = QMessageBox::NoButton;  // else Enter
    };
    const Case cases[] = {
        {"Ctrl+Q on the window asks to exit",
         [&] {
             ASSERT_TRUE(activate());
             QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
         },
         exitQuestion, true,
         [&] { return window.isVisible() && window.result() == 0; }},
        {"Ctrl+Q inside a page asks to exit", [&] {
             ASSERT_TRUE(activate());
             QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
         },
         exitQuestion, true, [&] { return window.isVisible(); }},
        {"Ctrl+Q in the alarms window asks to exit",
         [&] {
             QWidget* alarms = window.GetAlarmsDlg();
             ASSERT_TRUE(alarms);
             alarms->show();
             alarms->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(alarms));
             QTest::keyClick(alarms, Qt::Key_Q, Qt::ControlModifier);
         },
         exitQuestion, true,
         [&] {
             // Hidden again, so that the main window can become the active one for the cases that
             // follow.
             window.GetAlarmsDlg()->hide();
             return window.isVisible();
         }},
        {"Ctrl+Q in an open job dialog does not reach the main window",
         [&] {
             // Set before openJob() shows the dialog, because Qt applies a change of modality when
             // a window is next shown. It is put back to NonModal below, after Cancel has closed
             // the dialog.
             jobDlg.setWindowModality(Qt::ApplicationModal);  // as it runs in the program
             openJob();
             jobDlg.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&jobDlg));
             QTest::keyClick(jobDlg.NameEdit(), Qt::Key_Q, Qt::ControlModifier);
         },
         "", false,
         [&] {
             jobDlg.GetControls().cancel->click();
             jobDlg.setWindowModality(Qt::NonModal);
             return window.isVisible();
         }},
        {"Ctrl+Q while locked only warns",
         [&] {
             window.SetLocked(true);
             ASSERT_TRUE(activate());
             QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
         },
         "while it is locked.", false,
         [&] {
             // Unlocked here, or the exit questions of the later cases would be answered by the
             // warning instead.
             window.SetLocked(false);
             return window.isVisible();
         }},
        {"the exit question says which received files are kept and which are lost",
         [&] { window.OnExit(); },
         "Received files taken from a folder that are queued or being processed are kept and processed at the next "
         "start; files from a receiver or stream that are still queued or being received are lost.",
         true, [&] { return window.isVisible(); }},
        {"the exit question says unapplied settings are applied and kept",
         [&] {
             // Marks the page as changed without editing a control. The answer No must leave that
             // mark in place, so the page keeps its unapplied changes for the rest of the table.
             page->NotifyChanged();
             window.OnExit();
         },
         "Settings you have changed but not applied will be applied and kept.", true,
         [&] { return window.isVisible() && page->HasUnappliedChanges(); }},
        {"hiding an ingester asks with No as default",
         [&] {
             ingesters.show();
             ingesters.List()->item(0)->setCheckState(Qt::Unchecked);
             ingesters.OnOK();
         },
         "Their received files taken from a folder that are queued or being processed are kept", true,
         [&] {
             // Read before hide(), which would make isVisible() false whatever OnOK() had done.
             const bool open = ingesters.isVisible() && ingesters.result() == 0;
             ingesters.hide();
             return open;
         }},
        {"Escape in an unchanged job dialog closes it", [&] {
             openJob();
             QTest::keyClick(&jobDlg, Qt::Key_Escape);
         },
         "", false, [&] { return !jobDlg.isVisible(); }},
        {"Escape after a change asks; Enter keeps the dialog and the change",
         [&] {
             // The dialog stays open with "Edited" in it, and the next case starts from there to
             // answer the same question with Yes.
             openJob();
             jobDlg.NameEdit()->setText("Edited");
             QTest::keyClick(jobDlg.NameEdit(), Qt::Key_Escape);
         },
         discard, true,
         [&] { return jobDlg.isVisible() && jobDlg.NameEdit()->text() == "Edited" && job->name == "Bulletins"; }},
        {"Escape after a change, answered Yes, throws it away",
         [&] { QTest::keyClick(jobDlg.NameEdit(), Qt::Key_Escape); }, discard, true,
         [&] { return !jobDlg.isVisible() && job->name == "Bulletins"; }, QMessageBox::Yes},
        {"Escape after the port list changed by itself closes without asking",
         [&] {
             ASSERT_TRUE(serialDlg.SetUp(nullptr, 2, &serialSettings, serialJob.get()));
             serialDlg.show();
             QApplication::processEvents();
             // The new port goes in front, so the job's own port moves from place 0 to place 1.
             // The job still names the same port, and the dialog must not take the move for an
             // edit by the operator.
             ports.insert(ports.begin(), {"/dev/ttyUSB0", "USB serial"});
             serialDlg.RescanPorts();
             QTest::keyClick(&serialDlg, Qt::Key_Escape);
         },
         "", false, [&] { return !serialDlg.isVisible(); }},
        {"Cancel after a change throws it away without asking",
         [&] {
             openJob();
             jobDlg.NameEdit()->setText("Edited");
             jobDlg.GetControls().cancel->click();
         },
         "", false, [&] { return !jobDlg.isVisible() && job->name == "Bulletins"; }},
        {"Escape in the dialog opened again on another job closes it",
         [&] {
             // Renamed in the last case, as the earlier ones compare with "Bulletins". The dialog
             // was last closed with "Edited" in it, so this shows that SetUp() starts the
             // comparison afresh.
             job->name = "Warnings";
             openJob();
             QTest::keyClick(&jobDlg, Qt::Key_Escape);
         },
         "", false, [&] { return !jobDlg.isVisible(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new watcher for each case, made before act and gone at the end of the round, so that
        // one still polling after a case without a question cannot answer the next case's box.
        EnterOnNextQuestion enter(c.click);
        c.act();
        QApplication::processEvents();
        if (c.asks.empty()) {
            EXPECT_FALSE(enter.pressed) << enter.text;
        } else {
            // Ends the whole test and not just this case, since the cases after it build on the
            // state it should have left.
            ASSERT_TRUE(enter.pressed);
            EXPECT_NE(enter.text.find(c.asks), std::string::npos) << enter.text;
            EXPECT_EQ(enter.defaultIsNo, c.defaultNo);
        }
        EXPECT_TRUE(c.after());
    }
    window.Shutdown();
}

}  // namespace
}  // namespace halvarn
