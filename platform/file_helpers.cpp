#include "platform/file_helpers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/format.h"

namespace halvarn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStampAttribute = "user.halvarn.stamp";

// Keeps errno across clean-up calls that may overwrite it.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
private:
    int saved_;
};

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// rename() that refuses to replace an existing target when asked to.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

bool RenameInto(const std::string& from, const std::string& to, bool replace) {
    return replace ? ::rename(from.c_str(), to.c_str()) == 0 : RenameNoReplace(from, to);
}

// Copies the rest of in to out inside the kernel where the file systems allow it, else through
// a buffer.
bool CopyContents(int in, int out) {
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;  // not here: copy through a buffer from where the kernel stopped
    }
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) return false;
    }
}

// Copies a regular file to a new temporary file in the target's folder, with its times and
// either its own mode (a move) or NewFileMode() (a copy), flushed to disk when asked. Gives
// the temporary path.
bool CopyToTemporary(const std::string& from, const std::string& to, std::string& temporary, bool flush,
                     bool keepMode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0) {
        ErrnoKeeper keep;
        ::close(in);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(in);
        errno = EINVAL;
        return false;
    }
    int out = -1;
    if (!CreateTempFile(FolderOf(to), kOwnTemporaryPrefix, temporary, &out)) {
        ErrnoKeeper keep;
        ::close(in);
        return false;
    }
    bool ok = CopyContents(in, out);
    // A copy is a new file of this program's: a received file's set-id, sticky, execute or
    // world-write bits never pass to it.
    const mode_t mode = keepMode ? (st.st_mode & 07777) : static_cast<mode_t>(NewFileMode());
    if (ok) ok = ::fchmod(out, mode) == 0;
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ok = ::futimens(out, times) == 0;
    }
    if (ok && flush) ok = ::fsync(out) == 0;
    if (::close(out) != 0) ok = false;
    {
        ErrnoKeeper keep;
        ::close(in);
        if (!ok) ::unlink(temporary.c_str());
    }
    return ok;
}

}  // namespace

std::FILE* OpenRegularFileForReading(const std::string& path, std::string* why, uint64_t maxBytes,
                                     bool followLinks) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (why) *why = errno == ELOOP && !followLinks ? "a symbolic link" : std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        if (why) *why = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why) *why = "not a regular file";
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        if (why)
            *why = "too large: " + std::to_string(st.st_size) + " bytes, where no such file is larger than " +
                   std::to_string(maxBytes);
        ::close(fd);
        errno = EFBIG;
        return nullptr;
    }
    // Plain blocking reads from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        if (why) *why = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

bool RenameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: check first (not atomic, but the best they allow).
    struct stat st;
    if (::fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
}

int OpenOwnFolder(const std::string& folder, const char* name, std::string* refusal) {
    const std::string path = folder.empty() ? std::string(name)
                             : folder.back() == '/' ? folder + name
                                                    : folder + "/" + name;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            if (refusal) *refusal = StrFormat("\"%s\" cannot be made: %s", path.c_str(), std::strerror(errno));
            return -1;
        }
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
        const int error = errno;
        if (refusal) {
            // ELOOP and ENOTDIR: a link or something other than a folder stands at the name.
            if (error == ELOOP || error == ENOTDIR)
                *refusal = StrFormat("\"%s\" is not a folder of its own - left alone", path.c_str());
            else
                *refusal = StrFormat("\"%s\" cannot be opened: %s", path.c_str(), std::strerror(error));
        }
        errno = error;
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        if (refusal) *refusal = StrFormat("\"%s\" belongs to another user - left alone", path.c_str());
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0700);
    return fd;
}

std::string SetFileAside(const std::string& path) {
    for (int n = 0; n < 1000; ++n) {
        const std::string to = n == 0 ? path + ".set-aside" : path + ".set-aside." + std::to_string(n);
        if (RenameNoReplaceAt(AT_FDCWD, path, AT_FDCWD, to)) return to;
        if (errno != EEXIST) return {};
    }
    return {};
}

