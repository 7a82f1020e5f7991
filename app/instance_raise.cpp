/*
 * Carries a one-line request from a second start to the running instance over a Unix stream
 * socket, and a one-line answer back. The running side calls Listen first; TakeRequests then
 * empties the queue of waiting connections and reports whether one of them was a valid request.
 * The asking side does its whole exchange in AskToRaise: connect, send, wait, compare. Both sides
 * compare the complete fixed message, so a short or different text counts as no request or no
 * answer.
 */
#include "app/instance_raise.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/app_names.h"
#include "foundation/path_utils.h"
#include "platform/special_folders.h"

namespace halvarn {

namespace {

constexpr char kRequest[] = "raise\n";
constexpr char kAnswer[] = "raised\n";

// lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test. Mode 0700
// passes; 0750 does not, since 0750 & 077 leaves 050.
bool PrivateFolder(const char* path) {
    struct stat st {};
    return path && *path && lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

bool MakeAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the memset above has put there:
    // with Linux's 108-byte sun_path, 107 characters fit and 108 are refused.
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & events);
}

}  // namespace

CRaiseRequestChannel::~CRaiseRequestChannel() {
    // fd_ is set only once Listen has succeeded, so an object that never listened removes no
    // socket file.
    if (fd_ < 0) return;
    close(fd_);
    unlink(path_.c_str());
}

std::string CRaiseRequestChannel::DefaultPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (PrivateFolder(runtime)) folder = runtime;
    else ResolveFolder(GetConfigFolder(), "Morvane", &folder, true);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + kExecutableName + ".raise";
}

bool CRaiseRequestChannel::Listen(const std::string& path) {
    sockaddr_un address;
    if (fd_ >= 0 || !MakeAddress(path, &address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // bind fails on a name that exists, even when no process listens there any more.
    unlink(path.c_str());
    // Made private before anyone can connect.
    const mode_t old = umask(077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || listen(fd, 4) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

bool CRaiseRequestChannel::TakeRequests(bool willRaise) {
    bool asked = false;
    for (;;) {
        // The listening socket is non-blocking, so accept4 fails once the queue is empty and ends
        // the loop. The accepted socket does not inherit that flag on Linux, which is why the wait
        // comes before recv.
        const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) break;
        ucred credentials{};
        socklen_t size = sizeof credentials;
        // Seven bytes for the six of "raise\n": recv may fill six, and the last stays zero for
        // strcmp.
        char request[sizeof kRequest] = {};
        const bool sameUser = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
                              credentials.uid == geteuid();
        // A short wait only: a peer that says nothing is dropped.
        if (sameUser && WaitFor(peer, POLLIN, 1000) &&
            recv(peer, request, sizeof request - 1, 0) == static_cast<ssize_t>(sizeof kRequest - 1) &&
            std::strcmp(request, kRequest) == 0) {
            asked = true;
            if (willRaise && send(peer, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0) asked = true;
        }
        close(peer);
    }
    return asked;
}

bool CRaiseRequestChannel::AskToRaise(const std::string& path, int timeoutMs) {
    sockaddr_un address;
    if (!MakeAddress(path, &address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool raised = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1) &&
        WaitFor(fd, POLLIN, timeoutMs)) {
        char answer[sizeof kAnswer] = {};
        raised = recv(fd, answer, sizeof answer - 1, 0) == static_cast<ssize_t>(sizeof kAnswer - 1) &&
                 std::strcmp(answer, kAnswer) == 0;
    }
    close(fd);
    return raised;
}

}  // namespace halvarn
