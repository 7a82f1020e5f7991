// The main window comes back where the operator left it, and "Help..." opens the shipped
// document or says where it is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app_names.h"
#include "app/program_startup.h"
#include "app/ui/main_dlg.h"
#include "foundation/registry_helpers.h"
#include "foundation/ui/message_box.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

// An offscreen application on one screen of the given size, whose window system adds a frame
// to windows or not. One a process (ctest runs each test in its own).
std::unique_ptr<QApplication> AppOnScreen(int width, int height, bool frameMargins) {
    test::TempDir config;
    const std::string screen = (config / "screen.json").string();
    std::ofstream(screen) << "{\"windowFrameMargins\": " << (frameMargins ? "true" : "false")
                          << ", \"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": " << width
                          << ", \"height\": " << height
                          << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
    static std::string platform;
    platform = "offscreen:configfile=" + screen;
    static int argc = 3;
    static char name[] = "test", option[] = "-platform";
    static char* argv[] = {name, option, nullptr, nullptr};
    argv[2] = platform.data();
    return std::make_unique<QApplication>(argc, argv);  // reads the screen file as it starts
}

TEST(MainWindowPlacement, PositionAndSizeComeBackAtTheNextStart) {
    // A screen large enough for the window where it is left (the default one is 800 x 600,
    // on which the placement would be pulled back inside).
    const std::unique_ptr<QApplication> app = AppOnScreen(1920, 1200, false);
    RegisterProgramClasses();
    test::TempDir temp;
    QRect left;
    {
        CPellmoreMainDlg window;
        window.SetTemporaryFolder(temp.path().string());
        window.Initialise();
        window.show();
        window.move(140, 90);
        window.resize(window.width() + 60, window.height() + 40);
        QApplication::processEvents();
        left = window.geometry();
        window.Shutdown();
    }
    CPellmoreMainDlg window;
    window.SetTemporaryFolder(temp.path().string());
    window.Initialise();
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.geometry(), left);
    window.Shutdown();
}

// Left on a larger screen (1366 x 768) and started on a smaller one (1280 x 720): the window
// comes back whole on it, its frame included, which the window system adds only as the window
// is shown.
TEST(MainWindowPlacement, APlacementFromALargerScreenComesBackWholeWithItsFrame) {
    const std::unique_ptr<QApplication> app = AppOnScreen(1280, 720, true);
    RegisterProgramClasses();
    test::TempDir temp;
    {
        // The whole height of the larger screen below its title bar, as the window was left.
        HKEY key = nullptr;
        ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), std::string(kRegistryRoot) + "\\Sticky", &key, nullptr, true), 0);
        WriteRegistryInt(key, "Left", 120);
        WriteRegistryInt(key, "Top", 24);
        WriteRegistryInt(key, "Right", 120 + 1240);
        WriteRegistryInt(key, "Bottom", 768);
        CloseRegistryKey(key);
    }
    CPellmoreMainDlg window;
    window.SetTemporaryFolder(temp.path().string());
    window.Initialise();
    window.show();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    ASSERT_NE(window.frameGeometry().size(), window.size()) << "the window has a frame";
    const QRect area = window.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " " << window.frameGeometry().width()
        << "x" << window.frameGeometry().height();
    window.Shutdown();
}

TEST(MainWindowHelp, OpensTheShippedDocumentOrSaysWhereItIs) {
    test::UiApp();
    const std::string path = CPellmoreMainDlg::HelpDocumentPath();
    ASSERT_FALSE(path.empty()) << "the help document is copied with the program's data";
    EXPECT_TRUE(std::filesystem::is_regular_file(path));

    std::vector<std::string> messages;
    SetMessageBoxHandler([&](QWidget*, const std::string& text, MessageIcon, MessageButtons) {
        messages.push_back(text);
        return kIdOk;
    });
    CPellmoreMainDlg window;
    QUrl asked;
    CPellmoreMainDlg::SetDocumentOpener([&](const QUrl& url) {
        asked = url;
        return true;
    });
    window.OnHelp();
    EXPECT_EQ(asked.toLocalFile().toStdString(), path);
    EXPECT_TRUE(messages.empty());

    // No viewer: the operator is told where the document is.
    CPellmoreMainDlg::SetDocumentOpener([](const QUrl&) { return false; });
    window.OnHelp();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("\"" + path + "\""), std::string::npos) << messages[0];
    CPellmoreMainDlg::SetDocumentOpener({});
    SetMessageBoxHandler({});
}

}  // namespace
}  // namespace halvarn
