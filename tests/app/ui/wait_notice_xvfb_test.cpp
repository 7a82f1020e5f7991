// The opening notice as the program shows it at start, under the openbox window manager on
// Xvfb: painted, icon and text, before the start's work keeps the event loop away (a window
// manager maps a new window only a moment after it is shown).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/ui/pellmore_app.h"
#include "app/ui/wait_notice_dlgs.h"
#include "support/test_env.h"
#include "ui_test_app.h"

extern char** environ;

namespace halvarn {
namespace {

// openbox on the test's display for as long as the object lives; nothing when it is missing.
class WindowManager {
public:
    WindowManager() {
        char program[] = "openbox";
        char* argv[] = {program, nullptr};
        if (posix_spawnp(&pid_, program, nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return;
        }
        // Running once it answers wmctrl on the display.
        for (int i = 0; i < 100 && std::system("wmctrl -m >/dev/null 2>&1") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // It answers a little before it manages new windows.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

TEST(WaitNoticeXvfb, TheOpeningNoticeIsPaintedBeforeTheStartsWork) {
    setenv("HALVARN_TEST_XVFB", "1", 1);
    test::UiApp();
    HALVARN_REQUIRE_X11();
    WindowManager openbox;
    if (!openbox.Running()) GTEST_SKIP() << "openbox is not installed";
    CPellmoreApp app;
    app.ShowOpeningDlg(true);
    // From here on no event is handled, as in the start's work: what the screen shows now is
    // what the operator sees until the work is done.
    CWaitNoticeDlg* notice = app.GetOpeningDlg();
    ASSERT_TRUE(notice);
    const QRect area = notice->geometry();
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    ASSERT_FALSE(shot.isNull());
    const QRgb background = notice->palette().color(QPalette::Window).rgb() & 0xffffff;
    int filled = 0, dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb pixel = shot.pixel(x, y) & 0xffffff;
            filled += pixel == background;
            dark += qGray(pixel) < 100;
        }
    const int pixels = shot.width() * shot.height();
    EXPECT_GT(filled, pixels / 2) << "painted " << filled << " of " << pixels;
    // The text's strokes.
    EXPECT_GT(dark, 50);
    EXPECT_LT(dark, pixels / 4);
    if (const char* dir = std::getenv("HALVARN_SCREENSHOT_DIR")) shot.save(QString(dir) + "/opening_notice.png");
    app.ShowOpeningDlg(false);
}

}  // namespace
}  // namespace halvarn