bool MoveFilePath(const std::string& from, const std::string& to, bool replaceExisting) {
    if (RenameInto(from, to, replaceExisting)) return true;
    if (errno != EXDEV) return false;

    // Another file system: copy, commit the copy, and only then remove the source.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EXDEV;  // folders and special files are not carried across
        return false;
    }
    if (!replaceExisting && ::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    std::string temporary;
    if (!CopyToTemporary(from, to, temporary, true, true)) return false;
    if (!RenameInto(temporary, to, replaceExisting)) {
        ErrnoKeeper keep;
        ::unlink(temporary.c_str());
        return false;
    }
    FlushFolder(FolderOf(to));
    if (::unlink(from.c_str()) != 0) {
        // The source must go for this to be a move; take the copy back so that the caller sees
        // the file where it was.
        ErrnoKeeper keep;
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

bool CopyFilePath(const std::string& from, const std::string& to, bool failIfExists, bool flush) {
    struct stat st;
    if (failIfExists && ::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    std::string temporary;
    if (!CopyToTemporary(from, to, temporary, flush, false)) return false;
    if (!RenameInto(temporary, to, !failIfExists)) {
        ErrnoKeeper keep;
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool CreateTempFile(const std::string& folder, const std::string& prefix, std::string& path, int* fd) {
    std::string dir = folder;
    if (dir.empty()) {
        std::error_code ec;
        dir = fs::temp_directory_path(ec).string();
        if (ec || dir.empty()) {
            errno = ENOENT;
            return false;
        }
    }
    const std::string stem = prefix.substr(0, 3);
    if (stem.find('/') != std::string::npos) {
        errno = EINVAL;  // the prefix names a file, never a folder
        return false;
    }
    if (dir.back() != '/') dir += '/';
    std::string name = dir + stem + "XXXXXX.tmp";
    const int handle = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (handle < 0) return false;
    if (fd) {
        *fd = handle;
    } else {
        ::close(handle);
    }
    path = name;
    return true;
}

unsigned NewFileMode() {
    // umask() can only be read by setting it, which races with other threads creating files;
    // the kernel reports it in /proc/self/status instead.
    unsigned mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "Umask:", 6) != 0) continue;
            const char* p = line + 6;
            while (*p == ' ' || *p == '\t') ++p;
            unsigned value = 0;
            const char* end = p + std::strcspn(p, "\n");
            if (std::from_chars(p, end, value, 8).ec == std::errc()) mask = value & 0777;
            break;
        }
        std::fclose(status);
    }
    return 0666u & ~mask;
}

bool IsOwnTemporaryName(const std::string& name) {
    return name.size() == 13 && name.compare(0, 3, kOwnTemporaryPrefix) == 0 && name.compare(9, 4, ".tmp") == 0 &&
           name.find('/') == std::string::npos;
}

namespace {
const auto kProcessLoaded = std::chrono::system_clock::now();
}  // namespace

int RemoveTemporariesLeftByADeath(const std::string& folder,
                                  const std::function<bool(const std::string& name, const struct stat& st)>& picks) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st{};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !picks(entry->d_name, st)) continue;
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (written < kProcessLoaded && ::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

namespace {
constexpr std::string_view kProbePrefix = ".hvprobe", kProbeSuffix = ".tmp";
constexpr size_t kProbeUniqueLength = 6;  // mkstemps's "XXXXXX"
}  // namespace

bool IsWriteProbeName(const std::string& name) {
    if (name.size() != kProbePrefix.size() + kProbeUniqueLength + kProbeSuffix.size() ||
        !name.starts_with(kProbePrefix) || !name.ends_with(kProbeSuffix))
        return false;
    const std::string_view unique = std::string_view(name).substr(kProbePrefix.size(), kProbeUniqueLength);
    return std::all_of(unique.begin(), unique.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

int RemoveWriteProbesLeft(const std::string& folder) {
    return RemoveTemporariesLeftByADeath(folder, [](const std::string& name, const struct stat& st) {
        return S_ISREG(st.st_mode) && st.st_size <= 1 && st.st_uid == ::geteuid() && IsWriteProbeName(name);
    });
}

bool SameFileContents(const std::string& a, const std::string& b) {
    const int fa = ::open(a.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int fb = fa < 0 ? -1 : ::open(b.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat sa{}, sb{};
    bool same = fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) &&
                S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const ssize_t na = ::read(fa, ba.data(), ba.size());
        if (na <= 0) {
            same = na == 0;
            break;
        }
        // A regular file gives what is asked for until its end.
        ssize_t got = 0;
        while (got < na) {
            const ssize_t n = ::read(fb, bb.data() + got, static_cast<size_t>(na - got));
            if (n <= 0) break;
            got += n;
        }
        same = got == na && std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) == 0;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

namespace {

// What becomes of a temporary file's bytes before it is closed.
enum class Flush {
    kNone,   // a working file a restart deletes anyway
    kStart,  // its writing to disk begun, waited for later with others
    kWait,   // on disk
};

// writer fills a new temporary file (CreateTempFile with the prefix) in folder, given mode,
// flushed as asked; its path in *temporaryPath. False, errno set and no file left behind, when
// any step fails.
bool WriteTemporaryFile(const std::string& folder, const std::string& prefix,
                        const std::function<bool(std::FILE*)>& writer, Flush flush, unsigned mode,
                        std::string* temporaryPath) {
    std::string temp;
    int fd = -1;
    if (!CreateTempFile(folder, prefix, temp, &fd)) return false;
    std::FILE* out = ::fdopen(fd, "wb");
    bool ok = out != nullptr && writer(out) && std::fflush(out) == 0 &&
              ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && (flush != Flush::kWait || ::fsync(fd) == 0);
    // Only a start: a file system that cannot (a share) writes it at the flush all the same.
    if (ok && flush == Flush::kStart) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    const int saved = errno;
    if (out) {
        if (std::fclose(out) != 0) ok = false;
    } else {
        ::close(fd);
    }
    if (ok) {
        *temporaryPath = temp;
        return true;
    }
    ::unlink(temp.c_str());
    errno = saved;
    return false;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, const std::string& prefix,
                        const std::function<bool(std::FILE*)>& writer, bool flush, unsigned mode) {
    const std::string folder = fs::path(path).parent_path().string();
    std::string temp;
    if (path.empty() || !WriteTemporaryFile(folder.empty() ? std::string(".") : folder, prefix, writer,
                                            flush ? Flush::kWait : Flush::kNone, mode, &temp))
        return false;
    if (::rename(temp.c_str(), path.c_str()) == 0) return true;
    const int reason = errno;
    ::unlink(temp.c_str());
    errno = reason;
    return false;
}

bool WriteFileAside(const std::string& folder, const std::string& prefix,
                    const std::function<bool(std::FILE*)>& writer, unsigned mode, std::string* temporaryPath) {
    return !folder.empty() && WriteTemporaryFile(folder, prefix, writer, Flush::kStart, mode, temporaryPath);
}

bool FlushFileAt(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ErrnoKeeper keep;
    ::close(fd);
    return ok;
}

bool FlushFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // EINVAL: a file system with no flush of folders; its names last as its files do.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ErrnoKeeper keep;
    ::close(fd);
    return ok;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No such rename here: the caller's numbering alone keeps names apart.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool WritePathReplacing(const std::string& path, const std::string& prefix,
                        const std::function<bool(const std::string&)>& writer) {
    const std::string folder = fs::path(path).parent_path().string();
    std::string temp;
    int fd = -1;
    if (path.empty() || !CreateTempFile(folder.empty() ? std::string(".") : folder, prefix, temp, &fd)) return false;
    ::close(fd);
    bool ok = writer(temp) && ::chmod(temp.c_str(), static_cast<mode_t>(NewFileMode())) == 0;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    const int reason = errno;
    ::unlink(temp.c_str());
    errno = reason;
    return false;
}

bool IsStorageFault(int error) {
    return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO || error == EMFILE || error == ENFILE;
}

bool IsRoomFault(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS; }

bool IsResourceFault(int error) { return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM; }

bool IsStationFault(int error) { return IsStorageFault(error) || IsResourceFault(error); }

const char* StationFaultKind(int error) { return IsResourceFault(error) ? "resources" : "storage"; }

namespace {

// Whether a file can be made in the folder: a small one is written there and removed.
bool TakesAFile(const std::string& folder) {
    // Named as nothing else is, so that a start can remove one a death left (RemoveWriteProbesLeft).
    std::string path = folder + (folder.ends_with('/') ? "" : "/") + std::string(kProbePrefix) +
                       std::string(kProbeUniqueLength, 'X') + std::string(kProbeSuffix);
    const int fd = ::mkostemps(path.data(), static_cast<int>(kProbeSuffix.size()), O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, "", 1) == 1;
    const bool closed = ::close(fd) == 0;
    ::unlink(path.c_str());
    return written && closed;
}

// The wait of the outage's given wait (0: its first): kShortRetrySeconds doubled each time, up
// to kRetrySeconds.
int64_t DoubledWait(int wait) {
    return std::min(CStorageWait::kRetrySeconds, CStorageWait::kShortRetrySeconds << std::min(wait, 8));
}

}  // namespace

namespace {

// The disk a folder is on: its own, or, for a folder a fault kept from being made, its nearest
// existing parent's. False (and the folder looked at in *looked) when neither can be looked at.
bool DiskOf(const std::string& folder, struct statvfs* space, std::string* looked) {
    *looked = folder;
    while (::statvfs(looked->c_str(), space) != 0 && errno == ENOENT && looked->size() > 1) {
        const size_t slash = looked->find_last_of('/', looked->size() - 2);
        if (slash == std::string::npos) break;
        *looked = slash == 0 ? std::string("/") : looked->substr(0, slash);
    }
    return ::statvfs(looked->c_str(), space) == 0;
}

}  // namespace

void CStorageWait::Begin(int error, const std::string& folder, int64_t now) {
    const bool again = m_nEnded != 0 && now >= m_nEnded && now - m_nEnded < kRetrySeconds;
    const int repeats = again ? m_nRepeats + 1 : 0;
    Reset();
    m_nError = error;
    m_strFolder = folder;
    m_nSince = now;
    m_nRepeats = repeats;
    m_nLastLook = now;
}

void CStorageWait::MeasureRoom() {
    struct statvfs space{};
    std::string looked;
    if (m_nError != ENOSPC || !DiskOf(m_strFolder, &space, &looked)) return;
    m_bMeasured = true;
    m_nAvailable = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
}

void CStorageWait::End() {
    const int repeats = m_nRepeats;
    const int64_t ended = m_nError != 0 ? m_nLastLook : m_nEnded;
    Reset();
    m_nRepeats = repeats;
    m_nEnded = ended;
}

int64_t CStorageWait::GetRetrySeconds() const {
    return IsResourceFault(m_nError) ? DoubledWait(m_nRepeats) : kRetrySeconds;
}

int64_t CStorageWait::GetLeastSeconds() const { return m_nRepeats == 0 ? 0 : DoubledWait(m_nRepeats - 1); }

std::string CStorageWait::SpanText(int64_t seconds) {
    if (seconds < 2 * 60) return StrFormat("%lld second%s", static_cast<long long>(seconds), seconds == 1 ? "" : "s");
    return StrFormat("%lld minutes", static_cast<long long>(seconds / 60));
}

bool CStorageWait::HasRoom(int64_t now, const std::string& fallback) {
    m_bRoomSeen = false;
    if (m_nError == 0) return true;
    m_nLastLook = now;
    const bool due = now - m_nSince >= GetRetrySeconds() || now < m_nSince;
    // A full quota's free space does not tell, nor a failing disk's, nor anything of the
    // station's resources.
    if (m_nError != ENOSPC && m_nError != EROFS) return due;
    struct statvfs space{};
    // A folder the fault kept from being made: the disk it would be on is its nearest parent's.
    std::string folder;
    if (!DiskOf(m_strFolder, &space, &folder) && (fallback.empty() || ::statvfs(fallback.c_str(), &space) != 0))
        return due;  // nothing to tell by
    if ((space.f_flag & ST_RDONLY) != 0) return due;
    const bool looks = now - m_nSince >= GetLeastSeconds();
    if (m_nError == ENOSPC) {
        const uint64_t available = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
        if (!m_bMeasured) {
            m_bMeasured = true;
            m_nAvailable = available;
        } else {
            m_bRoomSeen = looks && available >= m_nAvailable + kRoomMargin;
        }
    } else {
        // A file system may say it is writable and refuse every write all the same.
        m_bRoomSeen = looks && TakesAFile(folder);
    }
    if (m_bRoomSeen) m_strLookedAt = folder;
    return m_bRoomSeen || due;
}

bool GetDiskFreeSpace(const std::string& path, uint64_t* availableToUser, uint64_t* totalBytes,
                      uint64_t* freeBytes) {
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0) return false;
    const uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    if (availableToUser) *availableToUser = static_cast<uint64_t>(sv.f_bavail) * unit;
    if (totalBytes) *totalBytes = static_cast<uint64_t>(sv.f_blocks) * unit;
    if (freeBytes) *freeBytes = static_cast<uint64_t>(sv.f_bfree) * unit;
    return true;
}

bool GetFileModificationTime(const std::string& path, int64_t& seconds) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    return true;
}

bool SetFileModificationTime(const std::string& path, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool SetFolderStamp(const std::string& folder, int64_t seconds) {
    if (!SetFileModificationTime(folder, seconds)) return false;
    char text[24];
    const auto res = std::to_chars(text, text + sizeof text, seconds);
    if (::setxattr(folder.c_str(), kStampAttribute, text, static_cast<size_t>(res.ptr - text), 0) != 0) {
        // Without user attributes the modification time alone carries the stamp.
        if (errno == ENOTSUP || errno == EOPNOTSUPP || errno == EPERM) return true;
        return false;
    }
    return true;
}

bool GetFolderStamp(const std::string& folder, int64_t& seconds) {
    char text[32];
    const ssize_t n = ::getxattr(folder.c_str(), kStampAttribute, text, sizeof text);
    if (n > 0) {
        int64_t value = 0;
        const auto res = std::from_chars(text, text + n, value);
        if (res.ec == std::errc() && res.ptr == text + n) {
            seconds = value;
            return true;
        }
    }
    return GetFileModificationTime(folder, seconds);
}

bool SetFileCreationTimeSeconds(const std::string& path, int64_t seconds) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) ? SetFolderStamp(path, seconds) : SetFileModificationTime(path, seconds);
}

bool GetFileCreationTimeSeconds(const std::string& path, int64_t& seconds) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return GetFolderStamp(path, seconds);
    seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    return true;
}

}  // namespace halvarn
