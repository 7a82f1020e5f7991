#include "transport/source_folder_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace halvarn {

CSourceFolderWatch::~CSourceFolderWatch() { Close(); }

void CSourceFolderWatch::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_folder.clear();
}

bool CSourceFolderWatch::Watch(const std::string& folder) {
    Close();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    // The folder the operator named may be a link; what it names is watched.
    constexpr uint32_t kMask =
        IN_CREATE | IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_TO | IN_ONLYDIR;
    if (::inotify_add_watch(fd, folder.c_str(), kMask) < 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_folder = folder;
    return true;
}

bool CSourceFolderWatch::Collect(std::vector<Event>& events) {
    events.clear();
    if (m_fd < 0) return true;
    bool complete = true;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more for now
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) complete = false;
            if (event.len == 0 || (event.mask & IN_ISDIR)) continue;
            const std::string text(name, ::strnlen(name, event.len));
            // One event may carry several marks; the last step counts.
            Kind kind = Kind::kChanged;
            if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) kind = Kind::kDone;
            else if (event.mask & IN_CLOSE_NOWRITE) kind = Kind::kClosedUnchanged;
            else if (event.mask & IN_MODIFY) kind = Kind::kChanged;
            else if (event.mask & IN_OPEN) kind = Kind::kOpened;
            else if (event.mask & IN_CREATE) kind = Kind::kCreated;
            events.emplace_back(text, kind);
        }
    }
    return complete;
}

namespace {

// File systems whose writers may sit on another machine.
bool IsNetworkFileSystem(int fd) {
    struct statfs fs{};
    if (::fstatfs(fd, &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE (sshfs and the like)
        case AFS_SUPER_MAGIC:
        case CODA_SUPER_MAGIC:
        case V9FS_MAGIC:
        case CEPH_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

}  // namespace

CSourceFolderWatch::Writer CSourceFolderWatch::WriterOf(const std::string& path, std::string* why) {
    std::string reason;
    Writer writer = Writer::kUnknown;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::string("it cannot be opened (") + std::strerror(errno) + ")";
    } else if (IsNetworkFileSystem(fd)) {
        reason = "its file system does not tell whether a writer has it open";
    } else if (::fcntl(fd, F_SETSIG, SIGURG) != 0) {
        // A writer opening the file while the lease is held breaks it with a signal: SIGURG,
        // whose default is to be ignored (SIGIO's would end the program).
        reason = std::string("no lease can be asked for (") + std::strerror(errno) + ")";
    } else if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);  // held for a moment only
        writer = Writer::kNone;
    } else if (errno == EAGAIN) {
        writer = Writer::kWriting;
    } else if (errno == EACCES || errno == EPERM) {
        reason = "it belongs to another user";
    } else {
        reason = std::string("its file system gives no leases (") + std::strerror(errno) + ")";
    }
    if (fd >= 0) ::close(fd);
    if (why) *why = writer == Writer::kUnknown ? reason : std::string();
    return writer;
}

}  // namespace halvarn
