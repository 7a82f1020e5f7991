// On a real X display (run under xvfb-run with QT_QPA_PLATFORM=xcb; skipped anywhere else):
// a new user's main window, the real Meteosat files dropped into the EUMETCast HRIT source
// folder, the page's Start button clicked; the files are taken, archived and previewed, the
// page counts them and lists them as latest data, and a raw file job writes the image channels
// once the next repeat cycle supersedes them; then Pause, Resume and Stop clicked, each showing
// its state. With
// HALVARN_SCREENSHOT_DIR set, the window is saved there as main-window.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app_names.h"
#include "app/program_startup.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "app/ui/main_dlg.h"
#include "foundation/ui/message_box.h"
#include "platform/special_folders.h"
#include "support/msg_cycle_files.h"
#include "support/event_pump.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

using test::PumpUntil;

namespace fs = std::filesystem;

bool OnRealDisplay() {
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return display && *display && platform && std::string(platform) == "xcb";
}

size_t FilesBelow(const fs::path& folder) {
    size_t count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        count += it->is_regular_file();
    return count;
}

uint32_t Counted(const QTreeWidget* list) {
    uint32_t total = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i) total += list->topLevelItem(i)->text(1).toUInt();
    return total;
}

// The count of the result row whose text begins with code.
uint32_t Row(const QTreeWidget* list, const char* code) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).startsWith(code)) return list->topLevelItem(i)->text(1).toUInt();
    return 0;
}

// The product items (the leaves) of the latest-data tree.
int Leaves(const QTreeWidgetItem* item) {
    if (item->childCount() == 0) return 1;
    int count = 0;
    for (int i = 0; i < item->childCount(); ++i) count += Leaves(item->child(i));
    return count;
}
int Products(const QTreeWidget* tree) {
    int count = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) count += Leaves(tree->topLevelItem(i));
    return count;
}

void Click(QPushButton* button) {
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

TEST(XvfbEndToEnd, RealFilesTakenFiledPreviewedThenPauseResumeStop) {
    // Without a display of the caller's, an Xvfb of the test's own.
    if (!OnRealDisplay() && test::XvfbInstalled() && test::StartXvfb()) setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!OnRealDisplay()) {
        if (test::XvfbInstalled()) FAIL() << "Xvfb is installed but could not be started";
        GTEST_SKIP() << "needs an X display (Xvfb)";
    }
    unsetenv("WAYLAND_DISPLAY");
    static int argc = 1;
    static char name[] = "halvarn";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    RegisterProgramClasses();
    test::TempDir temp;
    SetMessageBoxHandler([](QWidget*, const std::string&, MessageIcon, MessageButtons) { return kIdYes; });

    CPellmoreMainDlg window;
    window.SetTemporaryFolder(temp.path().string());
    window.Initialise();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CIngesterDlg* page = window.GetPage(2);
    ASSERT_NE(page, nullptr);
    const auto& c = page->GetControls();
    EXPECT_EQ(c.state->text(), "Not ingesting");

    const fs::path raw = temp.path() / "raw";
    fs::create_directories(raw);
    test::AddRawJob(*page->GetIngester(), raw);
    page->ShowSettings();

    const fs::path received = GetDefaultReceivedFolder();
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg")) {
        fs::copy_file(e.path(), received / e.path().filename());
        ++files;
    }
    Click(c.start);
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Ingesting"; }, 20)) << c.state->text().toStdString();
    EXPECT_FALSE(c.start->isEnabled());
    EXPECT_TRUE(c.stop->isEnabled());
    EXPECT_TRUE(c.pause->isEnabled());
    EXPECT_FALSE(c.resume->isEnabled());

    // Taken and counted per file type; each archived by type and let go of by the source
    // folder's hold; filed in the tree and previewed.
    ASSERT_TRUE(PumpUntil([&] { return Counted(c.fileTypes) == files; }, 60)) << Counted(c.fileTypes);
    // Every file taken (the newest set's stay held in ".taken" for its outputs).
    ASSERT_TRUE(
        PumpUntil([&] { return Row(c.results, "0310") == files && test::UnheldFileNamesBelow(received).empty(); }, 180))
        << "archived " << Row(c.results, "0310") << ", left in the source folder "
        << test::UnheldFileNamesBelow(received).size();
    const QTreeWidget* latest = page->GetLatestDataControls().tree;
    ASSERT_TRUE(PumpUntil([&] { return Products(latest) == static_cast<int>(files); }, 120)) << Products(latest);
    // The archive holds each file once, beside the previews archived with it (of which the
    // last may still be being written).
    size_t archived = 0;
    std::string names;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(GetApplicationDataFolder()) / "Archive")) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        names += name + "\n";
        archived += name.find(" preview") == std::string::npos && !name.ends_with(".tmp");
    }
    EXPECT_EQ(archived, files) << names;
    QApplication::processEvents();
    test::SaveScreenshot(&window, "main-window");

    // The next repeat cycle supersedes the 12:00 sets: the raw job writes their three channels
    // once, into one file.
    EXPECT_EQ(FilesBelow(raw), 0u);
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg"))
        if (e.path().filename().string().find("-IR_") != std::string::npos) test::CopyAsNextCycle(e.path(), received);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(raw / "HRIT MSG2 IR_039-IR_108-IR_134"); }, 120))
        << FilesBelow(raw) << " files in the raw output folder";
    EXPECT_EQ(FilesBelow(raw), 1u);

    Click(c.pause);
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Paused"; }, 20)) << c.state->text().toStdString();
    EXPECT_FALSE(c.pause->isEnabled());
    EXPECT_TRUE(c.resume->isEnabled());
    EXPECT_TRUE(c.stop->isEnabled());
    Click(c.resume);
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Ingesting"; }, 20)) << c.state->text().toStdString();
    EXPECT_TRUE(c.pause->isEnabled());
    Click(c.stop);  // its question is answered Yes
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Not ingesting"; }, 30)) << c.state->text().toStdString();
    EXPECT_TRUE(c.start->isEnabled());
    EXPECT_FALSE(c.stop->isEnabled());
    EXPECT_FALSE(c.pause->isEnabled());
    EXPECT_FALSE(c.resume->isEnabled());

    window.Shutdown();
    SetMessageBoxHandler({});
}

}  // namespace
}  // namespace halvarn
