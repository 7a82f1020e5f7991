#include "layers/under_way_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>

#include "layers/crash_note.h"
#include "layers/interruption_record.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr const char* kMarkFolder = ".under-way";
constexpr const char* kCountFolder = ".interrupted";
constexpr const char* kCrashNote = "crash-note";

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

}  // namespace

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

namespace {

// A mark's states, each of one length, so that a change rewrites the mark where it stands.
constexpr const char* kWorking = "working";
constexpr const char* kWaiting = "waiting";
// Worked on when the program's close ended the run without waiting for the layer.
constexpr const char* kStopped = "stopped";
constexpr const char* kStates[] = {kWorking, kWaiting, kStopped};
constexpr size_t kStateSize = 7;
// The worker's id, zero-padded: every mark of a run has one length.
constexpr size_t kWorkerDigits = 10;

bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole mark: "<run> <state> <worker>"; an earlier version wrote no worker (0 here).
struct Mark {
    std::string run;
    std::string state;
    long worker = 0;
};

bool ParseMark(std::string_view text, Mark* mark) {
    const size_t space = text.find(' ');
    if (space == 0 || space == std::string_view::npos) return false;
    const std::string_view run = text.substr(0, space);
    const size_t dash = run.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == run.size() || !AllDigits(run.substr(0, dash)) ||
        !AllDigits(run.substr(dash + 1)))
        return false;
    std::string_view rest = text.substr(space + 1);
    const std::string_view state = rest.substr(0, kStateSize);
    if (std::none_of(std::begin(kStates), std::end(kStates), [&](const char* s) { return state == s; })) return false;
    rest.remove_prefix(state.size());
    long worker = 0;
    if (!rest.empty()) {
        if (rest.size() != kWorkerDigits + 1 || rest[0] != ' ' || !AllDigits(rest.substr(1))) return false;
        worker = std::strtol(std::string(rest.substr(1)).c_str(), nullptr, 10);
    }
    *mark = {std::string(run), std::string(state), worker};
    return true;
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
    // Each letter that of one state or another: cut off, or a rewrite between them half done.
    const size_t letters = std::min(rest.size(), kStateSize);
    for (size_t i = 0; i < letters; ++i)
        if (std::none_of(std::begin(kStates), std::end(kStates), [&](const char* s) { return rest[i] == s[i]; }))
            return false;
    const std::string state = rest.substr(0, letters), worker = rest.substr(letters);
    const bool whole = std::any_of(std::begin(kStates), std::end(kStates), [&](const char* s) { return state == s; });
    if (worker.empty()) return !whole;  // a whole state alone is an earlier version's mark
    if (worker[0] != ' ' || worker.size() > kWorkerDigits + 1 || !AllDigits(std::string_view(worker).substr(1)))
        return false;
    return !whole || worker.size() < kWorkerDigits + 1;
}

// This run's mark in state, written by this thread's worker.
std::string MarkText(const char* state) {
    return StrFormat("%s %s %0*ld", ThisRunToken().c_str(), state, static_cast<int>(kWorkerDigits), ThisWorker());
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

// This run's end with layers still at work (a close that did not wait for them).
struct RunEnd {
    std::shared_timed_mutex lock;  // shared while a mark is written, whole while the end rewrites them
    std::atomic<bool> ended{false};
    std::mutex foldersMutex;
    std::set<std::string> folders;  // the mark folders this run wrote in

    void NoteFolder(const std::string& marks) {
        std::lock_guard<std::mutex> hold(foldersMutex);
        folders.insert(marks);
    }
};

struct SetAsideNames {
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> names;  // by the key that noted them
};

SetAsideNames& SetAside() {
    static SetAsideNames* names = new SetAsideNames;  // never destroyed: layers may outlast the exit
    return *names;
}

RunEnd& Ending() {
    static RunEnd* end = new RunEnd;  // never destroyed: marks are written until the process is gone
    return *end;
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
    std::shared_lock<std::shared_timed_mutex> lock(Ending().lock);
    Ending().NoteFolder(marks);
    // Work taken up after the program has ended its run is work it ended itself.
    const std::string text = MarkText(!working ? kWaiting : Ending().ended ? kStopped : kWorking);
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
    for (const char* folder : {kMarkFolder, kCountFolder})
        RemoveTemporariesLeftByADeath(holdFolder + "/" + folder, [](const std::string& name, const struct stat& st) {
            return IsOwnTemporaryName(name) && S_ISREG(st.st_mode);
        });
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
    if (Mark whole; ParseMark(text, &whole))
        return whole.state == kWaiting   ? UnderWay::kNone
               : whole.state == kStopped ? UnderWay::kLeftAtClose
                                         : UnderWay::kEarlierRun;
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
    Mark whole;
    if (!ParseMark(mark, &whole) && TornMark(mark))
        whole.run = TornMarkToken(markStat);  // a power cut: no run noted a crash
    InterruptionRecord now;
    now.device = st.st_dev;
    now.inode = st.st_ino;
    now.size = static_cast<uint64_t>(st.st_size);
    now.modifiedSeconds = st.st_mtim.tv_sec;
    now.modifiedNanoseconds = st.st_mtim.tv_nsec;
    now.run = whole.run;
    DeathCount count;
    // A crash counts against the files of the worker that crashed, as a death with no note
    // against those other threads had under way.
    count.signal = NotedCrash(CrashNoteOf(folder), now.run, whole.worker);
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

void NoteSetAside(const std::string& key, std::set<std::string> names) {
    names.erase(std::string());
    std::lock_guard<std::mutex> lock(SetAside().mutex);
    if (names.empty()) SetAside().names.erase(key);
    else SetAside().names[key] = std::move(names);
}

bool IsSetAside(const std::string& name) {
    std::lock_guard<std::mutex> lock(SetAside().mutex);
    for (const auto& [key, names] : SetAside().names)
        if (names.count(name) != 0) return true;
    return false;
}

void EndWorkUnderWay() {
    RunEnd& end = Ending();
    // Bounded: a layer held up in a mark's write (a disk that hangs) is not waited for.
    std::unique_lock<std::shared_timed_mutex> lock(end.lock, std::defer_lock);
    (void)lock.try_lock_for(std::chrono::seconds(2));
    end.ended = true;
    std::set<std::string> folders;
    {
        std::lock_guard<std::mutex> hold(end.foldersMutex);
        folders = end.folders;
    }
    const std::string run = ThisRunToken();
    for (const std::string& marks : folders) {
        DIR* dir = ::opendir(marks.c_str());
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string path = marks + "/" + entry->d_name;
            std::string text;
            Mark mark;
            if (IsOwnTemporaryName(entry->d_name) || !ReadSmallFile(path, 96, &text) || !ParseMark(text, &mark) ||
                mark.run != run || mark.state != kWorking)
                continue;
            text.replace(mark.run.size() + 1, kStateSize, kStopped);
            RewriteMark(path, text);
        }
        ::closedir(dir);
    }
}

}  // namespace halvarn
