#include "foundation/netcdf_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/file_helpers.h"
#include "platform/format.h"
#include "platform/special_folders.h"

extern char** environ;

namespace halvarn {

namespace {

constexpr const char* kProgramName = "halvarn-netcdf-reader";
constexpr const char* kTrialFileName = "halvarn-netcdf-trial.nc";

struct Shared {
    std::mutex mutex;
    NetCDFReaderLimits limits;
    std::set<pid_t> running;
    bool stopping = false;
    // Vetted files: path -> identity and answer, oldest first for eviction.
    struct Vetted {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modified = 0;
        bool good = false;
        int status = 0;
        std::string why;
    };
    std::map<std::string, Vetted> vetted;
    std::deque<std::string> vettedOrder;
    std::string broken;  // why the reader does not work, once a trial found it so
    std::chrono::steady_clock::time_point triedAt;  // the last trial that found it so
    bool retrying = false;                           // a thread tries it again now
    uint32_t retrySeconds = kNetCDFReaderRetrySeconds;
    std::set<std::string> keptForReader;             // held files kept while it does not work
    std::string programInUse;                        // a test's reader in place of the one found
    struct Failure {
        std::string why;
        int startFault = 0;
    };
    std::map<std::string, Failure> failures;  // noted, not yet reported
    std::deque<std::string> failureOrder;          // their paths, oldest first
};

Shared& State() {
    static Shared* shared = new Shared;  // lives past the end of main: readers may still ask
    return *shared;
}

std::atomic<uint64_t> g_runs{0};
std::atomic<bool> g_trusted{false};
std::atomic<bool> g_closeAsked{false};  // set in a signal handler
static_assert(std::atomic<bool>::is_always_lock_free);
thread_local bool t_trial = false;  // the run tries the reader, not a file: not counted
thread_local bool (*t_stopCheck)(void*) = nullptr;
thread_local void* t_stopContext = nullptr;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The reader program, or why there is none: missing, or there but not executable.
struct Found {
    std::string program;
    std::string problem;
};

Found FindProgram() {
    namespace fs = std::filesystem;
    std::error_code error;
    std::string unusable;  // the first one found that cannot be run
    fs::path folder = fs::path(GetRunningProgramPath()).parent_path();
    for (int up = 0; up < 4 && !folder.empty(); ++up) {
        for (const fs::path& candidate :
             {folder / kProgramName, folder / "tools" / kProgramName, folder / "libexec" / "halvarn" / kProgramName}) {
            if (!fs::is_regular_file(candidate, error)) continue;
            if (::access(candidate.c_str(), X_OK) == 0) return {candidate.string(), {}};
            if (unusable.empty()) unusable = candidate.string();
        }
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
    if (!unusable.empty()) return {{}, StrFormat("the netCDF reader \"%s\" is not executable", unusable.c_str())};
    return {{}, StrFormat("the netCDF reader (%s) is missing", kProgramName)};
}

// The reader program in use (never called with the state's lock held).
Found Program() {
    static const Found found = FindProgram();
    std::lock_guard<std::mutex> hold(State().mutex);
    if (!State().programInUse.empty()) return {State().programInUse, {}};
    return found;
}

std::string SignalText(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    const char* description = strsignal(signal);
    return StrFormat("the reader was killed by signal %s%s (%s)", abbreviation ? "SIG" : "",
                     abbreviation ? abbreviation : std::to_string(signal).c_str(),
                     description ? description : "unknown");
}

// A reader is the leader of a group of its own: whatever it started goes with it.
void KillReader(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// A reader killed while the program closes (StopNetCDFReaders), or one a termination signal ended
// once a close has been asked, was stopped with the program. A service manager may signal the
// reader first, and the program's handler may run after this thread has seen the reader end:
// the ask is waited for a little.
bool EndedWithProgram(int signal) {
    const bool termination = signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(termination ? 1 : 0);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(State().mutex);
            if (State().stopping) return true;
        }
        if (termination && g_closeAsked.load()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool SameFile(const Shared::Vetted& entry, const struct stat& st) {
    return entry.device == st.st_dev && entry.inode == st.st_ino && entry.size == st.st_size &&
           entry.modified == int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

CNetCDFReaderOutput::~CNetCDFReaderOutput() {
    if (data_ && size_) ::munmap(data_, size_);
}

void SetNetCDFReaderLimits(const NetCDFReaderLimits& limits) {
    std::lock_guard<std::mutex> hold(State().mutex);
    State().limits = limits;
}

NetCDFReaderLimits GetNetCDFReaderLimits() {
    std::lock_guard<std::mutex> hold(State().mutex);
    return State().limits;
}

std::string NetCDFReaderProgram() { return Program().program; }

std::string NetCDFReaderProblem() {
    if (const Found found = Program(); !found.problem.empty()) return found.problem;
    std::lock_guard<std::mutex> hold(State().mutex);
    return State().broken;
}

std::string NetCDFReaderTrialFile() {
    const std::string program = NetCDFReaderProgram();
    if (program.empty()) return {};
    return (std::filesystem::path(program).parent_path() / kTrialFileName).string();
}

namespace {

// The reader's message, shown safely in a line of the program's.
std::string Shown(const std::string& why) {
    std::string shown;
    for (const char c : why.substr(0, 60)) shown += c >= 0x20 && c < 0x7f ? c : '?';
    return shown;
}

// Tries the reader on an empty file, which it must refuse with the library's error, and on its
// trial file, which it must read whole. Empty when it works; otherwise what went wrong.
// *stopped: the program's stop ended a run, and nothing was learnt.
std::string TryReader(bool* stopped) {
    *stopped = false;
    const uint32_t seconds = std::min<uint32_t>(GetNetCDFReaderLimits().seconds, kNetCDFReaderTrialSeconds);
    NetCDFReaderEnd end = NetCDFReaderEnd::kNotRun;
    std::string why, failed;
    t_trial = true;
    RunNetCDFReader("vet", "/dev/null", nullptr, &why, &end, seconds);
    switch (end) {
        case NetCDFReaderEnd::kRefused:
            if (!why.starts_with("NetCDF error "))
                failed = StrFormat("it answers \"%s\" for an empty file", Shown(why).c_str());
            break;
        case NetCDFReaderEnd::kFinished: failed = "it takes an empty file for a netCDF file"; break;
        case NetCDFReaderEnd::kSignal: failed = why.substr(std::strlen("the reader was ")); break;
        case NetCDFReaderEnd::kTimedOut: failed = StrFormat("it does not answer within %u s", seconds); break;
        case NetCDFReaderEnd::kNotRun: failed = why; break;
        case NetCDFReaderEnd::kStopped: *stopped = true; break;
    }
    const std::string trial = NetCDFReaderTrialFile();
    if (failed.empty() && !*stopped) {
        // A file with the compression received files use: a reader that lost a filter, or its
        // libraries, fails here rather than on every received file.
        if (::access(trial.c_str(), R_OK) != 0) {
            failed = StrFormat("its trial file \"%s\" cannot be read", trial.c_str());
        } else {
            RunNetCDFReader("vet", trial, nullptr, &why, &end, seconds);
            switch (end) {
                case NetCDFReaderEnd::kFinished: break;
                case NetCDFReaderEnd::kRefused:
                    failed = StrFormat("it cannot read its trial file \"%s\": %s", trial.c_str(), Shown(why).c_str());
                    break;
                case NetCDFReaderEnd::kSignal:
                    failed = why.substr(std::strlen("the reader was ")) + " on its trial file";
                    break;
                case NetCDFReaderEnd::kTimedOut:
                    failed = StrFormat("it does not read its trial file within %u s", seconds);
                    break;
                case NetCDFReaderEnd::kNotRun: failed = why; break;
                case NetCDFReaderEnd::kStopped: *stopped = true; break;
            }
        }
    }
    t_trial = false;
    return *stopped ? std::string() : failed;
}

}  // namespace

std::string CheckNetCDFReader() {
    if (std::string problem = NetCDFReaderProblem(); !problem.empty()) return problem;
    bool stopped = false;
    const std::string failed = TryReader(&stopped);
    if (failed.empty()) return {};  // it works, or the program is closing: nothing learnt
    const std::string program = NetCDFReaderProgram();
    std::lock_guard<std::mutex> hold(State().mutex);
    if (State().broken.empty()) {
        State().broken = StrFormat("the netCDF reader \"%s\" does not work (%s)", program.c_str(), failed.c_str());
        State().triedAt = std::chrono::steady_clock::now();
    }
    return State().broken;
}

bool RetryNetCDFReader() {
    if (!Program().problem.empty()) return false;  // missing or not executable: a start finds it
    {
        std::lock_guard<std::mutex> hold(State().mutex);
        Shared& state = State();
        if (state.broken.empty() || state.retrying ||
            std::chrono::steady_clock::now() - state.triedAt < std::chrono::seconds(state.retrySeconds))
            return false;
        state.retrying = true;
    }
    bool stopped = false;
    const std::string failed = TryReader(&stopped);
    std::lock_guard<std::mutex> hold(State().mutex);
    State().retrying = false;
    if (stopped) return false;  // tried again at the next ask
    State().triedAt = std::chrono::steady_clock::now();
    if (!failed.empty()) return false;
    State().broken.clear();
    return true;
}

void UseNetCDFReaderProgram(const std::string& path) {
    std::lock_guard<std::mutex> hold(State().mutex);
    State().programInUse = path;
    State().broken.clear();
    State().vetted.clear();
    State().vettedOrder.clear();
}

void SetNetCDFReaderRetrySeconds(uint32_t seconds) {
    std::lock_guard<std::mutex> hold(State().mutex);
    State().retrySeconds = seconds;
}

uint32_t GetNetCDFReaderRetrySeconds() {
    std::lock_guard<std::mutex> hold(State().mutex);
    return State().retrySeconds;
}

void KeepForNetCDFReader(const std::string& heldPath) {
    if (heldPath.empty()) return;
    std::lock_guard<std::mutex> hold(State().mutex);
    State().keptForReader.insert(heldPath);
}

namespace {

bool HeldIn(const std::string& path, const std::string& holdFolder) {
    return path.size() > holdFolder.size() + 1 && path.compare(0, holdFolder.size(), holdFolder) == 0 &&
           path[holdFolder.size()] == '/' && path.find('/', holdFolder.size() + 1) == std::string::npos;
}

}  // namespace

std::vector<std::string> TakeKeptForNetCDFReader(const std::string& holdFolder) {
    std::vector<std::string> taken;
    std::lock_guard<std::mutex> hold(State().mutex);
    auto& kept = State().keptForReader;
    for (auto it = kept.begin(); it != kept.end();) {
        if (HeldIn(*it, holdFolder)) {
            taken.push_back(*it);
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

bool HasKeptForNetCDFReader(const std::string& holdFolder) {
    std::lock_guard<std::mutex> hold(State().mutex);
    const auto& kept = State().keptForReader;
    return std::any_of(kept.begin(), kept.end(), [&](const std::string& path) { return HeldIn(path, holdFolder); });
}

bool BlameNetCDFReader(const std::string& path, NetCDFReaderEnd end, bool damagedResults, std::string* why) {
    // A refusal, a crash, a time-out or results that make no sense may be the file's doing or
    // the reader's (one that lost a filter refuses every compressed file), and a trial on a
    // good file tells which.
    if (!damagedResults && end != NetCDFReaderEnd::kRefused && end != NetCDFReaderEnd::kSignal &&
        end != NetCDFReaderEnd::kTimedOut)
        return false;
    char magic[8] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool hdf5 = ::read(fd, magic, sizeof magic) == 8 && std::memcmp(magic, "\x89HDF\r\n\x1a\n", 8) == 0;
    ::close(fd);
    if (!hdf5) return false;
    const std::string problem = CheckNetCDFReader();
    if (problem.empty()) return false;
    if (why) *why = problem;
    return true;
}

bool NeedsNetCDFReader(const std::string& path) {
    char magic[8] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const ssize_t got = ::read(fd, magic, sizeof magic);
    ::close(fd);
    if (got == 8 && std::memcmp(magic, "\x89HDF\r\n\x1a\n", 8) == 0) return true;
    return got >= 4 && std::memcmp(magic, "CDF", 3) == 0 && (magic[3] == 1 || magic[3] == 2 || magic[3] == 5);
}

uint64_t NetCDFReaderRuns() { return g_runs.load(); }

bool RunNetCDFReader(const std::string& mode, const std::string& path,
                     std::shared_ptr<const CNetCDFReaderOutput>* output, std::string* why, NetCDFReaderEnd* end,
                     uint32_t seconds, int* startFault) {
    std::string ignored;
    if (!why) why = &ignored;
    NetCDFReaderEnd ignoredEnd;
    if (!end) end = &ignoredEnd;
    *end = NetCDFReaderEnd::kNotRun;
    int ignoredFault = 0;
    if (!startFault) startFault = &ignoredFault;
    *startFault = 0;
    if (output) output->reset();
    const std::string program = NetCDFReaderProgram();
    // A trial runs the reader found not to work, to see whether it works again.
    if (const std::string problem = NetCDFReaderProblem(); program.empty() || (!problem.empty() && !t_trial)) {
        *why = problem;
        return false;
    }
    NetCDFReaderLimits limits = GetNetCDFReaderLimits();
    if (seconds) limits.seconds = seconds;

    Fd results(::memfd_create("halvarn-netcdf-results", MFD_CLOEXEC));
    int pipeEnds[2] = {-1, -1};
    if (results.get() < 0 || ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        const int error = errno;
        if (IsResourceFault(error)) *startFault = error;
        *why = StrFormat("the netCDF reader cannot be started: %s", std::strerror(error));
        return false;
    }
    Fd messages(pipeEnds[0]), messagesWrite(pipeEnds[1]);

    // This process's id: the reader goes with it.
    const std::string limit = std::to_string(limits.seconds), memory = std::to_string(limits.memoryBytes),
                      parent = std::to_string(::getpid());
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(mode.c_str()),
                               const_cast<char*>(path.c_str()),    const_cast<char*>(limit.c_str()),
                               const_cast<char*>(memory.c_str()),  const_cast<char*>(parent.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, messagesWrite.get(), 2);
    posix_spawn_file_actions_adddup2(&actions, results.get(), 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The program's blocked signals and handlers are no business of the reader, nor are the
    // signals of its process group (a Ctrl+C in its terminal): the program's close ends it.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int spawned = 0;
    {
        std::lock_guard<std::mutex> hold(State().mutex);
        if (State().stopping) {
            spawned = ECANCELED;
        } else {
            spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
            if (spawned == 0) State().running.insert(pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        if (spawned == ECANCELED) *end = NetCDFReaderEnd::kStopped;
        if (IsResourceFault(spawned)) *startFault = spawned;
        *why = spawned == ECANCELED ? std::string("the program is closing")
                                    : StrFormat("the netCDF reader cannot be started: %s", std::strerror(spawned));
        return false;
    }
    if (!t_trial) ++g_runs;
    messagesWrite.reset();
    Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    // Waits for the reader's end, reading its message; SIGKILL at the limit or at the stop.
    std::string message;
    bool timedOut = false, stopped = false, exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
    while (!exited) {
        pollfd watched[2] = {{process.get(), POLLIN, 0}, {messages.get(), POLLIN, 0}};
        const int count = messages.get() >= 0 ? 2 : 1;
        ::poll(watched, static_cast<nfds_t>(count), 50);
        if (count == 2 && watched[1].revents) {
            char buffer[512];
            const ssize_t got = ::read(messages.get(), buffer, sizeof buffer);
            if (got > 0 && message.size() < 4096) message.append(buffer, static_cast<size_t>(got));
            if (got == 0 || (got < 0 && errno != EINTR)) messages.reset();
        }
        if (process.get() < 0 || watched[0].revents) {
            int status = 0;
            {
                // Reaped and forgotten at once: StopNetCDFReaders never signals a reused pid.
                std::lock_guard<std::mutex> hold(State().mutex);
                exited = ::waitpid(pid, &status, process.get() < 0 ? WNOHANG : 0) == pid;
                if (exited) State().running.erase(pid);
            }
            if (exited) {
                // What the reader said before it ended (its write end is closed now).
                char buffer[512];
                ssize_t got = 0;
                while (messages.get() >= 0 && message.size() < 4096 &&
                       (got = ::read(messages.get(), buffer, sizeof buffer)) > 0)
                    message.append(buffer, static_cast<size_t>(got));
                if (WIFSIGNALED(status)) {
                    if (!timedOut && !stopped) stopped = EndedWithProgram(WTERMSIG(status));
                    *end = stopped    ? NetCDFReaderEnd::kStopped
                           : timedOut ? NetCDFReaderEnd::kTimedOut
                                      : NetCDFReaderEnd::kSignal;
                    if (!timedOut && !stopped) *why = SignalText(WTERMSIG(status));
                } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                    *end = NetCDFReaderEnd::kFinished;
                } else {
                    *end = NetCDFReaderEnd::kRefused;
                    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
                    if (const size_t cut = message.find('\n'); cut != std::string::npos) message.resize(cut);
                    *why = message.empty() ? StrFormat("the reader ended with code %d", WEXITSTATUS(status)) : message;
                }
                break;
            }
        }
        if (timedOut || stopped) continue;  // killed: wait for its end
        bool stop = t_stopCheck && t_stopCheck(t_stopContext);
        if (!stop) {
            std::lock_guard<std::mutex> hold(State().mutex);
            stop = State().stopping;
        }
        if (stop || std::chrono::steady_clock::now() >= deadline) {
            stopped = stop;
            timedOut = !stop;
            KillReader(pid);
        }
    }
    if (timedOut) *why = StrFormat("the reader ran out of time (%u s)", limits.seconds);
    if (stopped) *why = "the program is closing";
    if (*end != NetCDFReaderEnd::kFinished) return false;

    if (output) {
        struct stat st{};
        if (::fstat(results.get(), &st) != 0) {
            *why = StrFormat("the reader's results cannot be read: %s", std::strerror(errno));
            return false;
        }
        void* data = nullptr;
        if (st.st_size > 0) {
            data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, results.get(), 0);
            if (data == MAP_FAILED) {
                *why = StrFormat("the reader's results cannot be read: %s", std::strerror(errno));
                return false;
            }
        }
        *output = std::make_shared<CNetCDFReaderOutput>(data, static_cast<size_t>(st.st_size));
    }
    return true;
}

bool IsVettedNetCDFFile(const std::string& path) {
    if (g_trusted) return true;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::lock_guard<std::mutex> hold(State().mutex);
    const auto found = State().vetted.find(path);
    return found != State().vetted.end() && found->second.good && SameFile(found->second, st);
}

void TrustNetCDFFilesInThisProcess() { g_trusted = true; }

bool VetNetCDFFile(const std::string& path, std::string* why, int* status) {
    int ignored = 0;
    if (!status) status = &ignored;
    *status = 0;
    if (g_trusted) return true;
    struct stat before{};
    if (::stat(path.c_str(), &before) != 0) {
        if (why) *why = StrFormat("\"%s\" cannot be read: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(State().mutex);
        const auto found = State().vetted.find(path);
        if (found != State().vetted.end() && SameFile(found->second, before)) {
            if (why) *why = found->second.why;
            *status = found->second.status;
            return found->second.good;
        }
    }
    std::string reason;
    NetCDFReaderEnd end = NetCDFReaderEnd::kNotRun;
    int startFault = 0;
    const bool good = RunNetCDFReader("vet", path, nullptr, &reason, &end, 0, &startFault);
    if (why) *why = reason;
    // A run the closing program ended leaves no answer.
    if (end == NetCDFReaderEnd::kStopped) return false;
    // Nor does a reader the station could not start: the file is read once it can be.
    if (startFault != 0) {
        NoteNetCDFReadFailure(path, reason, startFault);
        *status = kNetCDFReaderNotRun;
        return false;
    }
    // A reader that does not work leaves no answer: the file waits for one that does.
    if (!good && BlameNetCDFReader(path, end, false, &reason)) {
        if (why) *why = reason;
        NoteNetCDFReadFailure(path, reason);
        *status = kNetCDFReaderNotRun;
        return false;
    }
    if (!good) {
        NoteNetCDFReadFailure(path, reason);
        // A refusal says "NetCDF error N (...)"; a reader that died is an HDF error here.
        int said = 0;
        *status = std::sscanf(reason.c_str(), "NetCDF error %d", &said) == 1 && said < 0 ? said : -101;
        if (end == NetCDFReaderEnd::kNotRun) *status = kNetCDFReaderNotRun;
    }
    std::lock_guard<std::mutex> hold(State().mutex);
    Shared::Vetted entry;
    entry.device = before.st_dev;
    entry.inode = before.st_ino;
    entry.size = before.st_size;
    entry.modified = int64_t{before.st_mtim.tv_sec} * 1000000000 + before.st_mtim.tv_nsec;
    entry.good = good;
    entry.status = *status;
    entry.why = reason;
    if (State().vetted.insert_or_assign(path, entry).second) State().vettedOrder.push_back(path);
    while (State().vettedOrder.size() > 1024) {
        State().vetted.erase(State().vettedOrder.front());
        State().vettedOrder.pop_front();
    }
    return good;
}

void NoteNetCDFReadFailure(const std::string& path, const std::string& why, int startFault) {
    std::lock_guard<std::mutex> hold(State().mutex);
    // The newest count: notes no layer took (a file read outside the layers) make way, oldest first.
    auto& failures = State().failures;
    auto& order = State().failureOrder;
    if (!failures.emplace(path, Shared::Failure{why, startFault}).second) return;  // its first failure is the one said
    order.push_back(path);
    while (failures.size() > 1024 && !order.empty()) {
        failures.erase(order.front());
        order.pop_front();
    }
}

bool HasNetCDFReadFailure(const std::string& path) {
    std::lock_guard<std::mutex> hold(State().mutex);
    return State().failures.count(path) != 0;
}

bool TakeNetCDFReadFailure(const std::string& path, std::string* why, int* startFault) {
    std::lock_guard<std::mutex> hold(State().mutex);
    const auto found = State().failures.find(path);
    if (found == State().failures.end()) return false;
    if (why) *why = found->second.why;
    if (startFault) *startFault = found->second.startFault;
    State().failures.erase(found);
    auto& order = State().failureOrder;
    if (const auto at = std::find(order.begin(), order.end(), path); at != order.end()) order.erase(at);
    return true;
}

void SetNetCDFReaderStopCheck(bool (*check)(void*), void* context) {
    t_stopCheck = check;
    t_stopContext = context;
}

void StopNetCDFReaders() {
    std::lock_guard<std::mutex> hold(State().mutex);
    State().stopping = true;
    for (const pid_t pid : State().running) KillReader(pid);
}

void NoteNetCDFReadersCloseAsked() { g_closeAsked.store(true); }

}  // namespace halvarn
