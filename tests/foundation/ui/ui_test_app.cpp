/*
 * Gives the test process its one QApplication, on an X server of its own if the environment asks
 * for it. UiApp() settles the platform variables before it builds the application, because Qt
 * picks its platform plugin at that moment, and keeps the result in g_app for later calls.
 * StartXvfb() forks the server and learns its display number through a pipe.
 */
#include "ui_test_app.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace halvarn::test {

namespace {

QApplication* g_app = nullptr;

}  // namespace

// Starts Xvfb on a display it picks itself; true with DISPLAY set.
bool StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The server goes with this process, and keeps none of its output pipes open.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id shows that case.
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when exec fails. Leaving closes the write end, so the parent reads end of
        // file at once.
        _exit(127);
    }
    // While the parent held this end open, a dead server would never show as end of file.
    close(fds[1]);
    std::string display;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 15000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        display += c;
    }
    close(fds[0]);
    if (display.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return false;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return true;
}

bool XvfbInstalled() {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        // The last entry has no colon, so npos is cut to the length; start then passes the length
        // and ends the loop. Empty entries are skipped.
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/Xvfb";
        if (end > start && access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

QApplication* UiApp() {
    // QApplication keeps references to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "halvarn-tests";
    static char* argv[] = {name, nullptr};
    if (g_app) return g_app;
    if (std::getenv("HALVARN_TEST_XVFB")) {
        // Window placement needs a real X server; without Xvfb the tests that need it skip.
        setenv("QT_QPA_PLATFORM", StartXvfb() ? "xcb" : "offscreen", 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    g_app = new QApplication(argc, argv);
    QApplication::setApplicationDisplayName("Halvarn");
    return g_app;
}

bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

void SaveScreenshot(QWidget* window, const char* name) {
    const char* dir = std::getenv("HALVARN_SCREENSHOT_DIR");
    if (!dir || !*dir || !window) return;
    window->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

}  // namespace halvarn::test
