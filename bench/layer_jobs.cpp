// Layers on their worker threads: how many jobs one layer hands to the next per second, and
// what an idle running chain costs in processor time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "layers/layer.h"

namespace halvarn {
namespace {

struct NumberJob : CLayerJob {
    explicit NumberJob(uint64_t n) : number(n) {}
    uint64_t number;
};

// A plain layer kind: counts its jobs and hands each on to the next layer, if any.
class RelayLayer : public CLayer {
public:
    RelayLayer(const std::string& name, uint32_t idleMs) {
        m_strName = name;
        m_strLogPrefix = name;
        m_nIdleInterval = idleMs;
        m_pWorkerProc = &CLayer::StandardWorker;
        UseBaseRecords();
    }
    ~RelayLayer() override { StopWorker(); }

    bool ProcessJob(CLayerJob* job, bool result) override {
        auto* own = static_cast<NumberJob*>(job ? job : m_pCurrentJob);
        CLayerJob* next = new NumberJob(own->number);
        if (!PassJobToNextLayer(next)) delete next;
        processed.fetch_add(1, std::memory_order_release);
        return CLayer::ProcessJob(job, result);
    }

    std::atomic<uint64_t> processed{0};
};

// Jobs queued to a lower layer that hands each to an upper one, counted when the upper layer
// has processed them all.
void BM_JobsBetweenTwoLayers(benchmark::State& state) {
    const uint64_t batch = static_cast<uint64_t>(state.range(0));
    RelayLayer upper("UP", 50), lower("LOW", 50);
    upper.Start(true, nullptr, true, false);
    lower.Start(true, &upper, true, false);
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < batch; ++i) {
            CLayerJob* job = new NumberJob(sent++);
            if (!lower.EnqueueJob(job)) delete job;
        }
        while (upper.processed.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    lower.Stop(true, false);
    upper.Stop(true, false);
}
BENCHMARK(BM_JobsBetweenTwoLayers)->Arg(1)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// A running chain of five live layers with nothing to do, as an ingester between files: each
// worker sleeps its idle interval per turn. Reports the processor time used over 10 s.
void BM_IdleChainCpu(benchmark::State& state) {
    const auto idleFor = std::chrono::seconds(state.range(0));
    std::vector<std::unique_ptr<RelayLayer>> chain;
    const char* names[] = {"OUTP", "SESS", "TRAN", "FPRO", "RECP"};
    const uint32_t idle[] = {50, 50, 50, 50, 100};
    for (int i = 0; i < 5; ++i) {
        chain.push_back(std::make_unique<RelayLayer>(names[i], idle[i]));
        chain.back()->Start(true, i ? chain[i - 1].get() : nullptr, true, false);
    }
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(idleFor);
        cpu = ProcessCpuSeconds() - before;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Stop(true, false);
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / static_cast<double>(idleFor.count());
}
BENCHMARK(BM_IdleChainCpu)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace halvarn
