#include "transport/taken_file_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "foundation/path_utils.h"
#include "layers/under_way_mark.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "platform/wildcard.h"

namespace halvarn {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folders of working copies taken while one of the same name was still there.
constexpr const char* kAgainFolder = ".again-";

// Closes a descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Copies the open regular file to path with its modification time (the archive files the
// copy by it), written aside and renamed into place. *readFailed: what failed was a read of the
// file, not the writing of its copy.
bool CopyOpenFile(int in, const struct stat& st, const std::string& path, bool* readFailed) {
    *readFailed = false;
    return WriteFileReplacing(
        path, ".hv",
        [in, &st, readFailed](std::FILE* out) {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const ssize_t n = ::read(in, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    *readFailed = true;
                    return false;
                }
                if (n == 0) break;
                if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) return false;
            }
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            return std::fflush(out) == 0 && ::futimens(::fileno(out), times) == 0;
        },
        false);
}

// A file taken while another of its name is still held is held as "<name>.~<n>~". A name that
// ends so itself is always held with a number, so that taking the number off gives back the
// name the file came with.
std::string HeldNameFor(const std::string& name, int copy) {
    return copy == 0 ? name : StrFormat("%s.~%d~", name.c_str(), copy);
}

// Where the copy number of a held name begins (npos: none), and the number.
size_t CopyNumberAt(const std::string& held, int* copy = nullptr) {
    if (held.size() < 5 || held.back() != '~') return std::string::npos;
    const size_t open = held.rfind(".~", held.size() - 2);
    if (open == std::string::npos || open == 0 || open + 3 >= held.size()) return std::string::npos;
    int number = 0;
    for (size_t i = open + 2; i + 1 < held.size(); ++i) {
        if (held[i] < '0' || held[i] > '9' || number > 99999) return std::string::npos;
        number = number * 10 + (held[i] - '0');
    }
    if (copy) *copy = number;
    return open;
}

std::string TakenName(const std::string& held) { return held.substr(0, CopyNumberAt(held)); }

// The source folder of a held or kept file: the folder above its own.
std::string SourceOf(const std::string& held) {
    std::string folder, source;
    if (!GetFolderPath(held, folder) || !GetFolderPath(folder, source)) return {};
    return source;
}

// Why the file could not be renamed into the hold, when that lasts: empty for a failure that
// may pass by itself.
std::string WhyNotMoved(const std::string& folder, const std::string& name, const struct stat& file, int error) {
    if (error == ENAMETOOLONG)
        return CopyNumberAt(name) != std::string::npos
                   ? StrFormat("its name of %zu bytes ends like a held copy's, and is too long to be held with a "
                               "number of its own",
                               name.size())
                   : StrFormat("its name of %zu bytes is too long to be held with a number of its own beside the "
                               "file of that name held now - taken once that one is done",
                               name.size());
    struct stat st{};
    if ((error != EPERM && error != EACCES) || ::stat(folder.c_str(), &st) != 0) return {};
    const std::string place = folder.empty() ? std::string(".") : folder;
    if (error == EPERM && (st.st_mode & S_ISVTX) && st.st_uid != ::geteuid() && file.st_uid != ::geteuid())
        return StrFormat("\"%s\" is a sticky folder of another account (owner %u), in which only a file's owner "
                         "may move it, and the file belongs to another account (owner %u)",
                         place.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(file.st_uid));
    if (error == EACCES) return StrFormat("this account cannot move files out of \"%s\"", place.c_str());
    return {};
}

// What stands at name in the source folder (open as folder), and whether it is a file with
// data.
std::string StandingAt(int folder, const std::string& name, bool* data) {
    struct stat st{};
    *data = false;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "an entry that cannot be looked at";
    *data = S_ISREG(st.st_mode) && st.st_size > 0;
    if (S_ISREG(st.st_mode)) return *data ? "a file with data" : "an empty file";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISLNK(st.st_mode)) return "a link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "a device";
}

}  // namespace

std::string HoldFolderOf(const std::string& sourceFolder) { return Join(sourceFolder, ".taken"); }
std::string FailedFolderOf(const std::string& sourceFolder) { return Join(sourceFolder, ".failed"); }

