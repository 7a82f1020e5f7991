#include "layers/under_way_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "layers/crash_note.h"
#include "layers/interruption_record.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr const char* kMarkFolder = ".under-way";
constexpr const char* kCountFolder = ".interrupted";
constexpr const char* kWorking = " working";
constexpr const char* kWaiting = " waiting";
constexpr const char* kCrashNote = "crash-note";

// When this process began: what it writes is newer.
const auto kLoaded = std::chrono::system_clock::now();

bool SplitHeld(const std::string& held, std::string* folder, std::string* name) {
    const size_t slash = held.find_last_of('/');
    if (slash == std::string::npos || slash + 1 >= held.size()) return false;
    *folder = held.substr(0, slash);
    *name = held.substr(slash + 1);
    return true;
}

// Makes the folder (mode 0700) when absent; true while it is a real folder of this user's
// (the hold folder is the user's own: a link or another's entry at the name is not used).
bool OwnFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// The count record of the file st describes, held in folder.
std::string CountRecordOf(const std::string& folder, const struct stat& st) {
    return StrFormat("%s/%s/%llu-%llu", folder.c_str(), kCountFolder, static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino));
}

// A small regular file's text: looked at before it is opened (a device is never opened, a
// FIFO never waited on), opened without following a link, at most max bytes.
bool ReadSmallFile(const std::string& path, size_t max, std::string* text) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::FILE* file = OpenRegularFileForReading(path, nullptr, max, false);
    if (!file) return false;
    text->resize(max + 1);
    const size_t n = std::fread(text->data(), 1, text->size(), file);
    std::fclose(file);
    text->resize(n);
    return n <= max;  // not grown meanwhile
}

// A mark cut short: it is written without a sync (renamed into place, or rewritten where it
// stands), so a power cut may bring it back empty, zero-filled, cut off, or with its state part
// old and part new. Only this program writes at the name, and only while the file was under
// way: such a mark tells a death as a working one does.
bool TornMark(std::string text) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
    size_t at = 0;
    auto digits = [&] {
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at == text.size();
    };
    if (digits()) return true;  // nothing, or the process id cut off
    if (text[at++] != '-') return false;
    if (digits()) return true;  // the run's time cut off
    if (text[at++] != ' ') return false;
    const std::string rest = text.substr(at);
    for (const char* state : {kWorking, kWaiting})
        if (rest.size() < std::strlen(state) - 1 && std::string(state + 1).compare(0, rest.size(), rest) == 0)
            return true;
    // Each letter that of one state or the other: a rewrite between them half done.
    const std::string working(kWorking + 1), waiting(kWaiting + 1);
    if (rest.size() != working.size() || rest == working || rest == waiting) return false;
    for (size_t i = 0; i < rest.size(); ++i)
        if (rest[i] != working[i] && rest[i] != waiting[i]) return false;
    return true;
}

// The run token a torn mark stands for: one of its own (a start that looks at the same mark
// again counts nothing new), as the run that wrote it cannot be told.
std::string TornMarkToken(const struct stat& mark) {
    return StrFormat("0-%lld%09ld", static_cast<long long>(mark.st_mtim.tv_sec), static_cast<long>(mark.st_mtim.tv_nsec));
}

// Marks change state several times on a file's way through the layers: one of the same
// length already at the name is rewritten where it stands, as one write of the whole text, so a
// kill never leaves it half changed and no inode is made and freed at each change. Only a
// regular file of this user's with no other name is written to; it is looked at before it is
// opened, so a device is never opened.
bool RewriteMark(const std::string& path, const std::string& text) {
    struct stat before{};
    if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_uid != ::geteuid() ||
        before.st_nlink != 1 || static_cast<size_t>(before.st_size) != text.size())
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    const bool ok = ::fstat(fd, &st) == 0 && st.st_dev == before.st_dev && st.st_ino == before.st_ino &&
                    S_ISREG(st.st_mode) && st.st_nlink == 1 && static_cast<size_t>(st.st_size) == text.size() &&
                    ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

std::string CrashNoteOf(const std::string& holdFolder) {
    return holdFolder + "/" + kCountFolder + "/" + kCrashNote;
}

std::string UnderWayMarkOf(const std::string& heldPath) {
    std::string folder, name;
    if (!SplitHeld(heldPath, &folder, &name)) return {};
    return folder + "/" + kMarkFolder + "/" + name;
}

bool MarkUnderWay(const std::string& heldPath, bool working) {
    std::string folder, name;
    if (!SplitHeld(heldPath, &folder, &name)) return false;
    const std::string marks = folder + "/" + kMarkFolder;
    if (!OwnFolder(marks)) return false;
    // Open before the first mark: a crash while the file is worked on is noted. Without the
    // note a crash counts as a kill does.
    const std::string note = CrashNoteOf(folder);
    if (!CrashNoteOpen(note) && OwnFolder(folder + "/" + kCountFolder)) PrepareCrashNote(note);
    const std::string text = ThisRunToken() + (working ? kWorking : kWaiting);
    if (RewriteMark(marks + "/" + name, text)) return true;
    // A first mark is written aside and renamed into place: a reader sees no mark or a whole
    // one, and whatever stood at the name (a FIFO, a link) is replaced, not opened.
    return WriteFileReplacing(
        marks + "/" + name, kOwnTemporaryPrefix,
        [&text](std::FILE* out) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); }, false);
}

