// The operator's program. It takes no command-line arguments.
#include <QApplication>

#include "app/app_names.h"
#include "app/ui/pellmore_app.h"
#include "foundation/ui/message_box.h"

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    halvarn::SetMessageBoxTitle(halvarn::kApplicationName);
    halvarn::CPellmoreApp app;
    const bool ran = app.InitInstance(qt);
    const int code = app.ExitInstance();
    return ran ? code : 1;
}
