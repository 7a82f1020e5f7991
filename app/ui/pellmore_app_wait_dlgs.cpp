// The application object's "please wait" windows.
#include <QCoreApplication>
#include <QEventLoop>

#include "app/ui/pellmore_app.h"
#include "app/ui/wait_notice_dlgs.h"

namespace halvarn {

namespace {

// The window is painted before the long work that follows keeps the event loop away.
void ShowNow(QWidget* window) {
    window->show();
    window->raise();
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
