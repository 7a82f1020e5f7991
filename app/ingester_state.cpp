#include "app/ingester_state.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "layers/layer.h"
#include "layers/message_pump.h"
#include "pipeline/ingester.h"
#include "platform/format.h"

namespace halvarn {

IngesterStateAnswers AskIngesterState(CIngester* ingester) {
    IngesterStateAnswers state;
    if (!ingester) return state;
    state.starting = ingester->IsAnyLayerStarting();
    state.running = ingester->AreAllLayersRunning();
    state.pausing = ingester->IsAnyLayerPausing();
    state.paused = ingester->AreAllLayersPaused();
    state.resuming = ingester->IsAnyLayerResuming();
    state.stopping = ingester->IsAnyLayerStopping();
    state.stopped = ingester->AreAllLayersStopped();
    return state;
}

IngesterButtons ButtonsFor(const IngesterStateAnswers& s, bool locked) {
    IngesterButtons b;
    b.start = !s.running && !s.starting && !s.stopping && !locked;
    b.stop = !s.stopped && !s.stopping && !locked;
    b.pause = (s.running || s.starting) && !s.paused && !s.pausing && !s.stopping && !locked;
    b.resume = s.running && s.paused && !s.resuming && !s.stopping && !locked;
    return b;
}

std::string StateTextFor(const IngesterStateAnswers& s) {
    if (s.stopped) return s.starting ? std::string() : "Not ingesting";
    if (s.running) {
        if (s.paused) return "Paused";
        if (!s.pausing && !s.stopping) return "Ingesting";
        return {};
    }
    return s.paused ? "Paused" : std::string();
}

int NextTabImage(const IngesterStateAnswers& s, int lastImage, bool jobWaiting) {
    if (s.stopped) return s.starting ? 1 : 0;
    if (!s.running || s.paused) return 1;
    const int first = jobWaiting ? 6 : 2;
    const int next = lastImage + 1;
    return next > first + 3 || next < first ? first : next;
}

namespace {

using Clock = std::chrono::steady_clock;

// An idle layer stops within this; a stop that waits longer says what it waits for.
constexpr auto kSlowStop = std::chrono::seconds(1);

// Pumps the window messages until done or the deadline; true when done. slow runs once when
// the wait has lasted kSlowStop.
template <class Done, class Slow>
bool PumpUntil(Done done, Clock::time_point deadline, bool pump, Slow slow) {
    const auto since = Clock::now();
    bool told = false;
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        if (!told && now - since >= kSlowStop) {
            slow();
            told = true;
        }
        if (pump) PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What the layer is doing, for a stop that waits on it: ' (busy with "...", 3 jobs queued)'.
std::string Doing(CLayer* layer) {
    std::string activity;
    std::string text;
    if (layer && layer->GetStatusText(&activity) && !activity.empty()) text = "busy with \"" + activity + "\"";
    if (const size_t queued = layer ? layer->GetQueueLength() : 0; queued > 0)
        text += StrFormat("%s%zu jobs queued", text.empty() ? "" : ", ", queued);
    return text.empty() ? text : " (" + text + ")";
}

}  // namespace

// Bottom up, as the data flows: each layer above the transport layer first works off the
// files already handed to it that are not held (data a receiver delivered), so that a stop
// loses none of them; a held file (taken from a folder) stays held until its outputs ran, and
// the next start takes it again, so no stop waits for it.
bool StopIngesterBounded(CIngester& ingester, int timeoutMs, bool pump) {
    if (ingester.AreAllLayersStopped()) return true;
    ingester.Log("--- Stopping ---");
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const struct {
        CLayer* layer;
        const char* name;
        bool (CIngester::*stop)(bool, bool);
        bool (CIngester::*stopped)();
    } layers[] = {
        {ingester.GetDataLinkLayer(), "data link", &CIngester::StopDataLinkLayer, &CIngester::IsDataLinkLayerStopped},
        {ingester.GetTransportLayer(), "transport", &CIngester::StopTransportLayer, &CIngester::IsTransportLayerStopped},
        {ingester.GetSessionLayer(), "session", &CIngester::StopSessionLayer, &CIngester::IsSessionLayerStopped},
        {ingester.GetPresentationLayer(), "presentation", &CIngester::StopPresentationLayer,
         &CIngester::IsPresentationLayerStopped},
    };
    bool ok = true;
    for (size_t i = 0; i < 4; ++i) {
        const auto& entry = layers[i];
        if (i >= 2 && entry.layer && !entry.layer->IsStopped()) {
            if (entry.layer->IsPaused()) entry.layer->Resume(false, false);
            PumpUntil([&] { return entry.layer->GetQueueLength() == entry.layer->GetHeldQueueLength(); }, deadline, pump, [&] {
                ingester.Log(StrFormat("Stopping: waiting for the %s layer to work off its queue", entry.name) +
                             Doing(entry.layer));
            });
        }
        (ingester.*entry.stop)(false, false);
        const auto slow = [&] {
            ingester.Log(StrFormat("Stopping: waiting for the %s layer to end", entry.name) + Doing(entry.layer));
        };
        if (!PumpUntil([&] { return (ingester.*entry.stopped)(); }, deadline, pump, slow)) {
            ingester.Log(StrFormat("!!! The %s layer did not stop within %.1f seconds", entry.name, timeoutMs / 1000.0));
            ok = false;
        }
    }
    return ok;
}

namespace {

std::mutex g_releaseMutex;
std::condition_variable g_released;
int g_releasing = 0;

}  // namespace

void ReleaseIngester(std::unique_ptr<CIngester> ingester) {
    if (!ingester) return;
    if (ingester->AreAllLayersStopped()) return;  // deleted here, on leaving
    {
        std::lock_guard<std::mutex> lock(g_releaseMutex);
        ++g_releasing;
    }
    std::thread([owned = std::move(ingester)]() mutable {
        owned.reset();
        std::lock_guard<std::mutex> lock(g_releaseMutex);
        --g_releasing;
        g_released.notify_all();
    }).detach();
}

bool WaitForReleasedIngesters(int timeoutMs) {
    std::unique_lock<std::mutex> lock(g_releaseMutex);
    return g_released.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_releasing == 0; });
}

}  // namespace halvarn
