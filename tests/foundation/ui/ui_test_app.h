#pragma once
// The one QApplication of a window test process, made on first use. With HALVARN_TEST_XVFB set
// the process starts its own Xvfb and uses the X11 platform plugin.
#include <QApplication>

namespace halvarn::test {

QApplication* UiApp();
// True when the windows are on a real X server.
bool OnX11();

}  // namespace halvarn::test
