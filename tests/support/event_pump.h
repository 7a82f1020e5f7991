#pragma once
// A bounded wait that keeps the window thread's events flowing.
#include <QApplication>
#include <chrono>
#include <thread>

namespace halvarn::test {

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
