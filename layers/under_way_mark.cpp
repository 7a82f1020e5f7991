#include "layers/under_way_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/format.h"

namespace halvarn {

namespace {

constexpr const char* kMarkFolder = ".under-way";
constexpr const char* kWorking = " working";
constexpr const char* kWaiting = " waiting";

// This run's name: its process id (read each time: a forked child is a run of its own) and
// the time of its first mark (a later process may get the same id).
std::string RunToken() {
    static const long long started =
        static_cast<long long>(std::chrono::system_clock::now().time_since_epoch().count());
    return StrFormat("%d-%lld", static_cast<int>(::getpid()), started);
}

bool SplitHeld(const std::string& held, std::string* folder, std::string* name) {
    const size_t slash = held.find_last_of('/');
    if (slash == std::string::npos || slash + 1 >= held.size()) return false;
    *folder = held.substr(0, slash);
    *name = held.substr(slash + 1);
    return true;
}

}  // namespace

std::string UnderWayMarkOf(const std::string& heldPath) {
    std::string folder, name;
    if (!SplitHeld(heldPath, &folder, &name)) return {};
    return folder + "/" + kMarkFolder + "/" + name;
}

bool MarkUnderWay(const std::string& heldPath, bool working) {
    std::string folder, name;
    if (!SplitHeld(heldPath, &folder, &name)) return false;
    const std::string marks = folder + "/" + kMarkFolder;
    if (::mkdir(marks.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    // The hold folder is the user's own; a link or another's entry at the name is not used.
    if (::lstat(marks.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    const std::string mark = marks + "/" + name;
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text = RunToken() + (working ? kWorking : kWaiting);
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

void ClearUnderWay(const std::string& heldPath) {
    if (heldPath.empty()) return;
    const std::string mark = UnderWayMarkOf(heldPath);
    if (!mark.empty()) ::unlink(mark.c_str());
}

UnderWay UnderWayState(const std::string& heldPath) {
    const std::string mark = UnderWayMarkOf(heldPath);
    if (mark.empty()) return UnderWay::kNone;
    const int fd = ::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? UnderWay::kNone : UnderWay::kEarlierRun;
    char buffer[96];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    const std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t space = text.find(' ');
    if (space != std::string::npos && text.compare(0, space, RunToken()) == 0) return UnderWay::kThisRun;
    return space != std::string::npos && text.compare(space, std::string::npos, kWaiting) == 0 ? UnderWay::kNone
                                                                                              : UnderWay::kEarlierRun;
}

}  // namespace halvarn
