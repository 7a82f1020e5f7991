// The operator's program. It takes no command-line arguments.
#include <QApplication>
#include <QSemaphore>
#include <QThreadPool>

#include "app/app_names.h"
#include "app/ui/pellmore_app.h"
#include "foundation/ui/message_box.h"
#include "platform/descriptors.h"

namespace {

// Qt's drawing (the window's repaint, an image scaled) fans out to the global thread pool, and
// each new pool thread opens descriptors for its event loop: made while the station is short of
// descriptors, one aborts the program. All are made now, while there is room, and kept.
void MakeDrawingThreadsNow() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int count = pool->maxThreadCount();
    // Static: a task may still be inside its last release as this function returns.
    static QSemaphore running, release, done;
    // Each task holds its thread until all run, so the pool starts a thread for every one.
    for (int i = 0; i < count; ++i)
        pool->start([&] {
            running.release();
            release.acquire();
            done.release();
        });
    running.acquire(count);
    release.release(count);
    done.acquire(count);
}

}  // namespace

int main(int argc, char** argv) {
    // The room a busy station needs, before the window or any layer opens a file.
    halvarn::RaiseDescriptorLimit();
    // Among the lowest numbers: the log's room when the limit is lowered under what it holds.
    halvarn::ReserveDescriptors(2);
    // Before anything can take the time: a SIGTERM during the start closes it in order.
    halvarn::CPellmoreApp::CatchTerminationSignals();
    // On X, Qt shares each window's pixels with the server through a shared-memory segment whose
    // descriptor is passed over the connection: in a shortage that pass fails and the window
    // waits for the server's answer for ever. The pixels go over the connection itself instead.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication qt(argc, argv);
    MakeDrawingThreadsNow();
    QApplication::setQuitOnLastWindowClosed(false);
    halvarn::SetMessageBoxTitle(halvarn::kApplicationName);
    halvarn::CPellmoreApp app;
    const bool ran = app.InitInstance(qt);
    const int code = app.ExitInstance();
    return ran ? code : 1;
}
