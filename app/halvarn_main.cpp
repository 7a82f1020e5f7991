// The operator's program. It takes no command-line arguments.
#include <QApplication>

#include "app/ui/pellmore_app.h"

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    halvarn::CPellmoreApp app;
    const bool ran = app.InitInstance(qt);
    const int code = app.ExitInstance();
    return ran ? code : 1;
}
