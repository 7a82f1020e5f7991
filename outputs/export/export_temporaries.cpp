#include "outputs/export/export_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "foundation/data_root.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// Closes fd (and unlinks path when given), keeping errno: why the caller failed.
bool Fail(int fd, const std::string& path = {}) {
    const int error = errno;
    ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
    errno = error;
    return false;
}

constexpr const char* kRecordFolder = ".export-temporaries";
constexpr const char* kRecordHeader = "halvarn export temporary 1";
constexpr size_t kMaxRecordBytes = 8192;
// A record whose file never got its name (a death between the two) goes once it is this old;
// a younger one may be another ingester's that is about to link its file.
constexpr int64_t kUnlinkedRecordSeconds = 60;

std::string RecordFolder() {
    const std::string root = GetDataRootFolder();
    return root.empty() ? root : root + "/" + kRecordFolder;
}

std::string RecordName(const struct stat& st) {
    return StrFormat("%llx.%llx", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

// Records path as the file of st; the record's path, empty when it cannot be kept.
std::string WriteRecord(const struct stat& st, const std::string& path) {
    const std::string folder = RecordFolder();
    std::error_code error;
    if (folder.empty() || (std::filesystem::create_directories(folder, error), error)) return {};
    const std::string record = folder + "/" + RecordName(st);
    const std::string text = std::string(kRecordHeader) + "\n" + path + "\n";
    const bool kept = WriteFileReplacing(record, kOwnTemporaryPrefix, [&text](std::FILE* out) {
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    });
    return kept ? record : std::string();
}

// The path a record names; empty when it is no record of ours.
std::string ReadRecord(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st{};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<size_t>(st.st_size) <= kMaxRecordBytes) {
        text.resize(static_cast<size_t>(st.st_size));
        if (::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) text.clear();
    }
    ::close(fd);
    const std::string header = std::string(kRecordHeader) + "\n";
    if (text.size() <= header.size() + 1 || text.compare(0, header.size(), header) != 0 || text.back() != '\n')
        return {};
    std::string path = text.substr(header.size(), text.size() - header.size() - 1);
    return path.find('\n') == std::string::npos ? path : std::string();
}

std::string NewName(const std::string& folder, const std::string& stem) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string name = stem;
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    return folder + name + ".tmp";
}

// Made unnamed, locked, recorded and only then linked under a free name: no other start ever
// sees it unlocked, and a death before the link leaves no file.
bool MakeUnnamed(const std::string& folder, const std::string& stem, unsigned mode, CExportTemporary* made) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st{};
    if (::flock(fd, LOCK_EX) != 0 || ::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fstat(fd, &st) != 0)
        return Fail(fd);
    const std::string self = StrFormat("/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = NewName(folder, stem);
        const std::string record = WriteRecord(st, path);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            made->path = path;
            made->fd = fd;
            made->record = record;
            return true;
        }
        if (errno == EEXIST) continue;
        return Fail(fd, record);
    }
    if (const std::string records = RecordFolder(); !records.empty())
        ::unlink((records + "/" + RecordName(st)).c_str());
    ::close(fd);
    errno = EEXIST;
    return false;
}

}  // namespace

bool MakeExportTemporary(const std::string& folder, const std::string& prefix, unsigned mode, CExportTemporary* made) {
    *made = {};
    const std::string stem = prefix.substr(0, 3);
    if (folder.empty() || stem.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const std::string dir = folder.back() == '/' ? folder : folder + "/";
    if (MakeUnnamed(dir, stem, mode, made)) return true;
    // A file system without unnamed files: made by name, locked, and only then recorded, so that
    // a start never sees a recorded file unlocked (a death before the record leaves it behind).
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return false;
    std::string path;
    int fd = -1;
    if (!CreateTempFile(dir, stem, path, &fd)) return false;
    struct stat st{};
    if (::flock(fd, LOCK_EX) != 0 || ::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fstat(fd, &st) != 0)
        return Fail(fd, path);
    made->path = path;
    made->fd = fd;
    made->record = WriteRecord(st, path);
    return true;
}

void ReleaseExportTemporary(CExportTemporary& made) {
    const int error = errno;
    // The record first: once the lock goes, the record must no longer name a file to remove.
    if (!made.record.empty()) ::unlink(made.record.c_str());
    if (made.fd >= 0) ::close(made.fd);
    made = {};
    errno = error;
}

int RemoveExportTemporariesLeft(const std::string& folder) {
    const std::string records = RecordFolder();
    struct stat in{};
    if (records.empty() || ::stat(folder.c_str(), &in) != 0) return 0;
    // A record's own temporary a death left.
    RemoveTemporariesLeftByADeath(records, [](const std::string& name, const struct stat& st) {
        return S_ISREG(st.st_mode) && IsOwnTemporaryName(name);
    });
    DIR* dir = ::opendir(records.c_str());
    if (!dir) return 0;
    const int at = ::dirfd(dir);
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = ReadRecord(at, entry->d_name);
        const size_t slash = path.find_last_of('/');
        struct stat parent{}, record{};
        if (path.empty() || slash == std::string::npos || ::fstatat(at, entry->d_name, &record, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string parentPath = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (::stat(parentPath.c_str(), &parent) != 0 || parent.st_dev != in.st_dev || parent.st_ino != in.st_ino)
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Never linked (a death before), or renamed into place before the record went.
            if (errno == ENOENT && now - record.st_mtim.tv_sec >= kUnlinkedRecordSeconds) ::unlinkat(at, entry->d_name, 0);
            continue;
        }
        struct stat st{}, still{};
        const bool same = ::fstat(fd, &st) == 0 && RecordName(st) == entry->d_name;
        if (!same) {
            // Another file at the name: the recorded one is gone.
            ::unlinkat(at, entry->d_name, 0);
        } else if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                   ::stat(path.c_str(), &still) == 0 && still.st_ino == st.st_ino && still.st_dev == st.st_dev) {
            // Still the file recorded, and no writer holds it: its writer is gone.
            if (::unlink(path.c_str()) == 0) ++removed;
            ::unlinkat(at, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace halvarn
