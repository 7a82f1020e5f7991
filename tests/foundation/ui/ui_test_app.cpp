#include "ui_test_app.h"

#include <clocale>

namespace halvarn::test {

QApplication* UiApp() {
    static int argc = 1;
    static char name[] = "halvarn-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        QApplication::setApplicationDisplayName("Halvarn");
        return a;
    }();
    return app;
}

}  // namespace halvarn::test