bool TakeIntoHold(const std::string& from, const std::string& workingPath, std::string* held, std::string* refusal,
                  std::string* lasting, int* unreadable) {
    if (held) held->clear();
    if (refusal) refusal->clear();
    if (lasting) lasting->clear();
    if (unreadable) *unreadable = 0;
    std::string folder, name;
    if (!GetFolderPath(from, folder) || !GetFileName(from, name) || name.empty()) {
        errno = EINVAL;
        return false;
    }
    struct stat st{};
    if (::lstat(from.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // Opened before it is moved: a file this account cannot read stays where it is. O_NONBLOCK:
    // a FIFO swapped in meanwhile must not block the open.
    const Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        const int error = errno;
        if (lasting && error == EACCES)
            *lasting = StrFormat("this account cannot read it (owner %u, mode %04o)", static_cast<unsigned>(st.st_uid),
                                 static_cast<unsigned>(st.st_mode & 07777));
        if (unreadable && error == EIO) *unreadable = error;
        errno = error;
        return false;
    }
    if (::fstat(in.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const Fd hold(OpenOwnFolder(folder, ".taken", refusal));
    if (hold.get() < 0) return false;
    // Never over a held file: that one's job would later delete this one.
    std::string heldName;
    for (int copy = CopyNumberAt(name) == std::string::npos ? 0 : 1; copy < 1000 && heldName.empty(); ++copy) {
        const std::string candidate = HeldNameFor(name, copy);
        if (RenameNoReplaceAt(AT_FDCWD, from, hold.get(), candidate))
            heldName = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (heldName.empty()) {
        const int error = errno;
        if (lasting) *lasting = WhyNotMoved(folder, name, st, error);
        errno = error;
        return false;
    }
    // Back for the next scan, never over a file that has come to the name meanwhile (a later
    // delivery): then it stays held, named in *held, and goes as an earlier delivery of a name
    // held does.
    auto putBack = [&] {
        const int error = errno;
        if (!RenameNoReplaceAt(hold.get(), heldName, AT_FDCWD, from) && errno != ENOENT && held)
            *held = Join(HoldFolderOf(folder), heldName);
        errno = error;
        return false;
    };
    // What was renamed is copied only if it is the file opened (it may have been swapped for
    // another between the open and the rename).
    struct stat moved{};
    if (::fstatat(hold.get(), heldName.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) return putBack();
    if (moved.st_dev != st.st_dev || moved.st_ino != st.st_ino) {
        errno = EAGAIN;
        return putBack();
    }
    // The held original is the safe one: the working copy need not reach the disk.
    if (bool readFailed = false; !CopyOpenFile(in.get(), st, workingPath, &readFailed)) {
        if (unreadable && readFailed) *unreadable = errno;
        return putBack();
    }
    if (held) *held = Join(HoldFolderOf(folder), heldName);
    return true;
}

int ReadFaultOf(const std::string& path) {
    // Looked at first: a device is never opened.
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? -1 : errno;
    if (!S_ISREG(st.st_mode)) return -1;
    const Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return errno == ENOENT || errno == ELOOP ? -1 : errno;
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // What an earlier look left cached would read well from a failing disk.
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> buffer(1 << 16);
    for (size_t done = 0; done < (size_t{1} << 20);) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return 0;
}

std::string WorkingPathFor(const std::string& workingFolder, const std::string& name) {
    const std::string path = Join(workingFolder, name);
    // Only another file's working copy is stepped around; anything else there fails the copy.
    // A compressed file is written out decompressed beside it: that name must be free too.
    auto taken = [](const std::string& at) {
        struct stat st{};
        return ::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    std::string extension, decompressed;
    GetFileExtension(name, extension);
    const bool compressed = ::strcasecmp(extension.c_str(), "bz2") == 0 || ::strcasecmp(extension.c_str(), "gz") == 0;
    if (compressed) RemoveFileExtension(path, decompressed);
    if (!taken(path) && (!compressed || !taken(decompressed))) return path;
    RemoveEmptyWorkingFolders(workingFolder);  // those whose files have gone
    std::string folder = Join(workingFolder, std::string(kAgainFolder) + "XXXXXX");
    if (!::mkdtemp(folder.data())) return {};
    return Join(folder, name);
}

void RemoveEmptyWorkingFolders(const std::string& workingFolder) {
    const Fd work(::open(workingFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (work.get() < 0) return;
    std::vector<std::string> names;
    if (DIR* dir = ::fdopendir(::dup(work.get()))) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strncmp(entry->d_name, kAgainFolder, std::strlen(kAgainFolder)) == 0) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    for (const std::string& name : names) ::unlinkat(work.get(), name.c_str(), AT_REMOVEDIR);  // only when empty
}

int RemoveLeftOverWorkingFolders(const std::string& workingFolder, int* deleted) {
    if (deleted) *deleted = 0;
    const Fd work(::open(workingFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (work.get() < 0) return 0;
    std::vector<std::string> names;
    if (DIR* dir = ::fdopendir(::dup(work.get()))) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strncmp(entry->d_name, kAgainFolder, std::strlen(kAgainFolder)) == 0) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    int found = 0;
    for (const std::string& name : names) {
        // Only a real folder of this account's: a link there is not followed.
        const Fd again(::openat(work.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st{};
        if (again.get() < 0 || ::fstat(again.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        std::vector<std::string> files;
        if (DIR* dir = ::fdopendir(::dup(again.get()))) {
            while (const dirent* entry = ::readdir(dir))
                if (::fstatat(again.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    files.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        for (const std::string& file : files) {
            ++found;
            if (::unlinkat(again.get(), file.c_str(), 0) == 0 && deleted) ++*deleted;
        }
        ::unlinkat(work.get(), name.c_str(), AT_REMOVEDIR);  // only when empty
    }
    return found;
}

void ReleaseHeld(std::string& held) {
    if (held.empty()) return;
    ClearUnderWay(held);
    ::unlink(held.c_str());
    held.clear();
}

namespace {

// Moves path into the failed-files folder of source under name, or name with ".1", ".2" ...
// appended, never over a file there.
bool MoveIntoFailed(const std::string& path, const std::string& source, const std::string& name, std::string* kept,
                    std::string* refusal) {
    const Fd failed(OpenOwnFolder(source, ".failed", refusal));
    if (failed.get() < 0) return false;
    for (int n = 0; n < 1000; ++n) {
        const std::string target = n == 0 ? name : StrFormat("%s.%d", name.c_str(), n);
        if (RenameNoReplaceAt(AT_FDCWD, path, failed.get(), target)) {
            *kept = Join(FailedFolderOf(source), target);
            return true;
        }
        if (errno != EEXIST) break;
    }
    if (refusal) *refusal = StrFormat("\"%s\" cannot be moved: %s", path.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

bool SetAsideFailed(std::string& held, std::string* kept, std::string* refusal) {
    std::string name;
    const std::string source = SourceOf(held);
    if (held.empty() || !GetFileName(held, name) || name.empty()) {
        if (refusal) *refusal = "no held file";
        return false;
    }
    std::string keptPath;
    if (!MoveIntoFailed(held, source, TakenName(name), &keptPath, refusal)) return false;
    ClearUnderWay(held, keptPath);
    if (kept) *kept = keptPath;
    held.clear();
    return true;
}

bool SetAsideUntaken(const std::string& path, std::string* kept, std::string* refusal) {
    std::string source, name, keptPath;
    if (!GetFolderPath(path, source) || !GetFileName(path, name) || name.empty()) {
        if (refusal) *refusal = "no file";
        return false;
    }
    if (!MoveIntoFailed(path, source, name, &keptPath, refusal)) return false;
    if (kept) *kept = keptPath;
    return true;
}

std::string KeepFailedInput(std::string& held, const std::string& archivedInput, const std::string& what,
                            std::string* where) {
    if (where) where->clear();
    if (held.empty()) return {};  // not taken from a folder
    if (!archivedInput.empty()) {
        ReleaseHeld(held);
        if (where) *where = archivedInput;
        return StrFormat("Input of \"%s\" kept as it came in \"%s\"", what.c_str(), archivedInput.c_str());
    }
    std::string kept, refusal;
    if (SetAsideFailed(held, &kept, &refusal)) {
        if (where) *where = kept;
        return StrFormat("!!! Input of \"%s\" kept in \"%s\"", what.c_str(), kept.c_str());
    }
    if (where) *where = held;
    const std::string line = StrFormat("!!! Input of \"%s\" left in \"%s\" for the next start: %s", what.c_str(),
                                       held.c_str(), refusal.c_str());
    ClearUnderWay(held);
    held.clear();
    return line;
}

int RestoreHeldFiles(const std::string& sourceFolder, int* failed, std::string* refusal,
                     const std::vector<std::string>* masks, std::vector<SetAsideHeldFile>* setAside,
                     std::vector<WaitingHeldFile>* waiting, std::vector<TakenAgainHeldFile>* takenAgain) {
    if (failed) *failed = 0;
    if (refusal) refusal->clear();
    if (waiting) waiting->clear();
    struct stat st{};
    // Nothing held yet: no hold folder is made for the look.
    if (::lstat(HoldFolderOf(sourceFolder).c_str(), &st) != 0 && errno == ENOENT) return 0;
    const Fd hold(OpenOwnFolder(sourceFolder, ".taken", refusal));
    if (hold.get() < 0) return 0;
    RemoveStaleMarkWrites(HoldFolderOf(sourceFolder));
    auto wanted = [masks](const std::string& name) {
        if (!masks) return true;
        for (const std::string& mask : *masks)
            if (MatchWildcard(mask, name)) return true;
        return false;
    };
    struct Held {
        std::string name;  // in the hold folder
        std::string taken;  // as it came
        struct timespec modified;
        int copy;
    };
    std::vector<Held> files;
    if (DIR* dir = ::fdopendir(::dup(hold.get()))) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            Held file{name, TakenName(name), {}, 0};
            CopyNumberAt(name, &file.copy);
            if (!wanted(file.taken)) continue;
            if (::fstatat(hold.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
                file.modified = st.st_mtim;
                files.push_back(std::move(file));
            }
        }
        ::closedir(dir);
    }
    // Files of one name go back one at a time, in their data's order.
    std::sort(files.begin(), files.end(), [](const Held& a, const Held& b) {
        return std::tie(a.taken, a.modified.tv_sec, a.modified.tv_nsec, a.copy) <
               std::tie(b.taken, b.modified.tv_sec, b.modified.tv_nsec, b.copy);
    });
    int moved = 0;
    const std::string holdFolder = HoldFolderOf(sourceFolder);
    const Fd source(::open(sourceFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string movedName;  // the last name one of the files went back under
    for (const Held& file : files) {
        std::string held = Join(holdFolder, file.name);
        std::string odd;
        const UnderWay state = UnderWayState(held, &odd);
        if (state == UnderWay::kThisRun) continue;  // its job runs now
        if (state == UnderWay::kEarlierRun) {
            // A crash may be the file's doing, a kill or a power cut hardly: it is set aside
            // only once the deaths counted say so.
            std::string uncounted;
            const DeathCount deaths = odd.empty() ? CountDeathWhileWorked(held, &uncounted) : DeathCount{};
            if (!odd.empty() || deaths.SetAside()) {
                SetAsideHeldFile aside{file.taken, {}, {}, odd, uncounted, deaths};
                if (!SetAsideFailed(held, &aside.kept, &aside.refusal) && failed) ++*failed;
                if (setAside) setAside->push_back(std::move(aside));
                continue;
            }
            if (takenAgain) takenAgain->push_back({file.taken, deaths});
        } else if (state == UnderWay::kLeftAtClose) {
            if (takenAgain) takenAgain->push_back({file.taken, {}, true});  // no death to count
        }
        // Never over a file of the same name: it waits until that one is gone or taken.
        if (source.get() >= 0 && RenameNoReplaceAt(hold.get(), file.name, source.get(), file.taken)) {
            RemoveUnderWayMark(held);  // another run's mark; what is counted against the file stays
            movedName = file.taken;
            ++moved;
        } else if (source.get() >= 0 && errno == EEXIST) {
            if (waiting) {
                WaitingHeldFile wait{file.name, {}, false};
                if (movedName != file.taken) wait.standing = StandingAt(source.get(), file.taken, &wait.later);
                waiting->push_back(std::move(wait));
            }
        } else if (source.get() >= 0 && errno == ENOENT) {
            // Its job ended meanwhile and released it.
        } else if (failed) {
            ++*failed;
        }
    }
    return moved;
}

std::vector<FailedFile> FailedFiles(const std::string& sourceFolder) {
    std::vector<FailedFile> files;
    DIR* dir = ::opendir(FailedFolderOf(sourceFolder).c_str());
    if (!dir) return files;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // "<name>.<n>": kept beside another of its name.
        const size_t dot = name.find_last_of('.');
        const bool numbered = dot != std::string::npos && dot + 1 < name.size() &&
                              name.find_first_not_of("0123456789", dot + 1) == std::string::npos;
        files.push_back({name, numbered ? name.substr(0, dot) : name});
    }
    ::closedir(dir);
    return files;
}

std::string TakenNameOf(const std::string& held) {
    const size_t slash = held.find_last_of('/');
    return TakenName(slash == std::string::npos ? held : held.substr(slash + 1));
}

std::vector<std::string> InDataOrder(std::vector<std::string> held) {
    struct Entry {
        std::string taken;
        struct timespec modified;
        std::string path;
    };
    std::vector<Entry> entries;
    for (std::string& path : held) {
        struct stat st{};
        const struct timespec modified = ::lstat(path.c_str(), &st) == 0 ? st.st_mtim : timespec{};
        entries.push_back({TakenNameOf(path), modified, std::move(path)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.taken, a.modified.tv_sec, a.modified.tv_nsec, a.path) <
               std::tie(b.taken, b.modified.tv_sec, b.modified.tv_nsec, b.path);
    });
    held.clear();
    for (Entry& entry : entries) held.push_back(std::move(entry.path));
    return held;
}

WaitingHeldFile WaitingBehind(const std::string& held) {
    WaitingHeldFile wait;
    std::string source;
    if (!GetFileName(held, wait.name) || (source = SourceOf(held)).empty()) return wait;
    const Fd folder(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) wait.standing = StandingAt(folder.get(), TakenName(wait.name), &wait.later);
    return wait;
}

int PutBackWaiting(const std::string& sourceFolder, std::vector<WaitingHeldFile>& waiting) {
    if (waiting.empty()) return 0;
    const Fd hold(OpenOwnFolder(sourceFolder, ".taken", nullptr));
    const Fd source(::open(sourceFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (hold.get() < 0 || source.get() < 0) return 0;
    int moved = 0;
    for (auto it = waiting.begin(); it != waiting.end();) {
        const std::string taken = TakenName(it->name);
        if (RenameNoReplaceAt(hold.get(), it->name, source.get(), taken)) {
            RemoveUnderWayMark(Join(HoldFolderOf(sourceFolder), it->name));  // another run's mark
            ++moved;
            it = waiting.erase(it);
            // What stood there has gone: the files of the name behind this one wait for it.
            for (WaitingHeldFile& other : waiting)
                if (TakenName(other.name) == taken) other = {other.name, {}, false};
        } else if (errno == ENOENT) {
            it = waiting.erase(it);  // gone meanwhile
        } else {
            ++it;
        }
    }
    return moved;
}

std::vector<SupersededHeldFile> SupersedeWaiting(const std::string& sourceFolder, std::vector<WaitingHeldFile>& waiting,
                                                 const std::string& name, const std::string& newer) {
    std::vector<SupersededHeldFile> done;
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->standing.empty() || TakenName(it->name) != name) {
            ++it;
            continue;
        }
        SupersededHeldFile file{Join(HoldFolderOf(sourceFolder), it->name), {}, {}};
        std::string held = file.held;
        // One that cannot be set aside stays held, never put back behind the later one.
        if (SameFileContents(held, newer))
            ReleaseHeld(held);
        else
            SetAsideFailed(held, &file.kept, &file.refusal);
        done.push_back(std::move(file));
        it = waiting.erase(it);
    }
    return done;
}

int CountHeldFiles(const std::string& sourceFolder, const std::vector<std::string>* masks) {
    DIR* dir = ::opendir(HoldFolderOf(sourceFolder).c_str());
    if (!dir) return 0;
    int count = 0;
    struct stat st{};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (masks && std::none_of(masks->begin(), masks->end(),
                                  [&](const std::string& mask) { return MatchWildcard(mask, TakenName(name)); }))
            continue;
        count += ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    ::closedir(dir);
    return count;
}

bool PutBackHeld(const std::string& held) {
    const size_t slash = held.find_last_of('/');
    if (slash == std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const std::string name = held.substr(slash + 1);
    const Fd hold(::open(held.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    const Fd source(::open(SourceOf(held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (hold.get() < 0 || source.get() < 0) return false;
    if (!RenameNoReplaceAt(hold.get(), name, source.get(), TakenName(name))) return false;
    RemoveUnderWayMark(held);
    return true;
}

}  // namespace halvarn
