// The application object's "please wait" windows.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include "app/ui/pellmore_app.h"
#include "app/ui/wait_notice_dlgs.h"

namespace halvarn {

namespace {

// The window is painted before the long work that follows keeps the event loop away. A window
// manager maps a new window a moment after it is shown, and nothing is painted before that: a
// single pass of the events left the opening notice an empty box for the whole start.
void ShowNow(QWidget* window) {
    window->show();
    window->raise();
    QElapsedTimer waited;
    waited.start();
    QWindow* handle = window->windowHandle();
    while (handle && !handle->isExposed() && waited.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(5);
    }
    // On X a window manager frames the window a moment later, which exposes it again: the
    // events go on until it has its frame (half a second at the most, without a manager), and a
    // moment more paints it there.
    const qint64 exposed = waited.elapsed();
    const bool x11 = QGuiApplication::platformName() == "xcb";
    while (x11 && handle && handle->frameMargins().isNull() && waited.elapsed() < exposed + 500) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(5);
    }
    const qint64 framed = waited.elapsed();
    while (x11 && waited.elapsed() < framed + 150) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(5);
    }
    window->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

template <typename Window>
void ShowOrRemove(std::unique_ptr<Window>& window, bool show) {
    if (!show) {
        window.reset();
        return;
    }
    if (!window) window = std::make_unique<Window>();
    ShowNow(window.get());
}

}  // namespace

void CPellmoreApp::ShowOpeningDlg(bool show) { ShowOrRemove(opening_, show); }

void CPellmoreApp::ShowClosingDlg(bool show) { ShowOrRemove(closing_, show); }

}  // namespace halvarn