void ClearUnderWay(const std::string& heldPath, const std::string& movedTo) {
    if (heldPath.empty()) return;
    std::string folder, name;
    struct stat st{};
    if (SplitHeld(heldPath, &folder, &name) && ::lstat((movedTo.empty() ? heldPath : movedTo).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
        ::unlink(CountRecordOf(folder, st).c_str());
    RemoveUnderWayMark(heldPath);
}

void RemoveUnderWayMark(const std::string& heldPath) {
    if (heldPath.empty()) return;
    const std::string mark = UnderWayMarkOf(heldPath);
    if (!mark.empty()) ::unlink(mark.c_str());
}

void RemoveStaleMarkWrites(const std::string& holdFolder) {
    for (const char* folder : {kMarkFolder, kCountFolder}) {
        DIR* dir = ::opendir((holdFolder + "/" + folder).c_str());
        if (!dir) continue;
        const int fd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            struct stat st{};
            if (!IsOwnTemporaryName(entry->d_name) || ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            const auto written = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            if (written < kLoaded) ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
    }
}

UnderWay UnderWayState(const std::string& heldPath, std::string* odd) {
    if (odd) odd->clear();
    const std::string mark = UnderWayMarkOf(heldPath);
    if (mark.empty()) return UnderWay::kNone;
    auto oddly = [odd](std::string what) {
        if (odd) *odd = std::move(what);
        return UnderWay::kEarlierRun;
    };
    // Looked at before it is opened: a device is never opened, a FIFO never waited on.
    struct stat st{};
    if (::lstat(mark.c_str(), &st) != 0)
        return errno == ENOENT ? UnderWay::kNone : oddly(StrFormat("an entry that cannot be looked at (%s)", std::strerror(errno)));
    if (S_ISLNK(st.st_mode)) return oddly("a link");
    if (S_ISDIR(st.st_mode)) return oddly("a folder");
    if (S_ISFIFO(st.st_mode)) return oddly("a FIFO");
    if (S_ISSOCK(st.st_mode)) return oddly("a socket");
    if (!S_ISREG(st.st_mode)) return oddly("a device");
    // O_NONBLOCK: a FIFO swapped in meanwhile must not block the open. Only a regular file is a mark.
    const int fd = ::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? UnderWay::kNone : oddly(StrFormat("a file that cannot be read (%s)", std::strerror(errno)));
    char buffer[96];
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    const std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t space = text.find(' ');
    if (space != std::string::npos && text.compare(0, space, ThisRunToken()) == 0) return UnderWay::kThisRun;
    if (space != std::string::npos && text.compare(space, std::string::npos, kWaiting) == 0) return UnderWay::kNone;
    if (space != std::string::npos && text.compare(space, std::string::npos, kWorking) == 0) return UnderWay::kEarlierRun;
    if (n >= 0 && TornMark(text)) return UnderWay::kEarlierRun;
    return oddly(n < 0 ? "something that is no file" : "a file that is no mark");
}

DeathCount CountDeathWhileWorked(const std::string& heldPath, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return DeathCount{};
    };
    std::string folder, name;
    struct stat st{};
    if (!SplitHeld(heldPath, &folder, &name) || ::lstat(heldPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("the held file cannot be looked at");
    // The death counted is that of the run that wrote the mark.
    std::string mark;
    struct stat markStat{};
    const std::string markPath = UnderWayMarkOf(heldPath);
    if (!ReadSmallFile(markPath, 96, &mark) || ::lstat(markPath.c_str(), &markStat) != 0)
        return fail("its mark cannot be read");
    if (TornMark(mark)) mark = TornMarkToken(markStat);  // a power cut: no run noted a crash
    InterruptionRecord now;
    now.device = st.st_dev;
    now.inode = st.st_ino;
    now.size = static_cast<uint64_t>(st.st_size);
    now.modifiedSeconds = st.st_mtim.tv_sec;
    now.modifiedNanoseconds = st.st_mtim.tv_nsec;
    now.run = mark.substr(0, mark.find(' '));
    DeathCount count;
    count.signal = NotedCrash(CrashNoteOf(folder), now.run);
    const std::string record = CountRecordOf(folder, st);
    std::string text;
    InterruptionRecord before;
    // One that cannot be read, or another file's, counts nothing: this is the file's first.
    if (ReadSmallFile(record, kInterruptionRecordMax, &text) && ParseInterruptionRecord(text, &before) &&
        before.SameFile(now)) {
        if (before.run == now.run) return {before.deaths, before.crashes, count.signal};
        now.deaths = std::min(before.deaths, 1000) + 1;
        now.crashes = std::min(before.crashes, 1000) + (count.signal != 0 ? 1 : 0);
    } else {
        now.deaths = 1;
        now.crashes = count.signal != 0 ? 1 : 0;
    }
    count.deaths = now.deaths;
    count.crashes = now.crashes;
    if (count.SetAside()) return count;  // the count goes with the file
    text = FormatInterruptionRecord(now);
    InterruptionRecord check;
    if (!ParseInterruptionRecord(text, &check)) return fail("its mark names no run");
    // Written aside and renamed into place, and on the disk before the file is taken again.
    if (!OwnFolder(folder + "/" + kCountFolder) ||
        !WriteFileReplacing(
            record, kOwnTemporaryPrefix,
            [&text](std::FILE* out) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); }, true,
            0600))
        return fail(StrFormat("\"%s\" cannot be written: %s", record.c_str(), std::strerror(errno)));
    return count;
}

}  // namespace halvarn
