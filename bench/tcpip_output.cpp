// The TCP/IP output to a loopback peer in a process of its own, with the program's own bounds
// and its lines written to a log file as the program writes them: how fast queued products drain
// when each counts as sent only once the peer's TCP has acknowledged it, side by side with a
// plain writer of the same bytes timed until the peer has read the last of them; how often the
// job's sender wakes while a peer that never reads holds a product; and how often it wakes, and
// how many lines it writes, while a peer refuses every connect.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "outputs/tcpip_output.h"
#include "pipeline/ingester_logger.h"
#include "presentation/presentation_layer.h"

namespace halvarn {
namespace {

// A loopback listener served by a child process that takes every connection and reads each as
// fast as it can (or, for a deaf peer, never reads), closing it once its writer has finished.
class PeerProcess {
public:
    explicit PeerProcess(bool reads) {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            if (listener >= 0) close(listener);
            return;
        }
        port_ = ntohs(address.sin_port);
        std::vector<char> buffer(1 << 20);  // made before the fork: the child only makes calls
        pid_ = fork();
        if (pid_ == 0) Serve(listener, reads, buffer.data(), buffer.size());
        close(listener);
    }
    ~PeerProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return pid_ > 0 ? port_ : 0; }

private:
    [[noreturn]] static void Serve(int listener, bool reads, char* buffer, size_t size) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        constexpr int kMost = 64;
        pollfd ready[kMost] = {{listener, POLLIN, 0}};
        int count = 1;
        for (;;) {
            if (poll(ready, count, -1) <= 0) continue;
            for (int i = count - 1; i >= 1; --i) {
                if (!ready[i].revents) continue;
                const ssize_t n = reads ? recv(ready[i].fd, buffer, size, 0) : 0;
                if (n > 0 || (n < 0 && errno == EINTR)) continue;
                close(ready[i].fd);
                ready[i] = ready[--count];
            }
            if (!(ready[0].revents & POLLIN)) continue;
            const int handle = accept(listener, nullptr, nullptr);
            if (handle >= 0 && count < kMost)
                ready[count++] = {handle, static_cast<short>(reads ? POLLIN : 0), 0};
            else if (handle >= 0)
                close(handle);
        }
    }
    int port_ = 0;
    pid_t pid_ = -1;
};

// The program's lines: a layer whose logger writes the day's log file, as an ingester's does,
// in a folder of the benchmark's own.
class ProgramLog {
public:
    ProgramLog() {
        char name[] = "/tmp/bench-tcpip-XXXXXX";
        if (mkdtemp(name)) folder_ = name;
        CDatedArchive archive;
        logger_.Logger().GetSettings(nullptr, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
        archive.path = folder_;
        const bool on = true;
        logger_.Logger().SetSettings(&on, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
        logger_.SetName("TCPIP bench");
        layer_.SetLogger(&logger_);
    }
    ~ProgramLog() {
        layer_.SetLogger(nullptr);
        std::error_code error;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    }
    CLayer* layer() { return &layer_; }
    // The lines written to the log files so far.
    size_t Lines() const {
        size_t lines = 0;
        std::error_code error;
        for (const auto& file : std::filesystem::recursive_directory_iterator(folder_, error)) {
            if (!file.is_regular_file()) continue;
            std::ifstream in(file.path());
            for (std::string line; std::getline(in, line);) ++lines;
        }
        return lines;
    }

private:
    std::string folder_;
    CIngesterLogger logger_;
    CPresentationLayer layer_;
};

// The output with one client job at the port, fed products directly as the layer feeds it, with
// the program's bounds and lines.
class LoopbackOutput : public CTCPIPOutput {
public:
    LoopbackOutput(int port, CLayer* layer) : CTCPIPOutput(layer) {
        m_strName = "TCP/IP";
        job_.id = 1;
        job_.host = "127.0.0.1";
        job_.port = static_cast<uint32_t>(port);
        m_pSettings = &settings_;
        m_pCurrentState = m_jobStates[1] = CreateJobState();
        SetCurrentJob(&job_);
    }
    ~LoopbackOutput() override { m_pSettings = nullptr; }
    bool Add(TTCPIPProduct product) { return Enqueue(std::move(product)); }
    static TTCPIPProduct Product(const std::string& bytes) {
        TTCPIPProduct product;
        product.what = "\"bench\"";
        product.pieces = {bytes};
        product.bytes = bytes.size();
        return product;
    }

private:
    CTCPIPOutputSettings settings_;
    CTCPIPOutputJob job_;
};

// The context switches of the process's threads but those given.
long long SwitchesOfOtherThreads(const std::set<long>& but) {
    long long switches = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (but.count(std::atol(task.path().filename().c_str()))) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos) switches += std::atoll(line.c_str() + line.find(':') + 1);
    }
    return switches;
}

