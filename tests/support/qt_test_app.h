#pragma once
// The one application object of a widget test binary, and a bounded wait that keeps the
// window thread's events flowing.
#include <QApplication>
#include <chrono>
#include <thread>

namespace halvarn::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Processes events until done() holds (true) or the seconds have passed (false).
template <class Done>
bool PumpUntil(Done done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace halvarn::test
