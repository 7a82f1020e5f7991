// The TCP/IP output to a loopback peer: how fast queued products drain when each counts as sent
// only once the peer's TCP has acknowledged it, side by side with writing the same bytes to a
// socket without waiting for acknowledgements; and how often the job's sender wakes while a
// peer that never reads holds a product.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outputs/tcpip_output.h"

namespace halvarn {
namespace {

// A loopback listener that takes every connection and reads each as fast as it can (or, for a
// deaf peer, never reads).
class LoopbackSink {
public:
    explicit LoopbackSink(bool reads) : reads_(reads) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        listen(listener_, 16);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~LoopbackSink() {
        stop_ = true;
        thread_.join();
        for (int handle : connections_) close(handle);
        close(listener_);
    }
    int port() const { return port_; }
    long tid() const { return tid_; }

private:
    void Run() {
        tid_ = syscall(SYS_gettid);
        std::vector<char> buffer(1 << 20);
        while (!stop_) {
            std::vector<pollfd> ready{{listener_, POLLIN, 0}};
            if (reads_)
                for (int handle : connections_) ready.push_back({handle, POLLIN, 0});
            if (poll(ready.data(), ready.size(), reads_ ? 20 : 200) <= 0) continue;
            if (ready[0].revents & POLLIN)
                if (const int handle = accept(listener_, nullptr, nullptr); handle >= 0) connections_.push_back(handle);
            for (size_t i = 1; i < ready.size(); ++i)
                if (ready[i].revents) recv(ready[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        }
    }
    bool reads_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> tid_{0};
    std::vector<int> connections_;
    std::thread thread_;
};

// The output with one client job at the port, fed products directly as the layer feeds it.
class LoopbackOutput : public CTCPIPOutput {
public:
    explicit LoopbackOutput(int port) : CTCPIPOutput(nullptr) {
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
        product.what = "bench";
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
    LoopbackSink peer(true);
    LoopbackOutput output(peer.port());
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

// The same products written to a connected socket without waiting for acknowledgements.
void BM_PlainWritesToALoopbackPeer(benchmark::State& state) {
    const int64_t products = state.range(0), bytes = state.range(1);
    const std::string product(static_cast<size_t>(bytes), 'x');
    LoopbackSink peer(true);
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(peer.port()));
    if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("no connection");
        close(handle);
        return;
    }
    for (auto _ : state) {
        // The same products, made the same way, each let go once written.
        state.PauseTiming();
        std::vector<TTCPIPProduct> batch;
        for (int64_t i = 0; i < products; ++i) batch.push_back(LoopbackOutput::Product(product));
        state.ResumeTiming();
        for (TTCPIPProduct& made : batch) {
            const std::string& bytes = made.pieces.front();
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = send(handle, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            made = {};
        }
    }
    Count(state, products, bytes);
    close(handle);
}
BENCHMARK(BM_PlainWritesToALoopbackPeer)->Args({500, 100 << 10})->Args({5, 20 << 20})->UseRealTime()->Unit(benchmark::kMillisecond);

// The sender's wake-ups (context switches) a second while a peer that never reads holds a
// product of range(0) MB: one that the buffers between them nearly take, and larger ones.
void BM_SenderWakesWithAPeerThatNeverReads(benchmark::State& state) {
    LoopbackSink peer(false);
    LoopbackOutput output(peer.port());
    output.SetTimeouts(5000, 5000, 600000);
    output.SetProductTime(600000);
    output.Add(LoopbackOutput::Product(std::string(static_cast<size_t>(state.range(0)) << 20, 'x')));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the buffers fill
    // The job's sender is the one thread besides this one and the peer's.
    const std::set<long> others{static_cast<long>(syscall(SYS_gettid)), peer.tid()};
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

}  // namespace
}  // namespace halvarn