void WaitUntilSent() {
    while (CTCPIPOutput::ProductsWaiting() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void Count(benchmark::State& state, int64_t products, int64_t bytes) {
    state.SetItemsProcessed(state.iterations() * products);
    state.SetBytesProcessed(state.iterations() * products * bytes);
    state.counters["products/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * products), benchmark::Counter::kIsRate);
}

// range(0) products of range(1) bytes, queued at once, until the peer acknowledged them all.
void BM_TcpIpOutputToALoopbackPeer(benchmark::State& state) {
    const int64_t products = state.range(0), bytes = state.range(1);
    const std::string product(static_cast<size_t>(bytes), 'x');
    PeerProcess peer(true);
    if (!peer.port()) return state.SkipWithError("no peer");
    ProgramLog log;
    LoopbackOutput output(peer.port(), log.layer());
    for (auto _ : state) {
        // Made as a production makes them, before they are handed over.
        state.PauseTiming();
        std::vector<TTCPIPProduct> batch;
        for (int64_t i = 0; i < products; ++i) batch.push_back(LoopbackOutput::Product(product));
        state.ResumeTiming();
        for (TTCPIPProduct& made : batch) output.Add(std::move(made));
        WaitUntilSent();
    }
    Count(state, products, bytes);
}
BENCHMARK(BM_TcpIpOutputToALoopbackPeer)->Args({500, 100 << 10})->Args({5, 20 << 20})->UseRealTime()->Unit(benchmark::kMillisecond);

// The same products written to a new connection without waiting for acknowledgements, until the
// peer has read the last byte (it closes the connection once the writer's end has come).
void BM_PlainWritesToALoopbackPeer(benchmark::State& state) {
    const int64_t products = state.range(0), bytes = state.range(1);
    const std::string product(static_cast<size_t>(bytes), 'x');
    PeerProcess peer(true);
    if (!peer.port()) return state.SkipWithError("no peer");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(peer.port()));
    for (auto _ : state) {
        // The same products, made the same way, each let go once written.
        state.PauseTiming();
        std::vector<TTCPIPProduct> batch;
        for (int64_t i = 0; i < products; ++i) batch.push_back(LoopbackOutput::Product(product));
        state.ResumeTiming();
        const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(handle);
            return state.SkipWithError("no connection");
        }
        for (TTCPIPProduct& made : batch) {
            const std::string& data = made.pieces.front();
            for (size_t done = 0; done < data.size();) {
                const ssize_t n = send(handle, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            made = {};
        }
        shutdown(handle, SHUT_WR);
        char end;
        while (recv(handle, &end, 1, 0) > 0) {
        }
        close(handle);
    }
    Count(state, products, bytes);
}
BENCHMARK(BM_PlainWritesToALoopbackPeer)->Args({500, 100 << 10})->Args({5, 20 << 20})->UseRealTime()->Unit(benchmark::kMillisecond);

// The sender's wake-ups (context switches) a second while a peer that never reads holds a
// product of range(0) MB: one that the buffers between them nearly take, and larger ones.
// Watched for 5 s, within the program's 10 s without an acknowledgement.
void BM_SenderWakesWithAPeerThatNeverReads(benchmark::State& state) {
    PeerProcess peer(false);
    if (!peer.port()) return state.SkipWithError("no peer");
    ProgramLog log;
    LoopbackOutput output(peer.port(), log.layer());
    output.Add(LoopbackOutput::Product(std::string(static_cast<size_t>(state.range(0)) << 20, 'x')));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the buffers fill
    // The job's sender is the one thread besides this one.
    const std::set<long> others{static_cast<long>(syscall(SYS_gettid))};
    double wakes = 0, seconds = 0;
    for (auto _ : state) {
        const long long before = SwitchesOfOtherThreads(others);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        wakes += static_cast<double>(SwitchesOfOtherThreads(others) - before);
        seconds += 5;
    }
    state.counters["wakes/s"] = wakes / seconds;
}
BENCHMARK(BM_SenderWakesWithAPeerThatNeverReads)->Arg(2)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The wake-ups of the process's threads but this one (the job's sender) a second, and the log's
// lines a minute, while nothing listens on the peer's port and a product comes every range(0)
// seconds, as from a station's schedule. Watched for 30 s after the outage's first 5 s.
void BM_SenderWhileAPeerRefuses(benchmark::State& state) {
    // A port that was free a moment ago, with nothing listening on it.
    int port = 0;
    if (const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); handle >= 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(handle, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        close(handle);
    }
    if (!port) return state.SkipWithError("no port");
    ProgramLog log;
    LoopbackOutput output(port, log.layer());
    const auto every = std::chrono::seconds(state.range(0));
    const std::set<long> others{static_cast<long>(syscall(SYS_gettid))};
    std::string bytes(100 << 10, 'x');
    double wakes = 0, lines = 0, seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        long long before = 0;
        size_t linesBefore = 0;
        for (auto next = start; next < start + std::chrono::seconds(35); next += every) {
            if (next >= start + std::chrono::seconds(5) && !before) {
                before = SwitchesOfOtherThreads(others);
                linesBefore = log.Lines();
            }
            std::this_thread::sleep_until(next);
            output.Add(LoopbackOutput::Product(bytes));
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(35));
        wakes += static_cast<double>(SwitchesOfOtherThreads(others) - before);
        lines += static_cast<double>(log.Lines() - linesBefore);
        seconds += 30;
    }
    state.counters["wakes/s"] = wakes / seconds;
    state.counters["lines/min"] = lines * 60 / seconds;
}
BENCHMARK(BM_SenderWhileAPeerRefuses)->Arg(2)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace halvarn
