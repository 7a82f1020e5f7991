#include "layers/crash_note.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "layers/interruption_record.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The note files open for the handler, as descriptor + 1 (0: none). A program holds files in
// a few source folders; a process that has used more (a test) reuses first the places of
// notes that have gone, then the oldest.
constexpr int kPlaces = 64;
std::atomic<int> g_notes[kPlaces];
// The time part of this run's token; 0 until the first token, when no mark names this run.
std::atomic<long long> g_started{0};
struct sigaction g_previous[NSIG];
// The worker this thread works for; 0: its own. In the program's static block (initial-exec):
// the handler reads it without any call.
__attribute__((tls_model("initial-exec"))) thread_local long t_workingFor = 0;

long OwnThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

struct Registry {
    std::mutex mutex;
    std::vector<std::string> paths = std::vector<std::string>(kPlaces);
    int next = 0;  // the oldest place, when all are taken
    bool installed = false;
};

Registry& Notes() {
    static Registry* registry = new Registry;  // never destroyed: a crash may come at exit
    return *registry;
}

size_t PutNumber(char* line, size_t at, long long value) {
    char digits[24];
    size_t n = 0;
    unsigned long long v = value < 0 ? 0 : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < sizeof digits);
    while (n > 0 && at + 1 < kCrashNoteSize) line[at++] = digits[--n];
    return at;
}

extern "C" void OnCrash(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    if (const long long started = g_started.load(std::memory_order_relaxed); started != 0) {
        char line[kCrashNoteSize];
        for (char& c : line) c = ' ';
        line[kCrashNoteSize - 1] = '\n';
        size_t at = PutNumber(line, 0, ::getpid());
        line[at++] = '-';
        at = PutNumber(line, at, started);
        line[at++] = ' ';
        at = PutNumber(line, at, signal);
        line[at++] = ' ';
        PutNumber(line, at, t_workingFor != 0 ? t_workingFor : OwnThreadId());
        for (std::atomic<int>& note : g_notes) {
            const int fd = note.load(std::memory_order_relaxed) - 1;
            if (fd < 0) continue;
            // No sync: the page cache outlives the process, and the other threads run on until
            // the signal takes its course, so the handler is kept short.
            (void)!::pwrite(fd, line, sizeof line, 0);
        }
    }
    // What was there before (the default action, or a sanitizer's report) takes the signal: a
    // fault of an instruction comes again as the handler returns, one raised or sent is raised.
    ::sigaction(signal, &g_previous[signal], nullptr);
    if (!info || info->si_code <= 0) ::raise(signal);
    errno = saved;
}

void Install() {
    struct sigaction action{};
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals) ::sigaction(signal, &action, &g_previous[signal]);
}

// Whether the open note fd still has a name (a note whose folder was deleted has none).
bool Named(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

int OpenNote(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    // Made whole now, so that the handler only writes over what is there; a note of an earlier
    // run (of the right size) stays for the starts that have not read it yet.
    if (static_cast<size_t>(st.st_size) != kCrashNoteSize) {
        std::string unused(kCrashNoteSize - 1, ' ');
        unused += '\n';
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, unused.data(), unused.size(), 0) != static_cast<ssize_t>(unused.size())) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

long ThisWorker() { return t_workingFor != 0 ? t_workingFor : OwnThreadId(); }

WorkingFor::WorkingFor(long worker) : previous_(t_workingFor) { t_workingFor = worker; }

WorkingFor::~WorkingFor() { t_workingFor = previous_; }

std::string ThisRunToken() {
    static const long long started = [] {
        const long long now = static_cast<long long>(std::chrono::system_clock::now().time_since_epoch().count());
        g_started.store(now);
        return now;
    }();
    return StrFormat("%d-%lld", static_cast<int>(::getpid()), started);
}

bool PrepareCrashNote(const std::string& path) {
    Registry& notes = Notes();
    std::lock_guard<std::mutex> lock(notes.mutex);
    int place = -1;
    for (int i = 0; i < kPlaces && place < 0; ++i)
        if (notes.paths[i] == path) {
            if (Named(g_notes[i].load() - 1)) return true;
            place = i;  // its folder went and came again
        }
    for (int i = 0; i < kPlaces && place < 0; ++i)
        if (g_notes[i].load() == 0 || !Named(g_notes[i].load() - 1)) place = i;
    if (place < 0) place = notes.next++ % kPlaces;
    const int fd = OpenNote(path);
    if (fd < 0) return false;
    if (const int old = g_notes[place].load() - 1; old >= 0) {
        // The handler may be reading the place: the number it holds is made to name the new
        // note in one step, never left closed.
        const bool moved = ::dup3(fd, old, O_CLOEXEC) == old;
        ::close(fd);
        if (!moved) return false;
    } else {
        g_notes[place].store(fd + 1);
    }
    notes.paths[place] = path;
    if (!notes.installed) {
        notes.installed = true;
        Install();
    }
    return true;
}

bool CrashNoteOpen(const std::string& path) {
    Registry& notes = Notes();
    std::lock_guard<std::mutex> lock(notes.mutex);
    for (int i = 0; i < kPlaces; ++i)
        if (notes.paths[i] == path) return Named(g_notes[i].load() - 1);
    return false;
}

int NotedCrash(const std::string& path, const std::string& run, long worker) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[kCrashNoteSize + 1];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    std::string noted;
    int signal = 0;
    long crashed = 0;
    if (n <= 0 || !ParseCrashNote(std::string_view(text, static_cast<size_t>(n)), &noted, &signal, &crashed)) return 0;
    if (noted != run) return 0;
    return crashed == 0 || worker == 0 || crashed == worker ? signal : 0;
}

}  // namespace halvarn
