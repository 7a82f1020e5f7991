// Raising an alarm with alarm e-mails on: what one Post costs the thread that raises it, alone
// and in a burst of 300 while a try waits for a relay that took the connection and never greets
// (so that most of the burst goes past the memory queue's bound and is kept on disk). The spool
// is in a folder of the system's temporary folder, on whatever disk that is. Counters: the
// median and the longest Post of the burst, in microseconds. Also how fast the keeper puts a
// burst on disk for a relay that is away.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_folder.h"
#include "foundation/alarm_mail_queue.h"

namespace halvarn {
namespace {

// A loopback listener that takes connections and says nothing.
class SilentRelay {
public:
    SilentRelay() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentRelay() {
        if (listener_ >= 0) close(listener_);
    }
    int Port() const { return port_; }

private:
    int listener_ = -1;  // connections wait in its backlog, never greeted
    int port_ = 0;
};

AlarmMail Alarm(int n) {
    AlarmMail mail;
    mail.from = "station@example.org";
    mail.to = "ops@example.org";
    mail.subject = "RECP critical alarm";
    mail.body = "2026-03-01 12:00:00: alarm " + std::to_string(n);
    return mail;
}

// The queue's mails to the loopback relay at port.
void AimAt(CAlarmMailQueue& queue, int port) {
    AlarmServer server;
    server.host = "127.0.0.1";
    server.port = port;
    queue.SetServer(server);
}

void BM_PostABurstWhileATryWaits(benchmark::State& state) {
    bench::BenchFolder folder("halvarn-bench-alarms");
    setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
    SilentRelay relay;
    const int burst = static_cast<int>(state.range(0));
    std::vector<double> us;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            CAlarmMailQueue queue(nullptr, "bench alarm mail " + std::to_string(n), 200);
            AimAt(queue, relay.Port());
            queue.Post(Alarm(++n));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the try waits for a greeting
            state.ResumeTiming();
            for (int i = 0; i < burst; ++i) {
                const auto started = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(queue.Post(Alarm(++n)));
                us.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
            }
            state.PauseTiming();
        }  // the close keeps them all
        state.ResumeTiming();
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
    state.counters["longest_us"] = us.empty() ? 0 : us.back();
}
BENCHMARK(BM_PostABurstWhileATryWaits)->Arg(1)->Arg(300)->Iterations(5)->Unit(benchmark::kMillisecond);

// A burst raised while nothing listens at the relay's port: the time until the keeper has every
// mail of it on disk (files written aside, each flushed, their folder once a batch). Counter: per
// mail, in microseconds.
void BM_KeepABurstForARelayThatIsAway(benchmark::State& state) {
    bench::BenchFolder folder("halvarn-bench-alarms");
    setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
    int port = 0;
    {
        SilentRelay unused;  // a free port, closed again: refused
        port = unused.Port();
    }
    const int burst = static_cast<int>(state.range(0));
    double totalUs = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            CAlarmMailQueue queue(nullptr, "bench alarm mail kept " + std::to_string(n), 200);
            AimAt(queue, port);
            queue.Post(Alarm(++n));
            queue.WaitIdle(10000);  // the relay has failed: every later mail goes to disk
            state.ResumeTiming();
            const auto started = std::chrono::steady_clock::now();
            for (int i = 0; i < burst; ++i) queue.Post(Alarm(++n));
            queue.WaitIdle(60000);
            totalUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.counters["per_mail_us"] = totalUs / std::max<double>(1, static_cast<double>(state.iterations()) * burst);
}
BENCHMARK(BM_KeepABurstForARelayThatIsAway)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvarn
