#pragma once
// The one QApplication of a window test process, made on first use. With HALVARN_TEST_XVFB set
// the process starts its own Xvfb and uses the X11 platform plugin.
#include <QApplication>

namespace halvarn::test {

QApplication* UiApp();
// True when the windows are on a real X server.
bool OnX11();
// With HALVARN_SCREENSHOT_DIR set, saves the window as <dir>/<name>.png (to look at a window
// as the operator sees it); otherwise does nothing.
void SaveScreenshot(QWidget* window, const char* name);

}  // namespace halvarn::test
