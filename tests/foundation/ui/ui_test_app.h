#pragma once
// The one QApplication of a window test process, made on first use. With HALVARN_TEST_XVFB set
// the process starts its own Xvfb and uses the X11 platform plugin.
#include <QApplication>

namespace halvarn::test {

QApplication* UiApp();
// True when the windows are on a real X server.
bool OnX11();
// Starts an Xvfb of this process's own (gone with the process) and points DISPLAY at it.
bool StartXvfb();
// Where Xvfb is installed a display test must run: its absence is then a failure, not a skip.
bool XvfbInstalled();

}  // namespace halvarn::test

// Runs the rest of a display test only on a real X server; skips without Xvfb installed and
// fails with it (a test that should run must not pass by skipping).
#define HALVARN_REQUIRE_X11()                                                                    \
    do {                                                                                         \
        if (!::halvarn::test::OnX11()) {                                                         \
            if (::halvarn::test::XvfbInstalled()) FAIL() << "Xvfb is installed but no X server runs"; \
            GTEST_SKIP() << "no X server (Xvfb) available";                                      \
        }                                                                                        \
    } while (0)

namespace halvarn::test {
// With HALVARN_SCREENSHOT_DIR set, saves the window as <dir>/<name>.png (to look at a window
// as the operator sees it); otherwise does nothing.
void SaveScreenshot(QWidget* window, const char* name);

}  // namespace halvarn::test
