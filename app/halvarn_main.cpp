// The operator's program. It takes no command-line arguments.
#include <QApplication>
#include <QThreadPool>

#include "app/app_names.h"
#include "app/ui/pellmore_app.h"
#include "foundation/ui/message_box.h"
#include "platform/descriptors.h"

int main(int argc, char** argv) {
    // The room a busy station needs, before the window or any layer opens a file.
    halvarn::RaiseDescriptorLimit();
    QApplication qt(argc, argv);
    // The window's drawing hands large images to Qt's worker threads, each with an event loop
    // whose wakeup takes descriptors of its own: kept once made, none is made anew (and none
    // fails to be) while the station is short of descriptors.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    QApplication::setQuitOnLastWindowClosed(false);
    halvarn::SetMessageBoxTitle(halvarn::kApplicationName);
    halvarn::CPellmoreApp app;
    const bool ran = app.InitInstance(qt);
    const int code = app.ExitInstance();
    return ran ? code : 1;
}
