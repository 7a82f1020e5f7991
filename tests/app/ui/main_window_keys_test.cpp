// The keys an operator presses by habit: Escape and Enter inside an ingester page neither close
// the page nor reach the exit question, and the questions that stop ingest answer No to Enter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/app_names.h"
#include "app/program_startup.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "app/ui/main_dlg.h"
#include "foundation/ui/message_box.h"
#include "pipeline/ingester.h"
#include "support/event_pump.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

using test::PumpUntil;

void ShowOnly(std::initializer_list<int> ids) {
    CPellmoreAppSettings settings;
    settings.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
    for (auto& [id, shown] : settings.enabledIngesters) shown = std::find(ids.begin(), ids.end(), id) != ids.end();
    settings.Save(RegCurrentUser(), kRegistryRoot, nullptr);
}

// Watches for the next real message box: notes whether its default button is No, then presses
// Enter on it as an operator in a hurry would.
struct EnterOnNextQuestion {
    EnterOnNextQuestion() {
        QTimer::singleShot(0, [this] { Poll(); });
    }
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (++polls < 2000) QTimer::singleShot(5, [this] { Poll(); });
            return;
        }
        defaultIsNo = box->defaultButton() && box->defaultButton() == box->button(QMessageBox::No);
        QTest::keyClick(box, Qt::Key_Return);
        pressed = true;
    }
    bool defaultIsNo = false;
    bool pressed = false;
    int polls = 0;
};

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
    SetMessageBoxHandler([&](QWidget*, const std::string& text, MessageIcon, MessageButtons) {
        asked.push_back(text);
        return kIdYes;
    });
    // A control of the page itself, one of a settings tab within it, and the settings tab bar.
    auto* field = page->GetControls().pages->currentWidget()->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    for (QWidget* control : {static_cast<QWidget*>(page->GetLatestDataControls().tree), static_cast<QWidget*>(field),
                             static_cast<QWidget*>(page->GetControls().pages->tabBar())}) {
        SCOPED_TRACE(control->metaObject()->className());
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(control, key);
            QApplication::processEvents();
        }
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(page->GetControls().pages->currentWidget()->isVisible());
        EXPECT_TRUE(window.isVisible());
    }
    EXPECT_TRUE(asked.empty()) << asked.front();
    EXPECT_EQ(window.result(), 0);
    SetMessageBoxHandler({});
    window.Shutdown();
}

TEST(MainWindowKeys, EnterOnTheExitAndStopQuestionsAnswersNo) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    ShowOnly({2});
    CPellmoreMainDlg window;
    window.SetTemporaryFolder(temp.path().string());
    window.Initialise();
    window.show();
    SetMessageBoxHandler({});

    {
        // Escape on the window itself asks whether to exit; Enter answers No.
        EnterOnNextQuestion enter;
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_TRUE(enter.pressed);
        EXPECT_TRUE(enter.defaultIsNo);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.result(), 0);
    }

    CIngesterDlg* page = window.GetPage(2);
    ASSERT_TRUE(page && page->StartIngester());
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

}  // namespace
}  // namespace halvarn
