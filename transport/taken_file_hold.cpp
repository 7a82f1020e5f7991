#include "transport/taken_file_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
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
// copy by it), written aside and renamed into place.
bool CopyOpenFile(int in, const struct stat& st, const std::string& path) {
    return WriteFileReplacing(
        path, ".hv",
        [in, &st](std::FILE* out) {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const ssize_t n = ::read(in, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return false;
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

}  // namespace

std::string HoldFolderOf(const std::string& sourceFolder) { return Join(sourceFolder, ".taken"); }
std::string FailedFolderOf(const std::string& sourceFolder) { return Join(sourceFolder, ".failed"); }

int OpenOwnFolder(const std::string& sourceFolder, const char* name, std::string* refusal) {
    const std::string path = Join(sourceFolder, name);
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
    // Other users have no business in it: what is held is put back and processed.
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0700);
    return fd;
}

bool TakeIntoHold(const std::string& from, const std::string& workingPath, std::string* held, std::string* refusal) {
    if (refusal) refusal->clear();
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
    const Fd hold(OpenOwnFolder(folder, ".taken", refusal));
    if (hold.get() < 0) return false;
    // Never over a held file: that one's job would later delete this one.
    std::string heldName;
    for (int copy = CopyNumberAt(name) == std::string::npos ? 0 : 1; copy < 1000 && heldName.empty(); ++copy) {
        const std::string candidate = HeldNameFor(name, copy);
        if (RenameNoReplaceAt(AT_FDCWD, from, hold.get(), candidate))
            heldName = candidate;
        else if (errno != EEXIST)
            return false;
    }
    if (heldName.empty()) return false;  // errno EEXIST
    auto putBack = [&] {
        const int error = errno;
        ::renameat(hold.get(), heldName.c_str(), AT_FDCWD, from.c_str());  // back for the next scan
        errno = error;
        return false;
    };
    // What was renamed is read only if it is still a regular file (it may have been swapped
    // for a link between the look and the rename). O_NONBLOCK: a FIFO must not block the open.
    const Fd in(::openat(hold.get(), heldName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return putBack();
    if (::fstat(in.get(), &st) != 0) return putBack();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return putBack();
    }
    // The held original is the safe one: the working copy need not reach the disk.
    if (!CopyOpenFile(in.get(), st, workingPath)) return putBack();
    if (held) *held = Join(HoldFolderOf(folder), heldName);
    return true;
}

std::string WorkingPathFor(const std::string& workingFolder, const std::string& name) {
    const std::string path = Join(workingFolder, name);
    struct stat st{};
    // Only another file's working copy is stepped around; anything else there fails the copy.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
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

void ReleaseHeld(std::string& held) {
    if (held.empty()) return;
    ClearUnderWay(held);
    ::unlink(held.c_str());
    held.clear();
}

bool SetAsideFailed(std::string& held, std::string* kept, std::string* refusal) {
    std::string name;
    const std::string source = SourceOf(held);
    if (held.empty() || !GetFileName(held, name) || name.empty()) {
        if (refusal) *refusal = "no held file";
        return false;
    }
    name = TakenName(name);
    const Fd failed(OpenOwnFolder(source, ".failed", refusal));
    if (failed.get() < 0) return false;
    for (int n = 0; n < 1000; ++n) {
        const std::string target = n == 0 ? name : StrFormat("%s.%d", name.c_str(), n);
        if (RenameNoReplaceAt(AT_FDCWD, held, failed.get(), target)) {
            ClearUnderWay(held);
            if (kept) *kept = Join(FailedFolderOf(source), target);
            held.clear();
            return true;
        }
        if (errno != EEXIST) break;
    }
    if (refusal) *refusal = StrFormat("\"%s\" cannot be moved: %s", held.c_str(), std::strerror(errno));
    return false;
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
                     std::vector<std::string>* waiting) {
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
    for (const Held& file : files) {
        std::string held = Join(holdFolder, file.name);
        const UnderWay state = UnderWayState(held);
        if (state == UnderWay::kThisRun) continue;  // its job runs now
        if (state == UnderWay::kEarlierRun) {
            SetAsideHeldFile aside{file.taken, {}, {}};
            if (!SetAsideFailed(held, &aside.kept, &aside.refusal) && failed) ++*failed;
            if (setAside) setAside->push_back(std::move(aside));
            continue;
        }
        // Never over a file of the same name: it waits until that one has been taken.
        if (source.get() >= 0 && RenameNoReplaceAt(hold.get(), file.name, source.get(), file.taken)) {
            ClearUnderWay(held);  // another run's waiting mark
            ++moved;
        } else if (source.get() >= 0 && errno == EEXIST) {
            if (waiting) waiting->push_back(file.name);
        } else if (source.get() >= 0 && errno == ENOENT) {
            // Its job ended meanwhile and released it.
        } else if (failed) {
            ++*failed;
        }
    }
    return moved;
}

int PutBackWaiting(const std::string& sourceFolder, std::vector<std::string>& waiting) {
    if (waiting.empty()) return 0;
    const Fd hold(OpenOwnFolder(sourceFolder, ".taken", nullptr));
    const Fd source(::open(sourceFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (hold.get() < 0 || source.get() < 0) return 0;
    int moved = 0;
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (RenameNoReplaceAt(hold.get(), *it, source.get(), TakenName(*it))) {
            ClearUnderWay(Join(HoldFolderOf(sourceFolder), *it));  // another run's waiting mark
            ++moved;
            it = waiting.erase(it);
        } else if (errno == ENOENT) {
            it = waiting.erase(it);  // gone meanwhile
        } else {
            ++it;
        }
    }
    return moved;
}

}  // namespace halvarn
